/*
 * Reads and writes NUL-terminated UTF-16 text in fixed-width buffers. The UTF-8 forms convert
 * through the language module and reuse the UTF-16 functions.
 */
#include "settings/text_field.h"

#include <algorithm>

#include "language/language_table.h"

namespace settings {

std::u16string FieldText(const char16_t* field, size_t width) {
    const char16_t* end = std::find(field, field + width, u'\0');
    return std::u16string(field, end);
}

std::string FieldTextUtf8(const char16_t* field, size_t width) {
    return language::ToUtf8(FieldText(field, width));
}

bool SetFieldText(char16_t* field, size_t width, std::u16string_view text) {
    // A zero-width field holds nothing, so only an empty text counts as stored whole.
    if (width == 0) return text.empty();
    size_t n = std::min(text.size(), width - 1);
    const bool whole = n == text.size();
    // Drops a trailing high surrogate so a cut never keeps half a pair. With width 4 and a
    // five-unit text whose third unit is in 0xD800–0xDBFF, n goes from 3 to 2.
    if (!whole && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy_n(text.begin(), n, field);
    std::fill(field + n, field + width, u'\0');
    return whole;
}

bool SetFieldTextUtf8(char16_t* field, size_t width, std::string_view utf8) {
    return SetFieldText(field, width, language::ToUtf16(utf8));
}

}  // namespace settings
