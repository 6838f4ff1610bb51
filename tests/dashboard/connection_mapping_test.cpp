/*
 * Table-driven checks of how stored serial option indexes become line settings and framing, and of
 * the address and title texts shown for a connection. Each case feeds raw integers through
 * MapSerialSettings and compares every resulting field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard/connection_manager.h"

namespace {

using dashboard::MapSerialSettings;
using dashboard::SerialLine;
using device::SerialFraming;

TEST(SerialMapping, SettingsToLineSettings) {
    struct Case {
        int32_t baud, parity, stop, protocol;
        SerialFraming framing;
        int expectedBaud, dataBits;
        char expectedParity;
        int stopBits;
    };
    // Framing decides data bits: RTU cases expect 8 and ASCII cases 7. Out-of-range baud and
    // parity indexes (7, 6, -1 and 5, 3, -1) land on 9600 and 'N'.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, SerialFraming::Rtu, 1200, 8, 'N', 1},
        {5, 1, 1, 0, SerialFraming::Rtu, 19200, 8, 'O', 2},
        {4, 2, 0, 1, SerialFraming::Ascii, 14400, 7, 'E', 1},
        {7, 5, 3, 0, SerialFraming::Rtu, 9600, 8, 'N', 2},
        {6, 3, -1, 2, SerialFraming::Ascii, 9600, 7, 'N', 2},
        {-1, -1, 0, -1, SerialFraming::Ascii, 9600, 7, 'N', 1},
    };
    for (const Case& c : cases) {
        // Labels any failure with the raw inputs.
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
    // The first octet sits in the high byte, so 0x7F000001 gives 127.0.0.1.
    EXPECT_EQ(dashboard::FormatIpv4(0x7F000001), "127.0.0.1");
    EXPECT_EQ(dashboard::FormatIpv4(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(dashboard::FormatIpv4(0xFFFFFFFF), "255.255.255.255");
    // The firmware word splits into high byte and low byte as major and minor, so 0x0203 gives 2.3
    // and 0xFF0A gives 255.10.
    EXPECT_EQ(dashboard::TcpTitle("KR", 0xC0A80001, 502, 0x0203), "KR [192.168.0.1:502 fw:2.3]");
    EXPECT_EQ(dashboard::SerialTitle("KR", "COM3", 0x0203), "KR [COM3 fw:2.3]");
    EXPECT_EQ(dashboard::SerialTitle("KR", "/dev/ttyUSB0", 0xFF0A), "KR [/dev/ttyUSB0 fw:255.10]");
}

}  // namespace
