#pragma once
// CSV text of a day's records: a header row with names and units, then one
// row per record; lines ended by CR LF, UTF-8. Two forms: the plain one (C
// conventions: comma separated, '.' as decimal point) and the one a
// spreadsheet set up for Russian opens directly (';' separated, decimal
// comma, a byte order mark so it reads the text as UTF-8).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/record_source.h"

namespace viewer {

// Inclusive range of positions in seconds as DaySeries::X counts them.
struct TimeRange {
    double from = 0;
    double to = 0;
};

enum class CsvForm { Plain, Spreadsheet };

// Writes the time of day and the given columns of every sound record (of
// those inside range, when given); damaged records hold no values to pass on.
// False when records could not be read; what was written until then stays in
// out.
bool WriteCsv(RecordSource& source, const std::vector<size_t>& columns,
              std::optional<TimeRange> range, const std::u16string& timeHeader, std::ostream& out,
              CsvForm form = CsvForm::Plain);

// The unit of the values as shown: the file's pressure unit ("0.1 Pa") without
// its factor, since pressure is shown in pascals (ColumnScale).
std::u16string ShownUnit(const Column& column);

// "name (unit)", or the name alone when the unit is empty.
std::u16string ColumnTitle(const Column& column);

}  // namespace viewer
