// The simulator over socat pty pairs: RTU through a plain libmodbus client,
// ASCII through hand-made frames.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/ascii_frame.h"
#include "device/command_codes.h"
#include "sim/sim_server.h"
#include "tests/sim/sim_client.h"

namespace {

using namespace std::chrono_literals;
using simtest::Client;
using simtest::RawTty;

// The default configuration with animation off, so live registers keep fixed values between reads.
sim::SimConfig Still() {
    sim::SimConfig cfg;
    cfg.animate = false;
    return cfg;
}

class SimRtu : public ::testing::Test {
protected:
    // Each test gets a fresh pty pair and an RTU server on its server end. Without socat the test
    // is skipped before any server starts.
    void SetUp() override {
        pty_ = sim::PtyPair::Create();
        if (pty_ == nullptr) GTEST_SKIP() << "socat is not installed";
        server_ = sim::SimServer::StartSerial(Still(), sim::Transport::Rtu, pty_->ServerPath());
        ASSERT_NE(server_, nullptr);
        client_ = std::make_unique<Client>(Client::Rtu(pty_->ClientPath()));
        ASSERT_TRUE(client_->Connected());
        // A 1 s answer timeout. Tests that expect silence lower it to keep their waits short.
        client_->SetTimeoutMs(1000);
    }
    // The client is closed before the server stops. server_ is null when SetUp skipped or failed,
    // hence the check.
    void TearDown() override {
        client_.reset();
        if (server_) server_->Stop();
    }
    Client& c() { return *client_; }
    std::unique_ptr<sim::PtyPair> pty_;
    std::unique_ptr<sim::SimServer> server_;
    std::unique_ptr<Client> client_;
};

TEST_F(SimRtu, IdentifyReadWriteAndExceptions) {
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    // The default identification: device type 22 and firmware 0x0203.
    EXPECT_EQ(r, (std::vector<uint16_t>{22, 0x0203}));
    EXPECT_EQ(c().Write(104, 1234).rc, 1);
    EXPECT_EQ(c().Read1(104), 1234);
    // Register 8 lies outside the map, so the read gets exception 2. Register 2 is read-only, so
    // the write also gets 2. Input registers (function 4) are not served and get exception 1.
    EXPECT_EQ(c().Read(8, 1, r).exception, 2);
    EXPECT_EQ(c().Write(2, 1).exception, 2);
    uint16_t one = 0;
    EXPECT_EQ(simtest::Capture(modbus_read_input_registers(c().Ctx(), 0, 1, &one)).exception, 1);
}

TEST_F(SimRtu, CommandProtocol) {
    // Commands need the password first. Without it, even the probe is refused with exception 1.
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).exception, 1);
    c().WritePassword("pakto");
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).rc, 1);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOn).rc, 1);
    // LoadOn sets bit 0x0008 of register 2.
    EXPECT_EQ(server_->GetRegister(2), 0x0008);
    // A restart on a serial line only resets the volatile state.
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdRestart).rc, 1);
    // After the restart, register 2 is cleared and the entered password is forgotten, so the probe
    // is refused again. The device still answers on the same line.
    EXPECT_EQ(server_->GetRegister(2), 0);
    EXPECT_EQ(c().Read1(0), 22);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).exception, 1);
}

TEST_F(SimRtu, OtherUnitsAreIgnoredAndBroadcastWritesAreCarriedOut) {
    std::vector<uint16_t> r;
    // Requests to unit 2 and broadcasts get no answer, so a 300 ms timeout keeps the expected
    // waits brief.
    c().SetTimeoutMs(300);
    c().SetUnit(2);
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    c().SetUnit(1);  // the very next request is served, not taken for unit 2's answer
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
    c().SetUnit(0);
    // This libmodbus still waits for an answer to a broadcast; none must come.
    EXPECT_EQ(c().Write(105, 77).err, ETIMEDOUT);
    // Nor to a broadcast of a function the device does not know.
    const uint8_t unknown[] = {0, 0x11};
    // Function 0x11 to unit 0 goes out raw because libmodbus has no call for it. libmodbus adds
    // the RTU CRC itself.
    ASSERT_GT(modbus_send_raw_request(c().Ctx(), unknown, sizeof unknown), 0);
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    EXPECT_EQ(modbus_receive_confirmation(c().Ctx(), answer), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    c().SetUnit(1);
    // The broadcast write of 77 to register 105 was carried out, although it got no answer.
    EXPECT_EQ(c().Read1(105), 77);
    auto log = server_->RequestLog();
    ASSERT_EQ(log.size(), 4u);  // the other unit's request is not the device's business
    // Entries 1 and 2 are the two broadcasts. Both are logged but marked as unanswered.
    EXPECT_EQ(log[1].function, 6);
    EXPECT_FALSE(log[1].answered);
    EXPECT_EQ(log[2].function, 0x11);
    EXPECT_FALSE(log[2].answered);
}

TEST_F(SimRtu, BadCrcIsIgnoredAndTheNextFrameServed) {
    // 01 03 0000 0002 with a broken CRC, then a good request.
    uint8_t bad[] = {1, 3, 0, 0, 0, 2, 0x00, 0x00};
    // Stale input is flushed first. The frame is then written straight to the serial fd, bypassing
    // libmodbus, so the broken CRC is sent as it stands.
    modbus_flush(c().Ctx());
    ASSERT_EQ(::write(modbus_get_socket(c().Ctx()), bad, sizeof bad), 8);
    // The pause separates the broken frame from the next request on the line.
    std::this_thread::sleep_for(200ms);
    std::vector<uint16_t> r;
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
    // Only the good request reaches the log. The frame with the bad CRC leaves no entry.
    EXPECT_EQ(server_->RequestLog().size(), 1u);
}

TEST_F(SimRtu, Faults) {
    c().SetTimeoutMs(300);
    std::vector<uint16_t> r;
    sim::Faults f;
    // A read starting at register 2 gets no answer. Identification is answered from its second
    // try. The first write gets exception 4.
    f.silentBlocks = {2};
    f.answerIdentFromTry = 2;
    f.refuseNthWrite = 1;
    server_->SetFaults(f);
    EXPECT_EQ(c().Read(2, 2, r).err, ETIMEDOUT);
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
    EXPECT_EQ(c().Write(104, 5).exception, 4);
    EXPECT_EQ(c().Write(104, 5).rc, 1);

    f = {};
    // Two data bytes are returned although two registers (four bytes) were asked for. libmodbus's
    // own read call would reject that, so a raw request and confirmation are used.
    f.shortReadBytes = 2;
    server_->SetFaults(f);
    std::vector<uint8_t> raw(MODBUS_RTU_MAX_ADU_LENGTH);
    uint8_t req[] = {1, 3, 0, 100, 0, 2};
    ASSERT_GT(modbus_send_raw_request(c().Ctx(), req, sizeof req), 0);
    int n = modbus_receive_confirmation(c().Ctx(), raw.data());
    ASSERT_EQ(n, 1 + 1 + 1 + 2 + 2);  // unit, function, count, 2 data bytes, CRC
    EXPECT_EQ(raw[2], 2);
    EXPECT_EQ(raw[3] << 8 | raw[4], 2);  // register 100, the mode

    f = {};
    f.delayMs = 500;
    server_->SetFaults(f);
    // The 500 ms delay outlasts the 300 ms timeout.
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    server_->ClearFaults();
    std::this_thread::sleep_for(600ms);  // let the late answer pass
    // Whatever the late answer left in the input buffer is discarded before the next request.
    modbus_flush(c().Ctx());
    c().SetTimeoutMs(1000);
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
}

TEST(SimRtuParams, LineSettingsAndUnit) {
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    sim::SimConfig cfg = Still();
    // The configured unit address. The client must use it along with the same line settings.
    cfg.unitId = 17;
    sim::SerialParams params{19200, 'E', 2};
    auto server = sim::SimServer::StartSerial(cfg, sim::Transport::Rtu, pty->ServerPath(), params);
    ASSERT_NE(server, nullptr);
    Client c = Client::Rtu(pty->ClientPath(), 17, 19200, 'E', 2);
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Read1(110), 17);  // the device's own address parameter
    EXPECT_EQ(c.Read1(0), 22);
    // StartSerial on a path that does not exist returns null.
    EXPECT_EQ(sim::SimServer::StartSerial(cfg, sim::Transport::Rtu, pty->ServerPath() + "-none"),
              nullptr);
}

// ASCII: frames built with the shared framing code, written to the pty by hand.
class SimAscii : public ::testing::Test {
protected:
    void SetUp() override {
        pty_ = sim::PtyPair::Create();
        if (pty_ == nullptr) GTEST_SKIP() << "socat is not installed";
        server_ = sim::SimServer::StartSerial(Still(), sim::Transport::Ascii, pty_->ServerPath());
        ASSERT_NE(server_, nullptr);
        // The client end is opened as a raw tty, without libmodbus.
        tty_ = std::make_unique<RawTty>(pty_->ClientPath());
        ASSERT_TRUE(tty_->Ok());
    }
    // Sends `bytes` as one frame and returns the decoded answer (empty: none or bad).
    std::vector<uint8_t> Ask(const std::vector<uint8_t>& bytes, int waitMs = 1000) {
        // AsciiEncode adds the ASCII framing around the bytes. The answer comes back as one line
        // ending in CR LF.
        tty_->Send(device::AsciiEncode(bytes.data(), bytes.size()));
        return Answer(waitMs);
    }
    std::vector<uint8_t> Answer(int waitMs) {
        std::string line = tty_->ReadLine(waitMs);
        std::vector<uint8_t> out;
        // A line that fails to decode, including an empty line after a timeout, yields an empty
        // vector. Callers therefore cannot tell "no answer" from "bad answer".
        if (device::AsciiDecodeFrame(line, out) != device::AsciiDecode::Ok) out.clear();
        return out;
    }
    std::unique_ptr<sim::PtyPair> pty_;
    std::unique_ptr<sim::SimServer> server_;
    std::unique_ptr<RawTty> tty_;
};

TEST_F(SimAscii, ReadWriteCommandAndExceptions) {
    // The answer to reading registers 0–1: byte count 4, then 22 and 0x0203 as big-endian bytes.
    EXPECT_EQ(Ask({1, 3, 0, 0, 0, 2}), (std::vector<uint8_t>{1, 3, 4, 0, 22, 2, 3}));
    // A write is echoed back. 0x012C is 300.
    EXPECT_EQ(Ask({1, 6, 0, 104, 0x01, 0x2C}), (std::vector<uint8_t>{1, 6, 0, 104, 0x01, 0x2C}));
    EXPECT_EQ(server_->GetRegister(104), 300);
    EXPECT_EQ(Ask({1, 6, 0, 50, 0, 0}), (std::vector<uint8_t>{1, 0x86, 1}));  // no password
    EXPECT_EQ(Ask({1, 3, 0, 8, 0, 1}), (std::vector<uint8_t>{1, 0x83, 2}));
    // A count of 126 is over the limit and gets exception 3.
    EXPECT_EQ(Ask({1, 3, 0, 0, 0, 126}), (std::vector<uint8_t>{1, 0x83, 3}));
    EXPECT_EQ(Ask({1, 4, 0, 0, 0, 1}), (std::vector<uint8_t>{1, 0x84, 1}));
    EXPECT_EQ(Ask({1, 3, 0, 0}), (std::vector<uint8_t>{1, 0x83, 3}));  // truncated PDU
}

TEST_F(SimAscii, BrokenFramesGetNoAnswerAndDoNotDisturbTheNext) {
    std::string good = device::AsciiEncode(std::vector<uint8_t>{1, 3, 0, 1, 0, 1}.data(), 6);
    std::string badLrc = good;
    // Flipping one hex digit of the LRC, the third character from the end before CR LF, keeps the
    // frame well formed but makes its check wrong.
    badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
    std::string nonHex = good;
    // Position 3 lies inside the hex payload, after the ':' and the two digits of the unit.
    nonHex[3] = 'G';
    std::string otherUnit = device::AsciiEncode(std::vector<uint8_t>{2, 3, 0, 1, 0, 1}.data(), 6);
    // None of these may get an answer: a bad check, a non-hex digit, a frame for unit 2, a frame
    // that is too short, an empty frame, a 600-character line, and text without any ':'.
    const std::string broken[] = {badLrc,       nonHex,  otherUnit,
                                  ":0103\r\n",  ":\r\n", std::string(600, 'A') + "\r\n",
                                  "garbage\r\n"};
    for (const std::string& frame : broken) {
        tty_->Send(frame);
        // Each frame gets 200 ms. Any line arriving within that time fails the test.
        EXPECT_TRUE(tty_->ReadLine(200).empty()) << frame.substr(0, 40);
    }
    // Noise before the ':' and a frame cut off by a new ':' are survived.
    tty_->Send("xx:0103" + good);
    // Register 1 holds 0x0203.
    EXPECT_EQ(Answer(1000), (std::vector<uint8_t>{1, 3, 2, 0x02, 0x03}));
    // A frame that arrives in pieces.
    tty_->Send(good.substr(0, 5));
    // The pause splits one frame across two writes, so the server must put it together from
    // several reads.
    std::this_thread::sleep_for(100ms);
    tty_->Send(good.substr(5));
    EXPECT_EQ(Answer(1000), (std::vector<uint8_t>{1, 3, 2, 0x02, 0x03}));
    // Only the two good requests are logged.
    EXPECT_EQ(server_->RequestLog().size(), 2u);
}

TEST_F(SimAscii, Faults) {
    sim::Faults f;
    // Reads starting at register 11 go silent. Every read answer is cut to 1 data byte. Writes to
    // register 103 are refused with exception 2.
    f.silentBlocks = {11};
    f.shortReadBytes = 1;
    f.refusedRegisters = {103};
    server_->SetFaults(f);
    EXPECT_TRUE(Ask({1, 3, 0, 11, 0, 4}, 300).empty());
    // One register takes two bytes, but only the high byte of 22, which is 0, is sent, with a byte
    // count of 1.
    EXPECT_EQ(Ask({1, 3, 0, 0, 0, 1}), (std::vector<uint8_t>{1, 3, 1, 0}));
    EXPECT_EQ(Ask({1, 6, 0, 103, 0, 1}), (std::vector<uint8_t>{1, 0x86, 2}));
    f = {};
    f.delayMs = 400;
    server_->SetFaults(f);
    // Waiting 150 ms against a 400 ms delay, the first Ask sees nothing. The answer still arrives
    // within the following 2 s.
    EXPECT_TRUE(Ask({1, 3, 0, 0, 0, 1}, 150).empty());
    EXPECT_EQ(Answer(2000), (std::vector<uint8_t>{1, 3, 2, 0, 22}));  // late, but it comes
}

// A simulator started again on the line a previous one used: the pty is
// already in raw 8-bit mode, so asking for 7 bits changes nothing and the
// terminal layer reports EINVAL, which must not keep the server from starting.
TEST(SimAsciiRestart, StartsAgainOnTheSameLine) {
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    // Each round's server is stopped before the next one starts on the same server path.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto server =
            sim::SimServer::StartSerial(Still(), sim::Transport::Ascii, pty->ServerPath());
        ASSERT_NE(server, nullptr);
        RawTty tty(pty->ClientPath());
        ASSERT_TRUE(tty.Ok());
        const std::vector<uint8_t> ask = {1, 3, 0, 0, 0, 1};
        tty.Send(device::AsciiEncode(ask.data(), ask.size()));
        std::vector<uint8_t> answer;
        ASSERT_EQ(device::AsciiDecodeFrame(tty.ReadLine(1000), answer), device::AsciiDecode::Ok);
        EXPECT_EQ(answer, (std::vector<uint8_t>{1, 3, 2, 0, 22}));
        server->Stop();
    }
}

TEST(SimPtyPair, LinksAppearAndVanish) {
    std::string dir;
    {
        auto pty = sim::PtyPair::Create();
        if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
        ASSERT_EQ(::access(pty->ClientPath().c_str(), R_OK | W_OK), 0);
        ASSERT_EQ(::access(pty->ServerPath().c_str(), R_OK | W_OK), 0);
        // The directory holding both links, taken from the client path. It must be gone once the
        // pair is destroyed.
        dir = pty->ClientPath().substr(0, pty->ClientPath().rfind('/'));
        // Bytes written at one end come out at the other.
        RawTty a(pty->ClientPath()), b(pty->ServerPath());
        a.Send("hello\n");
        EXPECT_EQ(b.ReadLine(2000), "hello\n");
    }
    EXPECT_NE(::access(dir.c_str(), F_OK), 0) << dir << " left behind";
}

// The client end may be opened and closed repeatedly, as a program connecting and
// disconnecting does.
TEST(SimPtyPair, ClientCanReopen) {
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    // One server must serve three client sessions in a row. Each Client closes its end when its
    // round ends.
    auto server = sim::SimServer::StartSerial(Still(), sim::Transport::Rtu, pty->ServerPath());
    ASSERT_NE(server, nullptr);
    for (int round = 0; round < 3; ++round) {
        Client c = Client::Rtu(pty->ClientPath());
        ASSERT_TRUE(c.Connected()) << round;
        c.SetTimeoutMs(1000);
        EXPECT_EQ(c.Read1(0), 22) << round;
    }
}

TEST(SimSerialThreaded, StopWhileServingAndWhileIdle) {
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    // The default configuration, so animation runs while the server answers.
    auto server =
        sim::SimServer::StartSerial(sim::SimConfig{}, sim::Transport::Rtu, pty->ServerPath());
    ASSERT_NE(server, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
        Client c = Client::Rtu(pty->ClientPath());
        // A 200 ms timeout means the loop checks `done` often, even after Stop cuts the answers
        // off.
        c.SetTimeoutMs(200);
        std::vector<uint16_t> r;
        while (!done) {
            // Each loop reads registers 2–7. Only complete answers are counted.
            if (c.Read(2, 6, r).rc == 6) ++answered;
        }
    });
    auto until = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for at least 20 answers, so Stop comes while requests are still flowing.
    while (answered < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(answered.load(), 20);
    auto t0 = std::chrono::steady_clock::now();
    // Only Stop is timed. The client thread keeps sending while Stop runs, and Stop must still
    // finish in under 2 s.
    server->Stop();
    auto took = std::chrono::steady_clock::now() - t0;
    // The client is told to end only after Stop has returned.
    done = true;
    client.join();
    EXPECT_LT(took, 2s);
    std::printf(
        "RTU stop took %lld ms after %d answers\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        answered.load());
}

}  // namespace
