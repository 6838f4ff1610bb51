/*
 * Maps password text to the device's one-byte-per-register form and back: printable ASCII keeps
 * its code, and the Russian range shifts by a fixed offset onto 0xC0..0xFF.
 */
#include "device/password_codec.h"

#include <algorithm>

namespace device {
namespace {

constexpr char16_t kFirstPrintable = u' ';
constexpr char16_t kLastPrintable = u'~';
constexpr char16_t kFirstRussian = u'\u0410';
constexpr char16_t kLastRussian = u'\u044F';
constexpr uint8_t kFirstRussianByte = 0xC0;

}  // namespace

bool CanEncodePasswordChar(char16_t c) {
    return (c >= kFirstPrintable && c <= kLastPrintable) ||
           (c >= kFirstRussian && c <= kLastRussian);
}

std::optional<char16_t> FirstUnencodable(std::u16string_view text) {
    const auto it = std::find_if_not(text.begin(), text.end(), CanEncodePasswordChar);
    if (it == text.end()) return std::nullopt;
    return *it;
}

bool CanEncodePassword(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), CanEncodePasswordChar);
}

std::optional<PasswordRegisters> EncodePassword(std::u16string_view text) {
    // Cuts at the first U+0000 (npos when there is none), then at eight characters; registers past
    // the text stay 0.
    text = text.substr(0, std::min({text.find(u'\0'), text.size(), kPasswordLength}));
    PasswordRegisters values{};
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // One character without a byte refuses the whole text, so no partial password is produced.
        if (!CanEncodePasswordChar(c)) return std::nullopt;
        // U+042F gives 0x42F - 0x410 + 0xC0 = 0xDF.
        values[i] = c >= kFirstRussian
                        ? static_cast<uint16_t>(c - kFirstRussian + kFirstRussianByte)
                        : static_cast<uint16_t>(c);
    }
    return values;
}

char16_t DecodePasswordByte(uint8_t byte) {
    // The inverse shift; any lower byte is the character of the same code.
    if (byte >= kFirstRussianByte)
        return static_cast<char16_t>(byte - kFirstRussianByte + kFirstRussian);
    return static_cast<char16_t>(byte);
}

}  // namespace device
