#include "viewer/csv_export.h"

#include <algorithm>

#include "archive/csv_field.h"
#include "language/language_table.h"
#include "viewer/day_series.h"
#include "viewer/record_format.h"

namespace viewer {
namespace {

constexpr size_t kChunkRecords = 4096;
constexpr char kLineEnd[] = "\r\n";

}  // namespace

std::u16string ColumnTitle(const Column& column) {
    if (column.unit.empty()) return column.name;
    return column.name + u" (" + column.unit + u")";
}

bool WriteCsv(RecordSource& source, const std::vector<size_t>& columns,
              std::optional<TimeRange> range, const std::u16string& timeHeader, std::ostream& out) {
    const auto& info = source.ColumnInfo();
    out << archive::CsvField(language::ToUtf8(timeHeader));
    for (size_t c : columns) {
        out << ','
            << (c < info.size() ? archive::CsvField(language::ToUtf8(ColumnTitle(info[c]))) : "");
    }
    out << kLineEnd;

    const uint64_t total = source.RecordCount();
    TimeUnwrapper unwrap;
    std::vector<ArchiveRecord> chunk;
    std::string line;
    for (uint64_t first = 0; first < total; first += kChunkRecords) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(total - first, kChunkRecords));
        if (!source.ReadRecords(first, count, &chunk)) return false;
        for (const auto& record : chunk) {
            if (archive::CheckRecord(record, info) != archive::RecordFault::None) continue;
            const double x = unwrap.Next(record.timeOfDay);
            if (range && (x < range->from || x > range->to)) continue;
            line = FormatTimeOfDay(record.timeOfDay);
            for (size_t c : columns) {
                line += ',';
                if (c < info.size()) line += FormatValue(record, c, info[c].typeCode);
            }
            line += kLineEnd;
            out << line;
        }
    }
    return static_cast<bool>(out);
}

}  // namespace viewer
