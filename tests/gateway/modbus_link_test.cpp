// The gateway's Modbus links against the simulator over TCP and RTU and ASCII
// pty lines: what each answer and failure becomes, identification, the relay
// command with its refusals, and a stop that ends a request in flight.

#include <gtest/gtest.h>

#include <future>

#include "device/command_codes.h"
#include "device/live_poller.h"
#include "exchange/identify_exchange.h"
#include "gateway/device_link.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"

namespace {

using namespace gateway;
using namespace std::chrono_literals;

// The simulator on one transport and a link of the gateway opened to it.
struct LinkRig {
    // Made only for the serial transports; it stays null for TCP.
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
    std::unique_ptr<DeviceLink> link;
    // The result of Open. It keeps its default when the simulator or pty could not be made, and
    // link is null then too.
    OpenResult open;

    // Builds the simulator first, then a link configured to reach it, then opens the link. Each
    // failure returns early, so tests check server or open before using the rig.
    explicit LinkRig(sim::Transport transport, sim::SimConfig cfg = {}) {
        // Overrides whatever the caller passed, for every rig.
        cfg.animate = false;
        LinkConfig line;
        if (transport == sim::Transport::Tcp) {
            server = sim::SimServer::StartTcp(cfg);
            if (!server) return;
            line.tcp = {"127.0.0.1", server->Port()};
        } else {
            // The simulator serves one end of the pty and the link opens the other. ASCII framing
            // is set only for the Ascii transport; otherwise the serial config's own framing
            // stays.
            pty = sim::PtyPair::Create();
            if (!pty) return;
            server = sim::SimServer::StartSerial(cfg, transport, pty->ServerPath());
            if (!server) return;
            line.kind = LinkConfig::Kind::Serial;
            line.serial.device = pty->ClientPath();
            if (transport == sim::Transport::Ascii) line.serial.framing = Framing::Ascii;
        }
        link = ModbusLinkFactory().Make(line);
        open = link->Open();
    }
    // The link is closed before the simulator stops, and either step is skipped when that part was
    // never made.
    ~LinkRig() {
        if (link) link->Close();
        if (server) server->Stop();
    }
    // Counts the simulator's logged requests with this function code: 3 for the register reads and
    // 6 for the single-register writes checked below.
    size_t Requests(uint8_t function) const {
        size_t n = 0;
        for (const auto& e : server->RequestLog()) n += e.function == function ? 1 : 0;
        return n;
    }
};

// A live read of `count` registers from `first` of unit 1 with `retries`, as
// the link carries out the live cycle's requests.
Failure Read(DeviceLink& link, uint16_t first, uint16_t count, uint8_t* out, size_t size,
             uint32_t retries) {
    exchange::Request request;
    request.unit = 1;
    request.address = first;
    // The register count travels in value. The reply's data lands in out, which callers size at 2
    // bytes per register, 8 bytes for 4.
    request.value = count;
    request.timeoutMs = device::kLiveReadTimeoutMs;
    // The number of tries beyond the first: 0 sends exactly one request, as the test below counts.
    request.retries = retries;
    const exchange::Reply reply = link.Send(request, std::span<uint8_t>(out, size));
    return FailureOf(reply.outcome);
}

constexpr uint32_t kLive = device::kLiveReadRetries;

// The identification exchange stepped on the link, as the worker does.
Identity Identify(DeviceLink& link) {
    // Next yields requests until the exchange is done, each reply goes back through Take, and the
    // final result becomes an Identity.
    exchange::IdentifyExchange identify(1);
    uint8_t buffer[8];
    while (const std::optional<exchange::Request> request = identify.Next())
        identify.Take(link.Send(*request, buffer));
    return IdentityOf(identify.Result());
}

// Each TEST_P below runs once per transport listed in INSTANTIATE_TEST_SUITE_P.
class ModbusLinkTest : public testing::TestWithParam<sim::Transport> {};

TEST_P(ModbusLinkTest, AnswersAndFailuresMapToTheirReasons) {
    struct Case {
        const char* what;
        sim::Faults faults;
        Failure want;
    };
    // The silent and refused sets both name 4, the first register the reads ask for. The short
    // answer has to surface as a bad frame.
    sim::Faults silent, refused, shortAnswer;
    silent.silentBlocks = {4};
    refused.refusedReads = {4};
    shortAnswer.shortReadBytes = 2;
    const std::vector<Case> cases = {
        {"answered", {}, Failure::None},
        {"no answer", silent, Failure::NoAnswer},
        {"exception", refused, Failure::Exception},
        {"short answer", shortAnswer, Failure::BadFrame},
    };
    LinkRig rig(GetParam());
    ASSERT_TRUE(rig.server);
    ASSERT_TRUE(rig.open.ok) << rig.open.error;
    // Expected in bytes 4 and 5 of the answered read, which are the third of the four registers
    // read from 4.
    rig.server->SetRegister(sim::kRegAnalog, 0x1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are replaced case by case, so each read sees only its own.
        rig.server->SetFaults(c.faults);
        uint8_t out[8] = {};
        EXPECT_EQ(Read(*rig.link, 4, 4, out, sizeof out, kLive), c.want);
        if (c.want == Failure::None) {
            EXPECT_EQ(out[4] << 8 | out[5], 0x1234);
        }
    }
    rig.server->ClearFaults();

    // A single try for a probe, the live profile's retries otherwise.
    rig.server->ClearLog();
    rig.server->SetFaults(silent);
    uint8_t out[8];
    // A single request for retries 0. The live profile then adds three more, making four in the
    // log.
    EXPECT_EQ(Read(*rig.link, 4, 4, out, sizeof out, 0), Failure::NoAnswer);
    EXPECT_EQ(rig.Requests(3), 1u);
    EXPECT_EQ(Read(*rig.link, 4, 4, out, sizeof out, kLive), Failure::NoAnswer);
    EXPECT_EQ(rig.Requests(3), 4u);

    // After Close a read reports the link down instead of waiting for a timeout.
    rig.link->Close();
    EXPECT_EQ(Read(*rig.link, 4, 4, out, sizeof out, kLive), Failure::LinkDown);
}

TEST_P(ModbusLinkTest, IdentifiesAKr370AndNamesWhatElseAnswers) {
    struct Case {
        uint16_t type;
        uint16_t firmware;
        Identity::Result want;
    };
    // Types 22 and 27 are accepted and 23 is the wrong type. Firmware 0 fails even on type 22, and
    // the identity still reports the type and firmware the device gave.
    for (const Case& c : std::vector<Case>{{22, 0x0203, Identity::Result::Ok},
                                           {27, 0x0101, Identity::Result::Ok},
                                           {23, 0x0203, Identity::Result::WrongType},
                                           {22, 0, Identity::Result::NoFirmware}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " firmware " << c.firmware);
        sim::SimConfig cfg;
        cfg.deviceType = c.type;
        cfg.firmware = c.firmware;
        LinkRig rig(GetParam(), cfg);
        ASSERT_TRUE(rig.open.ok) << rig.open.error;
        const Identity id = Identify(*rig.link);
        EXPECT_EQ(id.result, c.want);
        EXPECT_EQ(id.type, c.type);
        EXPECT_EQ(id.firmware, c.firmware);
    }
}

TEST_P(ModbusLinkTest, StopEndsARequestInFlightAndRefusesTheNext) {
    LinkRig rig(GetParam());
    ASSERT_TRUE(rig.open.ok) << rig.open.error;
    sim::Faults silent;
    silent.silentBlocks = {4};
    rig.server->SetFaults(silent);
    // Runs on its own thread, because against a silent device the read would block through all its
    // tries.
    auto read = std::async(std::launch::async, [&] {
        uint8_t out[8];
        return Read(*rig.link, 4, 4, out, sizeof out, kLive);
    });
    while (rig.Requests(3) == 0) std::this_thread::sleep_for(5ms);
    rig.link->Cancel();
    // A cancelled request ends as Failure::Other, not NoAnswer.
    EXPECT_EQ(read.get(), Failure::Other);
    // Ended after the try it was in: not all three went out.
    EXPECT_LE(rig.Requests(3), 2u);
    // After Cancel neither a read nor identification reaches the device, so the read count stays
    // at this value.
    const size_t before = rig.Requests(3);
    uint8_t out[8];
    EXPECT_EQ(Read(*rig.link, 2, 2, out, sizeof out, kLive), Failure::Other);
    EXPECT_EQ(Identify(*rig.link).result, Identity::Result::NoAnswer);
    EXPECT_EQ(rig.Requests(3), before);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, ModbusLinkTest,
                         testing::Values(sim::Transport::Tcp, sim::Transport::Rtu,
                                         sim::Transport::Ascii),
                         [](const auto& info) {
                             // Names each instantiation Tcp, Rtu or Ascii in the test names.
                             return info.param == sim::Transport::Tcp   ? "Tcp"
                                    : info.param == sim::Transport::Rtu ? "Rtu"
                                                                        : "Ascii";
                         });

TEST(ModbusLink, RelayCommandWithTheDevicesRefusals) {
    struct Case {
        const char* what;
        std::string password;
        bool locked;
        bool silent;  // the device stops answering the password writes
        RelayResult want;
        bool relayOn;
    };
    const std::vector<Case> cases = {
        {"right password", "pakto", false, false, RelayResult::Done, true},
        {"wrong password", "pakta", false, false, RelayResult::Denied, false},
        {"remote control locked", "pakto", true, false, RelayResult::Locked, false},
        {"no answer", "pakto", false, true, RelayResult::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkRig rig(sim::Transport::Tcp);
        ASSERT_TRUE(rig.open.ok) << rig.open.error;
        rig.server->SetRegister(sim::kRegRemoteLock, c.locked ? 1 : 0);
        // Registers 50 to 58 stop answering writes, so both the password writes and their clearing
        // get no reply.
        if (c.silent) {
            sim::Faults faults;
            for (uint16_t r = 50; r <= 58; ++r) faults.silentWrites.push_back(r);
            rig.server->SetFaults(faults);
        }
        // Whatever the outcome, the password registers must read zero afterwards, and the relay
        // bit must be set only when the command is done.
        EXPECT_EQ(RunRelay(*rig.link, 1, true, c.password), c.want);
        // The status is two registers: the high word shifted left by 16 and ORed with the low
        // word, then tested against the relay bit.
        const uint32_t status = static_cast<uint32_t>(rig.server->GetRegister(sim::kRegStatusHigh))
                                    << 16 |
                                rig.server->GetRegister(sim::kRegStatusLow);
        EXPECT_EQ((status & sim::kStatusRelay) != 0, c.relayOn);
        for (uint16_t r = device::kRegPasswordFirst;
             r < device::kRegPasswordFirst + device::kPasswordRegisters; ++r)
            EXPECT_EQ(rig.server->GetRegister(r), 0) << "register " << r;
        if (c.silent) {
            // Strict writes: the first password write and the first clearing,
            // each with its tries, and nothing in between.
            EXPECT_EQ(rig.Requests(6), 2u * (1 + 3));
        }
    }
    // A Russian password reaches the device as its single-byte codes.
    LinkRig rig(sim::Transport::Tcp);
    ASSERT_TRUE(rig.open.ok);
    // The device's password is three codes followed by zeros, which the Cyrillic password has to
    // match once converted.
    for (uint16_t i = 0; i < 8; ++i)
        rig.server->SetRegister(sim::kRegDevicePasswordFirst + i, i < 3 ? 0xC0 + i : 0);
    EXPECT_EQ(RunRelay(*rig.link, 1, true, "АБВ"), RelayResult::Done);
}

TEST(ModbusLink, OpenFailuresSayWhy) {
    LinkConfig tcp;
    // Nothing answers on port 1, so Open fails with the fixed text for a refused or timed-out
    // connection.
    tcp.tcp = {"127.0.0.1", 1};  // nobody listens on port 1
    OpenResult result = ModbusLinkFactory().Make(tcp)->Open();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "connection refused or timed out");

    LinkConfig serial;
    serial.kind = LinkConfig::Kind::Serial;
    // A path that does not exist maps to the error "no such port".
    serial.serial.device = "/dev/kr370-no-such-port";
    result = ModbusLinkFactory().Make(serial)->Open();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "no such port");
}

}  // namespace
