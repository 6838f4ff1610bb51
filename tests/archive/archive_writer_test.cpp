// The writer driven by a fake clock, file system and report box: whole minutes
// of its life run in milliseconds.

#include "archive/archive_writer.h"
#include "language/language_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "archive/archive_reader.h"
#include "archive_test_util.h"
#include "device/live_values.h"
#include "fake_platform.h"
#include "fake_poller.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

// No language file: the keys stand for the texts.
const language::LanguageTable kNoTexts{};

using namespace archive;
using archive_test::FakeClock;
using archive_test::FakeFileSystem;
using archive_test::FakePoller;
using archive_test::FakeReportBox;
using archive_test::FakeSleeper;
using archive_test::MakeFileBytes;

constexpr char kFolder[] = "/arc/";
constexpr char kDay[] = "/arc/2024-03-07.acv";
// 10:00:00.100 on 7 March 2024 in fake milliseconds is At(Ms(0, 100)).
constexpr int64_t kStart = 1709805600000;  // 2024-03-07 10:00:00 UTC

int64_t Ms(int64_t seconds, int64_t ms = 0) {
    return kStart + seconds * 1000 + ms;
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = u"/arc/";
        fs.AddFolder(kFolder);
        values.running = 1;
        values.mode = 2;
        values.analogValue = 1234;
        values.supplyVoltage = 2410;
        values.pulseCount = 5;
    }

    // Runs the writer until the fake clock reaches `untilMs`.
    void RunUntil(int64_t untilMs) {
        values.running = 1;
        clock.At(untilMs, [this] { values.running = 0; });
        const ArchivePlatform platform{&clock, &sleeper, &fs, &box, &kNoTexts};
        EXPECT_EQ(ArchiveWriter(values, platform, folder).Run(), 0);
    }

    std::vector<ArchiveRecord> Records(const std::string& path) {
        ArchiveReader reader;
        EXPECT_EQ(reader.Open(fs.OpenRead(path)), ReaderError::None) << path;
        std::vector<ArchiveRecord> out;
        reader.ReadRecords(0, SIZE_MAX, &out);
        return out;
    }

    static void ExpectConsecutive(const std::vector<ArchiveRecord>& records, uint32_t first) {
        ASSERT_FALSE(records.empty());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].timeOfDay, first + i) << i;
        }
    }

    // The seconds of the fake clock at which reports were shown.
    std::vector<int64_t> ReportSeconds() const {
        std::vector<int64_t> out;
        for (const auto& r : box.shown) out.push_back((r.atMs - kStart) / 1000);
        return out;
    }

    std::u16string folder;
    FakeClock clock{2024, 3, 7, 10, 0, 0, 100};
    FakeSleeper sleeper{clock};
    FakeFileSystem fs;
    FakeReportBox box{clock};
    device::LiveValues values;
    // The device answers every 100 ms unless a test says otherwise.
    FakePoller poller{clock, values};
};

TEST_F(WriterTest, NewFileThenOneRecordPerSecond) {
    // Started in second 0: nothing happens before second 1.
    int opensDuringSecondZero = -1;
    clock.At(Ms(0, 900), [&] { opensDuringSecondZero = fs.opens; });
    // Between second 1 (file started) and second 2 (first record).
    size_t sizeAfterStart = 0;
    int flushesAfterStart = 0;
    clock.At(Ms(1, 800), [&] {
        sizeAfterStart = fs.Data(kDay).size();
        flushesAfterStart = fs.files[kDay]->flushes;
    });
    RunUntil(Ms(11));

    EXPECT_EQ(opensDuringSecondZero, 0);
    EXPECT_EQ(sizeAfterStart, 1204u);
    EXPECT_EQ(flushesAfterStart, 1);
    EXPECT_EQ(fs.files[kDay]->flushes, 2);  // and once more at the end
    EXPECT_EQ(fs.opens, 1);
    EXPECT_TRUE(box.shown.empty());
    // Seconds 2..10, at 36002.. seconds after midnight.
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(fs.Data(kDay).size(), 1204u + 84 * 9);
    ExpectConsecutive(records, 36002);
    EXPECT_EQ(records[0].Int(0), 5);
    EXPECT_FLOAT_EQ(records[0].Float(1), 12.34f);
    EXPECT_FLOAT_EQ(records[0].Float(8), 24.1f);
    // The clock is looked at every 250 ms.
    EXPECT_EQ(sleeper.sleptMs % 250, 0);
    EXPECT_GE(clock.looks, 40);
}

// A second gets a record only when the device was read since the previous
// record and every block's latest read was answered: an outage is a gap, with
// no record of the stale values before it was noticed and none of values
// forgotten after it.
TEST_F(WriterTest, SecondsWithoutFreshValuesGetNoRecord) {
    struct Case {
        const char* what;
        std::function<void()> outage;
        std::function<void()> back;
        uint32_t firstAfter;  // the first record after the outage, seconds into the minute
    };
    const Case cases[] = {
        {"every read fails", [&] { poller.failing = device::kAllLiveBlocks; },
         [&] { poller.failing = 0; }, 13},
        {"nothing is asked", [&] { poller.stopped = true; }, [&] { poller.stopped = false; }, 13},
        {"one block fails", [&] { poller.failing = device::kDigitalBlock; },
         [&] { poller.failing = 0; }, 13},
        // A loss: everything forgotten, then the blocks come back one by one.
        {"values forgotten",
         [&] {
             poller.stopped = true;
             values.ClearValues();
         },
         [&] {
             values.BlockRead(0);
             clock.After(1000, [&] { poller.stopped = false; });
         },
         14},
    };
    // One minute per case, each from its second 0 with a new writer.
    int64_t minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.Advance(Ms(minute, 100) - clock.NowMs());
        // Just after the writer's look at 5.1 s, which took the reads up to then.
        clock.At(Ms(minute + 5, 150), c.outage);
        clock.At(Ms(minute + 12, 150), c.back);
        RunUntil(Ms(minute + 16));
        std::vector<uint32_t> seconds;
        for (const ArchiveRecord& r : Records(kDay)) {
            const int64_t second = static_cast<int64_t>(r.timeOfDay) - 36000 - minute;
            if (second >= 0 && second < 60) seconds.push_back(static_cast<uint32_t>(second));
        }
        std::vector<uint32_t> expected = {2, 3, 4, 5};
        for (uint32_t second = c.firstAfter; second <= 15; ++second) expected.push_back(second);
        EXPECT_EQ(seconds, expected);
        poller.failing = 0;
        poller.stopped = false;
        minute += 60;
    }
}

// A device read less often than once a second gets a record after each read.
TEST_F(WriterTest, SlowPollingGivesARecordPerRead) {
    poller.stopped = true;
    FakePoller slow{clock, values, 2500};
    RunUntil(Ms(11));
    std::vector<uint32_t> seconds;
    for (const ArchiveRecord& r : Records(kDay)) seconds.push_back(r.timeOfDay - 36000);
    // Reads at 2.6, 5.1, 7.6 and 10.1 s; the clock is looked at 0.1 s into each
    // second, after a read due at the same moment.
    EXPECT_EQ(seconds, (std::vector<uint32_t>{3, 5, 8, 10}));
}

TEST_F(WriterTest, HeaderAndDescriptorsFromTheLanguage) {
    RunUntil(Ms(2, 500));
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead(kDay)), ReaderError::None);
    EXPECT_EQ(reader.Header().day, 7);
    EXPECT_EQ(reader.Header().month, 3);
    EXPECT_EQ(reader.Header().year, 2024);
    // No language file is loaded, so every text is its key; units of columns
    // 0, 7 and 9 are empty without a lookup.
    const char16_t* units[] = {u"",        u"DB_V",  u"DB_MA", u"DB_DGR", u"DB_DGR",
                               u"DB_PERC", u"DB_PA", u"",      u"DB_V",   u""};
    for (size_t c = 0; c < kColumnCount; ++c) {
        EXPECT_EQ(reader.Columns()[c].name, kColumns[c].nameKey.View());
        EXPECT_EQ(reader.Columns()[c].unit, units[c]);
        EXPECT_EQ(reader.Columns()[c].typeCode, kColumns[c].typeCode);
    }
}

TEST_F(WriterTest, ValuesChangingBetweenSecondsLandInTheirRecords) {
    clock.At(Ms(3, 500), [&] {
        values.mode = 8;
        values.digitalSensor = 4;
        values.digitalTemperature = 215;
        values.pressure = 1013250;
        values.status = device::kStatusRelayOn;
    });
    RunUntil(Ms(5, 500));
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 4u);  // seconds 2..5
    EXPECT_FLOAT_EQ(records[1].Float(1), 12.34f);
    EXPECT_EQ(records[1].Flag(7), 0);
    EXPECT_EQ(records[2].Float(1), 0.0f);
    EXPECT_FLOAT_EQ(records[2].Float(4), 21.5f);
    EXPECT_EQ(records[2].Int(6), 1013250);
    EXPECT_EQ(records[2].Flag(7), 1);
}

TEST_F(WriterTest, ReconnectOnTheSameDayAppends) {
    RunUntil(Ms(5));  // records at seconds 2..4
    ASSERT_EQ(Records(kDay).size(), 3u);
    // Another program left half a record behind.
    auto& data = fs.files[kDay]->data;
    data.insert(data.end(), 30, 0xAB);

    clock.Advance(20000);  // disconnected for 20 s; now 10:00:25
    RunUntil(Ms(30));      // reopened at 25, records 26..29
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(fs.Data(kDay).size(), 1204u + 84 * 7);
    ExpectConsecutive({records.begin(), records.begin() + 3}, 36002);
    ExpectConsecutive({records.begin() + 3, records.end()}, 36026);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(WriterTest, ExistingFileIsCutToWholeRecords) {
    auto bytes = MakeFileBytes(3);
    bytes.resize(bytes.size() + 10, 0x77);
    const auto old = MakeFileBytes(3);
    fs.Put(kDay, bytes);
    size_t sizeAfterOpen = 0;
    clock.At(Ms(1, 500), [&] { sizeAfterOpen = fs.Data(kDay).size(); });
    RunUntil(Ms(3));
    EXPECT_EQ(sizeAfterOpen, 1204u + 84 * 3);
    const auto& data = fs.Data(kDay);
    ASSERT_EQ(data.size(), 1204u + 84 * 4);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), data.begin()));  // old records intact
    EXPECT_EQ(Records(kDay)[3].timeOfDay, 36002u);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(WriterTest, ShortFileIsStartedAfreshWithoutAMessage) {
    fs.Put(kDay, std::vector<uint8_t>(40, 0x5A));
    RunUntil(Ms(3));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(fs.Data(kDay).size(), 1204u + 84);
    EXPECT_EQ(fs.files.size(), 1u);
}

TEST_F(WriterTest, RejectedFilesAreMovedAsideAndTheDayStartsAfresh) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"magic", [](auto& b) { b[1] = 'R'; }},
        {"format code 26", [](auto& b) { b[6] = 26; }},
        {"descriptor size", [](auto& b) { archive_test::Put32(b, 14, 100); }},
        {"column count 9", [](auto& b) { archive_test::Put32(b, 18, 9); }},
        {"record size", [](auto& b) { archive_test::Put32(b, 26, 80); }},
        {"data offset beyond the end", [](auto& b) { archive_test::Put32(b, 30, 5000); }},
        {"data offset inside the descriptors", [](auto& b) { archive_test::Put32(b, 30, 100); }},
        {"random bytes",
         [](auto& b) {
             uint32_t x = 12345;
             for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock caseClock{2024, 3, 7, 10, 0, 0, 100};
        FakeSleeper caseSleeper{caseClock};
        FakeFileSystem caseFs;
        FakeReportBox caseBox{caseClock};
        FakePoller casePoller{caseClock, values};
        caseFs.AddFolder(kFolder);
        auto bytes = MakeFileBytes(3);
        c.damage(bytes);
        caseFs.Put(kDay, bytes);
        // An earlier rejected file is not touched.
        caseFs.Put(std::string(kDay) + ".rejected-1", {1, 2, 3});

        values.running = 1;
        caseClock.At(Ms(5), [&] { values.running = 0; });
        ArchiveWriter(values, {&caseClock, &caseSleeper, &caseFs, &caseBox, &kNoTexts}, folder)
            .Run();

        ASSERT_EQ(caseBox.shown.size(), 1u);
        // The report names the day's file and the name its content now has.
        EXPECT_EQ(caseBox.shown[0].text,
                  "MSG_DBFILE_ERR/arc/2024-03-07.acvMSG_DBFILE_KEPT/arc/2024-03-07.acv.rejected-2");
        EXPECT_EQ(caseBox.shown[0].caption, "MSG_TITLE_ERROR");
        EXPECT_EQ(caseFs.Data(std::string(kDay) + ".rejected-1"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(caseFs.Data(std::string(kDay) + ".rejected-2"), bytes);
        // Rejected at 1 (box open until 2.6), started at 2, records at 3 and 4.
        ArchiveReader reader;
        ASSERT_EQ(reader.Open(caseFs.OpenRead(kDay)), ReaderError::None);
        ASSERT_EQ(reader.RecordCount(), 2u);
        ArchiveRecord r;
        reader.ReadRecord(0, &r);
        EXPECT_EQ(r.timeOfDay, 36003u);
    }
}

// A link in the day file's place is never opened: it is moved aside like a
// file of foreign content, whether found at the start or put there later.
TEST_F(WriterTest, LinkInTheDayFilesPlaceIsRejected) {
    fs.PutLink(kDay);
    clock.At(Ms(20, 500), [&] { fs.PutLink(kDay); });
    RunUntil(Ms(28));
    const std::string kept = std::string(kDay) + ".rejected-";
    ASSERT_EQ(box.shown.size(), 3u);
    EXPECT_EQ(box.shown[0].text,
              "MSG_DBFILE_ERR" + std::string(kDay) + "MSG_DBFILE_KEPT" + kept + "1");
    // The open file vanished under its name (reported), then the link is rejected.
    EXPECT_EQ(box.shown[1].text, "MSG_DBWRITE_ERR" + std::string(kDay));
    EXPECT_EQ(box.shown[2].text,
              "MSG_DBFILE_ERR" + std::string(kDay) + "MSG_DBFILE_KEPT" + kept + "2");
    EXPECT_TRUE(fs.files.at(kept + "1")->link);
    EXPECT_TRUE(fs.files.at(kept + "2")->link);
    // Reported at 21 (box until 22.6) and 22 (until 24.1): a fresh day file
    // at 24, records 25 to 27.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{1, 21, 22}));
    ExpectConsecutive(Records(kDay), 36025);
    EXPECT_EQ(fs.folderMakes, 0);
}

// A writer that owns its folder makes it again when it disappears, one level
// only; the panel's writer never makes a folder (MissingFolderQuietPeriod).
TEST_F(WriterTest, OwnFolderIsMadeAgainWhenRemoved) {
    fs.AddFolder("/gw/");
    fs.AddFolder("/gw/boiler/");
    const std::string day = "/gw/boiler/2024-03-07.acv";
    clock.At(Ms(3, 500), [&] { fs.RemoveFolder("/gw/boiler/"); });
    values.running = 1;
    clock.At(Ms(9), [this] { values.running = 0; });
    const ArchivePlatform platform{&clock, &sleeper, &fs, &box, &kNoTexts};
    ArchiveWriter(values, platform, u"/gw/boiler/", MissingFolder::Make).Run();
    // The vanished file is reported at 4 (box until 5.6); made again at 5,
    // records 6 to 8.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{4}));
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR" + day);
    EXPECT_EQ(fs.folderMakes, 1);
    const auto records = Records(day);
    ASSERT_EQ(records.size(), 3u);
    ExpectConsecutive(records, 36006);

    // Without its parent it is not made, and reported as missing.
    box.shown.clear();
    fs.RemoveFolder("/gw/boiler/");
    fs.RemoveFolder("/gw/");
    values.running = 1;
    clock.At(Ms(12), [this] { values.running = 0; });
    ArchiveWriter(values, platform, u"/gw/boiler/", MissingFolder::Make).Run();
    ASSERT_FALSE(box.shown.empty());
    EXPECT_EQ(box.shown[0].text, "MSG_DBCREATE_ERR" + day);
    EXPECT_EQ(fs.folders.count("/gw/boiler/"), 0u);
}

// Every length of a file with two records and a partial third: below 64 bytes
// it is started afresh, up to the end of the descriptors it is rejected and
// kept whole under another name, beyond it the whole records are kept and new
// ones follow on the 84-byte grid.
TEST_F(WriterTest, TruncatedAtEveryLength) {
    const auto full = MakeFileBytes(3);
    for (size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        FakeClock caseClock{2024, 3, 7, 10, 0, 0, 100};
        FakeSleeper caseSleeper{caseClock};
        FakeFileSystem caseFs;
        FakeReportBox caseBox{caseClock};
        caseBox.closeAfterMs = 100;
        FakePoller casePoller{caseClock, values};
        caseFs.AddFolder(kFolder);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + length);
        caseFs.Put(kDay, cut);

        values.running = 1;
        caseClock.At(Ms(4), [&] { values.running = 0; });
        ArchiveWriter(values, {&caseClock, &caseSleeper, &caseFs, &caseBox, &kNoTexts}, folder)
            .Run();

        ArchiveReader reader;
        ASSERT_EQ(reader.Open(caseFs.OpenRead(kDay)), ReaderError::None);
        std::vector<ArchiveRecord> records;
        reader.ReadRecords(0, SIZE_MAX, &records);
        if (length < 64) {
            EXPECT_TRUE(caseBox.shown.empty());
            EXPECT_EQ(caseFs.files.size(), 1u);
            ASSERT_EQ(records.size(), 2u);  // started at 1, records at 2 and 3
            EXPECT_EQ(records[0].timeOfDay, 36002u);
        } else if (length < 1204) {
            ASSERT_EQ(caseBox.shown.size(), 1u);
            EXPECT_EQ(caseBox.shown[0].text.rfind("MSG_DBFILE_ERR", 0), 0u);
            EXPECT_EQ(caseFs.Data(std::string(kDay) + ".rejected-1"), cut);
            ASSERT_EQ(records.size(), 1u);  // rejected at 1, started at 2, record at 3
            EXPECT_EQ(records[0].timeOfDay, 36003u);
        } else {
            EXPECT_TRUE(caseBox.shown.empty());
            const size_t whole = (length - 1204) / 84;
            ASSERT_EQ(records.size(), whole + 2);
            EXPECT_TRUE(std::equal(full.begin(), full.begin() + 1204 + 84 * whole,
                                   caseFs.Data(kDay).begin()));
            EXPECT_EQ(records[whole].timeOfDay, 36002u);
            EXPECT_EQ(caseFs.Data(kDay).size(), 1204 + 84 * (whole + 2));
        }
    }
}

// A rejected file that cannot be renamed is reported as such, not as kept
// under another name and started anew: neither happened.
TEST_F(WriterTest, RejectedFileThatCannotBeMovedIsLeftAlone) {
    auto bytes = MakeFileBytes(2);
    bytes[6] = 26;
    fs.Put(kDay, bytes);
    fs.failRename = true;
    RunUntil(Ms(40));
    ASSERT_FALSE(box.shown.empty());
    for (const auto& r : box.shown) EXPECT_EQ(r.text, "MSG_DBFILE_KEEP_ERR/arc/2024-03-07.acv");
    EXPECT_EQ(fs.Data(kDay), bytes);
    EXPECT_EQ(fs.files.size(), 1u);
    // Reported at once, then no more often than the quiet period allows.
    const auto seconds = ReportSeconds();
    ASSERT_GE(seconds.size(), 2u);
    EXPECT_EQ(seconds[0], 1);
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_GE(seconds[i] - seconds[i - 1], 11);

    // Once the file is moved away by hand, the day starts afresh.
    fs.failRename = false;
    fs.files.erase(kDay);
    box.shown.clear();
    RunUntil(Ms(44));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_GE(fs.Data(kDay).size(), 1204u + 2 * 84);
}

TEST_F(WriterTest, MissingFolderQuietPeriod) {
    fs.RemoveFolder(kFolder);
    box.closeAfterMs = 3400;  // the user reads for a while
    RunUntil(Ms(60));
    // First box at second 1, open until 4.5; second 4 is the first new second
    // after it and 14 the eleventh; then 14 + 3.4 s -> 27, 40, 53.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{1, 14, 27, 40, 53}));
    for (const auto& r : box.shown) {
        EXPECT_EQ(r.text, "MSG_DBCREATE_ERR/arc/2024-03-07.acv");
        EXPECT_EQ(r.caption, "MSG_TITLE_ERROR");
    }
    // Tried again every second it was not blocked, never made.
    EXPECT_GE(fs.opens, 40);
    EXPECT_EQ(fs.folderMakes, 0);
}

TEST_F(WriterTest, FolderThatAppearsEndsTheQuietPeriod) {
    fs.RemoveFolder(kFolder);
    clock.At(Ms(4, 500), [&] { fs.AddFolder(kFolder); });
    // Deleted right after the file is opened at 5: reported at once (7) though
    // the last report was only six seconds earlier.
    clock.At(Ms(6, 500), [&] { fs.files.erase(kDay); });
    RunUntil(Ms(12));
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{1, 7}));
    EXPECT_EQ(box.shown[1].text, "MSG_DBWRITE_ERR/arc/2024-03-07.acv");
}

TEST_F(WriterTest, FolderNameTooLongForThePath) {
    const std::u16string longFolder = u"/" + std::u16string(244, u'a') + u"/";  // 246
    folder = longFolder;
    RunUntil(Ms(5));
    EXPECT_EQ(fs.opens, 0);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text,
              "MSG_DBCREATE_ERR" + language::ToUtf8(longFolder) + "2024-03-07.acv");

    // One character less fits.
    const std::u16string fits = longFolder.substr(1);
    folder = fits;
    fs.AddFolder(language::ToUtf8(fits));
    RunUntil(Ms(10));
    EXPECT_EQ(fs.opens, 1);
    EXPECT_TRUE(fs.Has(language::ToUtf8(fits) + "2024-03-07.acv"));
}

TEST_F(WriterTest, DateChangeOpensTheNewDaysFile) {
    FakeClock late{2024, 3, 7, 23, 59, 50, 100};
    FakeSleeper lateSleeper{late};
    FakePoller latePoller{late, values};
    values.running = 1;
    int flushesOfOldAtMidnight = 0;
    late.At(kStart + 14 * 3600 * 1000 + 500, [&] {  // 00:00:00.500
        flushesOfOldAtMidnight = fs.files[kDay]->flushes;
    });
    late.At(kStart + 14 * 3600 * 1000 + 5000, [&] { values.running = 0; });
    ArchiveWriter(values, {&late, &lateSleeper, &fs, &box, &kNoTexts}, folder).Run();

    EXPECT_EQ(flushesOfOldAtMidnight, 2);  // after its start and when closed
    const auto day1 = Records(kDay);
    ASSERT_EQ(day1.size(), 9u);  // opened at 23:59:50, records 23:59:51..23:59:59
    ExpectConsecutive(day1, 86391);
    const std::string day2Name = "/arc/2024-03-08.acv";
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead(day2Name)), ReaderError::None);
    EXPECT_EQ(reader.Header().day, 8);
    // Opened in second 0 of the new day, records from second 1.
    ExpectConsecutive(Records(day2Name), 1);
    EXPECT_EQ(Records(day2Name).size(), 4u);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(WriterTest, FullDiskReportsKeepsOldRecordsAndResumes) {
    // Room for the start and three records plus 40 bytes of a fourth.
    fs.capacity = 1204 + 84 * 3 + 40;
    clock.At(Ms(30, 500), [&] { fs.capacity = UINT64_MAX; });
    // While the disk is full the file ends on the last whole record.
    std::vector<size_t> sizesWhileFull;
    for (int second : {5, 10, 20}) {
        clock.At(Ms(second, 900), [&] { sizesWhileFull.push_back(fs.Data(kDay).size()); });
    }
    RunUntil(Ms(35));
    EXPECT_EQ(sizesWhileFull, std::vector<size_t>(3, 1204 + 84 * 3));
    // Records 2, 3, 4 fit; 5 fails and is reported; the box is closed at 6.6,
    // so the next report may come at the eleventh new second after, 16, then 27.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{5, 16, 27}));
    for (const auto& r : box.shown) EXPECT_EQ(r.text.rfind("MSG_DBWRITE_ERR", 0), 0u);
    const auto records = Records(kDay);
    // Never a partial record left in the file, and the old ones unchanged.
    EXPECT_EQ((fs.Data(kDay).size() - 1204) % 84, 0u);
    ASSERT_EQ(records.size(), 3u + 4u);  // resumed at 31..34
    ExpectConsecutive({records.begin(), records.begin() + 3}, 36002);
    ExpectConsecutive({records.begin() + 3, records.end()}, 36031);
}

TEST_F(WriterTest, FileDeletedWhileOpenIsReportedAndRecreated) {
    clock.At(Ms(4, 500), [&] { fs.files.erase(kDay); });
    RunUntil(Ms(10));
    // Seen at 5 (box open until 6.6), created again at 6, records from 7.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{5}));
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR/arc/2024-03-07.acv");
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 3u);
    ExpectConsecutive(records, 36007);
}

TEST_F(WriterTest, FolderVanishingWhileOpenIsRecoveredWhenItReturns) {
    clock.At(Ms(4, 500), [&] { fs.RemoveFolder(kFolder); });
    clock.At(Ms(9, 500), [&] { fs.AddFolder(kFolder); });
    RunUntil(Ms(14));
    // Reported once at 5; the failed opens at 7..9 fall in the quiet period.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{5}));
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 3u);  // reopened at 10, records 11..13
    ExpectConsecutive(records, 36011);
}

TEST_F(WriterTest, HeaderThatCannotBeWrittenIsRetriedEverySecond) {
    fs.failWritesFrom = 0;
    clock.At(Ms(30, 500), [&] { fs.failWritesFrom = UINT64_MAX; });
    RunUntil(Ms(34));
    // Reported at once, then as the quiet period allows although every second
    // opens the file again.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{1, 12, 23}));
    for (const auto& r : box.shown) EXPECT_EQ(r.text.rfind("MSG_DBWRITE_ERR", 0), 0u);
    EXPECT_GE(fs.opens, 25);
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 2u);  // started at 31, records 32..33
    ExpectConsecutive(records, 36032);
}

TEST_F(WriterTest, DescriptorThatCannotBeWrittenLeavesAnIncompleteFile) {
    fs.failWritesFrom = 64 + 114 * 3 + 50;  // the fourth descriptor is cut short
    clock.At(Ms(1, 500), [&] { fs.failWritesFrom = UINT64_MAX; });
    RunUntil(Ms(6));
    // Closed without a report at 1; at 2 the incomplete file is rejected and
    // kept; started again at 3 (after the box), records at 4 and 5.
    EXPECT_EQ(ReportSeconds(), (std::vector<int64_t>{2}));
    EXPECT_EQ(box.shown[0].text.rfind("MSG_DBFILE_ERR", 0), 0u);
    EXPECT_EQ(fs.Data(std::string(kDay) + ".rejected-1").size(), 64u + 114 * 3 + 50);
    EXPECT_EQ(Records(kDay).size(), 2u);
    ExpectConsecutive(Records(kDay), 36004);
}

TEST_F(WriterTest, UnreadableHeaderIsRetriedWithoutAMessage) {
    fs.Put(kDay, MakeFileBytes(1));
    fs.failReads = true;
    clock.At(Ms(3, 500), [&] { fs.failReads = false; });
    RunUntil(Ms(6));
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(fs.opens, 4);  // 1, 2, 3 failed; 4 accepted
    const auto records = Records(kDay);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].timeOfDay, 36005u);
}

TEST_F(WriterTest, StopsWhileAReportIsOpen) {
    fs.RemoveFolder(kFolder);
    box.closeAfterMs = 60000;
    clock.At(Ms(30), [&] { values.running = 0; });
    const ArchivePlatform platform{&clock, &sleeper, &fs, &box, &kNoTexts};
    EXPECT_EQ(ArchiveWriter(values, platform, folder).Run(), 0);
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(fs.opens, 1);  // ends as soon as the box is closed
}

}  // namespace

namespace {

TEST_F(WriterTest, OwnFolderIsUsedInsteadOfTheSettings) {
    // The settings name /arc/; this writer was given /dev1/ and must not touch /arc/.
    fs.AddFolder("/dev1/");
    values.running = 1;
    clock.At(Ms(4), [this] { values.running = 0; });
    const ArchivePlatform platform{&clock, &sleeper, &fs, &box, &kNoTexts};
    EXPECT_EQ(ArchiveWriter(values, platform, u"/dev1/").Run(), 0);
    EXPECT_EQ(Records("/dev1/2024-03-07.acv").size(), 2u);
    EXPECT_EQ(fs.files.count(kDay), 0u);

    // Reports name the writer's own folder too.
    fs.RemoveFolder("/dev1/");
    values.running = 1;
    clock.At(Ms(6), [this] { values.running = 0; });
    EXPECT_EQ(ArchiveWriter(values, platform, u"/dev1/").Run(), 0);
    ASSERT_FALSE(box.shown.empty());
    EXPECT_EQ(box.shown[0].text, "MSG_DBCREATE_ERR/dev1/2024-03-07.acv");

    // A rejected file of its own folder is kept there, and the report says so.
    fs.AddFolder("/dev1/");
    auto bytes = MakeFileBytes(2);
    bytes[6] = 26;
    fs.Put("/dev1/2024-03-07.acv", bytes);
    box.shown.clear();
    values.running = 1;
    clock.At(Ms(8), [this] { values.running = 0; });
    EXPECT_EQ(ArchiveWriter(values, platform, u"/dev1/").Run(), 0);
    ASSERT_FALSE(box.shown.empty());
    EXPECT_EQ(box.shown[0].text,
              "MSG_DBFILE_ERR/dev1/2024-03-07.acvMSG_DBFILE_KEPT/dev1/2024-03-07.acv.rejected-1");
    EXPECT_EQ(fs.Data("/dev1/2024-03-07.acv.rejected-1"), bytes);
}

}  // namespace
