// The --trace lines with the device password masked, for each framing.

#include "cli/trace_mask.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device/ascii_frame.h"
#include "device/modbus_frame.h"

namespace {

using cli::TraceFraming;
using Bytes = std::vector<uint8_t>;

// One traced line of the test: whether it was sent (">") or received ("<"), the bytes before
// framing, and the positions within the framed bytes that the masker must print as "**". An empty
// set means the whole line is shown.
struct Frame {
    bool sent;
    Bytes pdu;                // unit and PDU, without header or checksum
    std::set<size_t> masked;  // positions in the traced bytes shown as "**"
};

// Frames the PDU as it travels for each framing. Tcp puts a six-byte header in front whose last
// byte is the length, so PDUs here stay under 256 bytes; for the 6-byte write51 the header is 00
// 01 00 00 00 06. Rtu appends the CRC, low byte first. Ascii returns the encoded characters, which
// Masked takes to be one leading character, then two per PDU byte, then two checksum characters.
Bytes Traced(TraceFraming framing, const Bytes& pdu) {
    switch (framing) {
        case TraceFraming::Tcp: {
            Bytes frame = {0x00, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(pdu.size())};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            return frame;
        }
        case TraceFraming::Rtu: {
            Bytes frame = pdu;
            const uint16_t crc = device::ModbusCrc16(pdu.data(), pdu.size());
            frame.push_back(static_cast<uint8_t>(crc));
            frame.push_back(static_cast<uint8_t>(crc >> 8));
            return frame;
        }
        case TraceFraming::Ascii: {
            const std::string text = device::AsciiEncode(pdu.data(), pdu.size());
            return Bytes(text.begin(), text.end());
        }
    }
    // Reached only for a value outside the three framings.
    return {};
}

// Builds the line the masker must produce: the direction mark, then " XX" in upper-case hex for
// each byte, or " **" where the position is masked. hex holds the blank, two digits and the
// terminator. A sent {0x01, 0x06} with position 1 masked gives "> 01 **".
std::string Expected(bool sent, const Bytes& bytes, const std::set<size_t>& masked) {
    std::string line = sent ? ">" : "<";
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        line += masked.count(i) ? " **" : hex;
    }
    return line;
}

// Positions of PDU bytes [from, to) with the checksum, for each framing.
std::set<size_t> Masked(TraceFraming framing, size_t pduSize, size_t from, size_t to) {
    std::set<size_t> m;
    // Maps PDU index i to its framed position: after the 6-byte header for Tcp, unchanged for Rtu,
    // and the two characters 1+2i and 2+2i for Ascii. A write's value bytes 4 and 5 therefore
    // become 10 and 11 in Tcp, and 9 to 12 in Ascii.
    for (size_t i = from; i < to; ++i) {
        switch (framing) {
            case TraceFraming::Tcp:
                m.insert(6 + i);
                break;
            case TraceFraming::Rtu:
                m.insert(i);
                break;
            case TraceFraming::Ascii:
                m.insert(1 + 2 * i);
                m.insert(2 + 2 * i);
                break;
        }
    }
    // Rtu and Ascii frames that hide a value hide their checksum as well, which is the two bytes
    // or characters right after the PDU; Tcp has no checksum. Every call below asks for a
    // non-empty range, and frames shown in full get {} instead of a call.
    if (framing == TraceFraming::Rtu) m.insert({pduSize, pduSize + 1});
    if (framing == TraceFraming::Ascii) m.insert({1 + 2 * pduSize, 2 + 2 * pduSize});
    return m;
}

class TraceMask : public ::testing::TestWithParam<TraceFraming> {};

TEST_P(TraceMask, PasswordValuesAreHidden) {
    const TraceFraming f = GetParam();
    Bytes read100 = {1, 3, 50};  // registers 100..124: 117..124 are the last eight
    for (uint8_t k = 0; k < 25; ++k)
        read100.insert(read100.end(), {0, static_cast<uint8_t>(k + 1)});
    const Bytes write51 = {1, 6, 0, 51, 0, 'p'};
    const Bytes write58 = {1, 6, 0, 58, 0, 0};
    const Bytes write124 = {1, 6, 0, 124, 0, 0xEF};
    const Bytes probe = {1, 6, 0, 50, 0, 0};
    const Bytes save = {1, 6, 0, 50, 0x5A, 0x04};
    const Bytes write59 = {1, 6, 0, 59, 0, 7};
    const Bytes read117 = {1, 3, 0, 117, 0, 8};
    const Bytes answer117 = {1, 3, 16, 0, 'p', 0, 'a', 0, 'k', 0, 't', 0, 'o', 0, 0, 0, 0, 0, 0};
    const Bytes readLive = {1, 3, 0, 2, 0, 6};
    const Bytes answerLive = {1, 3, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
    const Bytes read100req = {1, 3, 0, 100, 0, 25};
    // Function 0x86 is the exception answer to a write (0x80 added to 6). Its code byte carries no
    // register value, so nothing is masked, even right after the password write.
    const Bytes exception = {1, 0x86, 4};
    // Answers are masked according to the request sent before them, so the order of this list
    // matters. answer117 is hidden because read117 precedes it. The read100 answer is hidden from
    // 3 + 34 = 37 on: the three-byte head plus two bytes for each of the 17 registers 100 to 116.
    const std::vector<Frame> frames = {
        {true, write51, Masked(f, 6, 4, 6)},   // the value and the checksum
        {false, write51, Masked(f, 6, 4, 6)},  // the echo
        {true, write58, Masked(f, 6, 4, 6)},   // zeros too: the clearing looks the same
        {true, probe, {}},                     // the command register is no secret
        {false, probe, {}},
        {true, save, {}},
        {true, write59, {}},                   // just past the password registers
        {true, write124, Masked(f, 6, 4, 6)},  // the password parameter
        {false, exception, {}},                // an exception carries no value
        {true, read117, {}},                   // a read request carries no value
        {false, answer117, Masked(f, 19, 3, 19)},
        {true, read100req, {}},
        {false, read100, Masked(f, 53, 3 + 34, 53)},  // only 117..124 of 100..124
        {true, readLive, {}},
        {false, answerLive, {}},
    };
    // One masker serves the whole list, since it carries the last request from one line to the
    // next.
    cli::TraceMasker masker(f);
    for (const Frame& frame : frames) {
        const Bytes bytes = Traced(f, frame.pdu);
        // The streamed unmasked line names the frame that failed.
        EXPECT_EQ(masker.Line(frame.sent, bytes.data(), bytes.size()),
                  Expected(frame.sent, bytes, frame.masked))
            << Expected(frame.sent, bytes, {});
    }

    // Bytes that are no answer (dropped late input, garbage): hidden whole
    // after a request that touched the password registers, shown otherwise.
    const Bytes garbage = {0x01, 0x06, 0x00, 0x33, 0x00, 0x70, 0x01, 0x06, 0x00};
    // The garbage is passed raw, without framing. After the read117 request, every one of its nine
    // bytes must be masked.
    Bytes req = Traced(f, read117);
    masker.Line(true, req.data(), req.size());
    std::set<size_t> whole;
    for (size_t i = 0; i < garbage.size(); ++i) whole.insert(i);
    EXPECT_EQ(masker.Line(false, garbage.data(), garbage.size()), Expected(false, garbage, whole));
    // readLive asks for registers 2 to 7, far from the password registers, so the same garbage is
    // now shown in full.
    req = Traced(f, readLive);
    masker.Line(true, req.data(), req.size());
    EXPECT_EQ(masker.Line(false, garbage.data(), garbage.size()), Expected(false, garbage, {}));
}

INSTANTIATE_TEST_SUITE_P(Framings, TraceMask,
                         ::testing::Values(TraceFraming::Tcp, TraceFraming::Rtu,
                                           TraceFraming::Ascii),
                         [](const auto& info) {
                             switch (info.param) {
                                 case TraceFraming::Tcp:
                                     return "Tcp";
                                 case TraceFraming::Rtu:
                                     return "Rtu";
                                 case TraceFraming::Ascii:
                                     return "Ascii";
                             }
                             return "";
                         });

}  // namespace
