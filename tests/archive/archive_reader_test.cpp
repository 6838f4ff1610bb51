/*
 * Tests ArchiveReader on files built by MakeFileBytes, either written to a TempDir or put into a
 * FakeFileSystem through OpenBytes. Open checks the header and the column descriptors and fails
 * with a named ReaderError. After a good Open, records are read by index or by range, counted from
 * the file's own data offset. Refresh looks at the same open file again, so the record count
 * follows a file that grows, shrinks or is replaced. Damaged records are still read; Check names
 * their fault afterwards, and DamagedRecords adds them up for one summary text.
 */
#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "archive_test_util.h"
#include "fake_platform.h"

namespace {

using namespace archive;
using archive_test::FakeFileSystem;
using archive_test::MakeFileBytes;
using archive_test::Put32;
using archive_test::TempDir;

// Opens `bytes` as an in-memory file.
ReaderError OpenBytes(ArchiveReader& reader, FakeFileSystem& fs, std::vector<uint8_t> bytes) {
    // Every call uses the same path "/f.acv". Tests that open several files therefore take a fresh
    // FakeFileSystem for each case.
    fs.Put("/f.acv", std::move(bytes));
    return reader.Open(fs.OpenRead("/f.acv"));
}

// MakeFileBytes(5) makes five records. Record i has time of day 1000 + i and Int(0) equal to i, so
// record 3 reads 1003 and 3.
TEST(ArchiveReader, ReadsHeaderColumnsAndRecordsFromDisk) {
    TempDir dir;
    const std::string path = dir.Folder() + "2024-03-07.acv";
    archive_test::WriteFile(path, MakeFileBytes(5));

    ArchiveReader reader;
    ASSERT_EQ(reader.Open(path), ReaderError::None);
    EXPECT_EQ(reader.Header().year, 2024);
    EXPECT_EQ(reader.Header().month, 3);
    EXPECT_EQ(reader.Header().day, 7);
    EXPECT_EQ(reader.RecordCount(), 5u);
    EXPECT_EQ(reader.Columns()[0].name, u"Колонка 0");
    EXPECT_EQ(reader.Columns()[1].unit, u"В");
    EXPECT_EQ(reader.Columns()[0].unit, u"");
    EXPECT_EQ(reader.Columns()[6].typeCode, kTypePressure);

    ArchiveRecord r;
    ASSERT_EQ(reader.ReadRecord(3, &r), ReaderError::None);
    EXPECT_EQ(r.timeOfDay, 1003u);
    EXPECT_EQ(r.Int(0), 3);
    EXPECT_FLOAT_EQ(r.Float(1), 0.75f);
    EXPECT_EQ(r.Flag(7), 1);
    // Value with kTypeFloat gives the same column as Float(1), widened to a double. This is why it
    // compares exactly with 0.75.
    EXPECT_EQ(r.Value(1, kTypeFloat), 0.75);
    // Indices run from 0 to RecordCount() - 1, so index 5 of five records is already out of range.
    EXPECT_EQ(reader.ReadRecord(5, &r), ReaderError::RecordOutOfRange);
}

// ReadRecords(start, count) cuts count to the records left. Asking for 100 from 2990 of 3000 gives
// 10, the last with time 1000 + 2999.
TEST(ArchiveReader, RangesAreClampedToWholeRecords) {
    FakeFileSystem fs;
    ArchiveReader reader;
    ASSERT_EQ(OpenBytes(reader, fs, MakeFileBytes(3000)), ReaderError::None);
    std::vector<ArchiveRecord> out;
    ASSERT_EQ(reader.ReadRecords(0, 3000, &out), ReaderError::None);
    ASSERT_EQ(out.size(), 3000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].timeOfDay, 1000 + i);

    ASSERT_EQ(reader.ReadRecords(2990, 100, &out), ReaderError::None);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out.back().timeOfDay, 3999u);
    EXPECT_EQ(reader.ReadRecords(3000, 0, &out), ReaderError::None);
    // out held 10 records from the call before and is now empty. Each call therefore replaces the
    // vector's contents and does not append to it.
    EXPECT_TRUE(out.empty());
    // A start equal to the record count is allowed and gives nothing. Only a start past it is out
    // of range.
    EXPECT_EQ(reader.ReadRecords(3000, 5, &out), ReaderError::None);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.ReadRecords(3001, 1, &out), ReaderError::RecordOutOfRange);
    // The largest start together with the largest count must still come out out of range. Start
    // plus count must not wrap round to a small value.
    EXPECT_EQ(reader.ReadRecords(UINT64_MAX, SIZE_MAX, &out), ReaderError::RecordOutOfRange);
}

// Each case damages a two-record file in one way. Open must return exactly that case's error and
// leave the reader closed with no records.
TEST(ArchiveReader, DamagedFilesNameTheirReason) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        ReaderError error;
    };
    // Column 3's descriptor starts at 64 + 114 * 3, so the unknown-type case writes the first byte
    // of that descriptor. The huge column count must be rejected as a count, before it can size
    // anything.
    const Case cases[] = {
        {"magic", [](auto& b) { b[0] = 'a'; }, ReaderError::BadMagic},
        {"format code 26", [](auto& b) { b[6] = 26; }, ReaderError::BadFormatCode},
        {"descriptor size", [](auto& b) { Put32(b, 14, 115); }, ReaderError::BadDescriptorSize},
        {"column count", [](auto& b) { Put32(b, 18, 9); }, ReaderError::BadColumnCount},
        {"huge column count", [](auto& b) { Put32(b, 18, 0x7FFFFFFF); },
         ReaderError::BadColumnCount},
        {"record size", [](auto& b) { Put32(b, 26, 85); }, ReaderError::BadRecordSize},
        {"data offset past the end", [](auto& b) { Put32(b, 30, 0xFFFFFF00); },
         ReaderError::DataOffsetBeyondEnd},
        {"data offset in the header", [](auto& b) { Put32(b, 30, 64); },
         ReaderError::DataOffsetInsideHeader},
        {"cut inside the descriptors", [](auto& b) { b.resize(1000); }, ReaderError::TooShort},
        {"cut inside the header", [](auto& b) { b.resize(63); }, ReaderError::TooShort},
        {"empty", [](auto& b) { b.clear(); }, ReaderError::TooShort},
        {"unknown column type", [](auto& b) { b[64 + 114 * 3] = 8; }, ReaderError::BadColumnType},
        {"name without terminator",
         [](auto& b) {
             // Writes 'x' into every even byte of the 96-byte name field of column 2. Every UTF-16
             // unit in the field becomes nonzero, so the name has no terminator.
             for (size_t i = 0; i < 96; i += 2) b[64 + 114 * 2 + 2 + i] = 'x';
         },
         ReaderError::UnterminatedText},
        {"unit without terminator",
         [](auto& b) {
             // Does the same to the 16-byte unit field, which starts 98 bytes into column 9's
             // descriptor.
             for (size_t i = 0; i < 16; i += 2) b[64 + 114 * 9 + 98 + i] = 'u';
         },
         ReaderError::UnterminatedText},
    };
    for (const Case& c : cases) {
        auto bytes = MakeFileBytes(2);
        c.damage(bytes);
        FakeFileSystem fs;
        ArchiveReader reader;
        EXPECT_EQ(OpenBytes(reader, fs, bytes), c.error) << c.what;
        EXPECT_FALSE(reader.IsOpen()) << c.what;
        EXPECT_EQ(reader.RecordCount(), 0u);
    }
}

// The loop runs from 0 up to RecordOutOfRange, so it covers every reason only while that is the
// last enumerator. Duplicate texts would make the set smaller than the count.
TEST(ArchiveReader, EveryReasonHasItsOwnText) {
    std::set<std::string> texts;
    const int last = static_cast<int>(ReaderError::RecordOutOfRange);
    for (int e = 0; e <= last; ++e) texts.insert(ReaderErrorText(static_cast<ReaderError>(e)));
    EXPECT_EQ(texts.size(), static_cast<size_t>(last + 1));
}

TEST(ArchiveReader, MissingFileAndNoFile) {
    TempDir dir;
    ArchiveReader reader;
    EXPECT_EQ(reader.Open(dir.Folder() + "none.acv"), ReaderError::CannotOpen);
    // A folder cannot be opened as an archive either, and it gives the same error as a missing
    // file.
    EXPECT_EQ(reader.Open(dir.Folder()), ReaderError::CannotOpen);  // a folder
    ArchiveRecord r;
    // A reader that never opened a file answers NotOpen for reads and for Refresh alike. It does
    // not answer CannotRead.
    EXPECT_EQ(reader.ReadRecord(0, &r), ReaderError::NotOpen);
    EXPECT_EQ(reader.Refresh(), ReaderError::NotOpen);
}

// Opens every prefix of a three-record file. Below kDataOffset bytes the open fails. From there on
// only whole records count: for example, kDataOffset + kRecordSize + 40 bytes gives one record,
// and asking for 10 returns that one.
TEST(ArchiveReader, TruncatedAtEveryLength) {
    const auto full = MakeFileBytes(3);
    for (size_t length = 0; length <= full.size(); ++length) {
        FakeFileSystem fs;
        ArchiveReader reader;
        const ReaderError error =
            OpenBytes(reader, fs, std::vector<uint8_t>(full.begin(), full.begin() + length));
        if (length < kDataOffset) {
            EXPECT_EQ(error, ReaderError::TooShort) << length;
            continue;
        }
        ASSERT_EQ(error, ReaderError::None) << length;
        const uint64_t whole = (length - kDataOffset) / kRecordSize;
        EXPECT_EQ(reader.RecordCount(), whole) << length;
        std::vector<ArchiveRecord> out;
        EXPECT_EQ(reader.ReadRecords(0, 10, &out), ReaderError::None);
        EXPECT_EQ(out.size(), whole);
    }
}

// The header's data offset is moved to 1300 and the gap is filled with 0xEE. The record bytes from
// a second file are appended after it. Records must be found from the offset in the header, not
// from a fixed position.
TEST(ArchiveReader, LaterDataOffsetIsHonoured) {
    auto bytes = MakeFileBytes(0);
    Put32(bytes, 30, 1300);
    bytes.resize(1300, 0xEE);
    const auto withRecords = MakeFileBytes(2);
    bytes.insert(bytes.end(), withRecords.begin() + 1204, withRecords.end());
    FakeFileSystem fs;
    ArchiveReader reader;
    ASSERT_EQ(OpenBytes(reader, fs, bytes), ReaderError::None);
    ASSERT_EQ(reader.RecordCount(), 2u);
    ArchiveRecord r;
    ASSERT_EQ(reader.ReadRecord(1, &r), ReaderError::None);
    EXPECT_EQ(r.timeOfDay, 1001u);
}

// The lengths run from 0 to 2999 bytes. On odd rounds the file starts with "ArcLog", so those
// rounds also reach the header checks after the first six bytes. No random file may open.
TEST(ArchiveReader, RandomBytesNeverCrash) {
    std::mt19937 rng(370);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(rng() % 3000);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        if (round % 2 == 1 && bytes.size() >= 6) std::memcpy(bytes.data(), "ArcLog", 6);
        FakeFileSystem fs;
        ArchiveReader reader;
        EXPECT_NE(OpenBytes(reader, fs, bytes), ReaderError::None) << round;
    }
}

TEST(ArchiveReader, FlippedBytesOfAGoodFileNeverCrash) {
    std::mt19937 rng(2024);
    const auto good = MakeFileBytes(20);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = good;
        // XOR with a value from 1 to 255 always changes the byte. Only the first 1204 bytes, the
        // part before the records, are hit, and one byte may be hit twice.
        for (int k = 0; k < 3; ++k) bytes[rng() % 1204] ^= static_cast<uint8_t>(1 + rng() % 255);
        FakeFileSystem fs;
        ArchiveReader reader;
        // Many flips are caught at Open. A file that still opens must read all its records without
        // error and never report more than the 20 it holds.
        if (OpenBytes(reader, fs, bytes) != ReaderError::None) continue;
        std::vector<ArchiveRecord> out;
        ASSERT_EQ(reader.ReadRecords(0, SIZE_MAX, &out), ReaderError::None);
        EXPECT_EQ(out.size(), reader.RecordCount());
        EXPECT_LE(reader.RecordCount(), 20u);
    }
}

TEST(ArchiveReader, FollowsAGrowingFile) {
    TempDir dir;
    const std::string path = dir.Folder() + "grow.acv";
    const auto full = MakeFileBytes(4);
    // Two records and part of the third, as while the writer appends.
    archive_test::WriteFile(path,
                            std::vector<uint8_t>(full.begin(), full.begin() + 1204 + 84 * 2 + 40));
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(path), ReaderError::None);
    EXPECT_EQ(reader.RecordCount(), 2u);
    ArchiveRecord r;
    EXPECT_EQ(reader.ReadRecord(2, &r), ReaderError::RecordOutOfRange);

    // The reader keeps its count of 2 until Refresh. After Refresh it reaches the fourth record
    // through the same open file.
    archive_test::WriteFile(path, full);  // same inode, rewritten longer
    ASSERT_EQ(reader.Refresh(), ReaderError::None);
    EXPECT_EQ(reader.RecordCount(), 4u);
    ASSERT_EQ(reader.ReadRecord(3, &r), ReaderError::None);
    EXPECT_EQ(r.timeOfDay, 1003u);
}

// The file is cut to two records while the reader still counts ten. Reads beyond the real end fail
// with CannotRead until Refresh gives the new count.
TEST(ArchiveReader, FileThatShrinksUnderTheReader) {
    FakeFileSystem fs;
    ArchiveReader reader;
    ASSERT_EQ(OpenBytes(reader, fs, MakeFileBytes(10)), ReaderError::None);
    fs.files["/f.acv"]->data.resize(1204 + 84 * 2);
    ArchiveRecord r;
    EXPECT_EQ(reader.ReadRecord(5, &r), ReaderError::CannotRead);
    std::vector<ArchiveRecord> out;
    EXPECT_EQ(reader.ReadRecords(0, 10, &out), ReaderError::CannotRead);
    // A range that fails partway returns no records at all. It never returns a partial list.
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(reader.Refresh(), ReaderError::None);
    EXPECT_EQ(reader.RecordCount(), 2u);

    // Replaced by garbage: the reader stays open with no records until it is whole again.
    fs.files["/f.acv"]->data.assign(2000, 0x55);
    EXPECT_EQ(reader.Refresh(), ReaderError::BadMagic);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.RecordCount(), 0u);
    fs.files["/f.acv"]->data = MakeFileBytes(1);
    // Once the bytes are a valid file again, Refresh alone brings the records back. Open is not
    // needed.
    EXPECT_EQ(reader.Refresh(), ReaderError::None);
    EXPECT_EQ(reader.RecordCount(), 1u);
}

// Damaged records are read as they are; the check names their fault by the
// file's own column types, and the records around them are unharmed.
TEST(ArchiveReader, DamagedRecordsReadAndAreNamed) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);  // of record 1 of three
        RecordFault fault;
    };
    // kRec1 is where record 1 starts. kSlots is where its first value slot starts, just after the
    // 4-byte time of day. Slot n lies n * kSlotSize further on.
    constexpr size_t kRec1 = kDataOffset + kRecordSize;
    constexpr size_t kSlots = kRec1 + 4;
    const Case cases[] = {
        {"sound", [](auto&) {}, RecordFault::None},
        {"last second of the day", [](auto& b) { Put32(b, kRec1, 86399); }, RecordFault::None},
        {"time 86400", [](auto& b) { Put32(b, kRec1, 86400); }, RecordFault::TimeOutOfDay},
        {"time all ones", [](auto& b) { Put32(b, kRec1, 0xFFFFFFFF); }, RecordFault::TimeOutOfDay},
        {"relay byte 2", [](auto& b) { b[kSlots + 7 * kSlotSize] = 2; },
         RecordFault::FlagNotBinary},
        {"input byte 0x80", [](auto& b) { b[kSlots + 9 * kSlotSize] = 0x80; },
         RecordFault::FlagNotBinary},
        {"relay slot's spare byte", [](auto& b) { b[kSlots + 7 * kSlotSize + 1] = 7; },
         RecordFault::None},
        {"count byte, not a flag", [](auto& b) { b[kSlots] = 200; }, RecordFault::None},
        // A file that declares column 3 a flag has its byte checked.
        {"declared flag column",
         [](auto& b) {
             // Column 3's type byte is set to 0, which makes it a flag column. This changes the
             // check for every record, but only record 1 holds a non-binary byte there.
             b[64 + 114 * 3] = 0;
             b[kSlots + 3 * kSlotSize] = 3;
         },
         RecordFault::FlagNotBinary},
        {"both: the time is named",
         [](auto& b) {
             // With both faults in one record, Check reports the time fault.
             Put32(b, kRec1, 90000);
             b[kSlots + 7 * kSlotSize] = 9;
         },
         RecordFault::TimeOutOfDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = MakeFileBytes(3);
        c.damage(bytes);
        FakeFileSystem fs;
        ArchiveReader reader;
        ASSERT_EQ(OpenBytes(reader, fs, bytes), ReaderError::None);
        std::vector<ArchiveRecord> out;
        ASSERT_EQ(reader.ReadRecords(0, 3, &out), ReaderError::None);
        ASSERT_EQ(out.size(), 3u);
        // Records 0 and 2 must stay sound and keep their own values. The damage in record 1 must
        // not shift or spoil the records around it.
        EXPECT_EQ(reader.Check(out[0]), RecordFault::None);
        EXPECT_EQ(reader.Check(out[1]), c.fault);
        EXPECT_EQ(reader.Check(out[2]), RecordFault::None);
        EXPECT_EQ(out[2].timeOfDay, 1002u);
        EXPECT_EQ(out[2].Int(0), 2);
    }
}

TEST(ArchiveReader, DamagedRecordsKeepCountAndFirst) {
    DamagedRecords damaged;
    damaged.Note(7, RecordFault::None);
    EXPECT_EQ(damaged.count, 0u);
    damaged.Note(9, RecordFault::FlagNotBinary);
    damaged.Note(12, RecordFault::TimeOutOfDay);
    // Notes may come in any order. first keeps the lowest index seen, here 4 after 9 and 12, and
    // firstFault is that record's fault.
    damaged.Note(4, RecordFault::TimeOutOfDay);  // met out of order: still the first
    EXPECT_EQ(damaged.count, 3u);
    EXPECT_EQ(damaged.first, 4u);
    EXPECT_EQ(damaged.firstFault, RecordFault::TimeOutOfDay);
    // The text counts from 1, so index 4 is shown as record 5. Index 0 shows as record 1, with the
    // singular "record".
    EXPECT_EQ(DamagedRecordsText(damaged),
              "3 damaged records, the first is record 5: time of day is 24:00:00 or later");
    damaged = {};
    damaged.Note(0, RecordFault::FlagNotBinary);
    EXPECT_EQ(DamagedRecordsText(damaged),
              "1 damaged record, the first is record 1: a flag byte is neither 0 nor 1");
    std::set<std::string> texts;
    // Each RecordFault, None included, must have its own text.
    for (RecordFault f : {RecordFault::None, RecordFault::TimeOutOfDay, RecordFault::FlagNotBinary})
        texts.insert(RecordFaultText(f));
    EXPECT_EQ(texts.size(), 3u);
}

TEST(ArchiveReader, UnreadableFile) {
    FakeFileSystem fs;
    // failReads makes every read fail, so Open stops at its first read with CannotRead.
    fs.failReads = true;
    ArchiveReader reader;
    EXPECT_EQ(OpenBytes(reader, fs, MakeFileBytes(1)), ReaderError::CannotRead);
}

}  // namespace
