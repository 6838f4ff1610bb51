/*
 * Turns a record's column into a number or a text according to its type code, and writes every
 * number with std::to_chars so that no locale changes the digits. FormatValue prints the stored
 * value, and FormatNumber prints a derived double, such as an average, in the same units and form.
 */
#include "viewer/record_format.h"

#include <charconv>
#include <cmath>

#include "archive/archive_format.h"
#include "device/quantities.h"

namespace viewer {
namespace {

// 400 bytes fit the fixed form of any finite double with a sign and a few decimals; a result that
// does not fit becomes "?".
std::string FixedText(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "?";
    return std::string(buf, res.ptr);
}

template <typename T>
std::string IntText(T value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// Tenths as a decimal number with one decimal, exactly.
std::string TenthsText(int32_t tenths) {
    // Widening to 64 bits lets the most negative int32 be negated. For example, -15 gives "-1.5"
    // and -5 gives "-0.5", and the two bytes held back leave room for the point and the last
    // digit.
    const int64_t v = tenths;
    const auto magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    char buf[24];
    char* end = buf;
    if (v < 0) *end++ = '-';
    end = std::to_chars(end, buf + sizeof buf - 2, magnitude / 10).ptr;
    *end++ = '.';
    *end++ = static_cast<char>('0' + magnitude % 10);
    return std::string(buf, end);
}

}  // namespace

double ColumnScale(uint16_t typeCode) {
    return typeCode == archive::kTypePressure ? 0.1 : 1.0;
}

double ColumnValue(const ArchiveRecord& record, size_t column, uint16_t typeCode) {
    switch (typeCode) {
        case archive::kTypeFlag:
            return record.Flag(column) != 0 ? 1 : 0;
        case archive::kTypeCount:
            // Counts are read back as unsigned, so high values do not turn negative.
            return static_cast<uint32_t>(record.Int(column));
        case archive::kTypePressure:
            // Pressure stays in tenths here; ColumnScale turns it into pascals.
            return record.Int(column);
        case archive::kTypeFloat:
            return record.Float(column);
        default:
            return 0;
    }
}

int FloatDecimals(size_t column) {
    // A float where the writer puts none (a foreign file) gets two.
    if (column >= archive::kColumnCount ||
        archive::kColumns[column].typeCode != archive::kTypeFloat)
        return 2;
    return device::QuantityShape(archive::kColumns[column].quantity).decimals;
}

std::string FormatNumber(size_t column, uint16_t typeCode, double value) {
    if (typeCode == archive::kTypeFloat) return FixedText(value, FloatDecimals(column));
    const bool whole = value == std::floor(value);
    // Pressure arrives in tenths: a whole 1013 prints exactly as "101.3", while an average such as
    // 1012.5 is scaled and gets two decimals, "101.25".
    if (typeCode == archive::kTypePressure) {
        if (whole && std::abs(value) < 2147483648.0) {
            return TenthsText(static_cast<int32_t>(value));
        }
        return FixedText(value * ColumnScale(typeCode), 2);
    }
    return FixedText(value, whole ? 0 : 2);
}

std::string FormatValue(const ArchiveRecord& record, size_t column, uint16_t typeCode) {
    switch (typeCode) {
        case archive::kTypeFlag:
            return record.Flag(column) != 0 ? "1" : "0";
        case archive::kTypeCount:
            return IntText(static_cast<uint32_t>(record.Int(column)));
        case archive::kTypePressure:
            return TenthsText(record.Int(column));
        case archive::kTypeFloat:
            // The float promoted to double, as printf prints it.
            return FixedText(static_cast<double>(record.Float(column)), FloatDecimals(column));
        default:
            return "";
    }
}

// Hours get a leading zero only below 10: 3723 gives "01:02:03" and 90000 gives "25:00:00".
std::string FormatTimeOfDay(uint32_t seconds) {
    const uint32_t h = seconds / 3600;
    const uint32_t m = seconds / 60 % 60;
    const uint32_t s = seconds % 60;
    std::string text = h < 10 ? "0" : "";
    text += IntText(h);
    text += ':';
    text += static_cast<char>('0' + m / 10);
    text += static_cast<char>('0' + m % 10);
    text += ':';
    text += static_cast<char>('0' + s / 10);
    text += static_cast<char>('0' + s % 10);
    return text;
}

}  // namespace viewer
