// The client layer against hand-made answers: every kind of malformed frame on
// RTU, ASCII and TCP, retry counting, buffer limits, trace and late answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "device/ascii_frame.h"
#include "device/modbus_client.h"
#include "device/serial_port.h"
#include "tests/device/raw_responder.h"

namespace {

using clienttest::Bytes;
using clienttest::RawResponder;
using clienttest::Text;
using clienttest::WithCrc;
using Framing = RawResponder::Framing;
using Frames = std::vector<Bytes>;

// Timeout per try and number of extra tries. A case that never settles therefore sends 1 + 2 = 3
// requests.
constexpr uint32_t kTimeoutMs = 150;
constexpr uint32_t kRetries = 2;

// ASCII framing of a body (unit, function, data) with colon, LRC and CR LF, used to build the
// answers below.
std::string AsciiOf(const Bytes& body) {
    return device::AsciiEncode(body.data(), body.size());
}

// Body of a good answer to "read 2 registers from unit 1", and the client's result for it.
const Bytes kGoodBody = {0x01, 0x03, 0x04, 0x00, 0x16, 0x02, 0x03};
// kGoodBody's byte count of 4 is two registers, so a good read reports 4 bytes.
constexpr device::Result kFourBytes = device::Result::Read(4);

// One hand-made answer scenario: the framing it runs on, the frames the responder sends back, and
// the result plus request count the client must end with.
struct MalformedCase {
    const char* name;
    Framing framing;
    // Frames sent for every request; the TCP ones get the request's transaction id
    // unless the case sets its own.
    std::function<std::vector<Bytes>(const Bytes& request)> reply;
    device::Result expected;
    // Exceptions and good answers settle at the first try. Malformed, wrong or missing answers use
    // up every try.
    size_t expectedRequests;  // 1 + kRetries unless the first answer settles it
};

// Builds a Modbus TCP answer: the transaction id from request bytes 0 and 1 plus tidDelta, the
// protocol id, a length field of body size plus lengthDelta, then the body. For example, a request
// with id 0x0005 and tidDelta 7 gets id 0x000C, and kGoodBody gets length 00 07.
Bytes TcpFrame(const Bytes& request, const Bytes& body, int tidDelta = 0, uint16_t proto = 0,
               int lengthDelta = 0) {
    const int tid = (request[0] << 8 | request[1]) + tidDelta;
    const size_t length = body.size() + static_cast<size_t>(lengthDelta);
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
    const size_t all = 1 + kRetries;
    // A byte count of 0xFF followed by 255 data bytes: a complete frame far larger than the four
    // bytes the read asked for.
    Bytes oversized = {0x01, 0x03, 0xFF};
    oversized.resize(3 + 255, 0x11);
    // 700 hex characters after the colon with no CR LF, longer than any frame the decoder accepts.
    std::string longAscii = ":" + std::string(700, 'A');
    return {
        // RTU
        {"RtuGood", Framing::Rtu, [](const Bytes&) { return Frames{WithCrc(kGoodBody)}; },
         kFourBytes, 1},
        {"RtuBadCrc", Framing::Rtu,
         [](const Bytes&) {
             Bytes f = WithCrc(kGoodBody);
             // Flipping bits in the last byte breaks the CRC while the rest of the frame stays
             // valid.
             f.back() ^= 0x55;
             return Frames{f};
         },
         device::Status::BadFrame, all},
        {"RtuWrongUnit", Framing::Rtu,
         [](const Bytes&) {
             return Frames{WithCrc({0x02, 0x03, 0x04, 0, 1, 0, 2})};
         },
         device::Status::BadFrame, all},
        {"RtuWrongFunction", Framing::Rtu,
         [](const Bytes&) {
             return Frames{WithCrc({0x01, 0x04, 0x04, 0, 1, 0, 2})};
         },
         device::Status::BadFrame, all},
        {"RtuWrongByteCount", Framing::Rtu,
         [](const Bytes&) {
             // A byte count of 6 with six data bytes, consistent in itself but not the 4 bytes two
             // registers need.
             return Frames{WithCrc({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3})};
         },
         device::Status::BadFrame, all},
        {"RtuByteCountBeyondData", Framing::Rtu,
         [](const Bytes&) {
             // The byte count promises 4 bytes but only 2 follow. The frame counts as still
             // incomplete when the try times out, so the result is NoAnswer rather than BadFrame.
             return Frames{WithCrc({0x01, 0x03, 0x04, 0, 1})};
         },
         device::Status::NoAnswer, all},
        {"RtuTruncated", Framing::Rtu,
         [](const Bytes&) {
             // Two bytes never make a whole frame, so the client waits out the timeout on each
             // try.
             return Frames{Bytes{0x01, 0x03}};
         },
         device::Status::NoAnswer, all},
        {"RtuOversized", Framing::Rtu,
         [oversized](const Bytes&) { return Frames{WithCrc(oversized)}; }, device::Status::BadFrame,
         all},
        {"RtuGarbage", Framing::Rtu,
         [](const Bytes&) {
             return Frames{Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
         },
         device::Status::BadFrame, all},
        {"RtuException", Framing::Rtu,
         [](const Bytes&) {
             // 0x83 is function 3 with the high bit set, an exception answer. Its code 2 is
             // returned as is, and no retry follows.
             return Frames{WithCrc({0x01, 0x83, 0x02})};
         },
         device::Result::DeviceException(2), 1},
        {"RtuExceptionCodeZero", Framing::Rtu,
         [](const Bytes&) {
             // An exception answer with code 0 is treated as malformed, not as a device exception,
             // so it is retried.
             return Frames{WithCrc({0x01, 0x83, 0x00})};
         },
         device::Status::BadFrame, all},
        {"RtuSilent", Framing::Rtu, [](const Bytes&) { return Frames{}; }, device::Status::NoAnswer,
         all},
        // ASCII
        {"AsciiGood", Framing::Ascii, [](const Bytes&) { return Frames{Text(AsciiOf(kGoodBody))}; },
         kFourBytes, 1},
        {"AsciiNoiseBeforeColon", Framing::Ascii,
         [](const Bytes&) { return Frames{Text("\x01zz\r\n" + AsciiOf(kGoodBody))}; }, kFourBytes,
         1},
        {"AsciiBadLrc", Framing::Ascii,
         [](const Bytes&) { return Frames{Text(":01030400160203DE\r\n")}; },
         device::Status::BadFrame, all},
        {"AsciiNonHex", Framing::Ascii,
         [](const Bytes&) {
             // 'G' sits among the hex digits, so the frame cannot be decoded.
             return Frames{
                 Text(":0103040016020G"
                      "DD\r\n")};
         },
         device::Status::BadFrame, all},
        {"AsciiOddHexCount", Framing::Ascii,
         [](const Bytes&) { return Frames{Text(":010304001602030\r\n")}; },
         device::Status::BadFrame, all},
        {"AsciiMissingCr", Framing::Ascii,
         [](const Bytes&) {
             std::string f = AsciiOf(kGoodBody);
             // Removes the CR just before the final LF.
             f.erase(f.size() - 2, 1);
             return Frames{Text(f)};
         },
         device::Status::BadFrame, all},
        {"AsciiWrongUnit", Framing::Ascii,
         [](const Bytes&) {
             return Frames{Text(AsciiOf({0x07, 0x03, 0x04, 0, 1, 0, 2}))};
         },
         device::Status::BadFrame, all},
        {"AsciiWrongFunction", Framing::Ascii,
         [](const Bytes&) {
             return Frames{Text(AsciiOf({0x01, 0x04, 0x04, 0, 1, 0, 2}))};
         },
         device::Status::BadFrame, all},
        {"AsciiWrongByteCount", Framing::Ascii,
         [](const Bytes&) {
             // The byte count says 2 while two registers were asked. The frame is otherwise well
             // formed, LRC included.
             return Frames{Text(AsciiOf({0x01, 0x03, 0x02, 0, 1}))};
         },
         device::Status::BadFrame, all},
        {"AsciiTruncated", Framing::Ascii, [](const Bytes&) { return Frames{Text(":010304")}; },
         device::Status::BadFrame, all},
        {"AsciiOversized", Framing::Ascii,
         [longAscii](const Bytes&) { return Frames{Text(longAscii)}; }, device::Status::BadFrame,
         all},
        {"AsciiGarbageOnly", Framing::Ascii,
         [](const Bytes&) { return Frames{Text("hello\r\nworld\r\n")}; }, device::Status::NoAnswer,
         all},
        {"AsciiException", Framing::Ascii,
         [](const Bytes&) {
             // The same exception rule on ASCII: code 4 comes back as DeviceException(4) after one
             // request.
             return Frames{Text(AsciiOf({0x01, 0x83, 0x04}))};
         },
         device::Result::DeviceException(4), 1},
        // TCP
        {"TcpGood", Framing::Tcp, [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody)}; },
         kFourBytes, 1},
        {"TcpOtherTransactionOnly", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 7)}; }, device::Status::NoAnswer,
         all},
        {"TcpProtocolId", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 0, 1)}; },
         device::Status::BadFrame, all},
        {"TcpLengthField", Framing::Tcp,
         [](const Bytes& r) { return Frames{TcpFrame(r, kGoodBody, 0, 0, 3)}; },
         device::Status::BadFrame, all},
        {"TcpWrongUnit", Framing::Tcp,
         [](const Bytes& r) {
             return Frames{TcpFrame(r, {0x09, 0x03, 0x04, 0, 1, 0, 2})};
         },
         device::Status::BadFrame, all},
        {"TcpWrongFunction", Framing::Tcp,
         [](const Bytes& r) {
             // An echo of a write to a read request: the function code does not match what was
             // asked.
             return Frames{TcpFrame(r, {0x01, 0x10, 0x00, 0x00, 0x00, 0x02})};
         },
         device::Status::BadFrame, all},
        {"TcpWrongByteCount", Framing::Tcp,
         [](const Bytes& r) {
             return Frames{TcpFrame(r, {0x01, 0x03, 0x02, 0, 1})};
         },
         device::Status::BadFrame, all},
        {"TcpTruncated", Framing::Tcp,
         [](const Bytes& r) {
             Bytes f = TcpFrame(r, kGoodBody);
             // Keeps the 6-byte header and only 3 of the 7 body bytes, so the frame the length
             // field announces never finishes arriving.
             f.resize(9);
             return Frames{f};
         },
         device::Status::NoAnswer, all},
        {"TcpOversized", Framing::Tcp,
         [oversized](const Bytes& r) { return Frames{TcpFrame(r, oversized)}; },
         device::Status::BadFrame, all},
        {"TcpGarbage", Framing::Tcp, [](const Bytes&) { return Frames{Bytes(12, 0xFF)}; },
         device::Status::BadFrame, all},
        {"TcpException", Framing::Tcp,
         [](const Bytes& r) {
             // On TCP too an exception settles the call at the first request.
             return Frames{TcpFrame(r, {0x01, 0x83, 0x03})};
         },
         device::Result::DeviceException(3), 1},
    };
}

// TCP cases get a socket responder. Serial framings get a pseudo terminal whose other end the
// script answers.
std::unique_ptr<RawResponder> Start(Framing framing, clienttest::Script script) {
    if (framing == Framing::Tcp) return RawResponder::Tcp(std::move(script));
    return RawResponder::Pty(framing, std::move(script));
}

// Opens the client on the responder with the matching framing.
device::Result OpenClient(device::ModbusClient& client, Framing framing,
                          const RawResponder& responder) {
    if (framing == Framing::Tcp) return client.OpenTcp("127.0.0.1", responder.Port());
    device::SerialSettings line;
    line.baud = 19200;
    // ASCII runs at 7 data bits and RTU at 8, the same way in every test below.
    line.dataBits = framing == Framing::Ascii ? 7 : 8;
    return client.OpenSerial(
        responder.Path(),
        framing == Framing::Ascii ? device::SerialFraming::Ascii : device::SerialFraming::Rtu,
        line);
}

class MalformedAnswer : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedAnswer, GivesTheRightResultWithinTheTries) {
    const MalformedCase& c = GetParam();
    device::ModbusClient client;
    auto responder = Start(c.framing, [&c](int, const Bytes& req) { return c.reply(req); });
    ASSERT_TRUE(responder);
    ASSERT_TRUE(OpenClient(client, c.framing, *responder).Ok());

    // 16 guard bytes filled with 0xA5 follow the 4 bytes offered to ReadRegisters. An oversized
    // answer that wrote past the given size would change them.
    uint8_t buf[4 + 16];
    std::memset(buf, 0xA5, sizeof buf);
    const auto start = std::chrono::steady_clock::now();
    const device::Result rc = client.ReadRegisters(1, 0, 2, buf, 4, kTimeoutMs, kRetries);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(rc, c.expected) << device::ErrorText(rc);
    EXPECT_EQ(responder->Requests().size(), c.expectedRequests);
    // Nothing beyond the buffer size given is touched, whatever came in.
    for (size_t i = 4; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
    if (rc.Ok()) {
        EXPECT_EQ(Bytes(buf, buf + 4), Bytes(kGoodBody.begin() + 3, kGoodBody.end()));
    }
    // Generous: catches a hang, not a slow machine.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs * (1 + kRetries) + 3000));
}

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllTransports, MalformedAnswer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The request body (unit, function, data) out of a framed request.
Bytes BodyOf(Framing framing, const Bytes& request) {
    // TCP drops the 6-byte header and RTU drops the 2 CRC bytes. ASCII is decoded, and a frame
    // that fails to decode gives an empty body.
    if (framing == Framing::Tcp) return Bytes(request.begin() + 6, request.end());
    if (framing == Framing::Rtu) return Bytes(request.begin(), request.end() - 2);
    Bytes body;
    device::AsciiDecodeFrame(std::string(request.begin(), request.end()), body);
    return body;
}

Bytes Framed(Framing framing, const Bytes& request, const Bytes& body) {
    if (framing == Framing::Tcp) return TcpFrame(request, body);
    if (framing == Framing::Rtu) return WithCrc(body);
    return Text(AsciiOf(body));
}

// A write is answered with its echo; an echo of another value is no success.
TEST(ClientWrite, EchoMustMatchTheRequest) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        device::ModbusClient client;
        // Each request is answered with its own body, so a good write gets its exact echo.
        auto responder = Start(framing, [framing](int index, const Bytes& req) {
            Bytes body = BodyOf(framing, req);
            // body[5] is the value's low byte: the second write of 0x1234 is echoed as 0x1235.
            if (index == 1) body[5] ^= 1;  // second write: a different value echoed
            return Frames{Framed(framing, req, body)};
        });
        ASSERT_TRUE(responder);
        ASSERT_TRUE(OpenClient(client, framing, *responder).Ok());
        EXPECT_TRUE(client.WriteRegister(1, 100, 0x1234, kTimeoutMs, 0).Ok());
        EXPECT_EQ(client.WriteRegister(1, 100, 0x1234, kTimeoutMs, 0), device::Status::BadFrame);
        // A negative value travels as its low 16 bits.
        EXPECT_TRUE(client.WriteRegister(1, 100, -2, kTimeoutMs, 0).Ok());
        // Register 100 is 0x0064, and -2 goes out as 0xFFFE.
        EXPECT_EQ(BodyOf(framing, responder->Requests().back()),
                  (Bytes{0x01, 0x06, 0x00, 0x64, 0xFF, 0xFE}));
    }
}

// The late-answer trap: the device answers a timed-out request after all, just
// before it answers the next one. The next call must return its own data.
TEST(ClientLateAnswer, NextRequestGetsItsOwnAnswer) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        device::ModbusClient client;
        Bytes first;  // the request that went unanswered
        auto responder = Start(framing, [&](int index, const Bytes& req) {
            auto frame = [&](const Bytes& request, uint8_t value) {
                const Bytes body = {0x01, 0x03, 0x04, 0, value, 0, value};
                if (framing == Framing::Tcp) return TcpFrame(request, body);
                if (framing == Framing::Rtu) return WithCrc(body);
                return Text(AsciiOf(body));
            };
            // The first request gets no answer, and the script keeps it so it can be answered
            // late.
            if (index == 0) {
                first = req;
                return Frames{};
            }
            // The second request gets the lost request's answer first, then its own. For TCP the
            // late frame carries the first request's transaction id.
            if (index == 1) return Frames{frame(first, 0x11), frame(req, 0x22)};
            return Frames{frame(req, 0x33)};
        });
        ASSERT_TRUE(responder);
        ASSERT_TRUE(OpenClient(client, framing, *responder).Ok());
        uint8_t buf[4] = {};
        EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Status::NoAnswer);
        ASSERT_EQ(client.ReadRegisters(1, 100, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Result::Read(4));
        // 0x22 is the second request's own value. Getting 0x11 would mean the late answer was
        // taken for it.
        EXPECT_EQ(buf[1], 0x22);
        // And the link stays in step afterwards.
        ASSERT_EQ(client.ReadRegisters(1, 100, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Result::Read(4));
        EXPECT_EQ(buf[1], 0x33);
    }
}

// Several units on one line: a late answer of unit 1 that comes while unit 2
// is asked is counted against unit 1's request, so unit 2 gets its own answer
// and unit 1's next request of the same length is not mistaken for the lost
// one's; a late answer whose check fails counts for nothing and fails the try.
TEST(ClientLateAnswer, OtherUnitsLateAnswerCountsAgainstItsOwnRequest) {
    struct Row {
        const char* name;
        Framing framing;
        bool lateIntact;
        device::Result unit2Result;
    } const rows[] = {
        {"rtu", Framing::Rtu, true, kFourBytes},
        {"ascii", Framing::Ascii, true, kFourBytes},
        {"rtu, late answer with a bad crc", Framing::Rtu, false, device::Status::BadFrame},
        {"ascii, late answer with a bad lrc", Framing::Ascii, false, device::Status::BadFrame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes first;  // unit 1's request that went unanswered
        auto frame = [&](const Bytes& request, uint8_t value) {
            // The answer takes its unit from the request it answers, so the late frame carries
            // unit 1 even while unit 2 is being asked.
            const Bytes body = {request[0], 0x03, 0x04, 0, value, 0, value};
            return Framed(row.framing, request, body);
        };
        auto responder = Start(row.framing, [&](int index, const Bytes& framed) {
            const Bytes req = BodyOf(row.framing, framed);
            if (index == 0) {
                first = req;
                return Frames{};
            }
            if (index == 1) {
                Bytes late = frame(first, 0x11);
                // The check: a CRC byte, or the LRC's last digit before CR LF.
                late[late.size() - (row.framing == Framing::Rtu ? 1 : 3)] ^= 0x01;
                return Frames{row.lateIntact ? frame(first, 0x11) : late, frame(req, 0x22)};
            }
            return Frames{frame(req, 0x33)};
        });
        ASSERT_TRUE(responder);
        device::ModbusClient client;
        ASSERT_TRUE(OpenClient(client, row.framing, *responder).Ok());
        uint8_t buf[4] = {};
        EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Status::NoAnswer);
        const device::Result unit2 = client.ReadRegisters(2, 0, 2, buf, sizeof buf, kTimeoutMs, 0);
        EXPECT_EQ(unit2, row.unit2Result) << device::ErrorText(unit2);
        // When the late answer is corrupt, the unit 2 call has already failed with BadFrame, and
        // the follow-up reads are skipped.
        if (!row.lateIntact) continue;
        EXPECT_EQ(buf[1], 0x22);
        ASSERT_EQ(client.ReadRegisters(1, 100, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Result::Read(4));
        // Unit 1's next read has the same length as the lost one, yet it gets its own value 0x33.
        EXPECT_EQ(buf[1], 0x33);
    }
}

// Every unit number is checked the same way, also those above 247 that are no
// RTU unit numbers by the book but that a client may still ask.
TEST(ClientUnits, AnswersOfEveryUnitNumberAreChecked) {
    struct Row {
        uint32_t unit;
        bool corrupt;
        device::Result expected;
    } const rows[] = {
        {1, false, kFourBytes},   {1, true, device::Status::BadFrame},
        {247, false, kFourBytes}, {248, false, kFourBytes},
        {255, false, kFourBytes}, {255, true, device::Status::BadFrame},
        {0, false, kFourBytes},   {250, true, device::Status::BadFrame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "unit " << row.unit << (row.corrupt ? " bad crc" : ""));
        auto responder = Start(Framing::Rtu, [&](int, const Bytes& req) {
            // The unit is echoed from the request, so every unit number, including 0 and those
            // above 247, gets a well-formed answer.
            Bytes answer = WithCrc({req[0], 0x03, 0x04, 0x00, 0x16, 0x02, 0x03});
            // Changes a data byte after the CRC was computed, so only the CRC check can catch it.
            if (row.corrupt) answer[4] ^= 0x40;
            return Frames{answer};
        });
        ASSERT_TRUE(responder);
        device::ModbusClient client;
        ASSERT_TRUE(OpenClient(client, Framing::Rtu, *responder).Ok());
        uint8_t buf[4] = {};
        const device::Result rc =
            client.ReadRegisters(row.unit, 0, 2, buf, sizeof buf, kTimeoutMs, 0);
        EXPECT_EQ(rc, row.expected) << device::ErrorText(rc);
        if (rc.Ok()) {
            EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x00, 0x16, 0x02, 0x03}));
        }
    }
}

// 3.5 characters at 1200 baud 8N1 is 3.5 × 10 / 1200 s = 29166 µs, truncated. At 9600 8E1 it is
// 3.5 × 11 / 9600 s = 4010 µs. 8N2 also has 11 bits per character, hence the same 2005 µs as 8E1
// at 19200.
TEST(ClientSilence, RtuFrameSilenceByLineSpeed) {
    using std::chrono::microseconds;
    struct Row {
        device::SerialSettings line;
        microseconds silence;
    } const rows[] = {
        {{1200, 8, 'N', 1}, microseconds(29166)},  // 3.5 characters of 10 bits
        {{9600, 8, 'E', 1}, microseconds(4010)},   // of 11 bits
        {{19200, 8, 'E', 1}, microseconds(2005)},  {{19200, 8, 'N', 2}, microseconds(2005)},
        {{38400, 8, 'E', 1}, microseconds(1750)},  // fixed above 19200 baud
        {{115200, 8, 'N', 1}, microseconds(1750)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.line.baud << " " << r.line.parity << " " << r.line.stopBits);
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(device::RtuFrameSilence(r.line)),
                  r.silence);
    }
}

// Before every RTU request the line has been silent for 3.5 characters: at
// 1200 baud 29 ms after the answer's last byte, where a pty would let the
// next request follow at once.
TEST(ClientSilence, RtuRequestWaitsForTheSilenceAfterTheAnswer) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> answered;
    std::mutex mutex;
    // The script runs when a request arrives, so the recorded times are the arrival times of
    // successive requests.
    auto responder = Start(Framing::Rtu, [&](int, const Bytes&) {
        std::lock_guard lock(mutex);
        answered.push_back(Clock::now());
        return Frames{WithCrc(kGoodBody)};
    });
    ASSERT_TRUE(responder);
    device::ModbusClient client;
    device::SerialSettings line;
    line.baud = 1200;
    ASSERT_TRUE(client.OpenSerial(responder->Path(), device::SerialFraming::Rtu, line).Ok());
    uint8_t buf[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Result::Read(4));
    std::lock_guard lock(mutex);
    ASSERT_EQ(answered.size(), 4u);
    // Every gap between requests must be at least the 29166 µs silence required at 1200 baud.
    for (size_t i = 1; i < answered.size(); ++i)
        EXPECT_GE(answered[i] - answered[i - 1], std::chrono::microseconds(29166)) << i;
}

TEST(ClientBuffer, TooSmallBufferIsRefusedBeforeSending) {
    device::ModbusClient client;
    auto responder =
        Start(Framing::Rtu, [](int, const Bytes&) { return Frames{WithCrc(kGoodBody)}; });
    ASSERT_TRUE(responder);
    ASSERT_TRUE(OpenClient(client, Framing::Rtu, *responder).Ok());
    uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    // Two registers need 4 bytes and 3 are given; four registers need 8 bytes and 7 are given.
    // Both calls are refused with the buffer untouched and nothing sent.
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, 3, kTimeoutMs, 0), device::Status::BufferTooSmall);
    EXPECT_EQ(client.ReadRegisters(1, 0, 4, buf, 7, kTimeoutMs, 0), device::Status::BufferTooSmall);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xA5);
    EXPECT_TRUE(responder->Requests().empty());
}

TEST(ClientTrace, ShowsTheFramesOnTheLine) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii, Framing::Tcp}) {
        SCOPED_TRACE(static_cast<int>(framing));
        device::ModbusClient client;
        Bytes reply;
        auto responder = Start(framing, [&](int, const Bytes& req) {
            reply = framing == Framing::Tcp   ? TcpFrame(req, kGoodBody)
                    : framing == Framing::Rtu ? WithCrc(kGoodBody)
                                              : Text(AsciiOf(kGoodBody));
            return Frames{reply};
        });
        ASSERT_TRUE(responder);
        ASSERT_TRUE(OpenClient(client, framing, *responder).Ok());
        std::vector<std::pair<bool, Bytes>> seen;
        // The trace callback gets true for bytes sent and false for bytes received. One read must
        // produce exactly one of each: the whole framed request as the responder saw it and the
        // whole reply.
        client.SetTrace([&](bool sent, const uint8_t* data, size_t size) {
            seen.emplace_back(sent, Bytes(data, data + size));
        });
        uint8_t buf[4];
        ASSERT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 0),
                  device::Result::Read(4));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].first);
        EXPECT_EQ(seen[0].second, responder->Requests().at(0));
        EXPECT_FALSE(seen[1].first);
        EXPECT_EQ(seen[1].second, reply);
    }
}

}  // namespace

namespace {

// A port that another program has open at even parity opens with even
// parity: a pseudo terminal, which keeps no parity, refuses to be told it
// again.
TEST(ClientSerialSettings, OpensAPortLeftAtTheSameParity) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii}) {
        SCOPED_TRACE(static_cast<int>(framing));
        auto responder = Start(framing, [framing](int, const Bytes& req) {
            return Frames{Framed(framing, req, kGoodBody)};
        });
        ASSERT_TRUE(responder);
        // Another program that takes no lock has the port open at 19200 8E1,
        // with parity checking.
        const int fd = ::open(responder->Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios tio{};
        // 8 data bits with even parity, and INPCK turns parity checking on. The client then asks
        // for this same parity.
        tio.c_cflag = CREAD | CLOCAL | CS8 | PARENB;
        tio.c_iflag = INPCK;
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
        device::SerialSettings line;
        line.baud = 19200;
        line.parity = 'E';
        line.dataBits = framing == Framing::Ascii ? 7 : 8;
        device::ModbusClient client;
        ASSERT_TRUE(client
                        .OpenSerial(responder->Path(),
                                    framing == Framing::Ascii ? device::SerialFraming::Ascii
                                                              : device::SerialFraming::Rtu,
                                    line)
                        .Ok());
        uint8_t buf[4];
        // One retry allowed; the read must still succeed on a port that kept another program's
        // settings.
        EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 1),
                  device::Result::Read(4));
        // The client closes before the other descriptor, so the next framing starts from a closed
        // port.
        client.Close();
        ::close(fd);
    }
}

// Every setting the settings offer is accepted on an open port, also the very
// settings it already has, and the link works afterwards.
TEST(ClientSerialSettings, AcceptsEveryOfferedSetting) {
    for (Framing framing : {Framing::Rtu, Framing::Ascii}) {
        SCOPED_TRACE(static_cast<int>(framing));
        device::ModbusClient client;
        auto responder = Start(framing, [framing](int, const Bytes& req) {
            return Frames{Framed(framing, req, kGoodBody)};
        });
        ASSERT_TRUE(responder);
        device::SerialSettings line;
        line.dataBits = framing == Framing::Ascii ? 7 : 8;
        ASSERT_TRUE(client
                        .OpenSerial(responder->Path(),
                                    framing == Framing::Ascii ? device::SerialFraming::Ascii
                                                              : device::SerialFraming::Rtu,
                                    line)
                        .Ok());
        // What the port was opened with.
        EXPECT_TRUE(client.SetSerialSettings(line).Ok());
        uint8_t buf[4];
        // Every offered baud rate combined with three parities and two stop-bit counts, each
        // followed by a read to show the link still works.
        for (int baud : device::kSerialBauds) {
            for (char parity : {'N', 'O', 'E'}) {
                for (int stop : {1, 2}) {
                    SCOPED_TRACE(testing::Message() << baud << " " << parity << " " << stop);
                    device::SerialSettings s = line;
                    s.baud = baud;
                    s.parity = parity;
                    s.stopBits = stop;
                    EXPECT_TRUE(client.SetSerialSettings(s).Ok());
                    EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, kTimeoutMs, 1),
                              device::Result::Read(4));
                }
            }
        }
        // Settings outside the offered ones must be refused with BadArgument, and the port must
        // stay open afterwards.
        struct {
            const char* what;
            device::SerialSettings settings;
        } const refused[] = {
            {"baud 0", {0, line.dataBits, 'N', 1}},
            {"6 data bits", {9600, 6, 'N', 1}},
            {"mark parity", {9600, line.dataBits, 'M', 1}},
            {"3 stop bits", {9600, line.dataBits, 'N', 3}},
        };
        for (const auto& r : refused)
            EXPECT_EQ(client.SetSerialSettings(r.settings), device::Status::BadArgument) << r.what;
        EXPECT_TRUE(client.IsOpen());
    }
}

}  // namespace
