#pragma once
// What the viewer needs of one day's archive file: its column descriptors and
// its records, read on demand. The file may grow, vanish or be replaced while
// it is shown.

#include <array>
#include <cstdint>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"

namespace viewer {

using archive::ArchiveRecord;
using archive::Column;
using archive::Columns;

enum class RefreshResult {
    Unchanged,
    Grew,
    Shrunk,    // fewer whole records than before: the file was cut
    Replaced,  // another file now stands under the same name
    Missing,   // the file was deleted or renamed
    Damaged,   // the header no longer passes the check
};

class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const Columns& ColumnInfo() const = 0;
    // Whole records known at the last refresh.
    virtual uint64_t RecordCount() const = 0;
    // Looks at the file again and updates RecordCount.
    virtual RefreshResult Refresh() = 0;
    // Reads records [first, first + count); false unless all of them were read.
    virtual bool ReadRecords(uint64_t first, size_t count, std::vector<ArchiveRecord>* out) = 0;
    // The same records as they lie in the file, kRecordSize bytes each, into
    // out (count * kRecordSize bytes): one read for a long range.
    virtual bool ReadRawRecords(uint64_t first, size_t count, uint8_t* out) = 0;
};

}  // namespace viewer
