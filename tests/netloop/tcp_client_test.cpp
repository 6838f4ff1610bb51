// The event loop's TCP link: sequences driven by the loop against the
// simulator, and the client's rules (time-outs, retries, late answers, bad
// frames, cancel, broken connections, descriptors past 1023) against a
// hand-driven responder, and a loop that is behind its time-outs.

#include "netloop/tcp_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/blocking_driver.h"
#include "exchange/guarded_command.h"
#include "exchange/identify_exchange.h"
#include "exchange/live_cycle.h"
#include "netloop/exchange_runner.h"
#include "sim/sim_server.h"
#include "tests/device/live_fields.h"
#include "tests/device/raw_responder.h"

namespace {

using clienttest::Bytes;
using clienttest::RawResponder;
using exchange::Outcome;
using namespace std::chrono_literals;

// Runs the loop until `done` or 10 s.
bool RunUntil(netloop::EventLoop& loop, const std::function<bool()>& done) {
    const auto limit = netloop::Clock::now() + 10s;
    while (!done() && netloop::Clock::now() < limit) loop.RunOnce(10ms);
    return done();
}

struct Result {
    Outcome outcome = Outcome::Cancelled;
    uint8_t exception = 0;
    Bytes data;
    netloop::Clock::duration took{};
};

// One request on the client, run to its end.
Result RunOne(netloop::EventLoop& loop, netloop::TcpClient& client, const exchange::Request& r) {
    Result result;
    bool finished = false;
    const auto start = netloop::Clock::now();
    client.Submit(r, [&](const exchange::Reply& reply) {
        result.outcome = reply.outcome;
        result.exception = reply.exception;
        result.data.assign(reply.data.begin(), reply.data.end());
        result.took = netloop::Clock::now() - start;
        finished = true;
    });
    EXPECT_TRUE(RunUntil(loop, [&] { return finished; }));
    return result;
}

exchange::Request Read(uint16_t first, uint16_t count, uint32_t timeoutMs, uint32_t retries) {
    return {.unit = 1,
            .function = exchange::Function::ReadHolding,
            .address = first,
            .value = count,
            .timeoutMs = timeoutMs,
            .retries = retries};
}

uint16_t Tid(const Bytes& request) {
    return static_cast<uint16_t>(request[0] << 8 | request[1]);
}

// The right answer to a read: register N holds 1000 + N.
Bytes AnswerRead(const Bytes& request, uint8_t unit = 0) {
    std::vector<uint16_t> regs;
    const uint16_t first = static_cast<uint16_t>(request[8] << 8 | request[9]);
    const uint16_t count = static_cast<uint16_t>(request[10] << 8 | request[11]);
    for (uint16_t i = 0; i < count; ++i) regs.push_back(static_cast<uint16_t>(1000 + first + i));
    uint8_t out[netloop::kMaxAduSize];
    const size_t n = netloop::EncodeReadAnswer(Tid(request), unit ? unit : request[6], regs, out);
    return Bytes(out, out + n);
}

// ---- the loop against the simulator ------------------------------------------

// Three units behind one endpoint, their cycles started together on one link:
// each gets its own unit's values, and a silent block of one ends only its cycle.
TEST(LoopOnSimulator, LiveCyclesOfSeveralUnits) {
    std::vector<sim::SimConfig> units(3);
    for (uint8_t i = 0; i < 3; ++i) {
        units[i].unitId = static_cast<uint8_t>(i + 1);
        units[i].animate = false;
    }
    auto sim = sim::SimServer::StartTcp(units);
    ASSERT_NE(sim, nullptr);
    for (uint8_t u = 1; u <= 3; ++u) testing_support::SetLiveRegisters(*sim->Unit(u), u);
    sim::Faults silent;
    silent.silentBlocks = {11};
    sim->Unit(2)->SetFaults(silent);

    netloop::EventLoop loop;
    ASSERT_TRUE(loop.Ok());
    netloop::TcpClient client(loop, "127.0.0.1", sim->Port());
    std::vector<std::unique_ptr<exchange::LiveCycle>> cycles;
    std::vector<netloop::ExchangeRunner> runners(3);
    int done = 0;
    for (uint8_t u = 1; u <= 3; ++u) {
        cycles.push_back(std::make_unique<exchange::LiveCycle>(u));
        runners[u - 1].Start(client, *cycles.back(), [&] { ++done; });
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return done == 3; }));
    for (uint8_t u = 1; u <= 3; ++u) {
        SCOPED_TRACE(u);
        device::LiveValues got, want;
        cycles[u - 1]->ApplyTo(got);
        if (u == 2) {
            EXPECT_EQ(cycles[1]->ReadCount(), 2u);
            EXPECT_EQ(cycles[1]->Outcomes()[2], Outcome::NoAnswer);
            EXPECT_EQ(got.status.load(), uint32_t{testing_support::LiveRegisterValue(2, u)} << 16 |
                                             testing_support::LiveRegisterValue(3, u));
            EXPECT_EQ(got.mode.load(), 0u);
            continue;
        }
        testing_support::ExpectedLiveValues(want, u);
        EXPECT_EQ(cycles[u - 1]->ReadCount(), 5u);
        EXPECT_EQ(testing_support::WrongFields(got, want), 0);
    }
    EXPECT_EQ(client.Stats().connects, 1u);
}

struct Rows {
    const char* name;
    std::function<void(sim::SimServer&)> setUp;
    std::function<std::unique_ptr<exchange::Exchange>()> make;
    // The exchange's result, comparable across the two drivers.
    std::function<std::string(const exchange::Exchange&)> result;
};

std::string CommandText(const exchange::Exchange& e) {
    const auto& c = static_cast<const exchange::GuardedCommand&>(e);
    return std::to_string(static_cast<int>(c.Result())) + (c.Cleared() ? " cleared" : "");
}

std::string IdentityText(const exchange::Exchange& e) {
    const device::Identification& id = static_cast<const exchange::IdentifyExchange&>(e).Result();
    return std::to_string(static_cast<int>(id.status)) + " " + std::to_string(id.deviceType) + " " +
           std::to_string(id.firmware);
}

std::string Traffic(const sim::SimUnit& sim) {
    std::string out;
    for (const sim::LogEntry& e : sim.RequestLog())
        out += std::to_string(e.function) + ":" + std::to_string(e.reg) + "=" +
               std::to_string(e.value) + (e.answered ? " " : "? ");
    return out;
}

class BothDrivers : public testing::TestWithParam<Rows> {};

// The same sequence on the blocking client and on the loop: the same result
// and the same requests on the wire.
TEST_P(BothDrivers, SameResultAndTraffic) {
    const Rows& row = GetParam();
    sim::SimConfig cfg;
    cfg.animate = false;
    auto a = sim::SimServer::StartTcp(cfg);
    auto b = sim::SimServer::StartTcp(cfg);
    ASSERT_TRUE(a && b);
    if (row.setUp) {
        row.setUp(*a);
        row.setUp(*b);
    }
    device::ModbusClient blockingClient;
    ASSERT_TRUE(blockingClient.OpenTcp("127.0.0.1", a->Port()).Ok());
    auto blocking = row.make();
    exchange::RunBlocking(blockingClient, *blocking);

    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", b->Port());
    auto looped = row.make();
    netloop::ExchangeRunner runner;
    bool done = false;
    runner.Start(client, *looped, [&] { done = true; });
    ASSERT_TRUE(RunUntil(loop, [&] { return done; }));

    EXPECT_EQ(row.result(*looped), row.result(*blocking));
    EXPECT_EQ(Traffic(*b), Traffic(*a));
}

const device::PasswordRegisters kRight = *device::EncodePassword(u"pakto");
const device::PasswordRegisters kWrong = *device::EncodePassword(u"other");

std::function<std::unique_ptr<exchange::Exchange>()> Command(device::PasswordRegisters password,
                                                             uint16_t code) {
    return [=] { return std::make_unique<exchange::GuardedCommand>(1, password, code); };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BothDrivers,
    testing::Values(
        Rows{"Identify", nullptr, [] { return std::make_unique<exchange::IdentifyExchange>(1); },
             IdentityText},
        Rows{"IdentifyOtherType", [](sim::SimServer& s) { s.SetRegister(0, 5); },
             [] { return std::make_unique<exchange::IdentifyExchange>(1); }, IdentityText},
        Rows{"RelayOn", nullptr, Command(kRight, device::kCmdLoadOn), CommandText},
        Rows{"WrongPassword", nullptr, Command(kWrong, device::kCmdLoadOn), CommandText},
        Rows{"RemoteLocked", [](sim::SimServer& s) { s.SetRegister(103, 1); },
             Command(kRight, device::kCmdLoadOff), CommandText},
        Rows{"CommandUnanswered",
             [](sim::SimServer& s) {
                 sim::Faults f;
                 f.silentWrites = {50};
                 s.SetFaults(f);
             },
             Command(kRight, device::kCmdLoadOn), CommandText},
        Rows{"Restart", nullptr, Command(kRight, device::kCmdRestart), CommandText}),
    [](const testing::TestParamInfo<Rows>& info) { return std::string(info.param.name); });

// A cancel on the loop, as on the blocking driver: the request on the wire
// ends at once, the password already written is cleared, one try each, and
// the command never goes out.
TEST(LoopOnSimulator, CancelledCommandStillClearsThePassword) {
    sim::SimConfig cfg;
    cfg.animate = false;
    auto sim = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(sim, nullptr);
    sim::Faults slow;
    slow.delayMs = 20;
    sim->SetFaults(slow);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", sim->Port());
    exchange::GuardedCommand command(1, kRight, device::kCmdLoadOn);
    netloop::ExchangeRunner runner;
    bool done = false;
    runner.Start(client, command, [&] { done = true; });
    ASSERT_TRUE(RunUntil(loop, [&] { return sim->RequestLog().size() >= 3; }));
    runner.Cancel();
    ASSERT_TRUE(RunUntil(loop, [&] { return done; }));
    EXPECT_EQ(command.Result(), exchange::CommandResult::Cancelled);
    EXPECT_TRUE(command.Cleared());
    // The cancelled write may still have reached the device; the clearing follows it.
    std::this_thread::sleep_for(50ms);
    for (uint16_t r = 51; r <= 58; ++r) EXPECT_EQ(sim->GetRegister(r), 0) << r;
    for (const sim::LogEntry& e : sim->RequestLog()) EXPECT_NE(e.reg, device::kRegCommand);
}

// ---- the client's rules against a hand-driven responder -------------------------

TEST(TcpClient, SilenceIsTriedAgainThenNoAnswer) {
    auto responder = RawResponder::Tcp([](int, const Bytes&) { return std::vector<Bytes>{}; });
    ASSERT_NE(responder, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
    const Result r = RunOne(loop, client, Read(2, 2, 100, 2));
    EXPECT_EQ(r.outcome, Outcome::NoAnswer);
    EXPECT_GE(r.took, 300ms);
    EXPECT_LT(r.took, 600ms);
    EXPECT_EQ(responder->Requests().size(), 3u);
    EXPECT_EQ(client.Stats().tries, 3u);
    // Every try a transaction of its own.
    const auto requests = responder->Requests();
    EXPECT_NE(Tid(requests[0]), Tid(requests[1]));
    EXPECT_NE(Tid(requests[1]), Tid(requests[2]));
}

// An answer after its try's time-out is dropped; the retry's own answer is taken.
TEST(TcpClient, LateAnswerIsDroppedAndTheRetryAnswered) {
    auto responder = RawResponder::Tcp([](int index, const Bytes& request) {
        if (index == 0) std::this_thread::sleep_for(150ms);
        Bytes answer = AnswerRead(request);
        // The late one carries other values, so taking it would show.
        if (index == 0) answer.back() ^= 0xFF;
        return std::vector<Bytes>{answer};
    });
    ASSERT_NE(responder, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
    const Result r = RunOne(loop, client, Read(4, 2, 100, 2));
    ASSERT_EQ(r.outcome, Outcome::Answered);
    EXPECT_EQ(r.data, (Bytes{0x03, 0xEC, 0x03, 0xED}));  // 1004, 1005
    EXPECT_EQ(client.Stats().lateAnswers, 1u);
    EXPECT_EQ(responder->Requests().size(), 2u);
}

TEST(TcpClient, AnswerTable) {
    struct Row {
        const char* name;
        clienttest::Script script;
        uint32_t retries;
        Outcome outcome;
        size_t requests;
        uint64_t connects;
    };
    const auto exception = [](int, const Bytes& request) {
        uint8_t out[netloop::kExceptionAnswerSize];
        netloop::EncodeException(Tid(request), request[6], 3, 2, out);
        return std::vector<Bytes>{Bytes(out, out + sizeof out)};
    };
    // The first answer of another unit, the rest right.
    const auto otherUnitFirst = [](int index, const Bytes& request) {
        return std::vector<Bytes>{AnswerRead(request, index == 0 ? 9 : 0)};
    };
    // Bytes that are no Modbus TCP frame: the connection is dropped and made again.
    const auto garbageFirst = [](int index, const Bytes& request) {
        if (index == 0) return std::vector<Bytes>{Bytes{0, 1, 0, 7, 0, 3, 1, 3, 0}};
        return std::vector<Bytes>{AnswerRead(request)};
    };
    const Row rows[] = {
        {"exception, not tried again", exception, 2, Outcome::Exception, 1, 1},
        {"bad frame tried again", otherUnitFirst, 2, Outcome::Answered, 2, 1},
        {"bad frame, no retry left", otherUnitFirst, 0, Outcome::BadFrame, 1, 1},
        {"garbage: a new connection", garbageFirst, 2, Outcome::Answered, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto responder = RawResponder::Tcp(row.script);
        ASSERT_NE(responder, nullptr);
        netloop::EventLoop loop;
        netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
        const Result r = RunOne(loop, client, Read(2, 2, 300, row.retries));
        EXPECT_EQ(r.outcome, row.outcome);
        if (row.outcome == Outcome::Exception) {
            EXPECT_EQ(r.exception, 2);
        }
        EXPECT_EQ(responder->Requests().size(), row.requests);
        EXPECT_EQ(client.Stats().connects, row.connects);
    }
}

// A device that drops the connection (as its restart does): the next try
// connects again; a port nobody listens on fails each try as a broken link.
TEST(TcpClient, BrokenConnectionIsMadeAgainByTheNextTry) {
    sim::SimConfig cfg;
    cfg.animate = false;
    auto sim = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(sim, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", sim->Port());
    ASSERT_EQ(RunOne(loop, client, Read(2, 2, 300, 0)).outcome, Outcome::Answered);
    sim->DropConnection();
    ASSERT_TRUE(RunUntil(loop, [&] { return client.Fd() < 0; }));
    EXPECT_EQ(RunOne(loop, client, Read(2, 2, 300, 0)).outcome, Outcome::Answered);
    EXPECT_EQ(client.Stats().connects, 2u);
}

// A connection that is never accepted: the try ends after the connect
// time-out, not its own.
TEST(TcpClient, ConnectTimeOut) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Fill the backlog; later handshakes are left unanswered.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    std::this_thread::sleep_for(50ms);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", ntohs(addr.sin_port));
    const Result r = RunOne(loop, client, Read(2, 2, 2000, 0));
    EXPECT_EQ(r.outcome, Outcome::LinkDown);
    EXPECT_GE(r.took, std::chrono::milliseconds(netloop::kConnectTimeoutMs));
    EXPECT_LT(r.took, 1s);
    for (int fd : fillers) close(fd);
    close(listener);
}

TEST(TcpClient, RefusedConnection) {
    // A port that was free a moment ago.
    uint16_t port = 0;
    {
        auto responder = RawResponder::Tcp([](int, const Bytes&) { return std::vector<Bytes>{}; });
        ASSERT_NE(responder, nullptr);
        port = responder->Port();
    }
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", port);
    const Result r = RunOne(loop, client, Read(2, 2, 300, 2));
    EXPECT_EQ(r.outcome, Outcome::LinkDown);
    EXPECT_EQ(client.Stats().tries, 3u);
    EXPECT_EQ(client.Stats().connects, 0u);
    EXPECT_LT(r.took, 300ms);
}

// A loop held up past the time-outs (a long start, thousands of sockets
// ready at once) finds answers and connections waiting when it gets to them:
// neither is taken for silence. 300 connects: more than one wait's events.
TEST(TcpClient, LoopBehindItsTimeOuts) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 512), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    {
        netloop::EventLoop loop;
        std::vector<std::unique_ptr<netloop::TcpClient>> clients;
        int opened = 0;
        int failed = 0;
        for (int i = 0; i < 300; ++i) {
            clients.push_back(
                std::make_unique<netloop::TcpClient>(loop, "127.0.0.1", ntohs(addr.sin_port)));
            clients.back()->Open([&](bool ok) { ++(ok ? opened : failed); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(netloop::kConnectTimeoutMs + 100));
        ASSERT_TRUE(RunUntil(loop, [&] { return opened + failed == 300; }));
        EXPECT_EQ(opened, 300);
        EXPECT_EQ(failed, 0);
    }
    close(listener);

    // The answer comes 50 ms after the request, while the loop is busy for 300.
    auto responder = RawResponder::Tcp([](int, const Bytes& request) {
        std::this_thread::sleep_for(50ms);
        return std::vector<Bytes>{AnswerRead(request)};
    });
    ASSERT_NE(responder, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
    Result r;
    bool finished = false;
    client.Submit(Read(2, 2, 100, 0), [&](const exchange::Reply& reply) {
        r.outcome = reply.outcome;
        finished = true;
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return responder->Requests().size() == 1; }));
    loop.Post([] { std::this_thread::sleep_for(300ms); });
    ASSERT_TRUE(RunUntil(loop, [&] { return finished; }));
    EXPECT_EQ(r.outcome, Outcome::Answered);
    EXPECT_EQ(client.Stats().tries, 1u);
    EXPECT_EQ(client.Stats().lateAnswers, 0u);
}

// Cancel ends a cancellable request at once, queued or on the wire; a
// request that must go out (the password clearing) is left to finish.
TEST(TcpClient, Cancel) {
    auto responder = RawResponder::Tcp([](int, const Bytes& request) {
        // Writes answered after 100 ms, reads never.
        if (request[7] != 6) return std::vector<Bytes>{};
        std::this_thread::sleep_for(100ms);
        return std::vector<Bytes>{request};
    });
    ASSERT_NE(responder, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
    std::vector<Outcome> outcomes(3, Outcome::Answered);
    int finished = 0;
    auto note = [&](size_t i) {
        return [&, i](const exchange::Reply& reply) {
            outcomes[i] = reply.outcome;
            ++finished;
        };
    };
    const auto start = netloop::Clock::now();
    const auto running = client.Submit(Read(2, 2, 2000, 0), note(0));
    const auto queued = client.Submit(Read(4, 4, 2000, 0), note(1));
    exchange::Request clearing{.unit = 1,
                               .function = exchange::Function::WriteSingle,
                               .address = 51,
                               .value = 0,
                               .timeoutMs = 1000,
                               .retries = 0,
                               .cancellable = false};
    const auto mustGo = client.Submit(clearing, note(2));
    ASSERT_TRUE(RunUntil(loop, [&] { return responder->Requests().size() == 1; }));
    client.Cancel(queued);
    client.Cancel(running);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(outcomes[0], Outcome::Cancelled);
    EXPECT_EQ(outcomes[1], Outcome::Cancelled);
    client.Cancel(mustGo);
    ASSERT_TRUE(RunUntil(loop, [&] { return finished == 3; }));
    EXPECT_EQ(outcomes[2], Outcome::Answered);
    EXPECT_LT(netloop::Clock::now() - start, 1s);
    EXPECT_EQ(responder->Requests().size(), 2u);
}

// A block answered with a frame that does not fit is left out of the cycle:
// nothing of it reaches the values, and the blocks after it are still read.
TEST(TcpClient, BadFrameBlockPublishesNothing) {
    auto responder = RawResponder::Tcp([](int, const Bytes& request) {
        Bytes answer = AnswerRead(request);
        if (request[9] == 11) answer[8] = 2;  // byte count off
        return std::vector<Bytes>{answer};
    });
    ASSERT_NE(responder, nullptr);
    netloop::EventLoop loop;
    netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
    exchange::LiveCycle cycle(1);
    netloop::ExchangeRunner runner;
    bool done = false;
    runner.Start(client, cycle, [&] { done = true; });
    ASSERT_TRUE(RunUntil(loop, [&] { return done; }));
    EXPECT_EQ(cycle.Outcomes()[2], Outcome::BadFrame);
    EXPECT_EQ(cycle.ReadCount(), 4u);
    device::LiveValues values;
    values.humidity = 55;
    cycle.ApplyTo(values);
    EXPECT_EQ(values.status.load(), 1002u << 16 | 1003u);
    EXPECT_EQ(values.humidity.load(), 55u);
    EXPECT_EQ(values.mode.load(), 1100u);  // register 100 as the responder answers it
}

// Past descriptor 1023, where select() cannot go, an exchange still runs.
TEST(TcpClient, DescriptorsPast1023) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200)
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    // Every descriptor below 1100 taken: the loop's, the client's and the
    // responder's connection all come above. The responder waits with poll().
    auto responder = RawResponder::Tcp(
        [](int, const Bytes& request) { return std::vector<Bytes>{AnswerRead(request)}; });
    ASSERT_NE(responder, nullptr);
    std::vector<int> filler;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
        if (fd >= 1100) break;
    }

    {
        netloop::EventLoop loop;
        ASSERT_TRUE(loop.Ok());
        netloop::TcpClient client(loop, "127.0.0.1", responder->Port());
        exchange::LiveCycle cycle(1);
        netloop::ExchangeRunner runner;
        bool done = false;
        int fd = -1;
        runner.Start(client, cycle, [&] { done = true; });
        EXPECT_TRUE(RunUntil(loop, [&] {
            fd = std::max(fd, client.Fd());
            return done;
        }));
        EXPECT_GE(fd, 1024);
        EXPECT_EQ(cycle.ReadCount(), 5u);
    }
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
