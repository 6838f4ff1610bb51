// CPU per device-cycle of the event loop's link: N devices, each one live
// cycle (five reads) per round, driven by one epoll loop over non-blocking
// TCP, beside the floor: the same five reads per device by bare libmodbus in
// one thread. Both run on the measuring thread against the same in-process
// simulators (their own threads, not counted). Rounds run back to back, so
// this is CPU per cycle, not the load at a period.

#include <modbus/modbus.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "exchange/live_cycle.h"
#include "netloop/exchange_runner.h"
#include "netloop/tcp_client.h"
#include "sim/sim_server.h"

namespace {

constexpr int kChunks = 6;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Layout {
    const char* name;
    int endpoints;
    int unitsEach;
};

struct Site {
    std::vector<std::unique_ptr<sim::SimServer>> sims;
    int units = 0;

    explicit Site(const Layout& layout) : units(layout.unitsEach) {
        for (int e = 0; e < layout.endpoints; ++e) {
            std::vector<sim::SimConfig> cfgs(static_cast<size_t>(layout.unitsEach));
            for (int u = 0; u < layout.unitsEach; ++u) {
                cfgs[static_cast<size_t>(u)].unitId = static_cast<uint8_t>(u + 1);
                cfgs[static_cast<size_t>(u)].animate = false;
            }
            sims.push_back(sim::SimServer::StartTcp(cfgs));
        }
    }
    bool Ok() const {
        return std::all_of(sims.begin(), sims.end(), [](const auto& s) { return s != nullptr; });
    }
    int Devices() const { return static_cast<int>(sims.size()) * units; }
};

struct Measure {
    double cpu = 0;
    double wall = 0;
    long cycles = 0;
    long unread = 0;  // blocks not read
};

// The loop: every device's cycle started at once, the round ends when all ended.
class Looped {
public:
    explicit Looped(const Site& site) {
        for (const auto& sim : site.sims)
            clients_.push_back(
                std::make_unique<netloop::TcpClient>(loop_, "127.0.0.1", sim->Port()));
        units_ = site.units;
    }

    void Round(Measure& m) {
        const size_t devices = clients_.size() * static_cast<size_t>(units_);
        cycles_.clear();
        runners_.assign(devices, netloop::ExchangeRunner{});
        size_t done = 0;
        for (size_t c = 0; c < clients_.size(); ++c) {
            for (int u = 1; u <= units_; ++u) {
                cycles_.push_back(std::make_unique<exchange::LiveCycle>(static_cast<uint8_t>(u)));
                runners_[cycles_.size() - 1].Start(*clients_[c], *cycles_.back(),
                                                   [&done] { ++done; });
            }
        }
        while (done < devices) loop_.RunOnce(std::chrono::milliseconds(100));
        for (const auto& cycle : cycles_)
            m.unread += static_cast<long>(exchange::LiveCycle::kBlocks - cycle->ReadCount());
        m.cycles += static_cast<long>(devices);
    }

private:
    netloop::EventLoop loop_;
    std::vector<std::unique_ptr<netloop::TcpClient>> clients_;
    std::vector<std::unique_ptr<exchange::LiveCycle>> cycles_;
    std::vector<netloop::ExchangeRunner> runners_;
    int units_ = 0;
};

// The floor: one libmodbus context per endpoint, the devices one after another.
class Bare {
public:
    explicit Bare(const Site& site) : units_(site.units) {
        for (const auto& sim : site.sims) {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", sim->Port());
            modbus_set_response_timeout(ctx, 1, 0);
            if (modbus_connect(ctx) != 0) {
                modbus_free(ctx);
                ctx = nullptr;
            }
            ctxs_.push_back(ctx);
        }
    }
    ~Bare() {
        for (modbus_t* ctx : ctxs_) {
            if (!ctx) continue;
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    bool Ok() const {
        return std::none_of(ctxs_.begin(), ctxs_.end(), [](modbus_t* c) { return c == nullptr; });
    }

    void Round(Measure& m) {
        uint16_t regs[8];
        for (modbus_t* ctx : ctxs_) {
            for (int u = 1; u <= units_; ++u) {
                modbus_set_slave(ctx, u);
                for (const device::LiveBlock& b : device::kLiveBlocks)
                    if (modbus_read_registers(ctx, b.start, b.count, regs) != b.count) ++m.unread;
                ++m.cycles;
            }
        }
    }

private:
    std::vector<modbus_t*> ctxs_;
    int units_;
};

template <class Driver>
void Timed(Driver& driver, int rounds, Measure& m) {
    const double cpu = ThreadCpuSeconds();
    const double wall = WallSeconds();
    for (int r = 0; r < rounds; ++r) driver.Round(m);
    m.cpu += ThreadCpuSeconds() - cpu;
    m.wall += WallSeconds() - wall;
}

}  // namespace

// With "loop" or "floor" only that side runs (for counting its system calls
// with strace -c, which follows the measuring thread only).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const bool runLoop = only != "floor";
    const bool runFloor = only != "loop";
    const Layout layouts[] = {
        {"1 device", 1, 1},
        {"100 units behind 1 endpoint", 1, 100},
        {"100 endpoints of 1 unit", 100, 1},
        {"1000 units behind 5 endpoints", 5, 200},
    };
    std::printf("%-32s %8s %14s %14s %7s %12s %12s %8s\n", "devices", "cycles", "loop µs/cyc",
                "floor µs/cyc", "ratio", "loop ms/rnd", "floor ms/rnd", "unread");
    for (const Layout& layout : layouts) {
        Site site(layout);
        if (!site.Ok()) {
            std::printf("%-32s simulator did not start\n", layout.name);
            continue;
        }
        Looped looped(site);
        Bare bare(site);
        if (!bare.Ok()) {
            std::printf("%-32s libmodbus did not connect\n", layout.name);
            continue;
        }
        const int rounds = std::max(2, 3000 / site.Devices());
        Measure ours, floor;
        // Warm-up, then chunks of each in turn, so both see the same machine load.
        if (runLoop) looped.Round(ours);
        if (runFloor) bare.Round(floor);
        ours = {};
        floor = {};
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            if (runLoop) Timed(looped, rounds, ours);
            if (runFloor) Timed(bare, rounds, floor);
        }
        const double oursUs = ours.cpu / static_cast<double>(ours.cycles) * 1e6;
        const double floorUs = floor.cpu / static_cast<double>(floor.cycles) * 1e6;
        const double roundsDone = static_cast<double>(rounds * kChunks);
        std::printf("%-32s %8ld %14.1f %14.1f %7.2f %12.2f %12.2f %4ld/%ld\n", layout.name,
                    ours.cycles, oursUs, floorUs, oursUs / floorUs, ours.wall / roundsDone * 1e3,
                    floor.wall / roundsDone * 1e3, ours.unread, floor.unread);
    }
    return 0;
}
