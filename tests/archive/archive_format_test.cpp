/*
 * Tests for the archive file format. A day file is a 64-byte header, then ten 114-byte column
 * descriptors (64 + 10 × 114 = 1204, the data offset), then 84-byte records, each a 4-byte time of
 * day followed by ten 8-byte column slots (4 + 10 × 8 = 84). Header tests round-trip MakeHeader,
 * EncodeHeader and DecodeHeader. Descriptor tests write through a FakeFileSystem file and read the
 * bytes back. Record tests fill device::LiveValues, run BuildRecord then EncodeRecord, and compare
 * each slot byte for byte with what the mode allows.
 */
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "device/live_values.h"
#include "fake_platform.h"
#include "tests/quantity_cases.h"

namespace {

using namespace archive;
using archive_test::FakeFileSystem;

// Written out by hand from the layout: "ArcLog", 27, 7, 3, 2024, 114, 10, 64, 84, 1204.
TEST(ArchiveHeader, BytesOfNewFile) {
    const std::array<uint8_t, 64> expected = {
        0x41, 0x72, 0x63, 0x4C, 0x6F, 0x67,  // ArcLog
        0x1B, 0x00,                          // format code 27
        0x07, 0x00,                          // day
        0x03, 0x00,                          // month
        0xE8, 0x07,                          // year 2024
        0x72, 0x00, 0x00, 0x00,              // descriptor size 114
        0x0A, 0x00, 0x00, 0x00,              // 10 columns
        0x40, 0x00, 0x00, 0x00,              // header size 64
        0x54, 0x00, 0x00, 0x00,              // record size 84
        0xB4, 0x04, 0x00, 0x00,              // data offset 1204
    };                                       // the 30 reserved bytes stay zero
    // MakeHeader takes year, month, day in that order, while the header stores day, month, year.
    EXPECT_EQ(EncodeHeader(MakeHeader(2024, 3, 7)), expected);
}

TEST(ArchiveHeader, DecodeReadsWhatEncodeWrote) {
    ArchiveHeader h = MakeHeader(1999, 12, 31);
    // Every byte of these two values differs, so a swapped or misplaced byte in either field
    // changes the decoded number.
    h.dataOffset = 0xA1B2C3D4;
    h.recordSize = 0x01020304;
    const ArchiveHeader back = DecodeHeader(EncodeHeader(h));
    EXPECT_EQ(back.year, 1999);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.dataOffset, 0xA1B2C3D4u);
    EXPECT_EQ(back.recordSize, 0x01020304u);
    // Re-encoding the decoded header must give identical bytes, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(EncodeHeader(back), EncodeHeader(h));
}

// Writes one descriptor at offset 0 into a new fake file and returns all of that file's bytes. A
// refused write fails the calling test through EXPECT_TRUE.
std::vector<uint8_t> WrittenDescriptor(uint16_t type, const char16_t* name, const char16_t* unit) {
    FakeFileSystem fs;
    fs.AddFolder("/");
    auto file = fs.OpenOrCreate("/d");
    EXPECT_TRUE(WriteColumnDescriptor(type, name, unit, file.get(), 0));
    return fs.Data("/d");
}

TEST(ColumnDescriptorBytes, TypeNameAndUnitLittleEndian) {
    // Type at bytes 0–1, name from byte 2 and unit from byte 98, each text as little-endian
    // UTF-16. That leaves 96 bytes (48 units) for the name and 16 bytes (8 units) for the unit,
    // and the unused space stays zero.
    std::vector<uint8_t> expected(114, 0);
    expected[0] = 10;   // type code 10
    expected[2] = 'A';  // "AЖ": U+0041, U+0416
    expected[4] = 0x16, expected[5] = 0x04;
    expected[98] = 0xB0, expected[99] = 0x00;  // "°C": U+00B0, U+0043
    expected[100] = 'C';
    EXPECT_EQ(WrittenDescriptor(10, u"AЖ", u"°C"), expected);
}

TEST(ColumnDescriptorBytes, WrittenAtTheGivenOffset) {
    FakeFileSystem fs;
    fs.AddFolder("/");
    auto file = fs.OpenOrCreate("/d");
    // Offset 64 puts the descriptor right after the header. The file then grows to exactly 64 +
    // 114 bytes, with the type at byte 64 and the name starting at 64 + 2.
    ASSERT_TRUE(WriteColumnDescriptor(7, u"x", u"", file.get(), 64));
    ASSERT_EQ(fs.Data("/d").size(), 64u + 114u);
    EXPECT_EQ(fs.Data("/d")[64], 7);
    EXPECT_EQ(fs.Data("/d")[66], 'x');
}

TEST(ColumnDescriptorBytes, LongTextsAreReplaced) {
    struct Case {
        size_t nameLength;
        size_t unitLength;
        std::u16string name;  // stored name
        std::u16string unit;  // stored unit
    };
    const std::u16string n47(47, u'n');
    const std::u16string u7(7, u'u');
    // Each field keeps one unit for its terminator. A 47-unit name and a 7-unit unit are stored
    // whole, while one unit more replaces that field with a fixed text. Name and unit are judged
    // independently, and empty texts stay empty.
    const Case cases[] = {
        {47, 7, n47, u7},       {48, 7, u"name", u7},
        {47, 8, n47, u"name2"}, {200, 100, u"name", u"name2"},
        {0, 0, u"", u""},
    };
    for (const Case& c : cases) {
        const std::u16string name(c.nameLength, u'n');
        const std::u16string unit(c.unitLength, u'u');
        const auto bytes = WrittenDescriptor(10, name.c_str(), unit.c_str());
        ASSERT_EQ(bytes.size(), kDescriptorSize);
        const ColumnDescriptor d =
            DecodeDescriptor(std::span<const uint8_t, kDescriptorSize>(bytes.data(), 114));
        // The fields are read as zero-terminated, so the comparison stops at the first zero unit.
        EXPECT_EQ(std::u16string(d.name.data()), c.name) << c.nameLength;
        EXPECT_EQ(std::u16string(d.unit.data()), c.unit) << c.unitLength;
        // The rest of each field is zero, terminator included.
        for (size_t i = c.name.size(); i < kNameUnits; ++i) EXPECT_EQ(d.name[i], 0);
        for (size_t i = c.unit.size(); i < kUnitUnits; ++i) EXPECT_EQ(d.unit[i], 0);
    }
}

TEST(ColumnDescriptorBytes, FailsWithoutFileOrTextOrOnShortWrite) {
    FakeFileSystem fs;
    fs.AddFolder("/");
    auto file = fs.OpenOrCreate("/d");
    // A missing file, name or unit fails before anything is written, which the empty file checked
    // next confirms.
    EXPECT_FALSE(WriteColumnDescriptor(10, u"a", u"b", nullptr, 0));
    EXPECT_FALSE(WriteColumnDescriptor(10, nullptr, u"b", file.get(), 0));
    EXPECT_FALSE(WriteColumnDescriptor(10, u"a", nullptr, file.get(), 0));
    EXPECT_TRUE(fs.Data("/d").empty());
    fs.capacity = 100;  // room for 100 of the 114 bytes
    // The fake device accepts only part of the descriptor, and a partial write counts as failure.
    EXPECT_FALSE(WriteColumnDescriptor(10, u"a", u"b", file.get(), 0));
}

TEST(ColumnTable, TypesAndKeys) {
    const uint16_t types[] = {7, 10, 10, 10, 10, 10, 9, 0, 10, 0};
    const std::u16string_view units[] = {u"",        u"DB_V",  u"DB_MA", u"DB_DGR", u"DB_DGR",
                                         u"DB_PERC", u"DB_PA", u"",      u"DB_V",   u""};
    // Column c has the name key "DB_PARAM_0" followed by the digit c (column 6 gives
    // "DB_PARAM_06"). This single-digit form holds for all ten columns. A unit key converts to
    // true only where a unit text exists.
    for (size_t c = 0; c < kColumnCount; ++c) {
        EXPECT_EQ(kColumns[c].typeCode, types[c]) << c;
        const std::u16string key = u"DB_PARAM_0" + std::u16string(1, char16_t(u'0' + c));
        EXPECT_EQ(kColumns[c].nameKey.View(), key);
        EXPECT_EQ(static_cast<bool>(kColumns[c].unitKey), !units[c].empty()) << c;
        EXPECT_EQ(kColumns[c].unitKey.View(), units[c]) << c;
    }
}

// What one column slot must hold: nothing (all eight bytes zero), a 32-bit
// integer, a float or a flag byte, each followed by zeros.
struct Slot {
    enum Kind { Zero, Int, Float, Flag } kind = Zero;
    int32_t i = 0;
    float f = 0;

    // The value goes into the low four bytes, least significant first, and the upper four bytes
    // stay zero. A flag is written like an integer, so B(1) gives 01 then seven zeros. A float is
    // copied bit for bit so that its IEEE pattern is compared.
    std::array<uint8_t, 8> Bytes() const {
        std::array<uint8_t, 8> b{};
        uint32_t bits = 0;
        if (kind == Int) bits = static_cast<uint32_t>(i);
        if (kind == Float) std::memcpy(&bits, &f, 4);
        if (kind == Flag) bits = static_cast<uint32_t>(i);
        for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(bits >> (8 * k));
        return b;
    }
};
Slot I(int32_t v) {
    return {Slot::Int, v, 0};
}
Slot F(float v) {
    return {Slot::Float, 0, v};
}
Slot B(int v) {
    return {Slot::Flag, v, 0};
}
// Z is an all-zero slot, the expectation for every column the mode leaves empty.
const Slot Z{};

// The inputs that vary per case: mode, status bits, digital sensor kind, analog value and supply
// voltage, plus the ten slots the record must hold.
struct LiveCase {
    const char* what;
    uint32_t mode;
    uint32_t status;
    uint32_t sensor;
    int32_t analog;
    uint32_t supply;
    std::array<Slot, 10> slots;
};

TEST(RecordByMode, ColumnsFilledAsTheModeSays) {
    constexpr uint32_t kRelay = device::kStatusRelayOn;
    constexpr uint32_t kIo2 = device::kStatusIo2;
    // Every other live field is non-zero, so a column that should stay empty
    // would show anything written to it: pulse count 777, digital temperature
    // -52, humidity 456, pressure 1013250.
    const LiveCase cases[] = {
        {"mode 2 voltage",
         2,
         0,
         0,
         1234,
         2410,
         {I(777), F(12.34f), Z, Z, Z, Z, Z, B(0), F(24.1f), Z}},
        {"mode 2 ignores IO2",
         2,
         kIo2,
         0,
         1234,
         2410,
         {I(777), F(12.34f), Z, Z, Z, Z, Z, B(0), F(24.1f), Z}},
        {"mode 3 current",
         3,
         kRelay,
         0,
         -250,
         1200,
         {I(777), Z, F(-2.5f), Z, Z, Z, Z, B(1), F(12.0f), Z}},
        {"mode 4 temperature",
         4,
         0,
         4,
         215,
         100,
         {I(777), Z, Z, F(21.5f), Z, Z, Z, B(0), F(1.0f), Z}},
        {"mode 5 sensor fault -9999",
         5,
         0,
         0,
         -9999,
         100,
         {I(777), Z, Z, F(-999.9f), Z, Z, Z, B(0), F(1.0f), Z}},
        {"mode 6 sensor fault 9999",
         6,
         0,
         0,
         9999,
         100,
         {I(777), Z, Z, F(999.9f), Z, Z, Z, B(0), F(1.0f), Z}},
        {"mode 8 kind 0", 8, 0, 0, 5, 100, {I(777), Z, Z, Z, F(-5.2f), Z, Z, B(0), F(1.0f), Z}},
        {"mode 8 kind 2",
         8,
         0,
         2,
         5,
         100,
         {I(777), Z, Z, Z, F(-5.2f), F(45.6f), Z, B(0), F(1.0f), Z}},
        {"mode 8 kind 4",
         8,
         kRelay,
         4,
         5,
         100,
         {I(777), Z, Z, Z, F(-5.2f), Z, I(1013250), B(1), F(1.0f), Z}},
        {"mode 8 kind 7", 8, 0, 7, 5, 100, {I(777), Z, Z, Z, Z, Z, Z, B(0), F(1.0f), Z}},
        {"mode 1 with IO2",
         1,
         kIo2 | kRelay,
         0,
         -5,
         100,
         {I(-5), Z, Z, Z, Z, Z, Z, B(1), F(1.0f), B(1)}},
        {"mode 1 without IO2",
         1,
         0,
         0,
         3000,
         100,
         {I(3000), Z, Z, Z, Z, Z, Z, B(0), F(1.0f), B(0)}},
        {"mode 0 counter", 0, kRelay, 0, 5, 65535, {I(777), Z, Z, Z, Z, Z, Z, B(1), F(655.35f), Z}},
        {"mode 7", 7, 0, 4, 5, 100, {I(777), Z, Z, Z, Z, Z, Z, B(0), F(1.0f), Z}},
        {"mode 9 (unknown)", 9, 0, 4, 5, 100, {I(777), Z, Z, Z, Z, Z, Z, B(0), F(1.0f), Z}},
    };
    for (const LiveCase& c : cases) {
        device::LiveValues v;
        v.mode = c.mode;
        v.status = c.status;
        v.digitalSensor = c.sensor;
        v.analogValue = c.analog;
        v.supplyVoltage = c.supply;
        v.pulseCount = 777;
        v.digitalTemperature = -52;
        v.humidity = 456;
        v.pressure = 1013250;
        // 45296 is 12:34:56 as seconds of the day. It must come out in bytes 0–3, least
        // significant byte first.
        const auto bytes = EncodeRecord(BuildRecord(v, 45296));
        EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 45296) << c.what;
        for (size_t col = 0; col < kColumnCount; ++col) {
            std::array<uint8_t, 8> slot;
            // Column col starts at byte 4 + 8 × col, just after the time of day.
            std::memcpy(slot.data(), bytes.data() + 4 + 8 * col, 8);
            EXPECT_EQ(slot, c.slots[col].Bytes()) << c.what << ", column " << col;
        }
    }
}

// Each column holds its quantity of the shared table in the column's type,
// and is zero where the mode gives none.
TEST(RecordByMode, EveryModeFromTheQuantityTable) {
    using device::QuantityId;
    // Maps each archive column, in order, to the quantity it shows in the shared table.
    const QuantityId columns[kColumnCount] = {QuantityId::PulseCount,
                                              QuantityId::Voltage,
                                              QuantityId::Current,
                                              QuantityId::Temperature,
                                              QuantityId::DigitalTemperature,
                                              QuantityId::Humidity,
                                              QuantityId::Pressure,
                                              QuantityId::RelayOn,
                                              QuantityId::SupplyVoltage,
                                              QuantityId::Io2Closed};
    // For each shared case, the expected rows list only the quantities that mode shows. A column
    // whose quantity has no row must be all zeros.
    for (const auto& c : testing_support::QuantityCases()) {
        device::LiveValues v;
        testing_support::StoreCaseValues(c, v);
        const auto bytes = EncodeRecord(BuildRecord(v, 45296));
        const auto rows = testing_support::ExpectedQuantities(c);
        for (size_t col = 0; col < kColumnCount; ++col) {
            const testing_support::ExpectedQuantity* row =
                testing_support::FindRow(rows, columns[col]);
            Slot want = Z;
            if (row != nullptr) {
                const char* text = row->text.c_str();
                switch (kColumns[col].typeCode) {
                    case kTypeCount:
                        // Parsed as unsigned and then cast, so counts above INT32_MAX keep their
                        // 32 bits.
                        want = I(static_cast<int32_t>(std::strtoul(text, nullptr, 10)));
                        break;
                    case kTypePressure: {  // the device's tenths, as the text without its point
                        // The pressure text carries one decimal, and dropping the point gives the
                        // stored tenths. For example, 101325.0 becomes 1013250.
                        std::string tenths = row->text;
                        tenths.erase(tenths.find('.'), 1);
                        want = I(static_cast<int32_t>(std::stol(tenths)));
                        break;
                    }
                    case kTypeFloat:
                        want = F(std::strtof(text, nullptr));
                        break;
                    default:
                        // The remaining type code, used by the relay and IO2 columns, is a flag
                        // that is 1 only when the text is "1".
                        want = B(row->text == "1");
                        break;
                }
            }
            std::array<uint8_t, 8> slot;
            std::memcpy(slot.data(), bytes.data() + 4 + 8 * col, 8);
            EXPECT_EQ(slot, want.Bytes()) << c.what << ", column " << col;
        }
    }
}

// The relay column is column 7, at 4 + 8 × 7 = 60. Its flag fills one byte and the following seven
// stay zero.
TEST(RecordByMode, RelayByteAtOffset60) {
    device::LiveValues v;
    v.status = device::kStatusRelayOn;
    const auto bytes = EncodeRecord(BuildRecord(v, 0));
    EXPECT_EQ(bytes[60], 1);
    for (int i = 61; i <= 67; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(RecordByMode, FullPulseCountKeepsAllBits) {
    device::LiveValues v;
    // This value exceeds INT32_MAX, and all four bytes must still land in column 0 (bytes 4–7):
    // 0x98 first, 0xFE last.
    v.pulseCount = 0xFEDCBA98u;
    const auto bytes = EncodeRecord(BuildRecord(v, 0));
    EXPECT_EQ(bytes[4], 0x98);
    EXPECT_EQ(bytes[7], 0xFE);
}

TEST(TimeOfDayValue, HoursMinutesSeconds) {
    // Seconds since midnight: 12 × 3600 + 34 × 60 + 56 = 45296, and 86399 is the last second of a
    // day. The fields are year, month, day, hour, minute, second.
    EXPECT_EQ(TimeOfDay({2024, 3, 7, 0, 0, 0}), 0u);
    EXPECT_EQ(TimeOfDay({2024, 3, 7, 12, 34, 56}), 45296u);
    EXPECT_EQ(TimeOfDay({2024, 3, 7, 23, 59, 59}), 86399u);
}

TEST(DayFileNameText, FolderThenDate) {
    // The folder is used exactly as given, followed by YYYY-MM-DD.acv with zero padding (987 →
    // 0987). DayFileName returns UTF-8, while DayFileText returns the same path in UTF-16.
    EXPECT_EQ(DayFileName(u"/data/DB_Files/", 2024, 3, 7), "/data/DB_Files/2024-03-07.acv");
    EXPECT_EQ(DayFileName(u"/x/", 987, 12, 31), "/x/0987-12-31.acv");
    EXPECT_EQ(DayFileName(u"/архив/", 2024, 1, 2), "/архив/2024-01-02.acv");
    EXPECT_EQ(DayFileText(u"/архив/", 2024, 1, 2), u"/архив/2024-01-02.acv");
}

TEST(DayFileNameText, NeverPastTwoHundredFiftyNineCharacters) {
    // 245 + 14 = 259 fits; one more does not. Characters count as the folder
    // is stored (UTF-16 units), not as UTF-8 bytes.
    const std::u16string fits = std::u16string(u"/").append(243, u'ж').append(u"/");
    ASSERT_EQ(fits.size(), 245u);
    // Each ж is two bytes in UTF-8, so a byte count would reject this path. It passes because the
    // length is counted in UTF-16 units.
    const auto name = DayFileName(fits, 2024, 3, 7);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->substr(name->size() - 14), "2024-03-07.acv");
    // A name that does not fit comes back as an empty optional rather than a shortened path.
    EXPECT_FALSE(DayFileName(fits + u"a", 2024, 3, 7).has_value());
    EXPECT_FALSE(DayFileName(std::u16string(600, u'a'), 2024, 3, 7).has_value());
    // A date that would not fit its digits is refused rather than widened.
    EXPECT_FALSE(DayFileName(u"/x/", 10000, 1, 1).has_value());
}

// CheckHeader judges a header together with the file's size. The date and header size are not
// checked. A later data offset is accepted when the file reaches it. A data offset below 1204 is
// inside the header, and a file shorter than the data offset fails even with an otherwise valid
// header.
TEST(HeaderCheck, AcceptsAndRejects) {
    struct Case {
        const char* what;
        // Captureless lambdas convert to this function pointer, so each case can edit a fresh
        // header.
        void (*change)(ArchiveHeader&);
        uint64_t size;
        HeaderFault fault;
    };
    const Case cases[] = {
        {"new file", [](ArchiveHeader&) {}, 1204, HeaderFault::None},
        {"with records", [](ArchiveHeader&) {}, 1204 + 84 * 5 + 3, HeaderFault::None},
        {"other date", [](ArchiveHeader& h) { h.day = 99; }, 1204, HeaderFault::None},
        {"header size not examined", [](ArchiveHeader& h) { h.headerSize = 7; }, 1204,
         HeaderFault::None},
        {"later data offset", [](ArchiveHeader& h) { h.dataOffset = 1300; }, 1300,
         HeaderFault::None},
        {"magic", [](ArchiveHeader& h) { h.magic[5] = 'G'; }, 1204, HeaderFault::BadMagic},
        {"format code 26", [](ArchiveHeader& h) { h.formatCode = 26; }, 1204,
         HeaderFault::BadFormatCode},
        {"descriptor size", [](ArchiveHeader& h) { h.descriptorSize = 113; }, 1204,
         HeaderFault::BadDescriptorSize},
        {"9 columns", [](ArchiveHeader& h) { h.columnCount = 9; }, 1204,
         HeaderFault::BadColumnCount},
        {"9 columns, matching record size",
         [](ArchiveHeader& h) {
             // 76 = 4 + 8 × 9, so the record size agrees with nine columns, yet the count itself
             // is still rejected.
             h.columnCount = 9;
             h.recordSize = 76;
         },
         1204, HeaderFault::BadColumnCount},
        {"record size", [](ArchiveHeader& h) { h.recordSize = 83; }, 1204,
         HeaderFault::BadRecordSize},
        {"size below data offset", [](ArchiveHeader&) {}, 1203, HeaderFault::DataOffsetBeyondEnd},
        {"huge data offset", [](ArchiveHeader& h) { h.dataOffset = 0xFFFFFFFF; }, 5000,
         HeaderFault::DataOffsetBeyondEnd},
        {"data offset inside descriptors", [](ArchiveHeader& h) { h.dataOffset = 100; }, 2000,
         HeaderFault::DataOffsetInsideHeader},
        {"data offset 0", [](ArchiveHeader& h) { h.dataOffset = 0; }, 2000,
         HeaderFault::DataOffsetInsideHeader},
    };
    // Each case starts from a valid header for 2024-03-07.
    for (const Case& c : cases) {
        ArchiveHeader h = MakeHeader(2024, 3, 7);
        c.change(h);
        EXPECT_EQ(CheckHeader(h, c.size), c.fault) << c.what;
    }
}

// The append position is the data offset plus whole records only. For example, 262 data bytes give
// 262 / 84 = 3 records, so appending starts at 1204 + 252, and the trailing 10 bytes are not
// counted.
TEST(HeaderCheck, AppendPositionIsAfterLastWholeRecord) {
    const ArchiveHeader h = MakeHeader(2024, 3, 7);
    EXPECT_EQ(AppendPosition(h, 1204), 1204u);
    EXPECT_EQ(AppendPosition(h, 1204 + 83), 1204u);
    EXPECT_EQ(AppendPosition(h, 1204 + 84 * 3 + 10), 1204u + 84 * 3);
    ArchiveHeader later = h;
    later.dataOffset = 1300;
    EXPECT_EQ(AppendPosition(later, 1300 + 84 * 2 + 1), 1300u + 84 * 2);
}

}  // namespace
