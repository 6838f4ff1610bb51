#include "device/ascii_frame.h"

#include <gtest/gtest.h>

namespace {

using device::AsciiDecode;
using device::AsciiDecodeFrame;
using device::AsciiEncode;

// Read request for unit 1, registers 0..1, as published in protocol guides:
// LRC of 01 03 00 00 00 02 is FA.
TEST(AsciiFrame, EncodesKnownRequest) {
    const uint8_t pdu[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(AsciiEncode(pdu, sizeof pdu), ":010300000002FA\r\n");
}

TEST(AsciiFrame, RoundTrip) {
    const uint8_t pdu[] = {0x11, 0x06, 0x00, 0x32, 0xAB, 0xCD};
    std::vector<uint8_t> out;
    ASSERT_EQ(AsciiDecodeFrame(AsciiEncode(pdu, sizeof pdu), out), AsciiDecode::Ok);
    EXPECT_EQ(out, std::vector<uint8_t>(pdu, pdu + sizeof pdu));
}

TEST(AsciiFrame, AcceptsLowerCaseHex) {
    std::vector<uint8_t> out;
    EXPECT_EQ(AsciiDecodeFrame(":010300000002fa\r\n", out), AsciiDecode::Ok);
    EXPECT_EQ(out.size(), 6u);
}

TEST(AsciiFrame, RejectsMalformed) {
    const char* cases[] = {
        "",
        ":",
        ":010300000002FB\r\n",  // wrong LRC
        ":010300000002F\r\n",   // odd hex count
        ":0103000000G2FA\r\n",  // non-hex character
        "010300000002FA\r\n",   // no colon
        ":010300000002FA\n",    // no CR
        ":010300000002FA\r",    // no LF
        ":01FF\r\n",            // too short to hold unit, function and LRC
    };
    for (const char* c : cases) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(AsciiDecodeFrame(c, out), AsciiDecode::BadFrame) << c;
        EXPECT_TRUE(out.empty()) << c;
    }
    std::string huge = ":" + std::string(600, '0') + "\r\n";
    std::vector<uint8_t> out;
    EXPECT_EQ(AsciiDecodeFrame(huge, out), AsciiDecode::BadFrame);
}

}  // namespace
