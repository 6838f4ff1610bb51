/*
 * Turns a record source into CSV text. WriteCsv writes a header row from ColumnTitle and
 * ShownUnit, then reads the source in chunks and writes one row per sound record. A record is left
 * out when CheckRecord finds it damaged or its unwrapped time falls outside the range. Field
 * quotes every header cell. Values come from FormatValue, and in the spreadsheet form their points
 * become commas.
 */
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
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The text as it is, or quoted (inner quotes doubled) when it holds the
// separator, a quote or a line end.
std::string Field(const std::u16string& text, char separator) {
    const std::string utf8 = language::ToUtf8(text);
    // The comma form is handed to archive::CsvField as it stands; only the other separator is
    // quoted here. For example, with ';' the text a;b"c becomes "a;b""c".
    if (separator == ',') return archive::CsvField(utf8);
    if (utf8.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) {
        return utf8;
    }
    std::string quoted = "\"";
    for (char c : utf8) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::u16string ShownUnit(const Column& column) {
    if (column.typeCode != archive::kTypePressure) return column.unit;
    for (std::u16string_view factor : {u"0.1", u"0,1"}) {
        if (column.unit.starts_with(factor)) {
            // A factor is removed only when at least one space follows it. "0.1 Pa" gives "Pa",
            // "0.10 Pa" stays as it is (start equals the factor's length), and "0.1" alone gives
            // an empty unit.
            const size_t start = column.unit.find_first_not_of(u' ', factor.size());
            if (start != factor.size()) {
                return start == std::u16string::npos ? std::u16string() : column.unit.substr(start);
            }
        }
    }
    return column.unit;
}

std::u16string ColumnTitle(const Column& column) {
    const std::u16string unit = ShownUnit(column);
    if (unit.empty()) return column.name;
    return column.name + u" (" + unit + u")";
}

bool WriteCsv(RecordSource& source, const std::vector<size_t>& columns,
              std::optional<TimeRange> range, const std::u16string& timeHeader, std::ostream& out,
              CsvForm form) {
    const bool spreadsheet = form == CsvForm::Spreadsheet;
    const char separator = spreadsheet ? ';' : ',';
    const auto& info = source.ColumnInfo();
    if (spreadsheet) out << kByteOrderMark;
    out << Field(timeHeader, separator);
    for (size_t c : columns) {
        // An index past the file's columns still gets its separator and an empty title, so later
        // cells stay under the right heading.
        out << separator << (c < info.size() ? Field(ColumnTitle(info[c]), separator) : "");
    }
    out << kLineEnd;

    const uint64_t total = source.RecordCount();
    TimeUnwrapper unwrap;
    std::vector<ArchiveRecord> chunk;
    std::string line;
    // With no records, only the header row is written.
    for (uint64_t first = 0; first < total; first += kChunkRecords) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(total - first, kChunkRecords));
        if (!source.ReadRecords(first, count, &chunk)) return false;
        for (const auto& record : chunk) {
            // Damaged records are skipped before unwrapping, as DaySeries does, so the positions
            // compared with the range match DaySeries::X.
            if (archive::CheckRecord(record, info) != archive::RecordFault::None) continue;
            const double x = unwrap.Next(record.timeOfDay);
            // The range is inclusive at both ends.
            if (range && (x < range->from || x > range->to)) continue;
            line = FormatTimeOfDay(record.timeOfDay);
            for (size_t c : columns) {
                line += separator;
                if (c >= info.size()) continue;
                std::string value = FormatValue(record, c, info[c].typeCode);
                // Spreadsheet form only: FormatValue's decimal point becomes the decimal comma the
                // ';' form uses.
                if (spreadsheet) std::replace(value.begin(), value.end(), '.', ',');
                line += value;
            }
            line += kLineEnd;
            out << line;
        }
    }
    // A failed write on the stream also gives false, even when every read succeeded.
    return static_cast<bool>(out);
}

}  // namespace viewer
