#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <random>

#include "archive/archive_format.h"
#include "language/language_table.h"
#include "tests/quantity_cases.h"
#include "viewer/csv_export.h"
#include "viewer/record_format.h"

namespace {

using viewer::ArchiveRecord;

TEST(ViewerFormat, ValuesAsTheDashboardShowsThem) {
    struct Case {
        size_t column;
        uint16_t type;
        void (*fill)(ArchiveRecord&);
        const char* expected;
    };
    const Case cases[] = {
        {1, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(1, 12.34f); }, "12.34"},
        {1, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(1, -0.05f); }, "-0.05"},
        {2, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(2, 20.0f); }, "20.00"},
        {3, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(3, -999.9f); }, "-999.9"},
        {4, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(4, 23.5f); }, "23.5"},
        {5, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(5, 55.0f); }, "55.0"},
        {8, archive::kTypeFloat, [](ArchiveRecord& r) { r.SetFloat(8, 24.1f); }, "24.10"},
        {0, archive::kTypeCount, [](ArchiveRecord& r) { r.SetInt(0, -1); }, "4294967295"},
        {0, archive::kTypeCount, [](ArchiveRecord& r) { r.SetInt(0, 1234); }, "1234"},
        // Pressure: the file's tenths of a pascal in pascals, exactly.
        {6, archive::kTypePressure, [](ArchiveRecord& r) { r.SetInt(6, 1013253); }, "101325.3"},
        {6, archive::kTypePressure, [](ArchiveRecord& r) { r.SetInt(6, 1013250); }, "101325.0"},
        {6, archive::kTypePressure, [](ArchiveRecord& r) { r.SetInt(6, -5); }, "-0.5"},
        {6, archive::kTypePressure, [](ArchiveRecord& r) { r.SetInt(6, -15); }, "-1.5"},
        {6, archive::kTypePressure, [](ArchiveRecord& r) { r.SetInt(6, INT32_MIN); },
         "-214748364.8"},
        {7, archive::kTypeFlag, [](ArchiveRecord& r) { r.SetFlag(7, true); }, "1"},
        {7, archive::kTypeFlag, [](ArchiveRecord&) {}, "0"},
        // A damaged flag byte still reads as a flag.
        {9, archive::kTypeFlag, [](ArchiveRecord& r) { r.columnSlots[9][0] = 5; }, "1"},
    };
    for (const auto& c : cases) {
        ArchiveRecord r;
        c.fill(r);
        EXPECT_EQ(viewer::FormatValue(r, c.column, c.type), c.expected) << "column " << c.column;
    }
}

// A record the writer made of the shared table's values shows each column's
// quantity with the text and decimals the reading model gives it.
TEST(ViewerFormat, EveryModeFromTheQuantityTable) {
    const ArchiveRecord empty;
    for (const auto& c : testing_support::QuantityCases()) {
        device::LiveValues values;
        testing_support::StoreCaseValues(c, values);
        const ArchiveRecord r = archive::BuildRecord(values, 0);
        const auto rows = testing_support::ExpectedQuantities(c);
        for (size_t col = 0; col < archive::kColumnCount; ++col) {
            const uint16_t type = archive::kColumns[col].typeCode;
            const auto* row = testing_support::FindRow(rows, archive::kColumns[col].quantity);
            EXPECT_EQ(viewer::FormatValue(r, col, type),
                      row ? row->text : viewer::FormatValue(empty, col, type))
                << c.what << ", column " << col;
        }
    }
}

// The dashboard prints with printf; our locale-free text must match it for
// any float, ties and huge values included.
TEST(ViewerFormat, FloatsMatchPrintfInTheCLocale) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    std::vector<float> values = {0.125f, 0.375f, -0.125f, 0.005f, 1e30f, -3.4e38f, 0.0f, -0.0f};
    for (int i = 0; i < 2000; ++i) values.push_back(wide(rng) / 1000.0f);
    for (float v : values) {
        for (size_t column : {1, 3}) {
            ArchiveRecord r;
            r.SetFloat(column, v);
            char expected[512];
            std::snprintf(expected, sizeof expected, column == 1 ? "%.2f" : "%.1f",
                          static_cast<double>(v));
            ASSERT_EQ(viewer::FormatValue(r, column, archive::kTypeFloat), expected) << v;
        }
    }
}

TEST(ViewerFormat, NumbersForStatistics) {
    EXPECT_EQ(viewer::FormatNumber(1, archive::kTypeFloat, 12.345678), "12.35");
    EXPECT_EQ(viewer::FormatNumber(3, archive::kTypeFloat, 12.345678), "12.3");
    EXPECT_EQ(viewer::FormatNumber(0, archive::kTypeCount, 4294967295.0), "4294967295");
    EXPECT_EQ(viewer::FormatNumber(7, archive::kTypeFlag, 0.25), "0.25");
    // Statistics of pressure come in the file's tenths and show in pascals.
    EXPECT_EQ(viewer::FormatNumber(6, archive::kTypePressure, 1013253), "101325.3");
    EXPECT_EQ(viewer::FormatNumber(6, archive::kTypePressure, 1013253.5), "101325.35");
}

// Columns are titled "name (unit)", a column without a unit by its name alone;
// pressure carries the unit it is shown in, not the file's tenths.
TEST(ViewerFormat, ColumnTitles) {
    const auto column = [](uint16_t type, std::u16string name, std::u16string unit) {
        archive::Column c;
        c.typeCode = type;
        c.name = std::move(name);
        c.unit = std::move(unit);
        return c;
    };
    struct Case {
        archive::Column column;
        std::u16string title;
    };
    const Case cases[] = {
        {column(archive::kTypeFloat, u"Напряжение", u"В"), u"Напряжение (В)"},
        {column(archive::kTypeCount, u"Счетчик импульсов", u""), u"Счетчик импульсов"},
        {column(archive::kTypeFlag, u"Relay on", u""), u"Relay on"},
        {column(archive::kTypePressure, u"Атмосферное давление", u"0.1 Па"),
         u"Атмосферное давление (Па)"},
        {column(archive::kTypePressure, u"Air pressure", u"0.1 Pa"), u"Air pressure (Pa)"},
        {column(archive::kTypePressure, u"Air pressure", u"0,1 Pa"), u"Air pressure (Pa)"},
        // A unit without the factor is left as the file has it.
        {column(archive::kTypePressure, u"P", u"Pa"), u"P (Pa)"},
        {column(archive::kTypeFloat, u"X", u"0.1 V"), u"X (0.1 V)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewer::ColumnTitle(c.column), c.title) << language::ToUtf8(c.title);
    }
}

TEST(ViewerFormat, TimeOfDay) {
    EXPECT_EQ(viewer::FormatTimeOfDay(0), "00:00:00");
    EXPECT_EQ(viewer::FormatTimeOfDay(3661), "01:01:01");
    EXPECT_EQ(viewer::FormatTimeOfDay(86399), "23:59:59");
    // A damaged time shows as such instead of wrapping into a plausible one.
    EXPECT_EQ(viewer::FormatTimeOfDay(90061), "25:01:01");
    EXPECT_EQ(viewer::FormatTimeOfDay(4294967295u), "1193046:28:15");
}

}  // namespace
