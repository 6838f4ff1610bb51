/*
 * Tests viewer::DayFile on archive day files written into a TempDir from DayBytes and
 * VoltageRecord helpers. Open reports a ReaderError for each kind of damage and leaves the object
 * closed. RecordCount is derived from the file length, and Refresh reports growth, cuts, damage,
 * deletion and replacement of the file under an open handle. Oversized files are clamped to
 * viewer::kMaxDayRecords, which DaySeries also respects. ParseDayFileName and ListDayFiles are
 * checked on valid and invalid names, and on directories, pipes and damaged files.
 */
#include "viewer/day_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "viewer/day_listing.h"
#include "viewer/day_series.h"
#include "viewer_test_files.h"

namespace {

using archive::ReaderError;
using viewer::RefreshResult;
using namespace viewer_test;

// Record i gets timeOfDay i and a value of 1.5, so a record's time equals its index, which
// CutAtAnyLength relies on.
std::vector<uint8_t> GoodFile(size_t records) {
    return DayBytes(records,
                    [](size_t i) { return VoltageRecord(static_cast<uint32_t>(i), 1.5f); });
}

// Hand-made damage of every kind: a clear reason, no crash, no huge allocation.
TEST(ViewerDayFile, DamagedFilesGiveTheirReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ReaderError expected;
    };
    std::vector<Case> cases;
    // A zero-length file is TooShort, not CannotOpen.
    cases.push_back({"empty", {}, ReaderError::TooShort});
    {
        auto b = GoodFile(2);
        // 63 bytes ends inside the header, and 1000 bytes ends inside the column descriptors; both
        // are TooShort.
        b.resize(63);
        cases.push_back({"cut in header", b, ReaderError::TooShort});
        b = GoodFile(2);
        b.resize(1000);
        cases.push_back({"cut in descriptors", b, ReaderError::TooShort});
    }
    {
        auto b = GoodFile(2);
        b[0] = 'X';
        cases.push_back({"magic", b, ReaderError::BadMagic});
    }
    {
        auto b = GoodFile(2);
        b[6] = 26;
        cases.push_back({"format code", b, ReaderError::BadFormatCode});
    }
    {
        auto b = GoodFile(2);
        // Each case writes an out-of-range value into the header field its label names, and
        // expects that field's own error.
        Put32(b, 18, 0xFFFFFFFFu);
        cases.push_back({"column count", b, ReaderError::BadColumnCount});
    }
    {
        auto b = GoodFile(2);
        Put32(b, 26, 0x7FFFFFFFu);
        cases.push_back({"record size", b, ReaderError::BadRecordSize});
    }
    {
        auto b = GoodFile(2);
        Put32(b, 30, 0xFFFFFFFFu);
        cases.push_back({"data offset past end", b, ReaderError::DataOffsetBeyondEnd});
        // The same buffer is reused; an offset of 10 points back into the header instead of past
        // the end.
        Put32(b, 30, 10);
        cases.push_back({"data offset in header", b, ReaderError::DataOffsetInsideHeader});
    }
    {
        auto b = GoodFile(2);
        // Column 2's name fills all 48 units without a terminator.
        for (size_t u = 0; u < 48; ++u) b[64 + 2 * 114 + 2 + 2 * u] = 'A';
        cases.push_back({"name without terminator", b, ReaderError::UnterminatedText});
    }
    {
        auto b = GoodFile(2);
        b[64 + 3 * 114] = 3;
        cases.push_back({"type code", b, ReaderError::BadColumnType});
    }
    {
        // std::mt19937 with a fixed seed gives the same 5000 bytes on every run, so the expected
        // BadMagic stays stable.
        std::mt19937 rng(42);
        std::vector<uint8_t> b(5000);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        cases.push_back({"random bytes", b, ReaderError::BadMagic});
    }

    TempDir dir;
    for (const auto& c : cases) {
        // Each case overwrites the same path with a fresh DayFile.
        const std::string path = dir.File("2024-03-07.acv");
        WriteBytes(path, c.bytes);
        viewer::DayFile file;
        EXPECT_EQ(file.Open(path), c.expected) << c.what;
        // After a failed Open the object stays closed: no records, reads fail, and Refresh reports
        // Missing.
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_EQ(file.RecordCount(), 0u) << c.what;
        std::vector<archive::ArchiveRecord> out;
        EXPECT_FALSE(file.ReadRecords(0, 1, &out)) << c.what;
        EXPECT_EQ(file.Refresh(), RefreshResult::Missing) << c.what;
    }
}

// A file cut at any length: before the first record it is too short; after
// it, every whole record reads and a partial one is not counted.
TEST(ViewerDayFile, CutAtAnyLength) {
    TempDir dir;
    const auto full = GoodFile(3);
    const std::string path = dir.File("cut.acv");
    // Every length from 0 up to the full file is tried, inclusive.
    for (size_t len = 0; len <= full.size(); ++len) {
        WriteBytes(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(len)));
        viewer::DayFile file;
        const ReaderError error = file.Open(path);
        if (len < archive::kDataOffset) {
            ASSERT_EQ(error, ReaderError::TooShort) << len;
            continue;
        }
        ASSERT_EQ(error, ReaderError::None) << len;
        // Trailing partial bytes are dropped by integer division; for example kDataOffset +
        // kRecordSize + 5 bytes gives 1 whole record.
        const uint64_t whole = (len - archive::kDataOffset) / archive::kRecordSize;
        ASSERT_EQ(file.RecordCount(), whole) << len;
        std::vector<archive::ArchiveRecord> out;
        if (whole > 0) {
            ASSERT_TRUE(file.ReadRecords(0, whole, &out)) << len;
            // The last record's time equals its index, because GoodFile sets timeOfDay to i.
            EXPECT_EQ(out.back().timeOfDay, whole - 1);
        }
        // Reading one record past the counted ones fails, including when whole is 0.
        EXPECT_FALSE(file.ReadRecords(whole, 1, &out)) << len;
    }
}

TEST(ViewerDayFile, NoticesGrowthCutsDeletionAndReplacement) {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    WriteBytes(path, GoodFile(2));
    viewer::DayFile file;
    ASSERT_EQ(file.Open(path), ReaderError::None);
    EXPECT_EQ(file.Refresh(), RefreshResult::Unchanged);

    std::vector<uint8_t> more;
    AppendRecord(more, VoltageRecord(2, 2.5f));
    AppendBytes(path, more);
    // A whole record plus the first 30 bytes of another raises the count from 2 to 3, not 4.
    AppendBytes(path, std::vector<uint8_t>(more.begin(), more.begin() + 30));  // writer mid-record
    EXPECT_EQ(file.Refresh(), RefreshResult::Grew);
    EXPECT_EQ(file.RecordCount(), 3u);
    // Nothing was written since the previous Refresh.
    EXPECT_EQ(file.Refresh(), RefreshResult::Unchanged);

    // Cutting to the header plus one record gives Shrunk and a count of 1.
    std::filesystem::resize_file(path, archive::kDataOffset + archive::kRecordSize);
    EXPECT_EQ(file.Refresh(), RefreshResult::Shrunk);
    EXPECT_EQ(file.RecordCount(), 1u);

    // Cut behind the reader's back: reading what was counted fails cleanly.
    std::filesystem::resize_file(path, archive::kDataOffset);
    std::vector<archive::ArchiveRecord> out;
    // The count is still 1 from the last Refresh, but the bytes are gone, so the read returns
    // false.
    EXPECT_FALSE(file.ReadRecords(0, 1, &out));

    // Header overwritten in place.
    auto bad = GoodFile(1);
    bad[0] = 'x';
    WriteBytes(path, bad);
    // Damaged resets the count to 0 and keeps the reason in LastError.
    EXPECT_EQ(file.Refresh(), RefreshResult::Damaged);
    EXPECT_EQ(file.LastError(), ReaderError::BadMagic);
    EXPECT_EQ(file.RecordCount(), 0u);

    WriteBytes(path, GoodFile(1));
    ASSERT_EQ(file.Open(path), ReaderError::None);
    // After removing the path, Refresh says Missing, yet the open handle still reads the old data
    // under POSIX unlink rules.
    std::filesystem::remove(path);
    EXPECT_EQ(file.Refresh(), RefreshResult::Missing);
    // The old file is still readable through the open handle.
    EXPECT_TRUE(file.ReadRecords(0, 1, &out));

    const std::string other = dir.File("new.tmp");
    WriteBytes(other, GoodFile(5));
    // Renaming another file onto the path gives Replaced; a new Open is needed to see its 5
    // records.
    std::filesystem::rename(other, path);
    EXPECT_EQ(file.Refresh(), RefreshResult::Replaced);
    ASSERT_EQ(file.Open(path), ReaderError::None);
    EXPECT_EQ(file.RecordCount(), 5u);
}

// A sparse file of 100 GB with a valid header: no huge allocation, no
// endless read, only a day's worth of records is offered.
TEST(ViewerDayFile, AbsurdSizeIsClamped) {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    WriteBytes(path, GoodFile(3));
    // 100 << 30 bytes past a valid header would imply far more records than a day holds.
    std::filesystem::resize_file(path, 100ull << 30);
    viewer::DayFile file;
    ASSERT_EQ(file.Open(path), ReaderError::None);
    // The count is capped at kMaxDayRecords, and index kMaxDayRecords is out of range for both
    // ReadRecords and ReadRawRecords.
    EXPECT_TRUE(file.Clamped());
    EXPECT_EQ(file.RecordCount(), viewer::kMaxDayRecords);
    std::vector<archive::ArchiveRecord> out;
    EXPECT_FALSE(file.ReadRecords(viewer::kMaxDayRecords, 1, &out));
    std::vector<uint8_t> raw(archive::kRecordSize);
    EXPECT_FALSE(file.ReadRawRecords(viewer::kMaxDayRecords, 1, raw.data()));
    viewer::DaySeries series;
    // DaySeries::Extend stops at the clamped count too.
    ASSERT_TRUE(series.Extend(file));
    EXPECT_EQ(series.Size(), viewer::kMaxDayRecords);
    EXPECT_EQ(series.Value(1, 2), 1.5);
    EXPECT_EQ(file.Refresh(), RefreshResult::Unchanged);
}

TEST(ViewerDayListing, DayFileNames) {
    int y = 0, m = 0, d = 0;
    EXPECT_TRUE(viewer::ParseDayFileName("2024-03-07.acv", &y, &m, &d));
    // Packing into one number compares all three fields at once: 2024*10000 + 3*100 + 7 =
    // 20240307.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240307);
    // Rejected names: a one-digit month, month 13 or 00, day 32, year 0000, an upper-case
    // extension, a trailing suffix, a leading character, underscores, a non-digit, and an empty
    // name.
    for (const char* bad : {"2024-3-07.acv", "2024-13-01.acv", "2024-00-10.acv", "2024-01-32.acv",
                            "0000-01-01.acv", "2024-03-07.ACV", "2024-03-07.acv.rejected-1",
                            "x2024-03-07.acv", "2024_03_07.acv", "2024-03-0a.acv", ""}) {
        EXPECT_FALSE(viewer::ParseDayFileName(bad, &y, &m, &d)) << bad;
    }
}

TEST(ViewerDayListing, NewestFirstWithDamageMarked) {
    TempDir dir;
    WriteBytes(dir.File("2024-03-07.acv"), GoodFile(3));
    WriteBytes(dir.File("2024-03-09.acv"), GoodFile(1));
    auto bad = GoodFile(1);
    bad[0] = 'Z';
    WriteBytes(dir.File("2024-03-08.acv"), bad);
    WriteBytes(dir.File("2023-12-31.acv"), {});
    WriteBytes(dir.File("notes.acv"), GoodFile(2));
    WriteBytes(dir.File("2024-13-01.acv"), GoodFile(2));
    WriteBytes(dir.File("2024-03-07.acv.rejected-1"), bad);
    WriteBytes(dir.File("readme.txt"), GoodFile(2));
    std::filesystem::create_directory(dir.File("2024-03-10.acv"));
    // A pipe under a day file's name must not block the listing.
    ASSERT_EQ(mkfifo(dir.File("2024-03-11.acv").c_str(), 0600), 0);

    // Dated names come first, newest first, with damaged ones kept and carrying their error. The
    // other listed names follow in ascending order. The directory, the pipe and readme.txt are not
    // listed.
    const auto entries = viewer::ListDayFiles(dir.Path());
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"2024-03-09.acv", "2024-03-08.acv", "2024-03-07.acv",
                                               "2023-12-31.acv", "2024-03-07.acv.rejected-1",
                                               "2024-13-01.acv", "notes.acv"}));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[0].Readable());
    EXPECT_EQ(entries[0].records, 1u);
    EXPECT_EQ(entries[1].error, ReaderError::BadMagic);
    EXPECT_EQ(entries[2].records, 3u);
    EXPECT_EQ(entries[3].error, ReaderError::TooShort);
    EXPECT_EQ(entries[4].error, ReaderError::BadMagic);
    EXPECT_FALSE(entries[5].IsDayFile());
    // notes.acv reads fine but is not a day file, since its name does not parse as a date.
    EXPECT_TRUE(entries[6].Readable());
    EXPECT_FALSE(entries[6].IsDayFile());

    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(viewer::ListDayFiles(dir.File("no-such-folder")).empty());
    viewer::DayFile pipe;
    // Opening the pipe returns CannotOpen instead of blocking.
    EXPECT_EQ(pipe.Open(dir.File("2024-03-11.acv")), ReaderError::CannotOpen);
}

}  // namespace
