// The simulator over loopback TCP, driven by a plain libmodbus client.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <array>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/command_codes.h"
#include "sim/sim_server.h"
#include "tests/sim/sim_client.h"

namespace {

using namespace std::chrono_literals;
using simtest::Client;
using simtest::Result;

// The default configuration with animation off, so register values stay fixed between reads.
sim::SimConfig Still() {
    sim::SimConfig cfg;
    cfg.animate = false;
    return cfg;
}

class SimTcp : public ::testing::Test {
protected:
    void SetUp() override { Start(Still()); }
    // A test may call Start again with its own configuration. The old client goes first, then the
    // server is replaced, and unique_ptr destroys the previous one.
    void Start(const sim::SimConfig& cfg) {
        client_.reset();
        server_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(server_, nullptr);
        ASSERT_NE(server_->Port(), 0);
        // StartTcp without a port picks a free one, read back through Port(). A nonzero port is
        // required before connecting.
        client_ = std::make_unique<Client>(Client::Tcp(server_->Port()));
        ASSERT_TRUE(client_->Connected());
    }
    Client& c() { return *client_; }
    std::unique_ptr<sim::SimServer> server_;
    std::unique_ptr<Client> client_;
};

TEST_F(SimTcp, IdentificationAndCatalogueDefaults) {
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(r[1], 0x0203);

    // Registers 100 to 124 in one read. Registers 117–124 hold the default password, one character
    // per register, padded with zeros.
    ASSERT_EQ(c().Read(100, 25, r).rc, 25);
    const std::vector<uint16_t> expected = {2,   0,   0,   0,   250, 0, 0, 100, 8000,
                                            0,   1,   3,   0,   3,   0, 0, 0,   // 100..116
                                            'p', 'a', 'k', 't', 'o', 0, 0, 0};  // 117..124
    EXPECT_EQ(r, expected);

    // Register 7 is the supply voltage in hundredths of a volt.
    ASSERT_EQ(c().Read(7, 1, r).rc, 1);
    EXPECT_EQ(r[0], 1200);  // supply voltage at rest, 12.00 V
}

TEST_F(SimTcp, ConfiguredIdentity) {
    sim::SimConfig cfg = Still();
    cfg.deviceType = 27;
    cfg.firmware = 0x0105;
    cfg.mode = 4;
    Start(cfg);
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    EXPECT_EQ(r[0], 27);
    EXPECT_EQ(r[1], 0x0105);
    EXPECT_EQ(c().Read1(100), 4);
    EXPECT_EQ(c().Read1(6), 250);  // 25.0 degrees at rest in a temperature mode
}

TEST_F(SimTcp, ReadsOutsideTheMapOrWithBadCountsAreRefused) {
    struct Case {
        // An exception of 0 means the read must succeed. Otherwise any register of the span lying
        // outside the map refuses the whole read with exception 2. For example, 7:2 covers the
        // mapped 7 and the unmapped 8. The map these cases trace is 0–7, 11–14, 50–58 and 100–124.
        int start, count, exception;
    } cases[] = {
        {8, 1, 2},   {7, 2, 2},   {10, 2, 2},   {15, 1, 2}, {49, 2, 2}, {58, 2, 2}, {99, 1, 2},
        {124, 2, 2}, {125, 1, 2}, {1000, 1, 2}, {0, 8, 0},  {11, 4, 0}, {50, 9, 0}, {100, 25, 0},
    };
    for (const Case& k : cases) {
        std::vector<uint16_t> r;
        Result res = c().Read(k.start, k.count, r);
        if (k.exception == 0) {
            EXPECT_EQ(res.rc, k.count) << "read " << k.start << ":" << k.count;
        } else {
            EXPECT_EQ(res.rc, -1) << "read " << k.start << ":" << k.count;
            EXPECT_EQ(res.exception, k.exception) << "read " << k.start << ":" << k.count;
        }
    }
    // libmodbus refuses these counts itself, so they go out raw.
    for (int count : {0, 126}) {
        // The 9-byte answer is the 7-byte MBAP header, then function 0x83 and exception 3.
        auto answer = c().Raw({1, 3, 0, 0, 0, static_cast<uint8_t>(count)});
        ASSERT_EQ(answer.size(), 9u) << count;
        EXPECT_EQ(answer[7], 0x83) << count;
        EXPECT_EQ(answer[8], 3) << count;
    }
}

TEST_F(SimTcp, OtherFunctionsAndReadOnlyRegistersAreRefused) {
    uint16_t regs[2] = {1, 2};
    // Input registers, multi-register writes and coils are all unserved and get exception 1.
    EXPECT_EQ(simtest::Capture(modbus_read_input_registers(c().Ctx(), 0, 1, regs)).exception, 1);
    EXPECT_EQ(simtest::Capture(modbus_write_registers(c().Ctx(), 100, 2, regs)).exception, 1);
    uint8_t bits[1];
    EXPECT_EQ(simtest::Capture(modbus_read_bits(c().Ctx(), 0, 1, bits)).exception, 1);
    // A function libmodbus does not know (encapsulated interface, 0x2B): the whole
    // request is consumed, so the connection stays usable.
    auto answer = c().Raw({1, 0x2B, 0x0E, 0x01, 0x00});
    ASSERT_EQ(answer.size(), 9u);
    // 0xAB is 0x2B with the exception bit 0x80 set.
    EXPECT_EQ(answer[7], 0xAB);
    EXPECT_EQ(answer[8], 1);
    // Single writes to these registers, mapped or not, are refused with exception 2.
    for (int reg : {0, 1, 2, 6, 7, 11, 14, 20, 59, 125}) {
        EXPECT_EQ(c().Write(reg, 5).exception, 2) << reg;
    }
    // A normal read still works, showing that the raw 0x2B request left no bytes behind on the
    // connection.
    EXPECT_EQ(c().Read1(0), 22);
}

TEST_F(SimTcp, ConfigurationWritesReadBackAndAreLightlyValidated) {
    struct Case {
        // Each pair of cases marks a bound. Register 100 takes up to 8, 102 takes −99 to 99, 104
        // goes down to −500, 105 up to 2500. Registers 107 and 110 refuse 0, and 108 refuses
        // 65535. Negative values travel as their 16-bit two's complement.
        int reg, value, exception;
    } cases[] = {
        {100, 8, 0},     {100, 9, 3},      {101, 4, 0},    {101, 5, 3},   {102, -99, 0},
        {102, -100, 3},  {102, 99, 0},     {103, 2, 0},    {103, 3, 3},   {104, -500, 0},
        {104, -501, 3},  {105, 2500, 0},   {105, 2501, 3}, {107, 0, 3},   {107, 250, 0},
        {108, 65534, 0}, {108, 65535, 3},  {110, 0, 3},    {110, 127, 0}, {111, 5, 0},
        {116, 1, 0},     {117, 0xFFE9, 0}, {124, 'z', 0},
    };
    for (const Case& k : cases) {
        // The value before the write, so a refused write can be shown to leave the register
        // unchanged.
        int before = c().Read1(k.reg);
        Result res = c().Write(k.reg, k.value);
        uint16_t after = c().Read1(k.reg);
        if (k.exception == 0) {
            EXPECT_EQ(res.rc, 1) << k.reg << "=" << k.value;
            // The comparison is made as uint16_t, so −500 is expected back as 65036.
            EXPECT_EQ(after, static_cast<uint16_t>(k.value)) << k.reg;
        } else {
            EXPECT_EQ(res.exception, k.exception) << k.reg << "=" << k.value;
            EXPECT_EQ(after, before) << k.reg << " changed by a refused write";
        }
    }
}

TEST_F(SimTcp, CommandsNeedThePasswordOfRegisters117To124) {
    struct Case {
        std::string entered;
        bool accepted;
    } cases[] = {
        {"", false}, {"pakt", false}, {"paktoo", false}, {"PAKTO", false}, {"pakto", true},
    };
    // Each case enters a password and tries two commands. A prefix, a longer string and a change
    // of case are all refused; only the exact default is accepted.
    for (const Case& k : cases) {
        c().WritePassword(k.entered);
        Result probe = c().Write(device::kRegCommand, device::kCmdProbe);
        if (k.accepted) {
            EXPECT_EQ(probe.rc, 1) << "'" << k.entered << "'";
        } else {
            EXPECT_EQ(probe.exception, 1) << "'" << k.entered << "'";
        }
        // Every other command is guarded the same way.
        Result save = c().Write(device::kRegCommand, device::kCmdSaveParameters);
        EXPECT_EQ(save.rc == 1, k.accepted) << "'" << k.entered << "'";
    }
    // Only the accepted case saved the parameters, once.
    EXPECT_EQ(server_->SavedCount(), 1);

    // A new device password takes over at once; the old one stops working.
    for (int i = 0; i < 8; ++i) c().Write(117 + i, i < 3 ? "abc"[i] : 0);
    c().WritePassword("pakto");
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).exception, 1);
    c().WritePassword("abc");
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).rc, 1);
}

TEST_F(SimTcp, PasswordCharactersCompareByTheirLowByte) {
    // The device keeps one byte per register: a byte written sign-extended
    // (0xFFE9) means the same character as the plain byte (0x00E9).
    c().Write(117, 0xFFE9);
    for (int i = 1; i < 8; ++i) c().Write(117 + i, 0);
    c().Write(51, 0x00E9);
    for (int i = 1; i < 8; ++i) c().Write(51 + i, 0);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).rc, 1);
    c().Write(51, 0x00E8);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).exception, 1);
}

// Russian letters are the bytes 0xC0..0xFF, which compare like any other.
TEST_F(SimTcp, RussianPasswordBytes) {
    using Regs = std::array<uint16_t, 8>;
    const Regs device = {0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, 0x31, 0x32};  // "пароль12"
    for (int i = 0; i < 8; ++i) ASSERT_EQ(c().Write(117 + i, device[i]).rc, 1);
    struct Case {
        const char* what;
        Regs entered;
        bool accepted;
    } cases[] = {
        {"the same bytes", device, true},
        {"sign-extended", {0xFFEF, 0xFFE0, 0xFFF0, 0xFFEE, 0xFFEB, 0xFFFC, 0x31, 0x32}, true},
        {"UTF-16 code units", {0x043F, 0x0430, 0x0440, 0x043E, 0x043B, 0x044C, 0x31, 0x32}, false},
        {"letters as zeros", {0, 0, 0, 0, 0, 0, 0x31, 0x32}, false},
        {"one letter off", {0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFD, 0x31, 0x32}, false},
    };
    for (const Case& k : cases) {
        // Registers 51–58 take the entered password. Every write must succeed, even for values
        // above 0xFF.
        for (int i = 0; i < 8; ++i) ASSERT_EQ(c().Write(51 + i, k.entered[i]).rc, 1);
        const Result probe = c().Write(device::kRegCommand, device::kCmdProbe);
        EXPECT_EQ(probe.rc == 1, k.accepted) << k.what;
    }
}

TEST_F(SimTcp, LoadSwitchesTheRelayBitOnlyWhileRemoteControlIsAllowed) {
    auto relayOn = [&] { return (c().Read1(2) & 0x0008) != 0; };  // bit 19 of registers 2-3
    server_->SetRegister(2, 0x0004);                              // IO2 set, must survive
    c().WritePassword("pakto");
    ASSERT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOn).rc, 1);
    EXPECT_TRUE(relayOn());
    // 0x000C is IO2 (0x0004) with the relay bit (0x0008) added.
    EXPECT_EQ(c().Read1(2), 0x000C);
    ASSERT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOff).rc, 1);
    EXPECT_FALSE(relayOn());
    EXPECT_EQ(c().Read1(2), 0x0004);

    // Register 103 at 1 or 2 forbids remote load control, and 0 allows it.
    for (int lock : {1, 2}) {
        ASSERT_EQ(c().Write(103, lock).rc, 1);
        EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOn).exception, 1) << lock;
        EXPECT_FALSE(relayOn());
    }
    // The relay is switched on again and control is then locked. LoadOff is refused and the relay
    // stays on.
    c().Write(103, 0);
    c().Write(device::kRegCommand, device::kCmdLoadOn);
    c().Write(103, 1);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOff).exception, 1);
    EXPECT_TRUE(relayOn());

    // With an empty password and control allowed, the command is still refused for lack of the
    // password.
    c().WritePassword("");
    c().Write(103, 0);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdLoadOff).exception, 1);
    EXPECT_TRUE(relayOn());
}

TEST_F(SimTcp, PulseResetSaveAndUnknownCodes) {
    // Registers 4 and 5 form a 32-bit pulse count, high word first: 0x000186A0 is 100000.
    server_->SetRegister(4, 0x0001);
    server_->SetRegister(5, 0x86A0);
    c().WritePassword("pakto");
    ASSERT_EQ(c().Write(device::kRegCommand, device::kCmdResetPulseCounter).rc, 1);
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(4, 2, r).rc, 2);
    EXPECT_EQ(r, (std::vector<uint16_t>{0, 0}));

    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdSaveParameters).rc, 1);
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdSaveParameters).rc, 1);
    EXPECT_EQ(server_->SavedCount(), 2);
    // An unknown command code is refused with exception 3, not 1.
    EXPECT_EQ(c().Write(device::kRegCommand, 0x1234).exception, 3);
    EXPECT_EQ(c().Read1(50), 0);  // the command register holds no state
}

TEST_F(SimTcp, RestartAnswersThenDropsTheConnectionAndVolatileState) {
    server_->SetRegister(4, 7);
    c().WritePassword("pakto");
    c().Write(device::kRegCommand, device::kCmdLoadOn);
    // A configuration value written before the restart, to show that it survives.
    c().Write(104, 300);
    ASSERT_EQ(c().Write(device::kRegCommand, device::kCmdRestart).rc, 1);
    c().SetTimeoutMs(500);
    std::vector<uint16_t> r;
    EXPECT_LT(c().Read(0, 2, r).rc, 0);  // the connection is gone
    // Reconnect opens a new connection to the same port.
    ASSERT_TRUE(c().Reconnect());
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    EXPECT_EQ(server_->RestartCount(), 1);
    EXPECT_EQ(c().Read1(2), 0);      // relay off
    EXPECT_EQ(c().Read1(4), 0);      // counter restarted
    EXPECT_EQ(c().Read1(104), 300);  // configuration kept
    ASSERT_EQ(c().Read(51, 8, r).rc, 8);
    // The entered password in registers 51–58 is cleared as well, so commands are refused again.
    EXPECT_EQ(r, std::vector<uint16_t>(8, 0));
    EXPECT_EQ(c().Write(device::kRegCommand, device::kCmdProbe).exception, 1);
}

TEST_F(SimTcp, UnitIdentifier) {
    std::vector<uint16_t> r;
    // Unit identifier 0xFF is answered. Another unit, such as 7, gets no answer at all.
    c().SetUnit(0xFF);
    EXPECT_EQ(c().Read(0, 1, r).rc, 1);
    c().SetUnit(7);  // another unit: no answer at all
    c().SetTimeoutMs(200);
    EXPECT_EQ(c().Read(0, 1, r).err, ETIMEDOUT);
}

TEST_F(SimTcp, LogHoldsEveryRequestInOrder) {
    std::vector<uint16_t> r;
    c().Read(0, 2, r);
    c().Write(104, 321);
    c().Read(8, 1, r);
    c().Write(device::kRegCommand, device::kCmdProbe);
    uint16_t one = 0;
    modbus_read_input_registers(c().Ctx(), 3, 1, &one);
    auto log = server_->RequestLog();
    // Refused requests are logged too. An exception answer is logged with answered set to false,
    // together with its exception code.
    ASSERT_EQ(log.size(), 5u);
    struct Want {
        uint8_t fn;
        uint16_t reg, value;
        bool answered;
        uint8_t exception;
    } want[] = {{3, 0, 2, true, 0},
                {6, 104, 321, true, 0},
                {3, 8, 1, false, 2},
                {6, 50, 0, false, 1},
                {4, 3, 1, false, 1}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].function, want[i].fn) << i;
        EXPECT_EQ(log[i].reg, want[i].reg) << i;
        EXPECT_EQ(log[i].value, want[i].value) << i;
        EXPECT_EQ(log[i].answered, want[i].answered) << i;
        EXPECT_EQ(log[i].exception, want[i].exception) << i;
    }
    // ClearLog empties the log, so later checks start from nothing.
    server_->ClearLog();
    EXPECT_TRUE(server_->RequestLog().empty());
}

TEST_F(SimTcp, DirectRegisterAccess) {
    // SetRegister writes straight into the map, bypassing the validation and read-only rules that
    // apply on the wire.
    server_->SetRegister(13, 0x0001);
    server_->SetRegister(14, 0x86A0);
    server_->SetRegister(6, 0xFFFF);
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(11, 4, r).rc, 4);
    EXPECT_EQ(r[2], 0x0001);
    EXPECT_EQ(r[3], 0x86A0);
    EXPECT_EQ(c().Read1(6), 0xFFFF);
    c().Write(105, 42);
    EXPECT_EQ(server_->GetRegister(105), 42);
    server_->SetRegister(9, 1);  // not in the map: ignored, still refused on the wire
    EXPECT_EQ(c().Read(9, 1, r).exception, 2);
}

// Live registers, per operating mode, while animation is on.
struct ModeCase {
    uint16_t mode;
    // lo equal to hi marks a mode whose value stays fixed, so the test does not require it to
    // move.
    int lo, hi;  // band of register 6 (signed)
};

class SimLive : public ::testing::TestWithParam<ModeCase> {};

// Waits (bounded) until `pred` holds on a fresh read.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
    // Polls every 20 ms until the limit, then tries once more, so a predicate that becomes true at
    // the deadline still counts.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

TEST_P(SimLive, AnalogValueWandersInTheBandOfTheMode) {
    const ModeCase& k = GetParam();
    sim::SimConfig cfg;
    cfg.mode = k.mode;
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(server, nullptr);
    Client c = Client::Tcp(server->Port());
    ASSERT_TRUE(c.Connected());
    // The 32-bit pulse count from register 4 (high word) and register 5 (low word).
    uint32_t pulsesBefore = static_cast<uint32_t>(c.Read1(4)) << 16 | c.Read1(5);
    int first = static_cast<int16_t>(c.Read1(6));
    bool inBand = true;
    // On every read the predicate clears inBand for any value outside the band. It also reports
    // whether register 6 has moved from its first value.
    bool moved = Eventually([&] {
        int v = static_cast<int16_t>(c.Read1(6));
        int supply = c.Read1(7);
        // The supply must stay between 11.50 V and 12.50 V.
        if (v < k.lo || v > k.hi || supply < 1150 || supply > 1250) inBand = false;
        return v != first || k.lo == k.hi;
    });
    EXPECT_TRUE(moved) << "register 6 stuck at " << first;
    EXPECT_TRUE(inBand);
    EXPECT_GE(first, k.lo);
    EXPECT_LE(first, k.hi);
    EXPECT_TRUE(Eventually([&] {
        return (static_cast<uint32_t>(c.Read1(4)) << 16 | c.Read1(5)) > pulsesBefore;
    })) << "pulse counter does not count";
}

// Modes 0 and 7 keep register 6 at 0. Modes 1 and 2 move within 0–1000, mode 3 within 400–2000,
// and modes 4 to 6 within 150–350.
INSTANTIATE_TEST_SUITE_P(Modes, SimLive,
                         ::testing::Values(ModeCase{0, 0, 0}, ModeCase{1, 0, 1000},
                                           ModeCase{2, 0, 1000}, ModeCase{3, 400, 2000},
                                           ModeCase{4, 150, 350}, ModeCase{5, 150, 350},
                                           ModeCase{6, 150, 350}, ModeCase{7, 0, 0}));

TEST(SimLiveDigital, SensorKindChoosesHumidityOrPressure) {
    sim::SimConfig cfg;
    cfg.mode = 8;
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(server, nullptr);
    Client c = Client::Tcp(server->Port());
    ASSERT_TRUE(c.Connected());
    struct Kind {
        int sensor;
        bool humidity, pressure;
    } kinds[] = {{0, false, false}, {2, true, false}, {4, false, true}};
    for (const Kind& k : kinds) {
        // Register 101 selects the sensor kind: 0 for none, 2 for humidity, 4 for pressure.
        ASSERT_EQ(c.Write(101, k.sensor).rc, 1);
        EXPECT_TRUE(Eventually([&] {
            std::vector<uint16_t> r;
            if (c.Read(11, 4, r).rc != 4) return false;
            int t = static_cast<int16_t>(r[0]);
            // Registers 13 and 14 form a signed 32-bit pressure, high word first.
            int32_t p = static_cast<int32_t>(static_cast<uint32_t>(r[2]) << 16 | r[3]);
            bool tOk = t >= 150 && t <= 300;
            bool hOk = k.humidity ? (r[1] >= 200 && r[1] <= 800) : r[1] == 0;
            bool pOk = k.pressure ? (p >= 990000 && p <= 1030000) : p == 0;
            return tOk && hOk && pOk;
        })) << "sensor kind "
            << k.sensor;
    }
    // Outside mode 8 the digital registers rest at 0.
    c.Write(100, 2);
    // After mode 2 is written, registers 11–14 must settle at zero.
    EXPECT_TRUE(Eventually([&] {
        std::vector<uint16_t> r;
        return c.Read(11, 4, r).rc == 4 && r == std::vector<uint16_t>(4, 0);
    }));
}

TEST(SimLiveIo2, InputTogglesInMode1AndAnimationCanBeStopped) {
    sim::SimConfig cfg;
    cfg.mode = 1;
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(server, nullptr);
    Client c = Client::Tcp(server->Port());
    ASSERT_TRUE(c.Connected());
    // Bit 0x0004 of register 2 is IO2. It must flip at least once within 5 s.
    bool io2 = (c.Read1(2) & 0x0004) != 0;
    EXPECT_TRUE(Eventually([&] { return ((c.Read1(2) & 0x0004) != 0) != io2; }));

    // After SetAnimate(false), registers 2–7 must not change across 400 ms.
    server->SetAnimate(false);
    std::vector<uint16_t> before, after;
    ASSERT_EQ(c.Read(2, 6, before).rc, 6);
    std::this_thread::sleep_for(400ms);  // several animation steps
    ASSERT_EQ(c.Read(2, 6, after).rc, 6);
    EXPECT_EQ(before, after);
}

TEST_F(SimTcp, FaultSilentBlocks) {
    sim::Faults f;
    // Reads starting at 11 or 103 go unanswered. A read starting at 100 that covers 103 is still
    // answered.
    f.silentBlocks = {11, 103};
    server_->SetFaults(f);
    c().SetTimeoutMs(300);
    std::vector<uint16_t> r;
    EXPECT_EQ(c().Read(11, 4, r).err, ETIMEDOUT);
    EXPECT_EQ(c().Read(4, 4, r).rc, 4);
    EXPECT_EQ(c().Read(103, 4, r).err, ETIMEDOUT);
    EXPECT_EQ(c().Read(100, 4, r).rc, 4);  // only the listed first register counts
    auto log = server_->RequestLog();
    // All four requests are logged, and the silent ones carry answered set to false.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_FALSE(log[0].answered);
    EXPECT_TRUE(log[1].answered);
    server_->ClearFaults();
    EXPECT_EQ(c().Read(11, 4, r).rc, 4);
}

TEST_F(SimTcp, FaultIdentificationFromTheNthTry) {
    sim::Faults f;
    // Only identification reads (starting at 0) count as tries. The read at 2 in between is
    // answered and does not count, so the third read at 0 is the first to be answered.
    f.answerIdentFromTry = 3;
    server_->SetFaults(f);
    c().SetTimeoutMs(300);
    std::vector<uint16_t> r;
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    EXPECT_EQ(c().Read(2, 2, r).rc, 2);  // other blocks are not held back
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
}

TEST_F(SimTcp, FaultRefusedRegistersAndNthWrite) {
    sim::Faults f;
    f.refusedRegisters = {104};
    f.refuseNthWrite = 3;
    server_->SetFaults(f);
    // The write counter counts every write, including one refused for its register. So the third
    // write overall gets exception 4.
    EXPECT_EQ(c().Write(104, 300).exception, 2);  // write 1
    EXPECT_EQ(c().Write(105, 10).rc, 1);          // write 2
    EXPECT_EQ(c().Write(105, 20).exception, 4);   // write 3
    EXPECT_EQ(c().Write(105, 30).rc, 1);          // write 4
    EXPECT_EQ(c().Read1(104), 250);
    EXPECT_EQ(c().Read1(105), 30);
    EXPECT_EQ(c().Read1(104), 250);  // reads of a refused register still work

    server_->SetFaults(f);  // counting starts again
    c().Write(105, 1);
    c().Write(105, 2);
    EXPECT_EQ(c().Write(105, 3).exception, 4);
    EXPECT_EQ(c().Read1(105), 2);
}

TEST_F(SimTcp, FaultRefusedReadsAndSilentWrites) {
    sim::Faults f;
    // Reads starting at register 0 are refused, and writes to register 50 get no answer.
    f.refusedReads = {0};
    f.silentWrites = {50};
    server_->SetFaults(f);
    std::vector<uint16_t> r;
    EXPECT_EQ(c().Read(0, 2, r).exception, 2);
    EXPECT_EQ(c().Read(1, 1, r).rc, 1);  // only reads that start there
    EXPECT_EQ(c().Write(50, 0).err, ETIMEDOUT);
    EXPECT_EQ(c().Write(51, 7).rc, 1);
    EXPECT_EQ(c().Read1(51), 7);
}

TEST_F(SimTcp, FaultShortRead) {
    sim::Faults f;
    f.shortReadBytes = 2;
    server_->SetFaults(f);
    // Raw: MBAP(7) + function + byte count + data.
    auto answer = c().Raw({1, 3, 0, 0, 0, 4});
    // MBAP 7 bytes, function, byte count, then 6 data bytes: the 8 asked for, less 2.
    ASSERT_EQ(answer.size(), 7u + 2 + 6);
    EXPECT_EQ(answer[7], 3);
    EXPECT_EQ(answer[8], 6);
    EXPECT_EQ(answer[9] << 8 | answer[10], 22);
    std::vector<uint16_t> r;
    EXPECT_LT(c().Read(0, 4, r).rc, 0);  // a strict client rejects it

    f.shortReadBytes = 10;  // more than asked: an empty answer
    server_->SetFaults(f);
    answer = c().Raw({1, 3, 0, 0, 0, 2});
    ASSERT_EQ(answer.size(), 9u);
    // The byte count is 0.
    EXPECT_EQ(answer[8], 0);
}

TEST_F(SimTcp, FaultDelay) {
    sim::Faults f;
    f.delayMs = 300;
    server_->SetFaults(f);
    std::vector<uint16_t> r;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    // The answer must take at least as long as the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    c().SetTimeoutMs(100);
    EXPECT_EQ(c().Read(0, 2, r).err, ETIMEDOUT);
    // The late answer is still on its way; a fresh connection starts clean.
    server_->ClearFaults();
    c().SetTimeoutMs(2000);
    ASSERT_TRUE(c().Reconnect());
    Result res = c().Read(0, 2, r);
    EXPECT_EQ(res.rc, 2) << modbus_strerror(res.err);
}

TEST_F(SimTcp, DropConnectionThenReconnect) {
    std::vector<uint16_t> r;
    ASSERT_EQ(c().Read(0, 2, r).rc, 2);
    // DropConnection closes the current client's connection on the server side, so the next read
    // fails.
    server_->DropConnection();
    c().SetTimeoutMs(500);
    EXPECT_LT(c().Read(0, 2, r).rc, 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(c().Reconnect()) << round;
        EXPECT_EQ(c().Read(0, 2, r).rc, 2) << round;
        server_->DropConnection();
    }
    server_->DropConnection();  // with nobody connected: harmless
    ASSERT_TRUE(c().Reconnect());
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
}

TEST_F(SimTcp, StalledHalfFrameIsDroppedAndOthersAreServed) {
    int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // An MBAP header announcing 6 more bytes, followed only by unit and function, so the frame
    // never completes.
    const uint8_t half[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03};
    ASSERT_EQ(::send(raw, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
    std::vector<uint16_t> r;
    // The test's own client is served while the half frame waits on the other connection.
    EXPECT_EQ(c().Read(0, 2, r).rc, 2);
    pollfd p{raw, POLLIN, 0};
    // Within 3 s the server closes the stalled connection. recv returning 0 means end of stream
    // with no answer bytes.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    char byte;
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);  // closed by the server, no answer
    ::close(raw);
}

TEST(SimTcpPorts, FreePortsAreDistinctAndABusyPortFails) {
    auto a = sim::SimServer::StartTcp(Still());
    auto b = sim::SimServer::StartTcp(Still());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->Port(), b->Port());
    // A server on a port that is already in use fails to start and returns null.
    EXPECT_EQ(sim::SimServer::StartTcp(Still(), a->Port()), nullptr);
    uint16_t port = a->Port();
    a->Stop();
    Client late = Client::Tcp(port);
    // After Stop, the port no longer accepts connections.
    EXPECT_FALSE(late.Connected());
}

// Stop() while several clients keep the server busy, some of them with delayed answers.
TEST(SimTcpThreaded, StopUnderLoad) {
    sim::SimConfig cfg;  // animated
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(server, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Four clients: even ones read 0–3 and odd ones read 100–103. A failed read leads to a
    // reconnect, with a 10 ms pause if that fails too.
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            Client c = Client::Tcp(server->Port());
            c.SetTimeoutMs(300);
            std::vector<uint16_t> r;
            while (!done) {
                if (c.Read(i % 2 == 0 ? 0 : 100, 4, r).rc == 4) {
                    ++answered;
                } else if (!c.Reconnect()) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }
    // At least 200 answers before the fault is set, so the server is busy when it comes.
    ASSERT_TRUE(Eventually([&] { return answered.load() > 200; }, 10s));
    sim::Faults f;
    f.delayMs = 5000;  // the server sits in a delay when Stop() comes
    server->SetFaults(f);
    // The 50 ms lets requests run into the 5 s delay before Stop is called.
    std::this_thread::sleep_for(50ms);
    auto t0 = std::chrono::steady_clock::now();
    server->Stop();
    auto took = std::chrono::steady_clock::now() - t0;
    done = true;
    for (auto& t : clients) t.join();
    EXPECT_LT(took, 2s) << "Stop() hung";
    std::printf(
        "stop under load took %lld ms after %d answers\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        answered.load());
}

TEST(SimTcpThreaded, RegisterAccessFromTestThreadWhileServing) {
    auto server = sim::SimServer::StartTcp(Still());
    ASSERT_NE(server, nullptr);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        uint16_t v = 0;
        while (!done) {
            // The writer keeps setting register 104 within 0..1999 and reading the log while the
            // client reads.
            server->SetRegister(104, v++ % 2000);
            (void)server->RequestLog();
        }
    });
    Client c = Client::Tcp(server->Port());
    int ok = 0;
    for (int i = 0; i < 300; ++i) {
        int v = c.Read1(104);
        // Every read must give a value the writer could have set, never -1.
        if (v >= 0 && v < 2000) ++ok;
    }
    done = true;
    writer.join();
    EXPECT_EQ(ok, 300);
    // Each of the 300 reads is logged.
    EXPECT_GE(server->RequestLog().size(), 300u);
}

}  // namespace
