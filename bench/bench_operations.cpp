// Device operations started from the windows, against the in-process
// simulator over loopback TCP:
//   - the longest gap between two events the window thread processes while
//     the dashboard connects to a device that does not answer (about 10 s of
//     identification), against the goal of 50 ms;
//   - connect, the parameters window's read command and its write command
//     (all items) against a device that answers: wall time, CPU time of the
//     process (the simulator's thread included) and requests per command.
// Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_operations [runs]

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "dashboard_ui/dashboard_window.h"
#include "language/language_table.h"
#include "params_ui/device_parameters_dialog.h"
#include "sim/sim_server.h"

namespace {

using bench::CpuSeconds;
using bench::Ms;

using Clock = std::chrono::steady_clock;
using dashboard::ControlId;

constexpr double kGapGoalMs = 50.0;
// Keeps events coming, so a gap shows a window thread that does not take them.
constexpr int kTickMs = 5;

// The longest time between two events the application delivers.
class GapMeter : public QObject {
public:
    void Start() {
        last_ = Clock::now();
        longest_ = Clock::duration::zero();
        on_ = true;
    }
    double StopMs() {
        on_ = false;
        return Ms(std::max(longest_, Clock::now() - last_));
    }
    bool eventFilter(QObject*, QEvent*) override {
        if (on_) {
            const auto now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        }
        return false;
    }

private:
    bool on_ = false;
    Clock::time_point last_;
    Clock::duration longest_{};
};

// Runs the window's events until the condition holds and none is pending (so
// the painting a command caused counts, whether it ran meanwhile or waited for
// the command to end), or until the limit passes. The condition is looked at
// whenever the window thread runs out of events: the wait adds no wake-ups.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&] {
                         if (done()) loop.quit();
                     });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Dashboard boxes answered at once and recorded.
class QuietPlatform : public dashboard::DesktopPlatform {
public:
    language::BoxAnswer ShowMessage(QWidget*, const std::u16string& text, const std::u16string&,
                                    language::BoxIcon, language::BoxButtons buttons) override {
        shown.push_back(language::ToUtf8(text));
        return buttons == language::BoxButtons::Ok ? language::BoxAnswer::Ok
                                                   : language::BoxAnswer::Yes;
    }
    std::vector<std::string> shown;
};

// Parameters window boxes: every question Yes.
class YesBox : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons buttons) override {
        shown.push_back(language::ToUtf8(text));
        if (buttons == language::BoxButtons::RetryCancel) ++failures;
        return buttons == language::BoxButtons::Ok            ? language::BoxAnswer::Ok
               : buttons == language::BoxButtons::RetryCancel ? language::BoxAnswer::Cancel
                                                              : language::BoxAnswer::Yes;
    }
    std::vector<std::string> shown;
    int failures = 0;
};

struct Stats {
    std::vector<double> ms, cpuMs;
    std::vector<size_t> requests;

    void Print(const char* what) {
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        double cpuSum = 0;
        for (double c : cpuMs) cpuSum += c;
        std::sort(requests.begin(), requests.end());
        std::printf("%-26s %9.2f %9.2f %9.2f %6zu..%-4zu\n", what, median(ms), median(cpuMs),
                    cpuSum / static_cast<double>(cpuMs.size()), requests.front(), requests.back());
    }
};

size_t CountRequests(const sim::SimServer& sim,
                     const std::function<bool(const sim::LogEntry&)>& f) {
    const auto log = sim.RequestLog();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), f));
}

QPushButton* Button(dashboard::DashboardWindow& dlg, ControlId id) {
    return static_cast<QPushButton*>(dlg.Control(id));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    sim::SimConfig cfg;
    cfg.animate = false;
    auto sim = sim::SimServer::StartTcp(cfg);
    if (!sim) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    settings::ProgramSettings s = bench::SimulatorOverTcp(sim->Port());
    s.unitId = cfg.unitId;
    settings::SetFieldText(s.password, u"pakto");

    GapMeter gaps;
    app.installEventFilter(&gaps);
    QTimer tick;

    QuietPlatform platform;
    dashboard::LossMonitor lossMonitor;
    const language::LanguageTable noTexts{};
    const settings::ProgramPaths paths = settings::ProgramPaths::OfExecutable();
    dashboard::DashboardWindow dash(platform, s, paths, noTexts, lossMonitor);
    dash.show();
    RunUntil([] { return false; }, 200);
    const QString connectCaption = Button(dash, ControlId::Connect)->text();

    // A device that never answers the identification.
    sim::Faults silent;
    silent.silentBlocks = {0};
    sim->SetFaults(silent);
    sim->ClearLog();
    tick.start(kTickMs);
    gaps.Start();
    const auto silentStart = Clock::now();
    QTimer::singleShot(0, Button(dash, ControlId::Connect), &QPushButton::click);
    const bool silentEnded = RunUntil([&] { return !platform.shown.empty(); }, 60000);
    const double silentMs = Ms(Clock::now() - silentStart);
    const double silentGap = gaps.StopMs();
    tick.stop();
    const size_t silentReads =
        CountRequests(*sim, [](const sim::LogEntry& e) { return e.function == 3 && e.reg == 0; });
    sim->ClearFaults();
    RunUntil([&] { return Button(dash, ControlId::Connect)->text() == connectCaption; }, 5000);

    // Connect to a device that answers: from the press to the connected look.
    Stats connect;
    for (int i = 0; i < runs; ++i) {
        sim->ClearLog();
        platform.shown.clear();
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        Button(dash, ControlId::Connect)->click();
        if (!RunUntil([&] { return dash.RefreshTimerActive() || !platform.shown.empty(); },
                      20000) ||
            !platform.shown.empty()) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        connect.ms.push_back(Ms(Clock::now() - t0));
        connect.cpuMs.push_back(1000.0 * (CpuSeconds() - cpu0));
        connect.requests.push_back(CountRequests(
            *sim, [](const sim::LogEntry& e) { return e.function == 3 && e.reg == 0; }));
        Button(dash, ControlId::Connect)->click();
        RunUntil([&] { return !dash.Busy() && dash.Values().running == 0; }, 20000);
    }

    // The parameters window's read and write commands on a link of its own
    // (no poller beside them).
    device::ModbusClient client;
    if (!client.OpenTcp("127.0.0.1", sim->Port()).Ok()) {
        std::fprintf(stderr, "cannot connect to the simulator\n");
        return 1;
    }
    YesBox box;
    params::DeviceParametersDialog params(nullptr, s, paths, noTexts, 0x0203, &client, &box);
    static_cast<QCheckBox*>(params.Control(1217))->click();  // write every item
    Stats read, write;
    auto command = [&](Stats& stats, const std::function<void()>& start, const char* last) {
        sim->ClearLog();
        box.shown.clear();
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        start();
        if (!RunUntil([&] { return !box.shown.empty() && box.shown.back() == last; }, 60000)) {
            std::fprintf(stderr, "%s did not come\n", last);
            return false;
        }
        stats.ms.push_back(Ms(Clock::now() - t0));
        stats.cpuMs.push_back(1000.0 * (CpuSeconds() - cpu0));
        stats.requests.push_back(sim->RequestLog().size());
        // The password clearing follows the last message.
        RunUntil([&] { return false; }, 100);
        stats.requests.back() = sim->RequestLog().size();
        return true;
    };
    for (int i = 0; i < runs; ++i) {
        if (!command(
                read, [&] { params.ReadAll(); }, "MSG_LOADFROMDEVICE_OK"))
            return 1;
        if (!command(
                write, [&] { params.WriteAll(); }, "MSG_SAVETODEVICE_OK"))
            return 1;
    }
    client.Close();
    sim->Stop();

    std::printf("bench_operations: loopback TCP, in-process simulator, %d runs\n", runs);
    std::printf("%-52s %10s %10s %8s\n", "window responsiveness", "measured", "goal", "ratio");
    std::printf("%-52s %7.1f ms %7.1f ms %8.2f\n", "longest event gap, silent-device connect",
                silentGap, kGapGoalMs, silentGap / kGapGoalMs);
    std::printf("(the silent connect took %.0f ms, %zu identification reads, %s)\n", silentMs,
                silentReads, silentEnded ? "failure shown" : "DID NOT END");
    std::printf("\n%-26s %9s %9s %9s %11s\n", "command (answering device)", "wall ms", "cpu ms",
                "cpu mean", "requests");
    connect.Print("connect (identification)");
    read.Print("parameter read command");
    write.Print("parameter write command");
    std::printf("(%d failed requests; CPU includes the simulator's thread)\n", box.failures);
    return 0;
}
