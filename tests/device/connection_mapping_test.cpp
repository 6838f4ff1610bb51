/*
 * Tests the connection layer's pure mappings. Stored serial settings indices become line settings
 * and framing. An IPv4 number and a firmware word become addresses and window titles. A UTF-16
 * password is laid into the password registers. Each check is table-driven, with SCOPED_TRACE
 * naming the failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/command_protocol.h"
#include "device/connection_manager.h"

namespace {

using device::MapSerialSettings;
using device::SerialFraming;
using device::SerialLine;

TEST(SerialMapping, SettingsToLineSettings) {
    struct Case {
        int32_t baud, parity, stop, protocol;
        SerialFraming framing;
        int expectedBaud, dataBits;
        char expectedParity;
        int stopBits;
    };
    // The rows show protocol 0 giving RTU with 8 data bits, and 1, 2 and -1 giving ASCII with 7.
    // Baud index 0 gives 1200, 4 gives 14400 and 5 gives 19200, while 6, 7 and -1 give 9600.
    // Parity indices 3, 5 and -1 give 'N'.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, SerialFraming::Rtu, 1200, 8, 'N', 1},
        {5, 1, 1, 0, SerialFraming::Rtu, 19200, 8, 'O', 2},
        {4, 2, 0, 1, SerialFraming::Ascii, 14400, 7, 'E', 1},
        {7, 5, 3, 0, SerialFraming::Rtu, 9600, 8, 'N', 2},
        {6, 3, -1, 2, SerialFraming::Ascii, 9600, 7, 'N', 2},
        {-1, -1, 0, -1, SerialFraming::Ascii, 9600, 7, 'N', 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud " << c.baud << " parity " << c.parity << " stop "
                                        << c.stop << " protocol " << c.protocol);
        const SerialLine s = MapSerialSettings(c.baud, c.parity, c.stop, c.protocol);
        EXPECT_EQ(s.framing, c.framing);
        EXPECT_EQ(s.settings.baud, c.expectedBaud);
        EXPECT_EQ(s.settings.dataBits, c.dataBits);
        EXPECT_EQ(s.settings.parity, c.expectedParity);
        EXPECT_EQ(s.settings.stopBits, c.stopBits);
    }
}

TEST(ConnectionTexts, AddressesAndTitles) {
    // The address takes its most significant byte first: 0xC0A80001 prints as 192.168.0.1.
    EXPECT_EQ(device::FormatIpv4(0x7F000001), "127.0.0.1");
    EXPECT_EQ(device::FormatIpv4(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(device::FormatIpv4(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(device::TcpTitle("KR", 0xC0A80001, 502, 0x0203), "KR [192.168.0.1:502 fw:2.3]");
    EXPECT_EQ(device::SerialTitle("KR", "COM3", 0x0203), "KR [COM3 fw:2.3]");
    // The firmware word prints as high byte, dot, low byte, both in decimal: 0xFF0A gives 255.10.
    EXPECT_EQ(device::SerialTitle("KR", "/dev/ttyUSB0", 0xFF0A), "KR [/dev/ttyUSB0 fw:255.10]");
}

TEST(PasswordLayout, RegisterValues) {
    struct Case {
        std::u16string password;
        std::vector<uint16_t> expected;
    };
    // Each UTF-16 unit fills one register, unchanged even outside ASCII. Only the first eight
    // units are kept, a shorter password is padded with zeros, and an empty one gives all zeros.
    const std::vector<Case> cases = {
        {u"abc", {0x61, 0x62, 0x63, 0, 0, 0, 0, 0}},
        {u"abcdefghijkl", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}},
        {u"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {u"\u0416\u044f", {0x0416, 0x044F, 0, 0, 0, 0, 0, 0}},
        // Units after a terminator are not part of the password.
        {std::u16string(u"ab\0cd", 5), {0x61, 0x62, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const device::PasswordRegisters values = device::PasswordRegisterValues(c.password);
        EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.end()), c.expected);
    }
}

}  // namespace
