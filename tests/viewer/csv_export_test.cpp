/*
 * Tests viewer::WriteCsv against exact output text built from MemorySource records. The caller
 * picks columns by index in output order, gives an optional time range, a label for the time
 * column and a form. The checks cover CRLF line ends, times written as hh:mm:ss from seconds of
 * the day, fixed decimals, quoting of names, the two forms, damaged records left out, and a read
 * failure returning false after the header is already written.
 */
#include "viewer/csv_export.h"

#include <gtest/gtest.h>

#include <sstream>

#include "memory_source.h"

namespace {

using viewer_test::MemorySource;
using viewer_test::VoltageRecord;

// Times 3600..3602 give 01:00:00..01:00:02. The values test rounding to two decimals (23.999 gives
// 24.00), a negative near zero, and the full uint32 counter 4294967295.
MemorySource ThreeRecords() {
    MemorySource src;
    src.Add(VoltageRecord(3600, 12.34f, 7, true, 24.1f));
    src.Add(VoltageRecord(3601, -0.05f, 4294967295u, false, 23.999f));
    src.Add(VoltageRecord(3602, 1000.0f, 0, true, 0.0f));
    src.Publish();
    return src;
}

TEST(ViewerCsv, WholeDayExactText) {
    MemorySource src = ThreeRecords();
    std::ostringstream out;
    // The index list {0, 1, 7, 8} sets both the header order and the field order; std::nullopt
    // means no time filter.
    ASSERT_TRUE(viewer::WriteCsv(src, {0, 1, 7, 8}, std::nullopt, u"Time", out));
    EXPECT_EQ(out.str(),
              "Time,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
              "01:00:00,7,12.34,1,24.10\r\n"
              "01:00:01,4294967295,-0.05,0,24.00\r\n"
              "01:00:02,0,1000.00,1,0.00\r\n");
}

TEST(ViewerCsv, TimeRangeAndQuotedNames) {
    MemorySource src = ThreeRecords();
    // The records are now at 3599, 3601 and 3602, so only 3601 falls inside TimeRange{3600, 3601},
    // as the single 01:00:01 row shows.
    src.records[0].timeOfDay = 3599;
    auto& info = src.MutableColumns();
    // A name holding a comma and quotes is wrapped in quotes with each inner quote doubled, and
    // the unit in parentheses goes inside the quotes.
    info[3].name = u"Темп, \"A\"";
    info[3].unit = u"°C";
    std::ostringstream out;
    ASSERT_TRUE(viewer::WriteCsv(src, {3, 1}, viewer::TimeRange{3600, 3601}, u"Время", out));
    EXPECT_EQ(out.str(),
              "Время,\"Темп, \"\"A\"\" (°C)\",Напряжение (В)\r\n"
              "01:00:01,0.0,-0.05\r\n");
}

// Damaged records hold no values to pass on; the time range still counts the
// records after midnight on the next day.
TEST(ViewerCsv, DamagedRecordsAreLeftOut) {
    // With the range 86399..86401, records at 0 and 1 count as 86400 and 86401 on the next day.
    // 90000 is beyond a day and the record at 0 has a bad relay byte, so only 23:59:59 and
    // 00:00:01 are written.
    MemorySource src;
    src.Add(VoltageRecord(86399, 1.0f));
    src.Add(VoltageRecord(90000, 2.0f));  // damaged time
    auto flag = VoltageRecord(0, 3.0f);
    flag.columnSlots[7][0] = 7;  // damaged relay byte
    src.Add(flag);
    src.Add(VoltageRecord(1, 4.0f));
    src.Publish();
    std::ostringstream out;
    ASSERT_TRUE(viewer::WriteCsv(src, {1}, viewer::TimeRange{86399, 86401}, u"T", out));
    EXPECT_EQ(out.str(),
              "T,Напряжение (В)\r\n"
              "23:59:59,1.00\r\n"
              "00:00:01,4.00\r\n");
}

TEST(ViewerCsv, ReadFailureIsReported) {
    MemorySource src = ThreeRecords();
    // failReads makes the record read fail. The header is already in the stream and stays there,
    // and WriteCsv returns false.
    src.failReads = true;
    std::ostringstream out;
    EXPECT_FALSE(viewer::WriteCsv(src, {1}, std::nullopt, u"Time", out));
    EXPECT_EQ(out.str(), "Time,Напряжение (В)\r\n");
}

}  // namespace

namespace {

// Pressure in the file's tenths of a pascal, as the panel writes it.
MemorySource WithPressure() {
    // The unit "0.1 Па" marks values in tenths, so 1013253 is written as 101325.3 and 999995 as
    // 99999.5, under the header unit "Па".
    MemorySource src;
    src.MutableColumns()[6].unit = u"0.1 Па";
    auto r = VoltageRecord(3600, 12.34f, 7, true, 24.1f);
    r.SetInt(6, 1013253);
    src.Add(r);
    r = VoltageRecord(3601, -0.05f, 8, false, 23.999f);
    r.SetInt(6, 999995);
    src.Add(r);
    src.Publish();
    return src;
}

}  // namespace

// Both forms carry the same values: pressure in pascals, names without "()"
// where there is no unit. The spreadsheet form has a byte order mark, ';'
// between fields and decimal commas; a name holding ';' is quoted there.
TEST(ViewerCsv, PlainAndSpreadsheetForms) {
    struct Case {
        viewer::CsvForm form;
        std::string text;
    };
    // Both forms hold the same values. The spreadsheet form starts with a UTF-8 byte order mark,
    // uses ';' between fields and writes decimal commas.
    const Case cases[] = {
        {viewer::CsvForm::Plain,
         "Time,Счётчик,Напряжение (В),Давление (Па),Реле\r\n"
         "01:00:00,7,12.34,101325.3,1\r\n"
         "01:00:01,8,-0.05,99999.5,0\r\n"},
        {viewer::CsvForm::Spreadsheet,
         "\xEF\xBB\xBFTime;Счётчик;Напряжение (В);Давление (Па);Реле\r\n"
         "01:00:00;7;12,34;101325,3;1\r\n"
         "01:00:01;8;-0,05;99999,5;0\r\n"},
    };
    for (const auto& c : cases) {
        MemorySource src = WithPressure();
        std::ostringstream out;
        ASSERT_TRUE(viewer::WriteCsv(src, {0, 1, 6, 7}, std::nullopt, u"Time", out, c.form));
        EXPECT_EQ(out.str(), c.text);
    }

    MemorySource src = WithPressure();
    // This name holds ';', a comma and quotes, so it is quoted in both forms.
    src.MutableColumns()[1].name = u"U; \"вход\", 1";
    std::ostringstream sheet;
    ASSERT_TRUE(
        viewer::WriteCsv(src, {1}, std::nullopt, u"Time", sheet, viewer::CsvForm::Spreadsheet));
    // Only the header is compared, cut at the first '\r'.
    EXPECT_EQ(sheet.str().substr(0, sheet.str().find('\r')),
              "\xEF\xBB\xBFTime;\"U; \"\"вход\"\", 1 (В)\"");
    std::ostringstream plain;
    ASSERT_TRUE(viewer::WriteCsv(src, {1}, std::nullopt, u"Time", plain));
    EXPECT_EQ(plain.str().substr(0, plain.str().find('\r')), "Time,\"U; \"\"вход\"\", 1 (В)\"");
}
