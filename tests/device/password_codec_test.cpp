// The device password codec: texts to the eight register values and register
// bytes back to text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/password_codec.h"

namespace {

using device::PasswordRegisters;

TEST(PasswordCodec, EncodesTexts) {
    struct Case {
        std::u16string text;
        std::optional<PasswordRegisters> expected;
    };
    const std::vector<Case> cases = {
        {u"abc", PasswordRegisters{0x61, 0x62, 0x63, 0, 0, 0, 0, 0}},
        {u"pakto", PasswordRegisters{0x70, 0x61, 0x6B, 0x74, 0x6F, 0, 0, 0}},
        {u"", PasswordRegisters{}},
        // Russian letters as their single-byte codes.
        {u"пароль12", PasswordRegisters{0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, 0x31, 0x32}},
        {u"АЯаяZz09", PasswordRegisters{0xC0, 0xDF, 0xE0, 0xFF, 0x5A, 0x7A, 0x30, 0x39}},
        // Printable ASCII as its own codes, space and punctuation included.
        {u"pa-kto", PasswordRegisters{0x70, 0x61, 0x2D, 0x6B, 0x74, 0x6F, 0, 0}},
        {u" !~{}\\\"`", PasswordRegisters{0x20, 0x21, 0x7E, 0x7B, 0x7D, 0x5C, 0x22, 0x60}},
        {u"пароль!", PasswordRegisters{0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, 0x21, 0}},
        // Only the first eight characters, up to the first U+0000.
        {u"abcdefghij", PasswordRegisters{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}},
        {u"abcdefgh€", PasswordRegisters{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}},
        {std::u16string(u"ab\0cd", 5), PasswordRegisters{0x61, 0x62, 0, 0, 0, 0, 0, 0}},
        {std::u16string(u"ab\0€", 4), PasswordRegisters{0x61, 0x62, 0, 0, 0, 0, 0, 0}},
        // Characters without a byte: refused, never sent as zeros.
        {u"ё", std::nullopt},
        {u"Ёлка", std::nullopt},
        {u"caf\u00E9", std::nullopt},
        {u"\u00C0", std::nullopt},  // shares 0xC0 with А in the device's code
        {u"a\u007F", std::nullopt},
        {u"a\tb", std::nullopt},
        {u"\u001F", std::nullopt},
        {u"\u00A0", std::nullopt},
        {u"\u20AC", std::nullopt},
        {u"\u4E2D", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device::EncodePassword(c.text), c.expected)
            << std::string(c.text.begin(), c.text.end());
    }
}

// The encodable characters are exactly the set the editors offer, and every
// one of them reads back from its byte as itself.
TEST(PasswordCodec, EveryEncodableCharacterReadsBack) {
    int encodable = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const char16_t c = static_cast<char16_t>(code);
        const bool inSet = device::kPasswordCharacters.find(c) != std::u16string_view::npos;
        ASSERT_EQ(device::CanEncodePasswordChar(c), inSet) << code;
        if (!inSet) continue;
        ++encodable;
        const auto values = device::EncodePassword(std::u16string(1, c));
        ASSERT_TRUE(values) << code;
        ASSERT_LE((*values)[0], 0xFF) << code;
        EXPECT_EQ(device::DecodePasswordByte(static_cast<uint8_t>((*values)[0])), c) << code;
    }
    EXPECT_EQ(encodable, 95 + 64);
    EXPECT_EQ(device::kPasswordCharacters.size(), 95u + 64u);
}

TEST(PasswordCodec, DecodesBytes) {
    const std::vector<std::pair<uint8_t, char16_t>> cases = {
        {0x00, u'\0'},     {0x31, u'1'},      {0x61, u'a'},
        {0x7F, u'\u007F'}, {0xBF, u'\u00BF'}, {0xC0, u'\u0410'},
        {0xDF, u'\u042F'}, {0xE0, u'\u0430'}, {0xFF, u'\u044F'},
    };
    for (const auto& [byte, c] : cases) EXPECT_EQ(device::DecodePasswordByte(byte), c) << +byte;
}

TEST(PasswordCodec, WholeTextCheck) {
    EXPECT_TRUE(device::CanEncodePassword(u""));
    EXPECT_TRUE(device::CanEncodePassword(u"пароль12abcXYZ"));
    EXPECT_TRUE(device::CanEncodePassword(u"пароль 12"));
    EXPECT_FALSE(device::CanEncodePassword(u"пароль\t12"));
    EXPECT_FALSE(device::CanEncodePassword(std::u16string(u"a\0b", 3)));
    EXPECT_EQ(device::FirstUnencodable(u"pa-kto"), std::nullopt);
    EXPECT_EQ(device::FirstUnencodable(u"ab\u00E9c\u20AC"), u'\u00E9');
}

}  // namespace
