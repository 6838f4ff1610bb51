// The writers of many devices on one thread and one fake clock: each device
// keeps its own rules (records only of fresh values, its own folder made again,
// its own reports), the clock is looked at as often as for one device, files
// started or closed together are flushed together, and a device removed while
// the others run gets its file flushed and closed.

#include "archive/archive_group.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "archive/archive_reader.h"
#include "device/live_values.h"
#include "fake_platform.h"
#include "fake_poller.h"
#include "language/language_table.h"

namespace {

// No language file: the keys stand for the texts.
const language::LanguageTable kNoTexts{};

using namespace archive;
using archive_test::FakeClock;
using archive_test::FakeFileSystem;
using archive_test::FakePoller;
using archive_test::FakeReportBox;
using archive_test::FakeSleeper;

constexpr int64_t kStart = 1709805600000;  // 2024-03-07 10:00:00 UTC

int64_t Ms(int64_t seconds, int64_t ms = 0) {
    return kStart + seconds * 1000 + ms;
}

std::string DayFile(const std::string& device) {
    return "/gw/" + device + "/2024-03-07.acv";
}

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        box.closeAfterMs = 0;  // the gateway logs its reports: nothing waits for them
        fs.AddFolder("/gw/");
        for (const char* name : kNames) fs.AddFolder(std::string("/gw/") + name + "/");
        for (size_t i = 0; i < kNames.size(); ++i) {
            values[i].running = 1;
            values[i].mode = 2;
            values[i].analogValue = static_cast<int16_t>(100 * (i + 1));
            pollers[i] = std::make_unique<FakePoller>(clock, values[i], 300);
            group.Add(kNames[i], values[i],
                      language::ToUtf16(std::string("/gw/") + kNames[i] + "/"));
        }
    }

    void RunUntil(int64_t untilMs) {
        clock.At(untilMs, [this] { group.RequestStop(); });
        group.Run();
    }

    std::vector<ArchiveRecord> Records(const std::string& path) {
        ArchiveReader reader;
        EXPECT_EQ(reader.Open(fs.OpenRead(path)), ReaderError::None) << path;
        std::vector<ArchiveRecord> out;
        reader.ReadRecords(0, SIZE_MAX, &out);
        return out;
    }

    static constexpr std::array<const char*, 3> kNames{"boiler", "pump", "tank"};
    FakeClock clock{2024, 3, 7, 10, 0, 0, 100};
    FakeSleeper sleeper{clock};
    FakeFileSystem fs;
    FakeReportBox box{clock};
    ArchiveGroup group{{&clock, &sleeper, &fs, &box, &kNoTexts}, "/gw/"};
    std::array<device::LiveValues, 3> values;
    std::array<std::unique_ptr<FakePoller>, 3> pollers;
};

TEST_F(GroupTest, EachDeviceItsOwnRecordsOnOneClock) {
    // The pump goes quiet after its read at 4.0, the tank's folder is removed at 5.5.
    clock.At(Ms(4, 50), [&] { pollers[1]->stopped = true; });
    clock.At(Ms(5, 500), [&] { fs.RemoveFolder("/gw/tank/"); });
    RunUntil(Ms(11));

    // One look every 250 ms for all three devices, as for one.
    EXPECT_LE(clock.looks, 4 * 11 + 1);
    EXPECT_EQ(sleeper.sleptMs % 250, 0);

    // File started at 1, records from 2 to 10 with each device's own values.
    const auto boiler = Records(DayFile("boiler"));
    ASSERT_EQ(boiler.size(), 9u);
    EXPECT_EQ(boiler.front().timeOfDay, 36002u);
    EXPECT_EQ(boiler.back().timeOfDay, 36010u);
    EXPECT_FLOAT_EQ(boiler.front().Float(1), 1.0f);
    // Records of 2, 3 and 4 only, and no report.
    const auto pump = Records(DayFile("pump"));
    ASSERT_EQ(pump.size(), 3u);
    EXPECT_EQ(pump.back().timeOfDay, 36004u);
    EXPECT_FLOAT_EQ(pump.front().Float(1), 2.0f);
    // The tank's vanished file is reported at 6; its folder is made again at
    // 7 (a fresh file) with records of 8 to 10.
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR" + DayFile("tank"));
    EXPECT_EQ(fs.folderMakes, 1);
    const auto tank = Records(DayFile("tank"));
    ASSERT_EQ(tank.size(), 3u);
    EXPECT_EQ(tank.front().timeOfDay, 36008u);
    // No flush per file: one for the three files started at 1, one for the
    // tank's at 7, one at the end.
    for (const char* name : kNames) EXPECT_EQ(fs.files[DayFile(name)]->flushes, 0) << name;
    EXPECT_EQ(fs.flushAlls, 3);
}

TEST_F(GroupTest, RemovedDeviceIsClosedWhileOthersGoOn) {
    int flushesAtRemoval = -1;
    clock.At(Ms(4, 500), [&] {
        group.Remove({"pump", "nobody"});
        flushesAtRemoval = fs.flushAlls;
    });
    // Added back later: a new writer that appends to the same day file.
    clock.At(Ms(7, 500), [&] {
        group.Add("pump", values[1], u"/gw/pump/");
        EXPECT_EQ(group.Size(), 3u);
    });
    RunUntil(Ms(11));

    EXPECT_EQ(flushesAtRemoval, 2);  // files started at 1, the pump's closed
    const auto pump = Records(DayFile("pump"));
    // 2 to 4, then from 9 (reopened at 8) to 10.
    std::vector<uint32_t> seconds;
    for (const auto& r : pump) seconds.push_back(r.timeOfDay - 36000);
    EXPECT_EQ(seconds, (std::vector<uint32_t>{2, 3, 4, 9, 10}));
    EXPECT_EQ(Records(DayFile("boiler")).size(), 9u);
    EXPECT_TRUE(box.shown.empty());
}

// The thread's own life on the real clock and files: a device added while it
// runs gets its day file, and a stop ends it.
TEST(ArchiveGroupThread, StartsAndStops) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kr370-group-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "a");
    FakeClock unused{2024, 3, 7, 10, 0, 0};
    FakeReportBox box{unused};
    ArchiveGroup group{{&SystemClock(), &SystemSleeper(), &PosixFileSystem(), &box, &kNoTexts},
                       root.string()};
    device::LiveValues values;
    group.Start();
    group.Add("a", values, language::ToUtf16((root / "a").string() + "/"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(root / "a"),
                             std::filesystem::directory_iterator());
    };
    while (files() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    group.Stop();
    EXPECT_EQ(files(), 1);
    EXPECT_TRUE(box.shown.empty());
    group.Stop();  // again: nothing left to do
    std::filesystem::remove_all(root);
}

}  // namespace
