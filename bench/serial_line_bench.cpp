// What a serial line costs in values and in time, over RTU and ASCII on a pty
// relay paced like a 19200 baud line:
// 1. A device that stalls for 1 to 2 s on one block and then answers its queue,
//    or answers one request 1.9 s late and loses the ones that came meanwhile:
//    of 60 lines of live values, during how many a field showed a value that
//    is not the device's (another block's registers decoded into it), looked
//    at every 2 ms. Goal: none.
// 2. What keeping a late answer off the line costs: a try without an answer,
//    and a live poll cycle on a healthy line.
// 3. A five-block poll cycle at 19200 8E1 beside its physical minimum (the
//    frames' bytes and a 3.5-character silence before each of the ten frames),
//    ours with the silence before every request and bare libmodbus without it
//    (the simulator keeps the one before every answer).
// 4. Units 1, 2 and 3 on one RTU line, each polled by its own live poller on
//    one client, as the gateway polls a line, while unit 1 stalls as in 1:
//    per unit, the lines during which a field showed a value that is not
//    that unit's (goal: none), and its reads per second.

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "device/serial_port.h"
#include "exchange/live_poll.h"
#include "sim/paced_line.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"
#include "tests/device/live_fields.h"

namespace {

using testing_support::ExpectedLiveValues;
using testing_support::SetLiveRegisters;
using testing_support::WrongFields;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kBaud = 19200;
constexpr int kLines = 60;
constexpr auto kLineInterval = std::chrono::milliseconds(500);
constexpr auto kStallEvery = std::chrono::seconds(3);

// A paced line with the simulator on one end and our client on the other.
struct Rig {
    std::unique_ptr<sim::PacedLine> line;
    std::unique_ptr<sim::SimServer> server;
    device::ModbusClient client;
    bool ok = false;

    explicit Rig(sim::Transport transport) {
        const bool ascii = transport == sim::Transport::Ascii;
        line = sim::PacedLine::Create(sim::PacedLine::CharTime(kBaud, ascii ? 7 : 8, 'E', 1));
        if (!line) return;
        sim::SimConfig cfg;
        cfg.animate = false;
        sim::SerialParams params;
        params.baud = kBaud;
        params.parity = 'E';
        server = sim::SimServer::StartSerial(cfg, transport, line->ServerPath(), params);
        if (!server) return;
        SetLiveRegisters(*server);
        device::SerialSettings settings;
        settings.baud = kBaud;
        settings.parity = 'E';
        ok = clienttest::OpenSerialFor(client, line->ClientPath(), transport, settings).Ok();
    }
    ~Rig() {
        client.Close();
        if (server) server->Stop();
    }
};

// Until `stop`, the unit stalls every few seconds on the next block in turn:
// for 1 to 2 s and then answers its queue, or (`single`) answers one request
// 1.9 s late and loses the ones that came meanwhile.
void StallInTurn(sim::SimUnit& unit, bool single, const std::atomic<bool>& stop) {
    static constexpr int kQueuedStallsMs[] = {1000, 1500, 2000};
    for (int n = 0; !stop; ++n) {
        sim::Faults faults;
        faults.stallBlock = device::kLiveBlocks[n % device::kLiveBlocks.size()].start;
        faults.stallMs = single ? 1900 : kQueuedStallsMs[n % 3];
        faults.stallDropsQueued = single;
        unit.SetFaults(faults);
        const auto until = Clock::now() + kStallEvery;
        while (!stop && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct StallResult {
    int wrongLines = -1;  // lines during which a wrong field showed
    int wrongSpells = 0;  // times a wrong field appeared
    double readsPerSecond = 0;
};

// Live lines while the device stalls every few seconds on the next block in turn.
StallResult RunStalls(sim::Transport transport, bool single) {
    StallResult result;
    Rig rig(transport);
    if (!rig.ok) return result;
    device::LiveValues want;
    ExpectedLiveValues(want);
    device::LiveValues values;
    std::jthread poller(
        [&](std::stop_token stop) { exchange::PollLive(rig.client, 1, values, stop); });
    const auto warmEnd = Clock::now() + std::chrono::seconds(10);
    while (WrongFields(values, want) != 0 && Clock::now() < warmEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::atomic<bool> stop{false};
    std::thread staller([&] { StallInTurn(*rig.server, single, stop); });
    result.wrongLines = 0;
    values.readCount = 0;
    const auto start = Clock::now();
    // Looked at far more often than a line is printed: a wrong value that the
    // next cycle puts right still reaches the dashboard and the archive.
    bool wasWrong = false;
    for (int line = 0; line < kLines; ++line) {
        bool lineWrong = false;
        const auto lineEnd = Clock::now() + kLineInterval;
        while (Clock::now() < lineEnd) {
            const bool wrong = WrongFields(values, want) != 0;
            result.wrongSpells += wrong && !wasWrong;
            wasWrong = wrong;
            lineWrong = lineWrong || wrong;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        result.wrongLines += lineWrong;
    }
    result.readsPerSecond =
        values.readCount / std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    staller.join();
    poller.request_stop();
    poller.join();
    return result;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Median time of `call`, or -1 when it failed.
double TimeOf(const std::function<bool()>& call, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!call()) return -1;
        times.push_back(Ms(Clock::now() - start).count());
    }
    return Median(times);
}

bool Cycle(device::ModbusClient& client) {
    uint8_t buf[device::kLiveBufferSize];
    for (const device::LiveBlock& b : device::kLiveBlocks)
        if (!client
                 .ReadRegisters(1, b.start, b.count, buf, sizeof buf, device::kLiveReadTimeoutMs,
                                device::kLiveReadRetries)
                 .Ok())
            return false;
    return true;
}

struct Costs {
    double failedTry = -1;    // one unanswered try, up to the next request
    double silentBlock = -1;  // a block that is never answered, with its retries
    double cycle = -1;        // a healthy five-block cycle
};

Costs MeasureCosts(sim::Transport transport) {
    Costs costs;
    Rig rig(transport);
    if (!rig.ok) return costs;
    uint8_t buf[16];
    auto good = [&] {
        return rig.client.ReadRegisters(1, 4, 4, buf, sizeof buf, device::kLiveReadTimeoutMs, 0)
                   .bytes == 8;
    };
    const double goodRead = TimeOf(good, 20);
    sim::Faults silent;
    silent.silentBlocks = {2};
    rig.server->SetFaults(silent);
    const double failedThenGood = TimeOf(
        [&] {
            rig.client.ReadRegisters(1, 2, 2, buf, sizeof buf, device::kLiveReadTimeoutMs, 0);
            return good();
        },
        8);
    costs.failedTry = failedThenGood - goodRead;
    const double silentThenGood = TimeOf(
        [&] {
            rig.client.ReadRegisters(1, 2, 2, buf, sizeof buf, device::kLiveReadTimeoutMs,
                                     device::kLiveReadRetries);
            return good();
        },
        5);
    costs.silentBlock = silentThenGood - goodRead;
    rig.server->ClearFaults();
    costs.cycle = TimeOf([&] { return Cycle(rig.client); }, 40);
    return costs;
}

// The bytes of one five-block cycle: 8 per request, 5 + 2 per register per answer.
int CycleBytes() {
    int bytes = 0;
    for (const device::LiveBlock& b : device::kLiveBlocks) bytes += 8 + 5 + 2 * b.count;
    return bytes;
}

struct PacedCycle {
    double ours = -1;
    double bare = -1;
    double minimum = 0;
};

PacedCycle MeasurePacedCycle() {
    PacedCycle result;
    const device::SerialSettings line8E1{kBaud, 8, 'E', 1};
    const auto charTime = device::CharacterTime(line8E1);
    // Ten frames, each after a silence: the cycle before it ended with an answer.
    const int frames = 2 * static_cast<int>(device::kLiveBlocks.size());
    result.minimum =
        Ms(charTime * CycleBytes() + frames * device::RtuFrameSilence(line8E1)).count();
    auto line = sim::PacedLine::Create(charTime);
    if (!line) return result;
    sim::SimConfig cfg;
    cfg.animate = false;
    sim::SerialParams params;
    params.baud = kBaud;
    params.parity = 'E';
    auto server = sim::SimServer::StartSerial(cfg, sim::Transport::Rtu, line->ServerPath(), params);
    if (!server) return result;
    // The bare client opens first: ours takes the port for itself.
    modbus_t* ctx = modbus_new_rtu(line->ClientPath().c_str(), kBaud, 'E', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, 300000);
    if (modbus_connect(ctx) != 0) return result;
    device::ModbusClient client;
    device::SerialSettings settings;
    settings.baud = kBaud;
    settings.parity = 'E';
    if (!client.OpenSerial(line->ClientPath(), device::SerialFraming::Rtu, settings).Ok()) {
        modbus_close(ctx);
        modbus_free(ctx);
        return result;
    }
    auto bare = [&] {
        uint16_t regs[8];
        for (const device::LiveBlock& b : device::kLiveBlocks)
            if (modbus_read_registers(ctx, b.start, b.count, regs) != b.count) return false;
        return true;
    };
    std::vector<double> ours, bares;
    for (int round = 0; round < 10; ++round) {
        ours.push_back(TimeOf([&] { return Cycle(client); }, 10));
        bares.push_back(TimeOf(bare, 10));
    }
    result.ours = Median(ours);
    result.bare = Median(bares);
    client.Close();
    modbus_close(ctx);
    modbus_free(ctx);
    server->Stop();
    return result;
}

constexpr uint8_t kSharedUnits[] = {1, 2, 3};

struct SharedResult {
    bool ok = false;
    int wrongLines[3] = {-1, -1, -1};
    double readsPerSecond[3] = {0, 0, 0};
};

// Units 1..3 on one paced RTU line, one live poller each on one client, while
// unit 1 stalls every few seconds on the next block in turn.
SharedResult RunSharedLine(bool single) {
    SharedResult result;
    auto line = sim::PacedLine::Create(sim::PacedLine::CharTime(kBaud, 8, 'E', 1));
    if (!line) return result;
    std::vector<sim::SimConfig> units;
    for (uint8_t unit : kSharedUnits) {
        sim::SimConfig cfg;
        cfg.unitId = unit;
        cfg.animate = false;
        units.push_back(cfg);
    }
    sim::SerialParams params;
    params.baud = kBaud;
    params.parity = 'E';
    auto server =
        sim::SimServer::StartSerial(units, sim::Transport::Rtu, line->ServerPath(), params);
    if (!server) return result;
    for (uint8_t unit : kSharedUnits) SetLiveRegisters(*server->Unit(unit), unit);
    device::ModbusClient client;
    device::SerialSettings settings;
    settings.baud = kBaud;
    settings.parity = 'E';
    if (!client.OpenSerial(line->ClientPath(), device::SerialFraming::Rtu, settings).Ok())
        return result;

    device::LiveValues want[3], values[3];
    std::vector<std::jthread> pollers;
    for (size_t i = 0; i < 3; ++i) {
        ExpectedLiveValues(want[i], kSharedUnits[i]);
        pollers.emplace_back([&, i](std::stop_token stop) {
            exchange::PollLive(client, kSharedUnits[i], values[i], stop);
        });
    }
    auto anyWrong = [&] {
        for (size_t i = 0; i < 3; ++i)
            if (WrongFields(values[i], want[i]) != 0) return true;
        return false;
    };
    const auto warmEnd = Clock::now() + std::chrono::seconds(10);
    while (anyWrong() && Clock::now() < warmEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::atomic<bool> stop{false};
    std::thread staller([&] { StallInTurn(*server->Unit(kSharedUnits[0]), single, stop); });
    for (size_t i = 0; i < 3; ++i) {
        result.wrongLines[i] = 0;
        values[i].readCount = 0;
    }
    const auto start = Clock::now();
    for (int n = 0; n < kLines; ++n) {
        bool lineWrong[3] = {};
        const auto lineEnd = Clock::now() + kLineInterval;
        while (Clock::now() < lineEnd) {
            for (size_t i = 0; i < 3; ++i)
                lineWrong[i] = lineWrong[i] || WrongFields(values[i], want[i]) != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (size_t i = 0; i < 3; ++i) result.wrongLines[i] += lineWrong[i];
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t i = 0; i < 3; ++i) result.readsPerSecond[i] = values[i].readCount / seconds;
    stop = true;
    staller.join();
    for (std::jthread& t : pollers) t.request_stop();
    for (std::jthread& t : pollers) t.join();
    client.Close();
    server->Stop();
    result.ok = true;
    return result;
}

}  // namespace

// Arguments name the parts to run ("1 3"); none runs all.
int main(int argc, char** argv) {
    auto part = [&](const char* n) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == n) return true;
        return false;
    };
    bool ok = true;
    if (part("1")) {
        std::printf(
            "1. late answers: %d lines of live values, one every %lld ms, a stall every %lld s\n",
            kLines, static_cast<long long>(kLineInterval.count()),
            static_cast<long long>(kStallEvery.count()));
        std::printf("%-34s %12s %12s %12s %8s\n", "pattern", "wrong lines", "wrong spells",
                    "reads/s", "goal");
        for (sim::Transport t : {sim::Transport::Rtu, sim::Transport::Ascii}) {
            const char* name = t == sim::Transport::Rtu ? "RTU" : "ASCII";
            for (bool single : {false, true}) {
                const StallResult r = RunStalls(t, single);
                const std::string label =
                    std::string(name) + (single ? " one answer 1.9 s late" : " stall 1-2 s, queue");
                std::printf("%-34s %9d/%d %12d %12.1f %8s\n", label.c_str(), r.wrongLines, kLines,
                            r.wrongSpells, r.readsPerSecond, "0");
                ok = ok && r.wrongLines == 0;
            }
        }
    }

    if (part("2")) {
        std::printf("\n2. cost in time (live profile %u ms, %u retries), median ms\n",
                    device::kLiveReadTimeoutMs, device::kLiveReadRetries);
        std::printf("%-34s %12s %12s %12s\n", "transport", "failed try", "silent block", "cycle");
        for (sim::Transport t : {sim::Transport::Rtu, sim::Transport::Ascii}) {
            const Costs c = MeasureCosts(t);
            std::printf("%-34s %12.1f %12.1f %12.1f\n", t == sim::Transport::Rtu ? "RTU" : "ASCII",
                        c.failedTry, c.silentBlock, c.cycle);
            std::printf("%-34s %12.3f %12.3f\n", "  per time-out",
                        c.failedTry / device::kLiveReadTimeoutMs,
                        c.silentBlock / device::kLiveReadTimeoutMs);
        }
    }

    if (part("3")) {
        const PacedCycle p = MeasurePacedCycle();
        std::printf("\n3. five-block cycle, RTU on a line paced at 19200 8E1, median ms\n");
        std::printf("%-34s %12s %12s\n", "", "ms", "/ minimum");
        std::printf("%-34s %12.3f %12.3f\n", "physical minimum (10 silences)", p.minimum, 1.0);
        std::printf("%-34s %12.2f %12.3f\n", "ours (silence before requests)", p.ours,
                    p.ours / p.minimum);
        std::printf("%-34s %12.2f %12.3f\n", "bare libmodbus (none before them)", p.bare,
                    p.bare / p.minimum);
        std::printf("%-34s %12.2f %12.3f\n", "ours - bare", p.ours - p.bare,
                    (p.ours - p.bare) / p.minimum);
        // Below the minimum, the line or the simulator keeps no honest time.
        ok = ok && p.ours >= p.minimum;
    }

    if (part("4")) {
        std::printf(
            "\n4. units 1, 2, 3 on one RTU line at 19200 8E1, one poller each, unit 1 stalls "
            "every %lld s; %d lines of live values\n",
            static_cast<long long>(kStallEvery.count()), kLines);
        std::printf("%-34s %12s %12s %12s %12s\n", "pattern", "unit", "wrong lines", "reads/s",
                    "goal");
        for (bool single : {false, true}) {
            const SharedResult r = RunSharedLine(single);
            const char* label = single ? "one answer 1.9 s late" : "stall 1-2 s, queue";
            for (size_t i = 0; i < 3; ++i) {
                std::printf("%-34s %12d %9d/%d %12.1f %12s\n", i == 0 ? label : "", kSharedUnits[i],
                            r.wrongLines[i], kLines, r.readsPerSecond[i], "0 wrong");
                ok = ok && r.ok && r.wrongLines[i] == 0;
            }
        }
    }

    return ok ? 0 : 1;
}
