#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/command_protocol.h"
#include "device/connection_manager.h"
#include "device/mbus.h"

namespace {

using device::MapSerialSettings;
using device::SerialSetup;

TEST(SerialMapping, SettingsToLibraryValues) {
    struct Case {
        int32_t baud, parity, stop, protocol;
        SerialSetup expected;  // protocol, speed, bits, parity, stop
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, {MBUS_PROTOCOL_RTU, 0, MBUS_COM_BITS_8, 0, MBUS_COM_STOP_1}},
        {5, 1, 1, 0, {MBUS_PROTOCOL_RTU, 5, MBUS_COM_BITS_8, 1, MBUS_COM_STOP_2}},
        {4, 2, 0, 1, {MBUS_PROTOCOL_ASCII, 4, MBUS_COM_BITS_7, 2, MBUS_COM_STOP_1}},
        {7, 5, 3, 0, {MBUS_PROTOCOL_RTU, MBUS_COM_SPEED_9600, MBUS_COM_BITS_8, 0, 1}},
        {6, 3, -1, 2, {MBUS_PROTOCOL_ASCII, 3, MBUS_COM_BITS_7, 0, 1}},
        {-1, -1, 0, -1, {MBUS_PROTOCOL_ASCII, 3, MBUS_COM_BITS_7, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud " << c.baud << " parity " << c.parity << " stop "
                                        << c.stop << " protocol " << c.protocol);
        const SerialSetup s = MapSerialSettings(c.baud, c.parity, c.stop, c.protocol);
        EXPECT_EQ(s.protocol, c.expected.protocol);
        EXPECT_EQ(s.speed, c.expected.speed);
        EXPECT_EQ(s.bits, c.expected.bits);
        EXPECT_EQ(s.parity, c.expected.parity);
        EXPECT_EQ(s.stop, c.expected.stop);
    }
}

TEST(ConnectionTexts, AddressesAndTitles) {
    EXPECT_EQ(device::FormatIpv4(0x7F000001), "127.0.0.1");
    EXPECT_EQ(device::FormatIpv4(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(device::FormatIpv4(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(device::TcpTitle("KR", 0xC0A80001, 502, 0x0203), "KR [192.168.0.1:502 fw:2.3]");
    EXPECT_EQ(device::SerialTitle("KR", "COM3", 0x0203), "KR [COM3 fw:2.3]");
    EXPECT_EQ(device::SerialTitle("KR", "/dev/ttyUSB0", 0xFF0A), "KR [/dev/ttyUSB0 fw:255.10]");
}

TEST(PasswordLayout, RegisterValues) {
    struct Case {
        std::u16string password;
        bool encodable;
        std::vector<uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {u"abc", true, {0x61, 0x62, 0x63, 0, 0, 0, 0, 0}},
        {u"abcdefghijkl", true, {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}},
        {u"", true, {0, 0, 0, 0, 0, 0, 0, 0}},
        {u"\u0416\u044f", true, {0xC6, 0xFF, 0, 0, 0, 0, 0, 0}},
        // Units after a terminator are not part of the password.
        {std::u16string(u"ab\0cd", 5), true, {0x61, 0x62, 0, 0, 0, 0, 0, 0}},
        {u"ab\u00E9", false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint16_t values[8];
        EXPECT_EQ(device::PasswordRegisterValues(c.password.data(), c.password.size(), values),
                  c.encodable);
        EXPECT_EQ(std::vector<uint16_t>(values, values + 8), c.expected);
    }
}

}  // namespace
