#pragma once
// Reads a daily archive file for the viewer and the command-line tool. Nothing
// in the file is trusted for an allocation or an offset: the header is checked
// against the fixed layout and the file's real size, and records are read on
// demand with positioned reads. A partial last record (normal while the writer
// appends) is simply not counted.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_platform.h"

namespace archive {

enum class ReaderError {
    None,
    NotOpen,
    CannotOpen,
    CannotRead,
    TooShort,  // shorter than header and column descriptors
    BadMagic,
    BadFormatCode,
    BadDescriptorSize,
    BadColumnCount,
    BadRecordSize,
    DataOffsetInsideHeader,
    DataOffsetBeyondEnd,
    BadColumnType,     // a descriptor's type code is none of 0, 7, 9, 10
    UnterminatedText,  // a column name or unit fills its field without a terminator
    RecordOutOfRange,
};

// A short English reason, e.g. "wrong magic (not an archive file)".
const char* ReaderErrorText(ReaderError error);

struct Column {
    uint16_t typeCode = 0;
    std::u16string name;
    std::u16string unit;
};
using Columns = std::array<Column, kColumnCount>;

inline constexpr uint32_t kSecondsPerDay = 86400;
// More seconds than this without a record make a gap: writers record once a
// second (a second may slip) and nothing for seconds without values from the
// device.
inline constexpr uint32_t kGapSeconds = 2;

// Why a whole record cannot be what the writer wrote. Such a record is
// damaged on its own: the records around it still read.
enum class RecordFault {
    None,
    TimeOutOfDay,   // time of day 86,400 or more
    FlagNotBinary,  // the byte of a flag column is neither 0 nor 1
};

// A short English reason, e.g. "time of day is 24:00:00 or later".
const char* RecordFaultText(RecordFault fault);

// Judges records by the file's own column types: a record's first fault.
class RecordChecker {
public:
    explicit RecordChecker(const Columns& columns);
    // A record as it lies in the file, kRecordSize bytes.
    RecordFault Check(const uint8_t* record) const {
        if (GetU32(record) >= kSecondsPerDay) return RecordFault::TimeOutOfDay;
        for (size_t f = 0; f < flagCount_; ++f) {
            if (record[flagOffsets_[f]] > 1) return RecordFault::FlagNotBinary;
        }
        return RecordFault::None;
    }
    RecordFault Check(const ArchiveRecord& record) const;

private:
    std::array<size_t, kColumnCount> flagOffsets_{};
    size_t flagCount_ = 0;
};

RecordFault CheckRecord(const ArchiveRecord& record, const Columns& columns);

// The damaged records met while going through a file: how many, and the
// first of them.
struct DamagedRecords {
    uint64_t count = 0;
    uint64_t first = 0;  // index of the first damaged record
    RecordFault firstFault = RecordFault::None;

    void Note(uint64_t index, RecordFault fault);
};

// "2 damaged records, the first is record 5: time of day is 24:00:00 or
// later", records counted from 1 as the tools show them.
std::string DamagedRecordsText(const DamagedRecords& damaged);

class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(ArchiveReader&&) noexcept;
    ArchiveReader& operator=(ArchiveReader&&) noexcept;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens read-only (shared with the writer) and validates header and
    // descriptors. On an error the reader is closed.
    ReaderError Open(const std::string& path);
    // The same over any open file (tests, in-memory files).
    ReaderError Open(std::unique_ptr<File> file);
    void Close();
    bool IsOpen() const;

    const ArchiveHeader& Header() const { return header_; }
    const archive::Columns& Columns() const { return columns_; }
    // Whole records as of Open or the last Refresh.
    uint64_t RecordCount() const { return recordCount_; }
    uint64_t FileSize() const { return fileSize_; }

    // Takes the file's size again (it grows while the writer appends) and
    // re-checks the header. On an error the record count is 0 and the reader
    // stays open, so a later Refresh may succeed.
    ReaderError Refresh();

    // Record `index` (0-based); RecordOutOfRange at or past RecordCount().
    // Records are read as they are, damaged or not: CheckRecord tells.
    ReaderError ReadRecord(uint64_t index, ArchiveRecord* out) const;
    // Up to `count` records from `first`, clamped to RecordCount(); `out` holds
    // those read. RecordOutOfRange when `first` is past the end.
    ReaderError ReadRecords(uint64_t first, size_t count, std::vector<ArchiveRecord>* out) const;
    // The first fault of a record read from this file.
    RecordFault Check(const ArchiveRecord& record) const { return CheckRecord(record, columns_); }

    // Reads from several threads are safe; Open, Close and Refresh are not
    // safe against concurrent reads.

private:
    ReaderError Load();

    std::unique_ptr<File> file_;
    ArchiveHeader header_;
    archive::Columns columns_;
    uint64_t fileSize_ = 0;
    uint64_t recordCount_ = 0;
};

// The reader's reason for a header fault.
ReaderError ToReaderError(HeaderFault fault);

}  // namespace archive
