/*
 * Opens an archive file and checks it: Load reads the fixed-size header and column descriptors,
 * tests the header against the file's real size through CheckHeader, and counts the whole records
 * after the data offset. Records are then read on demand with positioned reads; on a little-endian
 * host they go straight into ArchiveRecord structs. RecordChecker and DamagedRecords judge and
 * tally records by the file's own flag columns, and the error enums are turned into short English
 * texts.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace archive {

namespace {

// Load accepts only these four type codes; any other descriptor type makes the file fail with
// BadColumnType.
bool KnownType(uint16_t typeCode) {
    return typeCode == kTypeFlag || typeCode == kTypeCount || typeCode == kTypePressure ||
           typeCode == kTypeFloat;
}

// The terminator must lie inside the fixed field; a field filled to its last unit returns false,
// which Load reports as UnterminatedText. Only the units before the first zero are copied.
template <size_t N>
bool TakeText(const std::array<char16_t, N>& field, std::u16string* out) {
    const auto end = std::find(field.begin(), field.end(), u'\0');
    if (end == field.end()) return false;
    out->assign(field.begin(), end);
    return true;
}

// Loops because ReadAt may return fewer bytes than asked. A 0 (end of file) or -1 both give false,
// so a file that shrinks during the read fails instead of looping forever.
bool ReadFull(File& file, uint64_t offset, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const int64_t n = file.ReadAt(offset + done, buffer + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A record in memory is laid out as in the file: the time of day, then the ten
// slots' bytes. On a little-endian host whole ranges are read straight into
// place; elsewhere each record is decoded from the bytes read.
static_assert(std::is_trivially_copyable_v<ArchiveRecord> &&
              std::is_standard_layout_v<ArchiveRecord>);
static_assert(sizeof(ArchiveRecord) == kRecordSize);
static_assert(offsetof(ArchiveRecord, timeOfDay) == 0 && offsetof(ArchiveRecord, columnSlots) == 4);
static_assert(sizeof(ArchiveRecord::columnSlots) == kRecordSize - 4);

// Callers bound `count` by the record count of the last Load, so the range lies inside the file as
// it was then measured.
bool ReadRecordsAt(File& file, uint64_t offset, size_t count, ArchiveRecord* out) {
    if constexpr (std::endian::native == std::endian::little) {
        return ReadFull(file, offset, reinterpret_cast<uint8_t*>(out), count * kRecordSize);
    } else {
        std::vector<uint8_t> bytes(count * kRecordSize);
        if (!ReadFull(file, offset, bytes.data(), bytes.size())) return false;
        for (size_t i = 0; i < count; ++i) {
            out[i] = DecodeRecord(
                std::span<const uint8_t, kRecordSize>(bytes.data() + i * kRecordSize, kRecordSize));
        }
        return true;
    }
}

}  // namespace

const char* ReaderErrorText(ReaderError error) {
    switch (error) {
        case ReaderError::None:
            return "no error";
        case ReaderError::NotOpen:
            return "no file is open";
        case ReaderError::CannotOpen:
            return "the file cannot be opened";
        case ReaderError::CannotRead:
            return "the file cannot be read";
        case ReaderError::TooShort:
            return "the file is shorter than its header and column descriptors";
        case ReaderError::BadMagic:
            return "wrong magic (not an archive file)";
        case ReaderError::BadFormatCode:
            return "unknown format code (expected 27)";
        case ReaderError::BadDescriptorSize:
            return "wrong column descriptor size (expected 114)";
        case ReaderError::BadColumnCount:
            return "wrong column count (expected 10)";
        case ReaderError::BadRecordSize:
            return "record size does not match the column count";
        case ReaderError::DataOffsetInsideHeader:
            return "data offset points into the header or column descriptors";
        case ReaderError::DataOffsetBeyondEnd:
            return "data offset lies beyond the end of the file";
        case ReaderError::BadColumnType:
            return "a column has an unknown type code";
        case ReaderError::UnterminatedText:
            return "a column name or unit has no terminator";
        case ReaderError::RecordOutOfRange:
            return "record index beyond the last whole record";
    }
    return "unknown error";
}

const char* RecordFaultText(RecordFault fault) {
    switch (fault) {
        case RecordFault::None:
            return "no fault";
        case RecordFault::TimeOutOfDay:
            return "time of day is 24:00:00 or later";
        case RecordFault::FlagNotBinary:
            return "a flag byte is neither 0 nor 1";
    }
    return "unknown fault";
}

// Keeps the byte offset of each flag column's slot within a file record: the 4-byte time of day
// comes first, so column c starts at 4 + c * kSlotSize.
RecordChecker::RecordChecker(const Columns& columns) {
    for (size_t c = 0; c < kColumnCount; ++c) {
        if (columns[c].typeCode == kTypeFlag) flagOffsets_[flagCount_++] = 4 + c * kSlotSize;
    }
}

RecordFault RecordChecker::Check(const ArchiveRecord& record) const {
    // Encodes to the file's byte layout so one check serves both records in memory and raw bytes.
    return Check(EncodeRecord(record).data());
}

// Builds a checker on every call; code checking many records can build one RecordChecker and reuse
// it.
RecordFault CheckRecord(const ArchiveRecord& record, const Columns& columns) {
    return RecordChecker(columns).Check(record);
}

// Calls with no fault are ignored. The lowest index is kept even when records are noted out of
// order, and noting one index twice counts it twice.
void DamagedRecords::Note(uint64_t index, RecordFault fault) {
    if (fault == RecordFault::None) return;
    if (count == 0 || index < first) {
        first = index;
        firstFault = fault;
    }
    ++count;
}

std::string DamagedRecordsText(const DamagedRecords& damaged) {
    // `first` is 0-based, so first = 4 is shown as "record 5".
    return std::to_string(damaged.count) +
           (damaged.count == 1 ? " damaged record, the first is record "
                               : " damaged records, the first is record ") +
           std::to_string(damaged.first + 1) + ": " + RecordFaultText(damaged.firstFault);
}

ReaderError ToReaderError(HeaderFault fault) {
    switch (fault) {
        case HeaderFault::None:
            return ReaderError::None;
        case HeaderFault::BadMagic:
            return ReaderError::BadMagic;
        case HeaderFault::BadFormatCode:
            return ReaderError::BadFormatCode;
        case HeaderFault::BadDescriptorSize:
            return ReaderError::BadDescriptorSize;
        case HeaderFault::BadColumnCount:
            return ReaderError::BadColumnCount;
        case HeaderFault::BadRecordSize:
            return ReaderError::BadRecordSize;
        case HeaderFault::DataOffsetInsideHeader:
            return ReaderError::DataOffsetInsideHeader;
        case HeaderFault::DataOffsetBeyondEnd:
            return ReaderError::DataOffsetBeyondEnd;
    }
    // Any value outside the listed faults falls back to CannotRead.
    return ReaderError::CannotRead;
}

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;

ReaderError ArchiveReader::Open(const std::string& path) {
    auto file = PosixFileSystem().OpenRead(path);
    if (!file) {
        // A failed open still closes the reader, so the previously open file is never left in use.
        Close();
        return ReaderError::CannotOpen;
    }
    return Open(std::move(file));
}

ReaderError ArchiveReader::Open(std::unique_ptr<File> file) {
    Close();
    if (!file) return ReaderError::CannotOpen;
    file_ = std::move(file);
    const ReaderError error = Load();
    // Close resets every field, so after an error IsOpen is false and the counts are 0.
    if (error != ReaderError::None) Close();
    return error;
}

void ArchiveReader::Close() {
    file_.reset();
    header_ = {};
    columns_ = {};
    fileSize_ = 0;
    recordCount_ = 0;
}

bool ArchiveReader::IsOpen() const {
    return file_ != nullptr;
}

ReaderError ArchiveReader::Load() {
    // Cleared first so that any early return leaves no records readable; Refresh relies on this,
    // since it does not close the reader on an error.
    recordCount_ = 0;
    const auto size = file_->Size();
    if (!size) return ReaderError::CannotRead;
    fileSize_ = *size;
    // Everything up to the first record is read in one go: its size is fixed
    // by the layout, not taken from the file.
    std::array<uint8_t, kDataOffset> head;
    // Checked before reading so a short file gives TooShort rather than a failed read.
    if (fileSize_ < kHeaderSize) return ReaderError::TooShort;
    if (!ReadFull(*file_, 0, head.data(), kHeaderSize)) return ReaderError::CannotRead;
    const ArchiveHeader header =
        DecodeHeader(std::span<const uint8_t, kHeaderSize>(head.data(), kHeaderSize));
    const HeaderFault fault = CheckHeader(header, fileSize_);
    if (fault != HeaderFault::None) {
        // A file cut inside its descriptors says so rather than blaming the offset.
        if (fault == HeaderFault::DataOffsetBeyondEnd && fileSize_ < kDataOffset) {
            return ReaderError::TooShort;
        }
        return ToReaderError(fault);
    }
    // The descriptors are read only after the header has passed, into the rest of the same buffer.
    if (!ReadFull(*file_, kHeaderSize, head.data() + kHeaderSize, kDataOffset - kHeaderSize)) {
        return ReaderError::CannotRead;
    }
    std::array<Column, kColumnCount> columns;
    for (size_t c = 0; c < kColumnCount; ++c) {
        const ColumnDescriptor d = DecodeDescriptor(std::span<const uint8_t, kDescriptorSize>(
            head.data() + kHeaderSize + c * kDescriptorSize, kDescriptorSize));
        if (!KnownType(d.typeCode)) return ReaderError::BadColumnType;
        columns[c].typeCode = d.typeCode;
        if (!TakeText(d.name, &columns[c].name) || !TakeText(d.unit, &columns[c].unit)) {
            return ReaderError::UnterminatedText;
        }
    }
    // header_ and columns_ are replaced only after every descriptor has passed, so a failed
    // Refresh keeps the previous ones.
    header_ = header;
    columns_ = std::move(columns);
    // The integer division drops a partial last record. With size = dataOffset + 2 * kRecordSize +
    // 5, the count is 2. The subtraction relies on CheckHeader having accepted the offset against
    // this size.
    recordCount_ = (fileSize_ - header_.dataOffset) / kRecordSize;
    return ReaderError::None;
}

ReaderError ArchiveReader::Refresh() {
    if (!file_) return ReaderError::NotOpen;
    // Reloads the header and the descriptors as well as the size, so a file replaced in place is
    // checked again.
    return Load();
}

ReaderError ArchiveReader::ReadRecord(uint64_t index, ArchiveRecord* out) const {
    if (!file_) return ReaderError::NotOpen;
    // Uses the count of the last Open or Refresh; records appended since then stay out of range
    // until the next Refresh.
    if (index >= recordCount_) return ReaderError::RecordOutOfRange;
    if (!ReadRecordsAt(*file_, header_.dataOffset + index * kRecordSize, 1, out)) {
        return ReaderError::CannotRead;
    }
    return ReaderError::None;
}

ReaderError ArchiveReader::ReadRecords(uint64_t first, size_t count,
                                       std::vector<ArchiveRecord>* out) const {
    if (!file_) {
        out->clear();
        return ReaderError::NotOpen;
    }
    // `first` equal to the record count is allowed and gives an empty result with None; only a
    // start past the end is an error.
    if (first > recordCount_) {
        out->clear();
        return ReaderError::RecordOutOfRange;
    }
    // Clamped to the records present: with 10 records, first = 8 and count = 5, total is 2.
    const auto total = static_cast<size_t>(std::min<uint64_t>(count, recordCount_ - first));
    // Sized without clearing first, so a vector used again for ranges of the
    // same length is not zeroed again.
    out->resize(total);
    if (!ReadRecordsAt(*file_, header_.dataOffset + first * kRecordSize, total, out->data())) {
        // Cleared so that after an error `out` never holds partly read records.
        out->clear();
        return ReaderError::CannotRead;
    }
    return ReaderError::None;
}

}  // namespace archive
