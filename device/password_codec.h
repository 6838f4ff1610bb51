#pragma once
// The device password as the device keeps it: eight registers, one character
// per register as a single byte. The printable ASCII characters (space to
// tilde) are their own codes; the Russian letters U+0410..U+044F are the
// single-byte codes 0xC0..0xFF of the Russian-language desktops the device
// was made for. No other character has a byte, so texts holding one are
// refused rather than sent as zeros.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "device/command_codes.h"

namespace device {

inline constexpr size_t kPasswordLength = kPasswordRegisters;
using PasswordRegisters = std::array<uint16_t, kPasswordLength>;

// Every character that has a byte: the 95 printable ASCII characters and the
// 64 Russian letters U+0410..U+044F (without Ё and ё).
inline constexpr std::u16string_view kPasswordCharacters =
    u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    u"abcdefghijklmnopqrstuvwxyz{|}~"
    u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";

bool CanEncodePasswordChar(char16_t c);
// The first character of the text without a byte; nothing when all have one.
std::optional<char16_t> FirstUnencodable(std::u16string_view text);
// Whether every character of the text has a byte (an empty text has none to refuse).
bool CanEncodePassword(std::u16string_view text);

// Register values of the first eight characters before the first U+0000, 0
// past the end; nothing when one of those characters has no byte.
std::optional<PasswordRegisters> EncodePassword(std::u16string_view text);

// The character a password register's low byte stands for: 0xC0..0xFF the
// Russian letters, any other byte the character of the same code.
char16_t DecodePasswordByte(uint8_t byte);

}  // namespace device
