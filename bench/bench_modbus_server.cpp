// The gateway's Modbus TCP server in front of a serial line: units 1, 2 and 3
// of the simulator on a pty relay paced like a 19200 8E1 line, the real
// kr370-gateway polling them.
//
// 1. Added latency of a forwarded read: the same read of unit 2 (2 registers
//    from 2, and 25 from 100) by our client on the line directly, and by a
//    Modbus TCP client through the gateway, whose own polls (a) come once an
//    hour (the line is the client's) and (b) come every second (a read may
//    wait for the poll request on the line). Median and 95th percentile; the
//    added median beside the goal: one character time plus 1 ms, and with
//    the polls, one poll request's line time more.
// 2. The gateway's polling while a client reads in a loop without a pause
//    (25 registers of unit 2 over and over): for each device the time between
//    the starts of its polls, alone and with the client, the longest as a
//    ratio to the period (goal: at most 1.2).
// 3. The same while unit 2 has no power, alone and with the panel's live
//    poller polling unit 2 through the gateway: what the silent unit costs its
//    neighbours, side by side.
//
//   bench_modbus_server [reads per point] [seconds of polling per point]   (200, 20)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/live_poller.h"
#include "device/live_values.h"
#include "device/modbus_client.h"
#include "device/serial_port.h"
#include "exchange/live_poll.h"
#include "sim/paced_line.h"
#include "sim/sim_server.h"
#include "tests/gateway/process_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace gwtest;

constexpr int kBaud = 19200;
constexpr uint8_t kUnits[] = {1, 2, 3};
constexpr uint8_t kClientUnit = 2;
constexpr uint32_t kPeriodMs = 1000;
constexpr uint32_t kIdlePeriodMs = 3600000;
constexpr uint32_t kTimeoutMs = 1000;

struct Block {
    uint16_t first;
    uint16_t count;
};
constexpr Block kBlocks[] = {{2, 2}, {100, 25}};

const device::SerialSettings kLine{kBaud, 8, 'E', 1};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Times {
    double median = -1;
    double p95 = -1;
    int failed = 0;
};

// `reads` reads of the block by the client, one after the other; a pause of
// a few milliseconds between them keeps them off any rhythm of the polls.
Times TimeReads(device::ModbusClient& client, const Block& block, int reads) {
    std::vector<double> ms;
    Times t;
    uint8_t buf[2 * 125];
    for (int i = 0; i < reads; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + 997 * (i % 7)));
        const auto start = Clock::now();
        const device::Result n = client.ReadRegisters(kClientUnit, block.first, block.count, buf,
                                                      sizeof buf, kTimeoutMs, 0);
        const double took = Ms(Clock::now() - start).count();
        if (!n.Ok()) {
            ++t.failed;
            continue;
        }
        ms.push_back(took);
    }
    t.median = Percentile(ms, 0.5);
    t.p95 = Percentile(ms, 0.95);
    return t;
}

// The simulated line: three units, each with registers of its own.
struct Line {
    std::unique_ptr<sim::PacedLine> pacer;
    std::unique_ptr<sim::SimServer> server;

    bool Start() {
        pacer = sim::PacedLine::Create(sim::PacedLine::CharTime(kBaud, 8, 'E', 1));
        if (!pacer) return false;
        std::vector<sim::SimConfig> units;
        for (uint8_t unit : kUnits) {
            sim::SimConfig cfg;
            cfg.unitId = unit;
            cfg.animate = false;
            units.push_back(cfg);
        }
        server = sim::SimServer::StartSerial(units, sim::Transport::Rtu, pacer->ServerPath(),
                                             {kBaud, 'E', 1});
        return server != nullptr;
    }
};

// kr370-gateway polling the line's three units every `periodMs`, serving
// Modbus TCP on a loopback port of its own.
class Gateway {
public:
    bool Start(const Line& line, uint32_t periodMs) {
        port_ = FreePort();
        std::string config =
            "[metrics]\nlisten = \"127.0.0.1:0\"\n[modbus_server]\nlisten = "
            "\"127.0.0.1:" +
            std::to_string(port_) + "\"\n[[link]]\nserial = \"" + line.pacer->ClientPath() +
            "\"\nbaud = 19200\nparity = \"even\"\n";
        for (uint8_t unit : kUnits) {
            config += "[[link.device]]\nname = \"line-" + std::to_string(unit) +
                      "\"\nunit = " + std::to_string(unit) +
                      "\nperiod_ms = " + std::to_string(periodMs) + "\n";
        }
        WriteFile(dir_ / "gw.toml", config);
        if (!process_.Start({KR370_GATEWAY_PATH, dir_ / "gw.toml"}, "", dir_ / "gateway.log"))
            return false;
        if (!WaitFor([&] { return Accepts(port_); }, 10s)) return Fail("no server");
        if (!client.OpenTcp("127.0.0.1", port_).Ok()) return Fail("cannot connect");
        // Every unit answers through it: the gateway has found them all.
        uint8_t buf[4];
        for (uint8_t unit : kUnits) {
            if (!WaitFor(
                    [&] {
                        return client.ReadRegisters(unit, 0, 2, buf, sizeof buf, kTimeoutMs, 0)
                                   .bytes == 4;
                    },
                    20s))
                return Fail("unit " + std::to_string(unit) + " does not answer through it");
        }
        return true;
    }
    void Stop() {
        client.Close();
        process_.Signal(SIGTERM);
        process_.Wait(5s);
    }
    uint16_t Port() const { return port_; }

    device::ModbusClient client;

private:
    bool Fail(const std::string& why) {
        std::fprintf(stderr, "gateway: %s\n%s", why.c_str(),
                     ReadFile(dir_ / "gateway.log").c_str());
        return false;
    }
    TempDir dir_;
    Process process_;
    uint16_t port_ = 0;
};

// The start of every poll cycle of each unit (its read of the first live
// block, registers 2..3), seen in the simulator's request log, which is
// looked at every millisecond.
class PollWatch {
public:
    explicit PollWatch(sim::SimServer& server) : server_(server) {
        for (uint8_t unit : kUnits) seen_[unit] = server.Unit(unit)->RequestLog().size();
        thread_ = std::thread([this] { Run(); });
    }
    ~PollWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Milliseconds between the starts of a unit's polls.
    std::map<uint8_t, std::vector<double>> Intervals() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::map<uint8_t, std::vector<double>> out;
        for (const auto& [unit, starts] : starts_)
            for (size_t i = 1; i < starts.size(); ++i)
                out[unit].push_back(Ms(starts[i] - starts[i - 1]).count());
        return out;
    }

private:
    void Run() {
        while (!stop_) {
            const auto now = Clock::now();
            for (uint8_t unit : kUnits) {
                const auto log = server_.Unit(unit)->RequestLog();
                for (size_t i = seen_[unit]; i < log.size(); ++i)
                    if (log[i].function == 3 && log[i].reg == 2 && log[i].value == 2)
                        starts_[unit].push_back(now);
                seen_[unit] = log.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    sim::SimServer& server_;
    std::map<uint8_t, size_t> seen_;
    std::map<uint8_t, std::vector<Clock::time_point>> starts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PollResult {
    std::map<uint8_t, std::vector<double>> intervals;
    double clientReadsPerSecond = 0;
    int clientFailures = 0;
};

// `seconds` of the gateway's polling, with a client reading in a loop or not.
enum class Client { None, ReadsInALoop, NoneOnASilentUnit, PanelOnASilentUnit };

// `seconds` of the gateway's polling, with a client or not.
PollResult WatchPolls(Line& line, Gateway& gateway, int seconds, Client client) {
    PollResult result;
    std::atomic<bool> stop{false};
    int reads = 0;
    std::jthread reader;
    device::LiveValues values;
    if (client == Client::ReadsInALoop) {
        reader = std::jthread([&] {
            uint8_t buf[2 * 125];
            while (!stop) {
                if (gateway.client
                        .ReadRegisters(kClientUnit, 100, 25, buf, sizeof buf, kTimeoutMs, 0)
                        .bytes == 50)
                    ++reads;
                else
                    ++result.clientFailures;
            }
        });
    }
    if (client == Client::NoneOnASilentUnit) line.server->Unit(kClientUnit)->SetPowered(false);
    if (client == Client::PanelOnASilentUnit) {
        line.server->Unit(kClientUnit)->SetPowered(false);
        values.running = 1;
        reader = std::jthread([&](std::stop_token token) {
            exchange::PollLive(gateway.client, kClientUnit, values, token);
        });
    }
    PollWatch watch(*line.server);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    result.intervals = watch.Intervals();
    stop = true;
    values.running = 0;
    reader.request_stop();
    if (reader.joinable()) reader.join();
    line.server->Unit(kClientUnit)->SetPowered(true);
    result.clientReadsPerSecond =
        reads / std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const int seconds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
    const double charMs = Ms(device::CharacterTime(kLine)).count();
    const double goalMs = charMs + 1.0;
    // The longest request of a poll: its bytes both ways, each frame after a silence.
    uint16_t most = 0;
    for (const device::LiveBlock& b : device::kLiveBlocks) most = std::max(most, b.count);
    const double pollRequestMs =
        charMs * (8 + 5 + 2 * most) + 2 * Ms(device::RtuFrameSilence(kLine)).count();

    Line line;
    if (!line.Start()) {
        std::fprintf(stderr, "the paced line or the simulator could not be made\n");
        return 1;
    }

    // The line directly: our client is its only master.
    std::vector<Times> direct;
    {
        device::ModbusClient client;
        if (!client.OpenSerial(line.pacer->ClientPath(), device::SerialFraming::Rtu, kLine).Ok()) {
            std::fprintf(stderr, "cannot open the line\n");
            return 1;
        }
        for (const Block& b : kBlocks) direct.push_back(TimeReads(client, b, reads));
        client.Close();
    }

    std::vector<Times> idle, polled;
    PollResult alone, withClient, silentAlone, silent;
    {
        Gateway gateway;
        if (!gateway.Start(line, kIdlePeriodMs)) return 1;
        for (const Block& b : kBlocks) idle.push_back(TimeReads(gateway.client, b, reads));
        gateway.Stop();
    }
    {
        Gateway gateway;
        if (!gateway.Start(line, kPeriodMs)) return 1;
        for (const Block& b : kBlocks) polled.push_back(TimeReads(gateway.client, b, reads));
        alone = WatchPolls(line, gateway, seconds, Client::None);
        withClient = WatchPolls(line, gateway, seconds, Client::ReadsInALoop);
        silentAlone = WatchPolls(line, gateway, seconds, Client::NoneOnASilentUnit);
        // The gateway finds the unit back before the next point.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        silent = WatchPolls(line, gateway, seconds, Client::PanelOnASilentUnit);
        gateway.Stop();
    }
    line.server->Stop();

    bool ok = true;
    std::printf(
        "1. a read of unit 2 at 19200 8E1, %d reads each, ms; goal: added median <= one "
        "character (%.3f) + 1 ms = %.3f, and with the polls one poll request (%.3f) more = "
        "%.3f\n",
        reads, charMs, goalMs, pollRequestMs, goalMs + pollRequestMs);
    std::printf("%-36s %10s %10s %10s %10s %10s %8s\n", "", "median", "p95", "added", "ratio",
                "failed", "goal");
    for (size_t i = 0; i < std::size(kBlocks); ++i) {
        std::printf("registers %u..%u\n", kBlocks[i].first,
                    kBlocks[i].first + kBlocks[i].count - 1);
        const Times& d = direct[i];
        std::printf("%-36s %10.3f %10.3f %10s %10.3f %10d\n", "  on the line directly", d.median,
                    d.p95, "", 1.0, d.failed);
        struct Row {
            const char* label;
            const Times& t;
            double goal;
        };
        for (const Row& row :
             {Row{"  through the gateway, polls 1/hour", idle[i], goalMs},
              Row{"  through the gateway, polls 1/s", polled[i], goalMs + pollRequestMs}}) {
            const double added = row.t.median - d.median;
            std::printf("%-36s %10.3f %10.3f %10.3f %10.3f %10d %8.3f\n", row.label, row.t.median,
                        row.t.p95, added, row.t.median / d.median, row.t.failed, row.goal);
            ok = ok && row.t.failed == 0 && added <= row.goal;
        }
    }

    std::printf(
        "\n2. the gateway's polls of units 1..3 every %u ms, %d s alone and %d s with a client "
        "reading 100..124 of unit 2 in a loop; ms between the starts of a unit's polls; "
        "goal: longest <= 1.2 periods\n",
        kPeriodMs, seconds, seconds);
    std::printf("%-6s %-12s %8s %10s %10s %10s %10s %8s\n", "unit", "client", "polls", "median",
                "longest", "/ period", "ratio", "goal");
    for (uint8_t unit : kUnits) {
        const auto& a = alone.intervals[unit];
        const auto& c = withClient.intervals[unit];
        const double longestAlone = a.empty() ? -1 : *std::max_element(a.begin(), a.end());
        const double longest = c.empty() ? -1 : *std::max_element(c.begin(), c.end());
        std::printf("%-6u %-12s %8zu %10.1f %10.1f %10.3f %10s %8s\n", unit, "none", a.size(),
                    Percentile(a, 0.5), longestAlone, longestAlone / kPeriodMs, "", "");
        std::printf("%-6s %-12s %8zu %10.1f %10.1f %10.3f %10.3f %8.1f\n", "", "in a loop",
                    c.size(), Percentile(c, 0.5), longest, longest / kPeriodMs,
                    longest / longestAlone, 1.2);
        ok = ok && !c.empty() && longest <= 1.2 * kPeriodMs;
    }
    std::printf("client: %.1f reads/s through the gateway, %d failed\n",
                withClient.clientReadsPerSecond, withClient.clientFailures);

    // What a device that goes silent costs its neighbours, with and without
    // a panel polling it through the gateway.
    std::printf(
        "\n3. the same while unit 2 has no power, %d s alone and %d s with the panel's live "
        "poller polling it through the gateway\n",
        seconds, seconds);
    std::printf("%-6s %-12s %8s %10s %10s %10s %10s\n", "unit", "client", "polls", "median",
                "longest", "/ period", "ratio");
    for (uint8_t unit : {uint8_t{1}, uint8_t{3}}) {
        const auto& a = silentAlone.intervals[unit];
        const auto& v = silent.intervals[unit];
        const double longestAlone = a.empty() ? -1 : *std::max_element(a.begin(), a.end());
        const double longest = v.empty() ? -1 : *std::max_element(v.begin(), v.end());
        std::printf("%-6u %-12s %8zu %10.1f %10.1f %10.3f\n", unit, "none", a.size(),
                    Percentile(a, 0.5), longestAlone, longestAlone / kPeriodMs);
        std::printf("%-6s %-12s %8zu %10.1f %10.1f %10.3f %10.3f\n", "", "panel", v.size(),
                    Percentile(v, 0.5), longest, longest / kPeriodMs, longest / longestAlone);
    }
    return ok ? 0 : 1;
}
