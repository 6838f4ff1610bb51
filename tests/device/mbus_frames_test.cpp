// The client layer against hand-made answers: every kind of malformed frame on
// RTU, ASCII and TCP, retry counting, buffer limits, trace and late answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "device/ascii_frame.h"
#include "device/mbus.h"
#include "tests/device/raw_responder.h"

namespace {

using mbustest::Bytes;
using mbustest::RawResponder;
using mbustest::Text;
using mbustest::WithCrc;
using Framing = RawResponder::Framing;
using Frames = std::vector<Bytes>;

// Timeout for each try. The hang bound in the parameterised test grows with it: 150 × (1 + 2) +
// 3000 = 3450 ms.
constexpr uint32_t kTimeoutMs = 150;
// Number of tries after the first. A case whose answer never settles the call is expected to reach
// the responder 1 + 2 = 3 times.
constexpr uint32_t kRetries = 2;

// Closes whatever a test opened, so the next test starts without a link.
struct LinkGuard {
    // The Mbus_ calls take no link handle, so a link or trace callback left over would be the next
    // test's. The destructor also runs when an ASSERT leaves the test early.
    ~LinkGuard() {
        Mbus_ComClose();
        Mbus_TcpClose();
        Mbus_SetTrace(nullptr);
    }
};

// The encoded text is used as a whole frame on the line. AsciiMissingCr relies on its last two
// characters being CR LF.
std::string AsciiOf(const Bytes& body) {
    return device::AsciiEncode(body.data(), body.size());
}

// Body of a good answer to "read 2 registers from unit 1".
const Bytes kGoodBody = {0x01, 0x03, 0x04, 0x00, 0x16, 0x02, 0x03};

// One row of the parameterised test. framing picks the responder kind and how the client opens.
// reply builds what goes back for each request, and expected is what Mbus_Read03 must return: 4
// bytes on success, otherwise an error or exception result.
struct MalformedCase {
    const char* name;
    Framing framing;
    // Frames sent for every request; the TCP ones get the request's transaction id
    // unless the case sets its own.
    std::function<std::vector<Bytes>(const Bytes& request)> reply;
    int32_t expected;
    size_t expectedRequests;  // 1 + kRetries unless the first answer settles it
};

// Builds an MBAP header and appends the body. The transaction id is the request's first two bytes
// plus tidDelta, and the length field is the body size plus lengthDelta. Example: tid 0x0001 with
// the 7-byte good body gives 00 01 00 00 00 07 followed by the body. With lengthDelta 3 the header
// claims 10 bytes while 7 follow.
Bytes TcpFrame(const Bytes& request, const Bytes& body, int tidDelta = 0, uint16_t proto = 0,
               int lengthDelta = 0) {
    // Computed as int so that a delta can carry past 0xFF. Only the low 16 bits are written out.
    const int tid = (request[0] << 8 | request[1]) + tidDelta;
    const size_t length = body.size() + static_cast<size_t>(lengthDelta);
    // The size comes from the real body, not from length, so a nonzero lengthDelta makes the
    // header disagree with what is sent.
    Bytes out(6 + body.size());
    out[0] = static_cast<uint8_t>(tid >> 8);
    out[1] = static_cast<uint8_t>(tid);
    out[2] = static_cast<uint8_t>(proto >> 8);
    out[3] = static_cast<uint8_t>(proto);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    std::copy(body.begin(), body.end(), out.begin() + 6);
    return out;
}

std::vector<MalformedCase> Cases() {
    // 3 with kRetries at 2: every try is spent.
    const size_t all = 1 + kRetries;
    // The byte count says 255 and 255 filler bytes follow, giving a 258-byte body. That is more
    // than a 256-byte Modbus RTU frame allows, and it is not the 4 bytes asked for.
    Bytes oversized = {0x01, 0x03, 0xFF};
    oversized.resize(3 + 255, 0x11);
    // 700 hex digits after the colon and no CR LF, so the line never ends within the length of a
    // Modbus ASCII frame.
    std::string longAscii = ":" + std::string(700, 'A');
    return {
        // RTU
        {"RtuGood", Framing::Rtu, [](const Bytes&) { return Frames{WithCrc(kGoodBody)}; }, 4, 1},
        {"RtuBadCrc", Framing::Rtu,
         [](const Bytes&) {
             Bytes f = WithCrc(kGoodBody);
             // Corrupts the last CRC byte, leaving the body itself intact.
             f.back() ^= 0x55;
             return Frames{f};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuWrongUnit", Framing::Rtu,
         [](const Bytes&) {
             // Answer from unit 2 to a request for unit 1.
             return Frames{WithCrc({0x02, 0x03, 0x04, 0, 1, 0, 2})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuWrongFunction", Framing::Rtu,
         [](const Bytes&) {
             // Function 4 answering a function 3 request.
             return Frames{WithCrc({0x01, 0x04, 0x04, 0, 1, 0, 2})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuWrongByteCount", Framing::Rtu,
         [](const Bytes&) {
             // The byte count 6 matches the data that follows, but 2 registers need 4.
             return Frames{WithCrc({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuByteCountBeyondData", Framing::Rtu,
         [](const Bytes&) {
             // The byte count promises 4 data bytes but only 2 follow. The client keeps waiting
             // for the rest, so the call ends as no answer rather than a bad frame.
             return Frames{WithCrc({0x01, 0x03, 0x04, 0, 1})};
         },
         MBUS_ERR_NO_ANSWER, all},
        {"RtuTruncated", Framing::Rtu,
         [](const Bytes&) {
             // Two bytes with no CRC are not a frame yet, so this too ends in a timeout.
             return Frames{Bytes{0x01, 0x03}};
         },
         MBUS_ERR_NO_ANSWER, all},
        {"RtuOversized", Framing::Rtu,
         [oversized](const Bytes&) { return Frames{WithCrc(oversized)}; }, MBUS_ERR_BAD_FRAME, all},
        {"RtuGarbage", Framing::Rtu,
         [](const Bytes&) {
             // Nothing in this frame matches the request or its CRC.
             return Frames{Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuException", Framing::Rtu,
         [](const Bytes&) {
             // 0x83 is function 3 with the high bit set. An exception is a real answer, so it
             // settles the call on the first try.
             return Frames{WithCrc({0x01, 0x83, 0x02})};
         },
         MbusExceptionResult(2), 1},
        {"RtuExceptionCodeZero", Framing::Rtu,
         [](const Bytes&) {
             // Exception code 0 is not accepted as an exception, so the answer counts as a bad
             // frame and is retried.
             return Frames{WithCrc({0x01, 0x83, 0x00})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"RtuSilent", Framing::Rtu, [](const Bytes&) { return Frames{}; }, MBUS_ERR_NO_ANSWER, all},
        // ASCII
        {"AsciiGood", Framing::Ascii, [](const Bytes&) { return Frames{Text(AsciiOf(kGoodBody))}; },
         4, 1},
        {"AsciiNoiseBeforeColon", Framing::Ascii,
         [](const Bytes&) { return Frames{Text("\x01zz\r\n" + AsciiOf(kGoodBody))}; }, 4, 1},
        {"AsciiBadLrc", Framing::Ascii,
         [](const Bytes&) { return Frames{Text(":01030400160203DE\r\n")}; }, MBUS_ERR_BAD_FRAME,
         all},
        {"AsciiNonHex", Framing::Ascii,
         [](const Bytes&) {
             // 'G' is not a hex digit; everything else has a valid shape.
             return Frames{
                 Text(":0103040016020G"
                      "DD\r\n")};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiOddHexCount", Framing::Ascii,
         [](const Bytes&) { return Frames{Text(":010304001602030\r\n")}; }, MBUS_ERR_BAD_FRAME,
         all},
        {"AsciiMissingCr", Framing::Ascii,
         [](const Bytes&) {
             std::string f = AsciiOf(kGoodBody);
             // Removes the CR before the LF.
             f.erase(f.size() - 2, 1);
             return Frames{Text(f)};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiWrongUnit", Framing::Ascii,
         [](const Bytes&) {
             // Unit 7 instead of 1.
             return Frames{Text(AsciiOf({0x07, 0x03, 0x04, 0, 1, 0, 2}))};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiWrongFunction", Framing::Ascii,
         [](const Bytes&) {
             return Frames{Text(AsciiOf({0x01, 0x04, 0x04, 0, 1, 0, 2}))};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiWrongByteCount", Framing::Ascii,
         [](const Bytes&) {
             // Self-consistent: 2 data bytes under a count of 2. The request, however, needs 4.
             return Frames{Text(AsciiOf({0x01, 0x03, 0x02, 0, 1}))};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiTruncated", Framing::Ascii, [](const Bytes&) { return Frames{Text(":010304")}; },
         MBUS_ERR_BAD_FRAME, all},
        {"AsciiOversized", Framing::Ascii,
         [longAscii](const Bytes&) { return Frames{Text(longAscii)}; }, MBUS_ERR_BAD_FRAME, all},
        {"AsciiGarbageOnly", Framing::Ascii,
         [](const Bytes&) { return Frames{Text("hello\r\nworld\r\n")}; }, MBUS_ERR_NO_ANSWER, all},
        {"AsciiException", Framing::Ascii,
         [](const Bytes&) {
             // Exception code 4 through ASCII framing ends the call at once, like the RTU case.
             return Frames{Text(AsciiOf({0x01, 0x83, 0x04}))};
         },
         MbusExceptionResult(4), 1},
        // TCP
        {"TcpGood", Framing::Tcp, [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody)}; }, 4,
         1},
        {"TcpOtherTransactionOnly", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 7)}; }, MBUS_ERR_NO_ANSWER, all},
        {"TcpProtocolId", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 0, 1)}; }, MBUS_ERR_BAD_FRAME,
         all},
        {"TcpLengthField", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 0, 0, 3)}; }, MBUS_ERR_BAD_FRAME,
         all},
        {"TcpWrongUnit", Framing::Tcp,
         [](const Bytes& r) {
             // Unit 9 instead of 1.
             return Frames{TcpFrame(r, {0x09, 0x03, 0x04, 0, 1, 0, 2})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"TcpWrongFunction", Framing::Tcp,
         [](const Bytes& r) {
             // A function 0x10 body answering a function 3 request.
             return Frames{TcpFrame(r, {0x01, 0x10, 0x00, 0x00, 0x00, 0x02})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"TcpWrongByteCount", Framing::Tcp,
         [](const Bytes& r) {
             // Byte count 2 with 2 data bytes, short of the 4 requested.
             return Frames{TcpFrame(r, {0x01, 0x03, 0x02, 0, 1})};
         },
         MBUS_ERR_BAD_FRAME, all},
        {"TcpTruncated", Framing::Tcp,
         [](const Bytes& r) {
             Bytes f = TcpFrame(r, kGoodBody);
             // 6 header bytes and 3 body bytes remain, while the header still claims 7. The client
             // waits for the rest and times out.
             f.resize(9);
             return Frames{f};
         },
         MBUS_ERR_NO_ANSWER, all},
        {"TcpOversized", Framing::Tcp,
         [oversized](const Bytes& r) { return Frames{TcpFrame(r, oversized)}; }, MBUS_ERR_BAD_FRAME,
         all},
        {"TcpGarbage", Framing::Tcp, [](const Bytes&) { return Frames{Bytes(12, 0xFF)}; },
         MBUS_ERR_BAD_FRAME, all},
        {"TcpException", Framing::Tcp,
         [](const Bytes& r) {
             // Exception code 3 in a TCP frame with the matching transaction id.
             return Frames{TcpFrame(r, {0x01, 0x83, 0x03})};
         },
         MbusExceptionResult(3), 1},
    };
}

// TCP answers on a local port and the serial framings on a pty. The script gets each request with
// its index.
std::unique_ptr<RawResponder> Start(Framing framing, mbustest::Script script) {
    if (framing == Framing::Tcp) return RawResponder::Tcp(std::move(script));
    return RawResponder::Pty(framing, std::move(script));
}

// Opens the client on the responder with the matching framing.
int32_t OpenClient(Framing framing, const RawResponder& responder) {
    if (framing == Framing::Tcp) return Mbus_TcpOpen("127.0.0.1", responder.Port());
    // The protocol is chosen before the port is opened, in this helper and in StartSimRig alike.
    Mbus_SetProtocol(framing == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
    const int32_t rc = Mbus_ComOpen(responder.Path().c_str());
    if (rc != 0) return rc;
    // ASCII is opened with 7 data bits and RTU with 8, at 19200 baud, no parity and 1 stop bit.
    return Mbus_ComSetup(MBUS_COM_SPEED_19200,
                         framing == Framing::Ascii ? MBUS_COM_BITS_7 : MBUS_COM_BITS_8,
                         MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1);
}

class MalformedAnswer : public ::testing::TestWithParam<MalformedCase> {};

// Runs once per row of Cases().
TEST_P(MalformedAnswer, GivesTheRightResultWithinTheTries) {
    const MalformedCase& c = GetParam();
    LinkGuard guard;
    // Captures the row by reference, which is valid for the whole test because GetParam refers to
    // the stored parameter.
    auto responder = Start(c.framing, [&c](int, const Bytes& req) { return c.reply(req); });
    ASSERT_TRUE(responder);
    ASSERT_EQ(OpenClient(c.framing, *responder), 0);

    // 20 bytes, of which only 4 are offered to the call. The 16 after them act as a guard.
    uint8_t buf[4 + 16];
    // 0xA5 marks bytes that no call has written.
    std::memset(buf, 0xA5, sizeof buf);
    const auto start = std::chrono::steady_clock::now();
    // Asks unit 1 for 2 registers from address 0, with a 4-byte buffer.
    const int32_t rc = Mbus_Read03(1, 0, 2, buf, 4, kTimeoutMs, kRetries);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(rc, c.expected) << Mbus_ErrorText(rc);
    // The request count proves the retries. Exceptions and good answers stop after 1, and
    // everything else uses all 3.
    EXPECT_EQ(responder->Requests().size(), c.expectedRequests);
    // Nothing beyond the buffer size given is touched, whatever came in.
    for (size_t i = 4; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
    if (rc == 4) {
        // The data is the good body without unit, function and byte count: 00 16 02 03.
        EXPECT_EQ(Bytes(buf, buf + 4), Bytes(kGoodBody.begin() + 3, kGoodBody.end()));
    }
    // Generous: catches a hang, not a slow machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs * (1 + kRetries) + 3000));
}

// Each case's name becomes its test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(AllTransports, MalformedAnswer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The request body (unit, function, data) out of a framed request.
Bytes BodyOf(Framing framing, const Bytes& request) {
    // TCP drops the 6-byte header and RTU the 2-byte CRC. ASCII is hex-decoded; the decoder's
    // result is not checked.
    if (framing == Framing::Tcp) return Bytes(request.begin() + 6, request.end());
    if (framing == Framing::Rtu) return Bytes(request.begin(), request.end() - 2);
    Bytes body;
    device::AsciiDecodeFrame(std::string(request.begin(), request.end()), body);
    return body;
}

// Wraps a body the way the request was framed. For TCP this reuses the request's transaction id.
Bytes Framed(Framing framing, const Bytes& request, const Bytes& body) {
    if (framing == Framing::Tcp) return TcpFrame(request, body);
    if (framing == Framing::Rtu) return WithCrc(body);
    return Text(AsciiOf(body));
}

// A write is answered with its echo; an echo of another value is no success.
TEST(MbusWrite, EchoMustMatchTheRequest) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        LinkGuard guard;
        // Echoes each write. On the second request (index 1) the low bit of byte 5, the value's
        // low byte, is flipped.
        auto responder = Start(framing, [framing](int index, const Bytes& req) {
            Bytes body = BodyOf(framing, req);
            if (index == 1) body[5] ^= 1;  // second write: a different value echoed
            return Frames{Framed(framing, req, body)};
        });
        ASSERT_TRUE(responder);
        ASSERT_EQ(OpenClient(framing, *responder), 0);
        // A matching echo returns 1.
        EXPECT_EQ(Mbus_Write06(1, 100, 0x1234, kTimeoutMs, 0), 1);
        // With 0 retries the mismatched echo is reported at once.
        EXPECT_EQ(Mbus_Write06(1, 100, 0x1234, kTimeoutMs, 0), MBUS_ERR_BAD_FRAME);
        // A negative value travels as its low 16 bits.
        EXPECT_EQ(Mbus_Write06(1, 100, -2, kTimeoutMs, 0), 1);
        // -2 goes out as FF FE, and register 100 goes out as 00 64.
        EXPECT_EQ(BodyOf(framing, responder->Requests().back()),
                  (Bytes{0x01, 0x06, 0x00, 0x64, 0xFF, 0xFE}));
    }
}

// The late-answer trap: the device answers a timed-out request after all, just
// before it answers the next one. The next call must return its own data.
TEST(MbusLateAnswer, NextRequestGetsItsOwnAnswer) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        LinkGuard guard;
        Bytes first;  // the request that went unanswered
        auto responder = Start(framing, [&](int index, const Bytes& req) {
            auto frame = [&](const Bytes& request, uint8_t value) {
                const Bytes body = {0x01, 0x03, 0x04, 0, value, 0, value};
                if (framing == Framing::Tcp) return TcpFrame(request, body);
                if (framing == Framing::Rtu) return WithCrc(body);
                return Text(AsciiOf(body));
            };
            // The first request goes unanswered, but it is kept so its answer can arrive later.
            if (index == 0) {
                first = req;
                return Frames{};
            }
            // The late answer carries 0x11 and the current one 0x22. On TCP the late one has the
            // old transaction id. On serial both have the same shape, so only buf[1] shows which
            // one was taken.
            if (index == 1) return Frames{frame(first, 0x11), frame(req, 0x22)};
            return Frames{frame(req, 0x33)};
        });
        ASSERT_TRUE(responder);
        ASSERT_EQ(OpenClient(framing, *responder), 0);
        uint8_t buf[4] = {};
        // With 0 retries the first read gives up after one timeout.
        EXPECT_EQ(Mbus_Read03(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0), MBUS_ERR_NO_ANSWER);
        ASSERT_EQ(Mbus_Read03(1, 100, 2, buf, sizeof buf, kTimeoutMs, 0), 4);
        EXPECT_EQ(buf[1], 0x22);
        // And the link stays in step afterwards.
        ASSERT_EQ(Mbus_Read03(1, 100, 2, buf, sizeof buf, kTimeoutMs, 0), 4);
        // A third answer with 0x33 shows that no stale frame is still queued.
        EXPECT_EQ(buf[1], 0x33);
    }
}

// 2 registers need 4 bytes and 3 are offered; 4 registers need 8 and 7 are offered.
TEST(MbusBuffer, TooSmallBufferIsRefusedBeforeSending) {
    LinkGuard guard;
    auto responder =
        Start(Framing::Rtu, [](int, const Bytes&) { return Frames{WithCrc(kGoodBody)}; });
    ASSERT_TRUE(responder);
    ASSERT_EQ(OpenClient(Framing::Rtu, *responder), 0);
    uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(Mbus_Read03(1, 0, 2, buf, 3, kTimeoutMs, 0), MBUS_ERR_BUFFER_SMALL);
    EXPECT_EQ(Mbus_Read03(1, 0, 4, buf, 7, kTimeoutMs, 0), MBUS_ERR_BUFFER_SMALL);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xA5);
    // The size check comes before anything is sent.
    EXPECT_TRUE(responder->Requests().empty());
}

TEST(MbusTrace, ShowsTheFramesOnTheLine) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        LinkGuard guard;
        Bytes reply;
        // The exact reply is kept so the received trace entry can be compared byte for byte.
        auto responder = Start(framing, [&](int, const Bytes& req) {
            reply = framing == Framing::Tcp   ? TcpFrame(req, kGoodBody)
                    : framing == Framing::Rtu ? WithCrc(kGoodBody)
                                              : Text(AsciiOf(kGoodBody));
            return Frames{reply};
        });
        ASSERT_TRUE(responder);
        ASSERT_EQ(OpenClient(framing, *responder), 0);
        std::vector<std::pair<bool, Bytes>> seen;
        // Each frame on the line is reported once, with sent telling its direction.
        Mbus_SetTrace([&](bool sent, const uint8_t* data, size_t size) {
            seen.emplace_back(sent, Bytes(data, data + size));
        });
        uint8_t buf[4];
        ASSERT_EQ(Mbus_Read03(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0), 4);
        // One request and one answer, in that order.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].first);
        EXPECT_EQ(seen[0].second, responder->Requests().at(0));
        EXPECT_FALSE(seen[1].first);
        EXPECT_EQ(seen[1].second, reply);
    }
}

}  // namespace

namespace {

// Every setting the enumerations allow is accepted on an open port, also the
// very settings it already has, and the link works afterwards.
TEST(MbusComSetup, AcceptsEveryEnumeratedSetting) {
    // Only the serial framings: TCP has no port settings.
    for (Framing framing : {Framing::Rtu, Framing::Ascii}) {
        SCOPED_TRACE(static_cast<int>(framing));
        LinkGuard guard;
        auto responder = Start(framing, [framing](int, const Bytes& req) {
            return Frames{Framed(framing, req, kGoodBody)};
        });
        ASSERT_TRUE(responder);
        Mbus_SetProtocol(framing == Framing::Ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
        ASSERT_EQ(Mbus_ComOpen(responder->Path().c_str()), 0);
        // The data bits stay fixed for each protocol; only speed, parity and stop bits are swept.
        const uint32_t bits = framing == Framing::Ascii ? MBUS_COM_BITS_7 : MBUS_COM_BITS_8;
        // What the port was opened with.
        EXPECT_EQ(Mbus_ComSetup(MBUS_COM_SPEED_9600, bits, MBUS_COM_PARITY_NONE, MBUS_COM_STOP_1),
                  0);
        uint8_t buf[4];
        // Steps through every integer between the first and last enumerators, so these
        // enumerations must be consecutive.
        for (uint32_t speed = MBUS_COM_SPEED_1200; speed <= MBUS_COM_SPEED_19200; ++speed) {
            for (uint32_t parity = MBUS_COM_PARITY_NONE; parity <= MBUS_COM_PARITY_EVEN; ++parity) {
                for (uint32_t stop : {MBUS_COM_STOP_1, MBUS_COM_STOP_2}) {
                    SCOPED_TRACE(testing::Message() << speed << " " << parity << " " << stop);
                    EXPECT_EQ(Mbus_ComSetup(speed, bits, parity, stop), 0);
                    // After each change a read must still succeed, with one retry allowed.
                    EXPECT_EQ(Mbus_Read03(1, 0, 2, buf, sizeof buf, kTimeoutMs, 1), 4);
                }
            }
        }
        // Each call has exactly one argument out of range, so the result pins the check that
        // rejects it.
        EXPECT_EQ(Mbus_ComSetup(6, bits, 0, 0), MBUS_ERR_ARGUMENT);
        EXPECT_EQ(Mbus_ComSetup(0, 2, 0, 0), MBUS_ERR_ARGUMENT);
        EXPECT_EQ(Mbus_ComSetup(0, bits, 3, 0), MBUS_ERR_ARGUMENT);
        EXPECT_EQ(Mbus_ComSetup(0, bits, 0, 2), MBUS_ERR_ARGUMENT);
        // Rejected settings leave the port open.
        EXPECT_EQ(Mbus_ComIsOpen(), 1);
    }
}

}  // namespace
