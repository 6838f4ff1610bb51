#pragma once
// Fixed-width UTF-16 text fields of the settings record: a terminated text
// whose width includes the terminator.

#include <cstddef>
#include <string>
#include <string_view>

namespace settings {

// The text up to the first NUL, never past the field's width.
std::u16string FieldText(const char16_t* field, size_t width);
std::string FieldTextUtf8(const char16_t* field, size_t width);

// Stores the text terminated and zero-filled; a text longer than width - 1
// units is cut (never inside a surrogate pair). False when it was cut.
bool SetFieldText(char16_t* field, size_t width, std::u16string_view text);
bool SetFieldTextUtf8(char16_t* field, size_t width, std::string_view utf8);

template <size_t N>
std::u16string FieldText(const char16_t (&field)[N]) {
    return FieldText(field, N);
}
template <size_t N>
std::string FieldTextUtf8(const char16_t (&field)[N]) {
    return FieldTextUtf8(field, N);
}
template <size_t N>
bool SetFieldText(char16_t (&field)[N], std::u16string_view text) {
    return SetFieldText(field, N, text);
}
template <size_t N>
bool SetFieldTextUtf8(char16_t (&field)[N], std::string_view utf8) {
    return SetFieldTextUtf8(field, N, utf8);
}

}  // namespace settings
