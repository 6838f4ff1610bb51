// The viewer's plain half following a day file that the archive writer
// thread fills, as the viewer does beside a connected session: the file is
// read while records (and parts of records) are being appended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/archive_platform.h"
#include "archive/archive_writer.h"
#include "device/live_values.h"
#include "language/language_table.h"
#include "viewer/day_file.h"
#include "viewer/day_listing.h"
#include "viewer/day_series.h"
#include "viewer_test_files.h"

namespace {

// No language file: the keys stand for the texts.
const language::LanguageTable kNoTexts{};

using Clock = std::chrono::steady_clock;

class CountedReports final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string&, const std::u16string&, language::BoxIcon,
                             language::BoxButtons) override {
        ++count;
        return language::BoxAnswer::Ok;
    }
    std::atomic<int> count{0};
};

TEST(ViewerFollow, SeriesFollowsTheWriterThread) {
    viewer_test::TempDir dir;
    device::LiveValues values;
    values.mode = 2;
    values.analogValue = 1234;
    values.supplyVoltage = 2410;
    values.pulseCount = 7;
    values.running = 1;
    CountedReports reports;
    archive::ArchivePlatform platform{&archive::SystemClock(), &archive::SystemSleeper(),
                                      &archive::PosixFileSystem(), &reports, &kNoTexts};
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

    viewer::DayFile file;
    viewer::DaySeries series;
    bool changed = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The viewer's poll: open the day once the writer has started it, then
    // take in what it appends.
    while (Clock::now() < deadline && series.Size() < 6) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!file.IsOpen()) {
            const auto entries = viewer::ListDayFiles(dir.Path());
            if (entries.empty() || !entries.front().Readable()) continue;
            ASSERT_EQ(file.Open(entries.front().path), archive::ReaderError::None);
        }
        const viewer::RefreshResult result = file.Refresh();
        ASSERT_TRUE(result == viewer::RefreshResult::Unchanged ||
                    result == viewer::RefreshResult::Grew);
        ASSERT_TRUE(series.Extend(file));
        if (!changed && series.Size() >= 3) {
            values.analogValue = 1500;
            changed = true;
        }
    }
    values.running = 0;
    writer.join();
    poller.join();

    ASSERT_GE(series.Size(), 6u);
    EXPECT_EQ(reports.count.load(), 0);
    EXPECT_EQ(series.Damaged().count, 0u);
    EXPECT_EQ(series.RecordsRead(), series.Size());
    // One record a second, every one whole: consecutive times, and each
    // voltage one the device had.
    for (size_t i = 0; i < series.Size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(series.X()[i], series.X()[i - 1] + 1) << i;
        }
        const double volts = series.Value(1, i);
        EXPECT_TRUE(volts == static_cast<double>(12.34f) || volts == 15.0) << volts;
        EXPECT_EQ(series.Value(0, i), 7.0);
        EXPECT_EQ(series.Value(8, i), static_cast<double>(24.1f));
    }
    EXPECT_EQ(series.Value(1, series.Size() - 1), 15.0);
}

}  // namespace
