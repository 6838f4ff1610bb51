#pragma once
// A day file as text for the command-line tool: the header, the columns with
// their units, the record count and the records, or CSV.

#include <ostream>
#include <string>

#include "archive/archive_reader.h"

namespace archive {

// "HH:MM:SS" of a time of day; hours run on past 23 for a damaged value.
std::string FormatTimeOfDay(uint32_t timeOfDay);

// "gap 08:33:14 .. 08:33:26, 13 s": the seconds without a record between
// records at `before` and `after`; empty when there are kGapSeconds or fewer.
std::string GapText(uint32_t before, uint32_t after);

// A column value as its type stores it: flags and integers in decimal, floats
// in the shortest form that reads back the same, '.' as decimal point.
std::string FormatValue(const ArchiveRecord& record, size_t column, uint16_t typeCode);

// Writes the opened file to `out`; a damaged record's line ends with
// "  damaged: <reason>", and a gap between two sound records gets a line of
// its own (GapText) before the later one. Fails (CannotRead) when a record
// cannot be read part-way. The damaged records are counted in `damaged`.
ReaderError DumpText(const ArchiveReader& reader, std::ostream& out, DamagedRecords* damaged);
// Header row "time,<name> (<unit>),..." then one row per sound record: a
// damaged record holds no values to pass on, it is only counted.
ReaderError DumpCsv(const ArchiveReader& reader, std::ostream& out, DamagedRecords* damaged);

}  // namespace archive
