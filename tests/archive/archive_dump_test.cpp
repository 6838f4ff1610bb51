/*
 * Checks the archive dump routines one at a time and as a whole: value formatting by column type,
 * CSV field quoting, time-of-day text and gap text. It then runs DumpText and DumpCsv through an
 * ArchiveReader opened on an in-memory fake file system. Test files come from
 * archive_test::MakeFileBytes and are patched in place with Put32 or single-byte writes, to damage
 * records, make times jump or shrink the file under an open reader. Both dumps report damaged
 * records through a DamagedRecords out-parameter, and only the text dump adds damage reasons and
 * gap lines.
 */
#include "archive/archive_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "archive/csv_field.h"
#include "archive_test_util.h"
#include "fake_platform.h"

namespace {

using namespace archive;

// 36002 s is 10:00:02. Columns 0, 1, 6, 7 and 8 get values, and the rest stay zero.
ArchiveRecord Sample() {
    ArchiveRecord r;
    r.timeOfDay = 36002;
    r.SetInt(0, -5);
    r.SetFloat(1, 12.34f);
    r.SetInt(6, 1013250);
    r.SetFlag(7, true);
    r.SetFloat(8, 24.1f);
    return r;
}

// The caller passes the column type, so the same slot reads differently by type. Floats print
// without trailing zeros, NaN prints as nan, and an unknown type such as 99 prints as a question
// mark.
TEST(ArchiveDump, ValuesAsTheirTypesStoreThem) {
    const ArchiveRecord r = Sample();
    EXPECT_EQ(FormatValue(r, 0, kTypeCount), "-5");
    EXPECT_EQ(FormatValue(r, 1, kTypeFloat), "12.34");
    EXPECT_EQ(FormatValue(r, 2, kTypeFloat), "0");
    EXPECT_EQ(FormatValue(r, 6, kTypePressure), "1013250");
    EXPECT_EQ(FormatValue(r, 7, kTypeFlag), "1");
    EXPECT_EQ(FormatValue(r, 8, kTypeFloat), "24.1");
    EXPECT_EQ(FormatValue(r, 8, 99), "?");
    ArchiveRecord odd;
    odd.SetFloat(3, -999.9f);
    odd.SetFloat(4, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(FormatValue(odd, 3, kTypeFloat), "-999.9");
    EXPECT_EQ(FormatValue(odd, 4, kTypeFloat), "nan");
}

// The one field writer of both CSV outputs: quoted only when needed.
TEST(ArchiveDump, CsvFields) {
    // A comma, a double quote, a line feed or a carriage return triggers quoting. Inner quotes are
    // doubled, and non-ASCII text passes through untouched.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", R"("say ""hi""")"},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"Напряжение (В)", "Напряжение (В)"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text;
}

TEST(ArchiveDump, TimeOfDay) {
    // 45296 = 12 × 3600 + 34 × 60 + 56. A value of a day or more is not wrapped, as 90000 shows.
    EXPECT_EQ(FormatTimeOfDay(0), "00:00:00");
    EXPECT_EQ(FormatTimeOfDay(45296), "12:34:56");
    EXPECT_EQ(FormatTimeOfDay(86399), "23:59:59");
    EXPECT_EQ(FormatTimeOfDay(90000), "25:00:00");  // damaged: shown, not hidden
}

// A two-record file whose column names need CSV quoting.
std::vector<uint8_t> QuotedFile() {
    // A header and column descriptors with no records. The 64-byte header plus ten 114-byte
    // descriptors end at 1204, the data offset the text dump prints.
    std::vector<uint8_t> bytes = archive_test::MakeFileBytes(0);
    ColumnDescriptor d;
    MakeDescriptor(kTypeFloat, u"U, \"in\"", u"В", &d);
    const auto desc = EncodeDescriptor(d);
    // Overwrites the descriptor of column 1, the second slot after the 64-byte header.
    std::copy(desc.begin(), desc.end(), bytes.begin() + 64 + 114);
    for (uint32_t i = 0; i < 2; ++i) {
        ArchiveRecord r = Sample();
        r.timeOfDay += i;
        const auto rec = EncodeRecord(r);
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    return bytes;
}

TEST(ArchiveDump, CsvHeaderRowAndRecords) {
    archive_test::FakeFileSystem fs;
    fs.Put("/f", QuotedFile());
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    std::ostringstream out;
    DamagedRecords damaged;
    ASSERT_EQ(DumpCsv(reader, out, &damaged), ReaderError::None);
    EXPECT_EQ(damaged.count, 0u);
    // In the CSV header, name and unit join as name (unit), and the whole field is quoted with its
    // inner quotes doubled. Columns without a set name fall back to Колонка N.
    EXPECT_EQ(out.str(),
              "time,Колонка 0,\"U, \"\"in\"\" (В)\",Колонка 2,Колонка 3,Колонка 4,"
              "Колонка 5,Колонка 6,Колонка 7,Колонка 8,Колонка 9\n"
              "10:00:02,-5,12.34,0,0,0,0,1013250,1,24.1,0\n"
              "10:00:03,-5,12.34,0,0,0,0,1013250,1,24.1,0\n");
}

TEST(ArchiveDump, TextHasHeaderColumnsCountAndRecords) {
    archive_test::FakeFileSystem fs;
    fs.Put("/f", QuotedFile());
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    std::ostringstream out;
    DamagedRecords damaged;
    ASSERT_EQ(DumpText(reader, out, &damaged), ReaderError::None);
    const std::string text = out.str();
    EXPECT_NE(text.find("magic            ArcLog\n"), std::string::npos);
    EXPECT_NE(text.find("date             2024-03-07\n"), std::string::npos);
    EXPECT_NE(text.find("data offset      1204\n"), std::string::npos);
    // The text dump shows the name raw, without CSV quoting, followed by the unit in parentheses.
    EXPECT_NE(text.find("  1  type 10  U, \"in\"  (В)\n"), std::string::npos);
    EXPECT_NE(text.find("  6  type 9  Колонка 6\n"), std::string::npos);
    EXPECT_NE(text.find("records          2\n10:00:02 -5 12.34 0 0 0 0 1013250 1 24.1 0\n"
                        "10:00:03 -5 12.34 0 0 0 0 1013250 1 24.1 0\n"),
              std::string::npos);
}

TEST(ArchiveDump, FileCutWhileDumpingIsAnError) {
    archive_test::FakeFileSystem fs;
    fs.Put("/f", archive_test::MakeFileBytes(5000));
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    // Cuts the file under the open reader to 4500 of the 5000 records it counted at Open. Reading
    // past the new end must end the dump with CannotRead rather than fewer rows.
    fs.files["/f"]->data.resize(1204 + 84 * 4500);
    std::ostringstream out;
    DamagedRecords damaged;
    EXPECT_EQ(DumpCsv(reader, out, &damaged), ReaderError::CannotRead);
}

// A damaged record is shown with its reason in the text and left out of the
// CSV; the records around it are written as usual and both count it.
TEST(ArchiveDump, DamagedRecordsAreMarkedOrLeftOut) {
    auto bytes = archive_test::MakeFileBytes(4);  // times 1000.., column 0 = i
    // 86400 s is exactly 24:00:00, the first time of day out of range. Setting record 3's column-7
    // byte to 2 is the second damage.
    archive_test::Put32(bytes, kDataOffset + kRecordSize * 1, 86400);
    bytes[kDataOffset + kRecordSize * 3 + 4 + 7 * kSlotSize] = 2;  // relay byte
    archive_test::FakeFileSystem fs;
    fs.Put("/f", bytes);
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    ASSERT_EQ(reader.RecordCount(), 4u);

    std::ostringstream text;
    DamagedRecords damaged;
    ASSERT_EQ(DumpText(reader, text, &damaged), ReaderError::None);
    EXPECT_NE(text.str().find("records          4\n"
                              "00:16:40 0 0 0 0 0 0 0 0 0 0\n"
                              "24:00:00 1 0.25 0 0 0 0 0 1 0 0  damaged: time of day is 24:00:00 "
                              "or later\n"
                              "00:16:42 2 0.5 0 0 0 0 0 0 0 0\n"
                              "00:16:43 3 0.75 0 0 0 0 0 2 0 0  damaged: a flag byte is neither 0 "
                              "nor 1\n"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(damaged.count, 2u);
    // first is the 0-based index, and firstFault is the fault of that earliest damaged record.
    EXPECT_EQ(damaged.first, 1u);
    EXPECT_EQ(damaged.firstFault, RecordFault::TimeOutOfDay);

    std::ostringstream csv;
    // Reset, so the CSV dump's count is checked on its own.
    damaged = {};
    ASSERT_EQ(DumpCsv(reader, csv, &damaged), ReaderError::None);
    const std::string rows = csv.str().substr(csv.str().find('\n') + 1);
    EXPECT_EQ(rows,
              "00:16:40,0,0,0,0,0,0,0,0,0,0\n"
              "00:16:42,2,0.5,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(damaged.count, 2u);
    // The message numbers records from 1, so index 1 becomes record 2.
    EXPECT_EQ(DamagedRecordsText(damaged),
              "2 damaged records, the first is record 2: time of day is 24:00:00 or later");
}

TEST(ArchiveDump, GapText) {
    constexpr uint32_t k083313 = 8 * 3600 + 33 * 60 + 13;
    // The gap covers the seconds strictly between the two times. With 08:33:13 followed by
    // 08:33:27, the seconds 08:33:14 to 08:33:26 are missing, 13 s.
    EXPECT_EQ(GapText(k083313, k083313 + 14), "gap 08:33:14 .. 08:33:26, 13 s");
    EXPECT_EQ(GapText(k083313, k083313 + 4), "gap 08:33:14 .. 08:33:16, 3 s");
    // Steps of up to 3 s, meaning at most 2 missing seconds, give no gap line.
    for (uint32_t step : {0u, 1u, 2u, 3u}) EXPECT_EQ(GapText(k083313, k083313 + step), "") << step;
    EXPECT_EQ(GapText(k083313, k083313 - 10), "");  // the clock went back: no gap
}

// Gaps of more than 2 s between sound records get a line of their own in the
// text; a damaged record's time is no end of a gap, and the CSV has records only.
TEST(ArchiveDump, GapLinesInTheTextOnly) {
    // Steps of 1 and 3 s give no gap, and 4 s gives 3 missing seconds. 86400 is damaged, so 1020
    // is measured from 1008, the last sound record, giving 11 s. 1010 goes back in time and gets
    // no gap.
    const uint32_t times[] = {1000, 1001, 1004, 1008, 86400, 1020, 1010};
    auto bytes = archive_test::MakeFileBytes(std::size(times));
    for (size_t i = 0; i < std::size(times); ++i)
        archive_test::Put32(bytes, kDataOffset + kRecordSize * i, times[i]);
    archive_test::FakeFileSystem fs;
    fs.Put("/f", bytes);
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);

    std::ostringstream text;
    DamagedRecords damaged;
    ASSERT_EQ(DumpText(reader, text, &damaged), ReaderError::None);
    std::vector<std::string> lines;
    // 19 is the length of the records line with its newline, so lines holds only record and gap
    // lines.
    std::istringstream in(text.str().substr(text.str().find("records          7\n") + 19));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "00:16:40 0 0 0 0 0 0 0 0 0 0",
                         "00:16:41 1 0.25 0 0 0 0 0 1 0 0",
                         "00:16:44 2 0.5 0 0 0 0 0 0 0 0",
                         "gap 00:16:45 .. 00:16:47, 3 s",
                         "00:16:48 3 0.75 0 0 0 0 0 1 0 0",
                         "24:00:00 4 1 0 0 0 0 0 0 0 0  damaged: time of day is 24:00:00 or "
                         "later",
                         "gap 00:16:49 .. 00:16:59, 11 s",
                         "00:17:00 5 1.25 0 0 0 0 0 1 0 0",
                         "00:16:50 6 1.5 0 0 0 0 0 0 0 0",
                     }));

    std::ostringstream csv;
    ASSERT_EQ(DumpCsv(reader, csv, &damaged), ReaderError::None);
    const std::string rows = csv.str();
    EXPECT_EQ(rows.find("gap"), std::string::npos) << rows;
    // Seven lines: the header and six records, with the damaged 86400 record left out and no gap
    // lines.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 7);  // header, 6 records
}

}  // namespace
