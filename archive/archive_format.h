#pragma once
// Layout of the daily archive file: a 64-byte header, ten 114-byte column
// descriptors, then 84-byte records. Little-endian, unaligned, no checksum.
// Everything is (de)serialised byte by byte, never by copying host structs;
// only the reader reads records straight into ArchiveRecord, whose layout it
// asserts to be the file's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive_platform.h"
#include "device/quantities.h"
#include "language/keys.h"

namespace archive {

inline constexpr char kMagic[6] = {'A', 'r', 'c', 'L', 'o', 'g'};
inline constexpr uint16_t kFormatCode = 27;
inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kDescriptorSize = 114;
inline constexpr size_t kColumnCount = 10;
inline constexpr size_t kSlotSize = 8;
inline constexpr size_t kRecordSize = 4 + kSlotSize * kColumnCount;
inline constexpr size_t kDataOffset = kHeaderSize + kColumnCount * kDescriptorSize;
inline constexpr size_t kNameUnits = 48;
inline constexpr size_t kUnitUnits = 8;
// Longest complete file name, and the "YYYY-MM-DD.acv" part of it.
inline constexpr size_t kMaxPathChars = 259;
inline constexpr size_t kDatePartChars = 14;

static_assert(kRecordSize == 84);
static_assert(kDataOffset == 1204);
static_assert(2 + 2 * kNameUnits + 2 * kUnitUnits == kDescriptorSize);

// Header field offsets.
inline constexpr size_t kOffMagic = 0;
inline constexpr size_t kOffFormatCode = 6;
inline constexpr size_t kOffDay = 8;
inline constexpr size_t kOffMonth = 10;
inline constexpr size_t kOffYear = 12;
inline constexpr size_t kOffDescriptorSize = 14;
inline constexpr size_t kOffColumnCount = 18;
inline constexpr size_t kOffHeaderSize = 22;
inline constexpr size_t kOffRecordSize = 26;
inline constexpr size_t kOffDataOffset = 30;
inline constexpr size_t kOffReserved = 34;
static_assert(kOffReserved + 30 == kHeaderSize);

// Descriptor field offsets.
inline constexpr size_t kOffTypeCode = 0;
inline constexpr size_t kOffName = 2;
inline constexpr size_t kOffUnit = kOffName + 2 * kNameUnits;
static_assert(kOffUnit == 98);

// The little-endian 32-bit number at `p`, as the file stores them.
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Column type codes.
inline constexpr uint16_t kTypeFlag = 0;      // one byte, 0 or 1
inline constexpr uint16_t kTypeCount = 7;     // 32-bit integer
inline constexpr uint16_t kTypePressure = 9;  // 32-bit integer
inline constexpr uint16_t kTypeFloat = 10;    // 32-bit IEEE 754

struct ArchiveHeader {
    std::array<char, 6> magic{};
    uint16_t formatCode = 0;
    uint16_t day = 0;
    uint16_t month = 0;
    uint16_t year = 0;
    uint32_t descriptorSize = 0;
    uint32_t columnCount = 0;
    uint32_t headerSize = 0;
    uint32_t recordSize = 0;
    uint32_t dataOffset = 0;
};

// The header a new file starts with.
ArchiveHeader MakeHeader(int year, int month, int day);
std::array<uint8_t, kHeaderSize> EncodeHeader(const ArchiveHeader& header);
ArchiveHeader DecodeHeader(std::span<const uint8_t, kHeaderSize> bytes);

struct ColumnDescriptor {
    uint16_t typeCode = 0;
    std::array<char16_t, kNameUnits> name{};  // NUL-terminated
    std::array<char16_t, kUnitUnits> unit{};  // NUL-terminated
};

// Fills a descriptor: a name of 48 units or more becomes "name", a unit of 8 or
// more "name2". False when a text is absent.
bool MakeDescriptor(uint16_t typeCode, const char16_t* name, const char16_t* unit,
                    ColumnDescriptor* out);
std::array<uint8_t, kDescriptorSize> EncodeDescriptor(const ColumnDescriptor& descriptor);
ColumnDescriptor DecodeDescriptor(std::span<const uint8_t, kDescriptorSize> bytes);

// Writes one descriptor at `offset`. False when there is no file, a text is
// absent, or fewer than 114 bytes were written.
bool WriteColumnDescriptor(uint16_t typeCode, const char16_t* name, const char16_t* unit,
                           File* file, uint64_t offset);

// What the ten columns hold. No unit key means an empty unit without a lookup.
struct ColumnDefinition {
    uint16_t typeCode;
    language::Key nameKey;
    language::Key unitKey;
    device::QuantityId quantity;
};
extern const std::array<ColumnDefinition, kColumnCount> kColumns;

// The column that holds a quantity; kColumnCount when none does.
size_t ColumnOf(device::QuantityId quantity);

// One record: the time of day and the raw 8-byte slots as they are in the file.
struct ArchiveRecord {
    uint32_t timeOfDay = 0;
    std::array<std::array<uint8_t, kSlotSize>, kColumnCount> columnSlots{};

    void SetInt(size_t column, int32_t value);
    void SetFloat(size_t column, float value);
    void SetFlag(size_t column, bool on);
    int32_t Int(size_t column) const;
    float Float(size_t column) const;
    uint8_t Flag(size_t column) const;
    // The column's value read by its type code; unknown codes give 0.
    double Value(size_t column, uint16_t typeCode) const;
};

std::array<uint8_t, kRecordSize> EncodeRecord(const ArchiveRecord& record);
ArchiveRecord DecodeRecord(std::span<const uint8_t, kRecordSize> bytes);

// The record of the live values at `timeOfDay`: each column holds its
// quantity when the mode gives it, else zero.
ArchiveRecord BuildRecord(const device::LiveValues& values, uint32_t timeOfDay);

uint32_t TimeOfDay(const LocalTime& t);

// "<folder>YYYY-MM-DD.acv" in UTF-8; nothing when it would pass 259 characters
// (counted in UTF-16 units, as the folder is stored) or the date does not fit
// its fields.
std::optional<std::string> DayFileName(std::u16string_view folder, int year, int month, int day);
// The same text in UTF-16 for messages, whatever its length.
std::u16string DayFileText(std::u16string_view folder, int year, int month, int day);

// Why a header is not acceptable for appending or reading.
enum class HeaderFault {
    None,
    BadMagic,
    BadFormatCode,
    BadDescriptorSize,
    BadColumnCount,
    BadRecordSize,
    DataOffsetInsideHeader,  // records would overwrite the header or descriptors
    DataOffsetBeyondEnd,
};

// The check before appending: magic, format code, descriptor size, column
// count, record size, and a data offset that lies between the descriptors'
// end and the file's end.
HeaderFault CheckHeader(const ArchiveHeader& header, uint64_t fileSize);

// Where the next record goes in an accepted file: after the last whole record.
uint64_t AppendPosition(const ArchiveHeader& header, uint64_t fileSize);

}  // namespace archive
