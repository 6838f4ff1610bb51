/*
 * Implements the locale-free number scanning and formatting that the parameter files use. Decimal
 * integers are accumulated by hand with saturation. Floating-point text goes through strtod_l with
 * a cached C locale. Hex groups of up to four characters are read one digit at a time, and
 * fixed-point output uses std::to_chars. The only state kept is the C locale handle, created on
 * first use.
 */
#include "params/number_text.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace params {

// These are the six characters the C locale's isspace accepts. Non-ASCII spaces do not count.
bool IsCSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Leading spaces go first, then trailing ones. An empty or all-space text gives an empty string
// once b meets e.
std::u16string TrimSpace(std::u16string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsCSpace(text[b])) ++b;
    while (e > b && IsCSpace(text[e - 1])) --e;
    return std::u16string(text.substr(b, e - b));
}

namespace {

// Serves both char and char16_t views. Characters are compared with ASCII digits directly, so any
// other digit form ends the number.
template <typename Char>
std::optional<int64_t> ScanDecimalT(std::basic_string_view<Char> text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(static_cast<char16_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A sign with no digit after it, or text with no digit at all, fails, as "%d" does with "-x".
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN is reachable.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t acc = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = static_cast<int>(text[i] - '0');
        if (saturated) continue;
        // Checks before computing acc*10 - digit. For digit 8, (kMin+8)/10 is -922337203685477580,
        // and an acc below that would pass kMin. Once saturated, the remaining digits are still
        // consumed.
        if (acc < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        acc = acc * 10 - digit;
    }
    // Saturates toward the sign: a 30-digit positive number gives INT64_MAX, and a negative one
    // gives INT64_MIN.
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return acc;
    // Negating kMin would overflow, so unsigned text of exactly 9223372036854775808 maps to
    // INT64_MAX.
    return acc == kMin ? std::numeric_limits<int64_t>::max() : -acc;
}

// Created once, through thread-safe static initialisation, and reused for every later scan.
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The -1 for a non-hex character is what every caller uses as its stop test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int64_t> ScanDecimal(std::u16string_view text) {
    return ScanDecimalT(text);
}
std::optional<int64_t> ScanDecimal(std::string_view text) {
    return ScanDecimalT(text);
}

// The copy stops at the first NUL or non-ASCII unit, so strtod_l never sees them. strtod_l still
// skips leading white space and accepts forms such as 1e3, inf and hex floats.
std::optional<double> ScanDouble(std::u16string_view text) {
    // Only ASCII can belong to a number; the first other character ends it.
    std::string ascii;
    for (char16_t c : text) {
        if (c == 0 || c > 0x7F) break;
        ascii.push_back(static_cast<char>(c));
    }
    const char* begin = ascii.c_str();
    char* end = nullptr;
    const double v = strtod_l(begin, &end, CLocale());
    // Nothing consumed, as with empty or non-numeric text, gives nullopt. Overflowing text still
    // returns strtod's HUGE_VAL.
    if (end == begin) return std::nullopt;
    return v;
}

// The four-character window starts after the white space and includes the sign and the 0x. For
// example, "-0x1F" reads the sign, skips 0x, takes only '1' and returns 0xFFFFFFFF.
std::optional<uint32_t> ScanHexGroup(std::string_view group) {
    size_t i = 0;
    while (i < group.size() && IsCSpace(static_cast<unsigned char>(group[i]))) ++i;
    const size_t stop = std::min(group.size(), i + 4);
    bool negative = false;
    if (i < stop && (group[i] == '+' || group[i] == '-')) {
        negative = group[i] == '-';
        ++i;
    }
    // 0x is skipped only when a hex digit follows it inside the window. "0x" alone reads as 0 from
    // its '0'.
    if (i + 2 < stop && group[i] == '0' && (group[i + 1] == 'x' || group[i + 1] == 'X') &&
        HexDigit(group[i + 2]) >= 0) {
        i += 2;
    }
    if (i >= stop || HexDigit(group[i]) < 0) return std::nullopt;
    uint32_t v = 0;
    for (; i < stop && HexDigit(group[i]) >= 0; ++i)
        v = v * 16 + static_cast<uint32_t>(HexDigit(group[i]));
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

// Clamps to the int32 range; for example, 3000000000 gives 2147483647.
int32_t SaturateToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// NaN gives 0. -2^63 is exactly INT64_MIN, so only values at or below it take the lower clamp, and
// anything between the bounds is truncated by the cast.
int64_t TruncateToInt64(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// If to_chars reports an error, such as running out of buffer, the result is an empty string.
std::string FormatFixed(double v, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// Tries 10, 100 and so on up to 10^8. p ends at 10^9, which still fits in uint32. A scale of 1 or
// 1000 gives 3 only for 1000; 1 gives 0.
int DecimalsForScale(uint32_t scale) {
    uint32_t p = 10;
    for (int d = 1; d <= 8; ++d, p *= 10) {
        if (scale == p) return d;
    }
    return 0;
}

// Each byte becomes one code unit unchanged; UTF-8 sequences are not decoded.
std::u16string Ascii16(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace params
