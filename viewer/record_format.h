#pragma once
// Values of records as numbers and as texts, independent of the locale.

#include <cstddef>
#include <cstdint>
#include <string>

#include "viewer/record_source.h"

namespace viewer {

// The column's value as a number for charts and statistics.
double ColumnValue(const ArchiveRecord& record, size_t column, uint16_t typeCode);

// The file keeps pressure in tenths of a pascal; it is shown in pascals, as
// the dashboard shows it. Other values are shown as they are stored.
double ColumnScale(uint16_t typeCode);

// The column's value as the dashboard shows the same quantity: counts as
// unsigned numbers, flags as 0/1, pressure in pascals with one decimal, floats
// with the decimals of the dashboard field of that quantity.
std::string FormatValue(const ArchiveRecord& record, size_t column, uint16_t typeCode);

// A number in the file's units as FormatValue prints values of that column;
// integer columns get two decimals when the number is not whole (an average).
std::string FormatNumber(size_t column, uint16_t typeCode, double value);

// Decimals of a float column: those of the column's quantity, tenths for
// temperatures and humidity, hundredths for voltages and the current.
int FloatDecimals(size_t column);

// "hh:mm:ss"; the hours go past 23 for a damaged time rather than wrap.
std::string FormatTimeOfDay(uint32_t seconds);

}  // namespace viewer
