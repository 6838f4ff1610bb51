#include "archive/archive_dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "archive_test_util.h"
#include "fake_platform.h"

namespace {

using namespace archive;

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

TEST(ArchiveDump, TimeOfDay) {
    EXPECT_EQ(FormatTimeOfDay(0), "00:00:00");
    EXPECT_EQ(FormatTimeOfDay(45296), "12:34:56");
    EXPECT_EQ(FormatTimeOfDay(86399), "23:59:59");
    EXPECT_EQ(FormatTimeOfDay(90000), "25:00:00");  // damaged: shown, not hidden
}

// A two-record file whose column names need CSV quoting.
std::vector<uint8_t> QuotedFile() {
    std::vector<uint8_t> bytes = archive_test::MakeFileBytes(0);
    ColumnDescriptor d;
    MakeDescriptor(kTypeFloat, u"U, \"in\"", u"В", &d);
    const auto desc = EncodeDescriptor(d);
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
    ASSERT_EQ(DumpCsv(reader, out), ReaderError::None);
    EXPECT_EQ(out.str(),
              "time,Колонка 0 (),\"U, \"\"in\"\" (В)\",Колонка 2 (),Колонка 3 (),Колонка 4 (),"
              "Колонка 5 (),Колонка 6 (),Колонка 7 (),Колонка 8 (),Колонка 9 ()\n"
              "10:00:02,-5,12.34,0,0,0,0,1013250,1,24.1,0\n"
              "10:00:03,-5,12.34,0,0,0,0,1013250,1,24.1,0\n");
}

TEST(ArchiveDump, TextHasHeaderColumnsCountAndRecords) {
    archive_test::FakeFileSystem fs;
    fs.Put("/f", QuotedFile());
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    std::ostringstream out;
    ASSERT_EQ(DumpText(reader, out), ReaderError::None);
    const std::string text = out.str();
    EXPECT_NE(text.find("magic            ArcLog\n"), std::string::npos);
    EXPECT_NE(text.find("date             2024-03-07\n"), std::string::npos);
    EXPECT_NE(text.find("data offset      1204\n"), std::string::npos);
    EXPECT_NE(text.find("  1  type 10  U, \"in\"  (В)\n"), std::string::npos);
    EXPECT_NE(text.find("  6  type 9  Колонка 6  ()\n"), std::string::npos);
    EXPECT_NE(text.find("records          2\n10:00:02 -5 12.34 0 0 0 0 1013250 1 24.1 0\n"
                        "10:00:03 -5 12.34 0 0 0 0 1013250 1 24.1 0\n"),
              std::string::npos);
}

TEST(ArchiveDump, FileCutWhileDumpingIsAnError) {
    archive_test::FakeFileSystem fs;
    fs.Put("/f", archive_test::MakeFileBytes(5000));
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(fs.OpenRead("/f")), ReaderError::None);
    fs.files["/f"]->data.resize(1204 + 84 * 4500);
    std::ostringstream out;
    EXPECT_EQ(DumpCsv(reader, out), ReaderError::CannotRead);
}

}  // namespace
