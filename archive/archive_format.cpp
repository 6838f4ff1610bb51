/*
 * Builds and parses the bytes of a daily archive file: a header, one descriptor per column, then
 * fixed-size records. Each Encode function writes fields into a zeroed byte array through
 * little-endian helpers, and each Decode reads them back the same way, so the file layout never
 * depends on host struct layout. kColumns fixes which device quantity lives in which record slot
 * and with which type code; BuildRecord fills a record from a live-values snapshot by that table
 * through ArchiveRecord's typed setters. CheckHeader and AppendPosition decide whether an existing
 * file can be appended to and where, and DayFileName builds the file's path from folder and date.
 */
#include "archive/archive_format.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "device/live_values.h"
#include "device/quantities.h"
#include "language/language_table.h"

namespace archive {

namespace {

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

size_t Length(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

template <size_t N>
void CopyText(std::array<char16_t, N>& to, const char16_t* text, size_t length) {
    // Zeroing first pads the array with NULs; callers pass a length below N, so at least the last
    // unit stays 0 and the text stays terminated.
    to.fill(0);
    std::copy(text, text + length, to.begin());
}

}  // namespace

using device::QuantityId;

// Entry c fills slot c of every record BuildRecord makes, so reordering entries changes which
// bytes hold which quantity.
const std::array<ColumnDefinition, kColumnCount> kColumns = {{
    {kTypeCount, language::key::DB_PARAM_00, {}, QuantityId::PulseCount},
    {kTypeFloat, language::key::DB_PARAM_01, language::key::DB_V, QuantityId::Voltage},
    {kTypeFloat, language::key::DB_PARAM_02, language::key::DB_MA, QuantityId::Current},
    {kTypeFloat, language::key::DB_PARAM_03, language::key::DB_DGR, QuantityId::Temperature},
    {kTypeFloat, language::key::DB_PARAM_04, language::key::DB_DGR, QuantityId::DigitalTemperature},
    {kTypeFloat, language::key::DB_PARAM_05, language::key::DB_PERC, QuantityId::Humidity},
    {kTypePressure, language::key::DB_PARAM_06, language::key::DB_PA, QuantityId::Pressure},
    {kTypeFlag, language::key::DB_PARAM_07, {}, QuantityId::RelayOn},
    {kTypeFloat, language::key::DB_PARAM_08, language::key::DB_V, QuantityId::SupplyVoltage},
    {kTypeFlag, language::key::DB_PARAM_09, {}, QuantityId::Io2Closed},
}};

size_t ColumnOf(QuantityId quantity) {
    for (size_t c = 0; c < kColumnCount; ++c)
        if (kColumns[c].quantity == quantity) return c;
    // The first matching column wins; callers must test for kColumnCount before indexing with the
    // result.
    return kColumnCount;
}

ArchiveHeader MakeHeader(int year, int month, int day) {
    ArchiveHeader h;
    std::copy(std::begin(kMagic), std::end(kMagic), h.magic.begin());
    h.formatCode = kFormatCode;
    h.day = static_cast<uint16_t>(day);
    h.month = static_cast<uint16_t>(month);
    h.year = static_cast<uint16_t>(year);
    h.descriptorSize = kDescriptorSize;
    h.columnCount = kColumnCount;
    h.headerSize = kHeaderSize;
    h.recordSize = kRecordSize;
    h.dataOffset = kDataOffset;
    return h;
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const ArchiveHeader& h) {
    // Zero-initialised, so the reserved bytes from kOffReserved to the end of the header are
    // written as zeros.
    std::array<uint8_t, kHeaderSize> b{};
    std::memcpy(b.data() + kOffMagic, h.magic.data(), h.magic.size());
    PutU16(b.data() + kOffFormatCode, h.formatCode);
    PutU16(b.data() + kOffDay, h.day);
    PutU16(b.data() + kOffMonth, h.month);
    PutU16(b.data() + kOffYear, h.year);
    PutU32(b.data() + kOffDescriptorSize, h.descriptorSize);
    PutU32(b.data() + kOffColumnCount, h.columnCount);
    PutU32(b.data() + kOffHeaderSize, h.headerSize);
    PutU32(b.data() + kOffRecordSize, h.recordSize);
    PutU32(b.data() + kOffDataOffset, h.dataOffset);
    return b;
}

ArchiveHeader DecodeHeader(std::span<const uint8_t, kHeaderSize> b) {
    ArchiveHeader h;
    std::memcpy(h.magic.data(), b.data() + kOffMagic, h.magic.size());
    h.formatCode = GetU16(b.data() + kOffFormatCode);
    h.day = GetU16(b.data() + kOffDay);
    h.month = GetU16(b.data() + kOffMonth);
    h.year = GetU16(b.data() + kOffYear);
    h.descriptorSize = GetU32(b.data() + kOffDescriptorSize);
    h.columnCount = GetU32(b.data() + kOffColumnCount);
    h.headerSize = GetU32(b.data() + kOffHeaderSize);
    h.recordSize = GetU32(b.data() + kOffRecordSize);
    h.dataOffset = GetU32(b.data() + kOffDataOffset);
    return h;
}

bool MakeDescriptor(uint16_t typeCode, const char16_t* name, const char16_t* unit,
                    ColumnDescriptor* out) {
    if (name == nullptr || unit == nullptr || out == nullptr) return false;
    out->typeCode = typeCode;
    const size_t nameLength = Length(name);
    // Strictly below kNameUnits leaves room for the terminator: a 47-unit name fits, while a
    // 48-unit one is replaced by "name".
    if (nameLength < kNameUnits) {
        CopyText(out->name, name, nameLength);
    } else {
        CopyText(out->name, u"name", 4);
    }
    const size_t unitLength = Length(unit);
    if (unitLength < kUnitUnits) {
        CopyText(out->unit, unit, unitLength);
    } else {
        CopyText(out->unit, u"name2", 5);
    }
    return true;
}

std::array<uint8_t, kDescriptorSize> EncodeDescriptor(const ColumnDescriptor& d) {
    std::array<uint8_t, kDescriptorSize> b{};
    PutU16(b.data() + kOffTypeCode, d.typeCode);
    for (size_t i = 0; i < kNameUnits; ++i) PutU16(b.data() + kOffName + 2 * i, d.name[i]);
    for (size_t i = 0; i < kUnitUnits; ++i) PutU16(b.data() + kOffUnit + 2 * i, d.unit[i]);
    return b;
}

ColumnDescriptor DecodeDescriptor(std::span<const uint8_t, kDescriptorSize> b) {
    ColumnDescriptor d;
    d.typeCode = GetU16(b.data() + kOffTypeCode);
    for (size_t i = 0; i < kNameUnits; ++i) d.name[i] = GetU16(b.data() + kOffName + 2 * i);
    for (size_t i = 0; i < kUnitUnits; ++i) d.unit[i] = GetU16(b.data() + kOffUnit + 2 * i);
    return d;
}

bool WriteColumnDescriptor(uint16_t typeCode, const char16_t* name, const char16_t* unit,
                           File* file, uint64_t offset) {
    if (file == nullptr) return false;
    ColumnDescriptor d;
    if (!MakeDescriptor(typeCode, name, unit, &d)) return false;
    const auto bytes = EncodeDescriptor(d);
    // A short write fails just like an error: WriteAt reports the bytes it did write, and only the
    // full 114 pass.
    return file->WriteAt(offset, bytes.data(), bytes.size()) ==
           static_cast<int64_t>(kDescriptorSize);
}

void ArchiveRecord::SetInt(size_t column, int32_t value) {
    // at() throws std::out_of_range for a column of 10 or more; zeroing the slot first keeps its
    // unused bytes 4..7 at zero.
    columnSlots.at(column).fill(0);
    PutU32(columnSlots[column].data(), static_cast<uint32_t>(value));
}

void ArchiveRecord::SetFloat(size_t column, float value) {
    columnSlots.at(column).fill(0);
    PutU32(columnSlots[column].data(), std::bit_cast<uint32_t>(value));
}

void ArchiveRecord::SetFlag(size_t column, bool on) {
    columnSlots.at(column).fill(0);
    columnSlots[column][0] = on ? 1 : 0;
}

int32_t ArchiveRecord::Int(size_t column) const {
    // The 32 bits are read as signed: a stored 0xFFFFFFFF comes back as -1.
    return static_cast<int32_t>(GetU32(columnSlots.at(column).data()));
}

float ArchiveRecord::Float(size_t column) const {
    return std::bit_cast<float>(GetU32(columnSlots.at(column).data()));
}

uint8_t ArchiveRecord::Flag(size_t column) const {
    return columnSlots.at(column)[0];
}

double ArchiveRecord::Value(size_t column, uint16_t typeCode) const {
    switch (typeCode) {
        case kTypeFlag:
            return Flag(column);
        case kTypeCount:
        case kTypePressure:
            return Int(column);
        case kTypeFloat:
            return Float(column);
        default:
            return 0;
    }
}

std::array<uint8_t, kRecordSize> EncodeRecord(const ArchiveRecord& r) {
    std::array<uint8_t, kRecordSize> b{};
    // The time of day takes bytes 0..3; slot c starts at 4 + 8c, so column 9 takes bytes 76..83
    // and the record ends at 84.
    PutU32(b.data(), r.timeOfDay);
    for (size_t c = 0; c < kColumnCount; ++c) {
        std::memcpy(b.data() + 4 + c * kSlotSize, r.columnSlots[c].data(), kSlotSize);
    }
    return b;
}

ArchiveRecord DecodeRecord(std::span<const uint8_t, kRecordSize> b) {
    ArchiveRecord r;
    r.timeOfDay = GetU32(b.data());
    for (size_t c = 0; c < kColumnCount; ++c) {
        std::memcpy(r.columnSlots[c].data(), b.data() + 4 + c * kSlotSize, kSlotSize);
    }
    return r;
}

ArchiveRecord BuildRecord(const device::LiveValues& v, uint32_t timeOfDay) {
    // One copy, so the record agrees with itself. The writer records only
    // seconds in which every block was answered.
    device::LiveSnapshot snapshot = device::TakeSnapshot(v);
    // Marking every block answered lets QuantitiesOf treat all blocks as present; a quantity that
    // is still not present leaves its slot zeroed.
    snapshot.blocks = device::kAllLiveBlocks;
    const device::Quantities quantities = device::QuantitiesOf(snapshot);

    ArchiveRecord r;
    r.timeOfDay = timeOfDay;
    for (size_t c = 0; c < kColumnCount; ++c) {
        const device::Quantity& q = quantities[kColumns[c].quantity];
        if (!q.present) continue;
        switch (kColumns[c].typeCode) {
            case kTypeFlag:
                r.SetFlag(c, q.raw != 0);
                break;
            case kTypeCount:
            case kTypePressure:  // in the device's tenths of a pascal
                // The raw device integer is stored, not the scaled value that the float columns
                // take from q.value.
                r.SetInt(c, static_cast<int32_t>(q.raw));
                break;
            case kTypeFloat:
                r.SetFloat(c, static_cast<float>(q.value));
                break;
            default:
                break;
        }
    }
    return r;
}

uint32_t TimeOfDay(const LocalTime& t) {
    // Seconds since midnight: 08:33:14 gives 28800 + 1980 + 14 = 30794.
    return static_cast<uint32_t>(t.hour * 3600 + t.minute * 60 + t.second);
}

namespace {

// Fills "YYYY-MM-DD.acv"; false when a field does not fit its digits.
bool DatePart(int year, int month, int day, char (&out)[kDatePartChars + 1]) {
    // The bounds keep each field within its digits, so the text is exactly 14 characters and fits
    // the 15-byte buffer with its NUL; negative values are refused before the unsigned casts.
    if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) return false;
    std::snprintf(out, sizeof out, "%04u-%02u-%02u.acv", static_cast<unsigned>(year),
                  static_cast<unsigned>(month), static_cast<unsigned>(day));
    return true;
}

}  // namespace

std::optional<std::string> DayFileName(std::u16string_view folder, int year, int month, int day) {
    // The limit is checked in UTF-16 units before conversion: a 245-unit folder gives 259 and
    // passes, while a 246-unit one gives nothing.
    if (folder.size() + kDatePartChars > kMaxPathChars) return std::nullopt;
    char date[kDatePartChars + 1];
    if (!DatePart(year, month, day, date)) return std::nullopt;
    return language::ToUtf8(folder) + date;
}

std::u16string DayFileText(std::u16string_view folder, int year, int month, int day) {
    char date[kDatePartChars + 1];
    if (!DatePart(year, month, day, date)) return std::u16string(folder);
    return std::u16string(folder) + language::ToUtf16(date);
}

HeaderFault CheckHeader(const ArchiveHeader& h, uint64_t fileSize) {
    // The checks run in this order and only the first failure is returned, so a file with several
    // faults reports the earliest one.
    if (!std::equal(h.magic.begin(), h.magic.end(), std::begin(kMagic))) {
        return HeaderFault::BadMagic;
    }
    if (h.formatCode != kFormatCode) return HeaderFault::BadFormatCode;
    if (h.descriptorSize != kDescriptorSize) return HeaderFault::BadDescriptorSize;
    if (h.columnCount != kColumnCount) return HeaderFault::BadColumnCount;
    // With columnCount already required to be 10, this demands 84; headerSize is not checked at
    // all.
    if (h.recordSize != h.columnCount * kSlotSize + 4) return HeaderFault::BadRecordSize;
    if (h.dataOffset < kDataOffset) return HeaderFault::DataOffsetInsideHeader;
    if (fileSize < h.dataOffset) return HeaderFault::DataOffsetBeyondEnd;
    return HeaderFault::None;
}

uint64_t AppendPosition(const ArchiveHeader& h, uint64_t fileSize) {
    // This needs a header that passed CheckHeader, so fileSize is at least dataOffset and
    // recordSize is 84. A trailing partial record is left out of the count: size 1204 + 3*84 + 10
    // = 1466 gives 3 records and position 1456, so the next record is written over the 10 loose
    // bytes.
    const uint64_t records = (fileSize - h.dataOffset) / h.recordSize;
    return h.dataOffset + records * h.recordSize;
}

}  // namespace archive
