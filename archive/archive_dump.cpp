/*
 * Turns an opened day archive into a listing for the command-line tool, either as labelled text or
 * as CSV. Both dumps write their opening part first and then pass a per-record callback to
 * ForEachRecord, which reads the records in chunks, checks each with the reader and tallies the
 * damaged ones in the caller's DamagedRecords. Each value is formatted from its column's type
 * code.
 */
#include "archive/archive_dump.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/csv_field.h"
#include "language/language_table.h"

namespace archive {

namespace {

// Records per read while dumping.
constexpr size_t kDumpChunk = 4096;

// Calls row(record, fault) for every record, counting the damaged ones.
template <typename Row>
ReaderError ForEachRecord(const ArchiveReader& reader, DamagedRecords* damaged, Row row) {
    *damaged = {};
    std::vector<ArchiveRecord> chunk;
    // first advances by however many records the last read returned, so a short read resumes right
    // after it; the walk ends once RecordCount is reached.
    for (uint64_t first = 0; first < reader.RecordCount(); first += chunk.size()) {
        const ReaderError error = reader.ReadRecords(first, kDumpChunk, &chunk);
        if (error != ReaderError::None) return error;
        // An empty chunk before RecordCount would leave first unchanged and loop forever, so it
        // ends the walk with success instead.
        if (chunk.empty()) break;
        for (size_t i = 0; i < chunk.size(); ++i) {
            const RecordFault fault = reader.Check(chunk[i]);
            // Record numbers are file-wide: the sixth record of the second chunk is number 4096 +
            // 5 = 4101.
            damaged->Note(first + i, fault);
            row(chunk[i], fault);
        }
    }
    return ReaderError::None;
}

}  // namespace

// Hours are not wrapped at 24: 30794 gives 08:33:14, and 90000 gives 25:00:00.
std::string FormatTimeOfDay(uint32_t timeOfDay) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", timeOfDay / 3600, timeOfDay / 60 % 60,
                  timeOfDay % 60);
    return text;
}

std::string GapText(uint32_t before, uint32_t after) {
    // Equal or decreasing times give no gap; otherwise the missing seconds are those strictly
    // between: before 30793 (08:33:13) and after 30807 (08:33:27) miss 13, and that is reported
    // only if it exceeds kGapSeconds.
    if (after <= before || after - before - 1 <= kGapSeconds) return {};
    return "gap " + FormatTimeOfDay(before + 1) + " .. " + FormatTimeOfDay(after - 1) + ", " +
           std::to_string(after - before - 1) + " s";
}

std::string FormatValue(const ArchiveRecord& record, size_t column, uint16_t typeCode) {
    char text[48];
    std::to_chars_result result{};
    switch (typeCode) {
        case kTypeFlag:
            // Flag returns the raw byte, so a stored value other than 0 or 1 is printed as it is.
            result = std::to_chars(text, text + sizeof text, record.Flag(column));
            break;
        case kTypeCount:
        case kTypePressure:
            result = std::to_chars(text, text + sizeof text, record.Int(column));
            break;
        case kTypeFloat:
            result = std::to_chars(text, text + sizeof text, record.Float(column));
            break;
        default:
            return "?";
    }
    return std::string(text, result.ptr);
}

ReaderError DumpText(const ArchiveReader& reader, std::ostream& out, DamagedRecords* damaged) {
    const ArchiveHeader& h = reader.Header();
    char date[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", h.year, h.month, h.day);
    out << "magic            " << std::string(h.magic.begin(), h.magic.end()) << "\n"
        << "format code      " << h.formatCode << "\n"
        << "date             " << date << "\n"
        << "descriptor size  " << h.descriptorSize << "\n"
        << "column count     " << h.columnCount << "\n"
        << "header size      " << h.headerSize << "\n"
        << "record size      " << h.recordSize << "\n"
        << "data offset      " << h.dataOffset << "\n"
        << "file size        " << reader.FileSize() << "\n"
        << "columns\n";
    for (size_t c = 0; c < kColumnCount; ++c) {
        const Column& col = reader.Columns()[c];
        out << "  " << c << "  type " << col.typeCode << "  " << language::ToUtf8(col.name);
        if (!col.unit.empty()) out << "  (" << language::ToUtf8(col.unit) << ")";
        out << "\n";
    }
    out << "records          " << reader.RecordCount() << "\n";
    // A damaged record's time says nothing about gaps.
    std::optional<uint32_t> previous;
    return ForEachRecord(reader, damaged, [&](const ArchiveRecord& r, RecordFault fault) {
        std::string line;
        // Only sound records move previous, so a gap is measured from the last sound record across
        // any damaged ones: sound at 100, damaged, sound at 200 reports 99 missing seconds.
        if (fault == RecordFault::None) {
            if (previous) {
                line = GapText(*previous, r.timeOfDay);
                if (!line.empty()) line += '\n';
            }
            previous = r.timeOfDay;
        }
        line += FormatTimeOfDay(r.timeOfDay);
        for (size_t c = 0; c < kColumnCount; ++c) {
            line += ' ';
            line += FormatValue(r, c, reader.Columns()[c].typeCode);
        }
        if (fault != RecordFault::None) {
            line += "  damaged: ";
            line += RecordFaultText(fault);
        }
        line += '\n';
        out << line;
    });
}

ReaderError DumpCsv(const ArchiveReader& reader, std::ostream& out, DamagedRecords* damaged) {
    std::string head = "time";
    for (const Column& col : reader.Columns()) {
        head += ',';
        // A column without a unit is titled by its name alone, not "name ()".
        std::string title = language::ToUtf8(col.name);
        if (!col.unit.empty()) title += " (" + language::ToUtf8(col.unit) + ")";
        head += CsvField(title);
    }
    out << head << "\n";
    return ForEachRecord(reader, damaged, [&](const ArchiveRecord& r, RecordFault fault) {
        // ForEachRecord has already counted the damaged record before this callback runs; here it
        // just yields no row.
        if (fault != RecordFault::None) return;
        std::string line = FormatTimeOfDay(r.timeOfDay);
        for (size_t c = 0; c < kColumnCount; ++c) {
            line += ',';
            line += FormatValue(r, c, reader.Columns()[c].typeCode);
        }
        line += '\n';
        out << line;
    });
}

}  // namespace archive
