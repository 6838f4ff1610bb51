// The viewer following a day file that the archive writer thread fills, the
// way it runs beside a connected session.
#include <QtTest>
#include <chrono>
#include <thread>

#include "archive/archive_platform.h"
#include "archive/archive_writer.h"
#include "device/live_values.h"
#include "language/language_table.h"
#include "tests/viewer/viewer_test_files.h"
#include "viewer_ui/main_window.h"
#include "viewer_ui/record_table_model.h"

class WriterFollowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsWhatTheWriterAppends();
};

void WriterFollowTest::showsWhatTheWriterAppends() {
    viewer_test::TempDir dir;
    device::LiveValues values;
    values.mode = 2;
    values.analogValue = 1234;
    values.supplyVoltage = 2410;
    values.pulseCount = 7;
    values.running = 1;

    // The viewer is open on the folder before the writer starts the day's file.
    const language::LanguageTable noTexts{};  // the keys stand for the texts
    const settings::ProgramPaths paths = settings::ProgramPaths::OfExecutable();
    viewer::MainWindow w(noTexts, paths);
    w.OpenFolder(QString::fromStdString(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 0);

    archive::ArchivePlatform platform{&archive::SystemClock(), &archive::SystemSleeper(),
                                      &archive::PosixFileSystem(), &archive::StderrReportBox(),
                                      &noTexts};
    std::thread writer([&] {
        archive::ArchiveWriter(values, platform, language::ToUtf16(dir.Path() + "/")).Run();
    });
    // The device answers all along: the poller marks its blocks read.
    std::thread poller([&] {
        while (values.running != 0) {
            for (size_t block = 0; block < 5; ++block) values.BlockRead(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto stop = qScopeGuard([&] {
        values.running = 0;
        writer.join();
        poller.join();
    });

    // One record a second: two of them show within a few seconds.
    QTRY_VERIFY_WITH_TIMEOUT(w.Model()->rowCount() >= 2, 15000);
    QCOMPARE(w.Model()->columnCount(), 5);  // time, count, voltage, relay, supply
    QCOMPARE(w.Model()->index(0, 1).data().toString(), QStringLiteral("7"));
    QCOMPARE(w.Model()->index(0, 2).data().toString(), QStringLiteral("12.34"));
    QCOMPARE(w.Model()->index(0, 4).data().toString(), QStringLiteral("24.10"));

    values.analogValue = 1500;
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->index(w.Model()->rowCount() - 1, 2).data().toString(),
                              QStringLiteral("15.00"), 15000);
    QVERIFY(w.Series().Size() >= 3);
}

QTEST_MAIN(WriterFollowTest)
#include "writer_follow_test.moc"
