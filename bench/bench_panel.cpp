// Control panel benchmark: start-up to the first painted dashboard, CPU time
// of the panel while connected to the simulator (a separate process) for 10 s,
// and resident memory while connected. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_panel

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "bench/bench_support.h"
#include "controls/value_label.h"
#include "dashboard_ui/dashboard_window.h"
#include "language/language_table.h"

namespace {

using bench::CpuSeconds;

// Printed only as the goal column beside the measured percentage; nothing compares the two.
constexpr double kCpuGoalPercent = 2.0;
constexpr int kConnectedSeconds = 10;

// Reads the VmRSS line of /proc/self/status: "VmRSS:    51234 kB" becomes "    51234 kB" after the
// six-character prefix, then "51234 kB" once trimmed, and its first word gives 51234. Returns -1
// when the file cannot be opened or has no such line.
long ResidentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Set on the first Paint event the window itself receives. The flag is never reset, so it marks
// only the first paint.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Taken before QApplication exists, so start-up includes creating the application.
    const auto start = std::chrono::steady_clock::now();
    QApplication app(argc, argv);

    quint16 port = 0;
    {
        // Lets the system choose a free local port, then releases it when the probe leaves scope
        // so the simulator can listen on it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 1;
        port = probe.serverPort();
    }
    QProcess sim;
    // The simulator executable is looked for in this program's own directory.
    sim.start(QCoreApplication::applicationDirPath() + "/kr370-sim",
              {"--tcp", QString("127.0.0.1:%1").arg(port)});
    if (!sim.waitForStarted()) {
        std::fprintf(stderr, "cannot start kr370-sim beside this program\n");
        return 1;
    }

    settings::ProgramSettings s = bench::SimulatorOverTcp(port);
    language::LanguageTable texts;
    texts.Load(KR_PROGRAM_DIR "/Language/russian.lng");

    dashboard::DesktopPlatform platform;
    dashboard::LossMonitor lossMonitor;
    const settings::ProgramPaths paths = settings::ProgramPaths::OfExecutable();
    dashboard::DashboardWindow dialog(platform, s, paths, texts, lossMonitor);
    FirstPaint paint;
    dialog.installEventFilter(&paint);
    dialog.show();
    while (!paint.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double startupMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    QThread::msleep(300);  // the simulator's socket is listening by now
    static_cast<QPushButton*>(dialog.Control(dashboard::ControlId::Connect))->click();
    // The connect runs on the window's worker; the window answers meanwhile.
    while (dialog.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // If the worker has ended and nothing is running, the connect failed.
    if (dialog.Values().running.load() == 0) {
        std::fprintf(stderr, "could not connect to the simulator\n");
        return 1;
    }
    // Let the first reads settle before measuring.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();

    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(kConnectedSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // CpuSeconds counts every thread of this process, including the window's worker, but not the
    // simulator, which runs as a separate process.
    const double cpu = CpuSeconds() - cpuBefore;
    // For example, 0.15 s of CPU over 10.0 s of wall time gives 1.5 %.
    const double percent = 100.0 * cpu / (static_cast<double>(wall.elapsed()) / 1000.0);
    const long rssKb = ResidentKb();
    // Read while the link is still up, so it shows the live mode.
    const QString mode = dialog.Field(dashboard::ControlId::Mode)->GetLabelText();

    // A second press of Connect ends the link before the simulator is stopped.
    static_cast<QPushButton*>(dialog.Control(dashboard::ControlId::Connect))->click();
    sim.terminate();
    sim.waitForFinished();

    std::printf("%-44s %12s %12s\n", "measure", "measured", "goal");
    std::printf("%-44s %9.1f ms %12s\n", "start-up to first painted dashboard", startupMs, "-");
    std::printf("%-44s %10.2f %% %10.1f %%\n", "panel CPU while connected (10 s, TCP)", percent,
                kCpuGoalPercent);
    std::printf("%-44s %9ld kB %12s\n", "resident memory while connected", rssKb, "-");
    std::printf("(live mode field showed \"%s\")\n", mode.toUtf8().constData());
    return 0;
}
