#pragma once
// Number texts in the C conventions ('.' as decimal point, no locale), as the
// C library's "%d", "%lf" and "%4X" conversions read them. The user's locale
// (which a Qt program installs) never takes part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace params {

// isspace() of the C locale.
bool IsCSpace(char16_t c);
std::u16string TrimSpace(std::u16string_view text);

// A decimal integer from the start of the text as "%d" reads it: white space,
// an optional sign, at least one digit. Numbers beyond 64 bits saturate.
std::optional<int64_t> ScanDecimal(std::u16string_view text);
std::optional<int64_t> ScanDecimal(std::string_view text);

// A floating-point number from the start of the text as "%lf" reads it; the
// first character that cannot continue the number ends it (so ',' ends it).
std::optional<double> ScanDouble(std::u16string_view text);

// One hexadecimal group as "%4X" reads it: white space, an optional sign, an
// optional 0x, then digits, at most four characters after the white space.
// A negative number wraps as an unsigned one does.
std::optional<uint32_t> ScanHexGroup(std::string_view group);

int32_t SaturateToInt32(int64_t v);
// Truncation toward zero, saturated at the 64-bit limits.
int64_t TruncateToInt64(double v);

// "%.Nlf" with N decimals, in the C conventions.
std::string FormatFixed(double v, int decimals);
// Decimals of the number format chosen by a decimal item's scale: 10 -> 1 ... 10^8 -> 8, else 0.
int DecimalsForScale(uint32_t scale);

std::u16string Ascii16(std::string_view ascii);

}  // namespace params
