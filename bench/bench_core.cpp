// Connect latency and polling cost of the device core against the in-process
// simulator over loopback TCP.
//
//   bench_core [runs] [poll-seconds]
//
// Prints the time from ToggleConnection to the first complete live record
// (all five blocks read once) and the CPU time the poller thread uses per
// second of polling, as a ratio to the goal of 1 % of one core.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "dashboard/connection_manager.h"
#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "exchange/live_poll.h"
#include "language/language_table.h"
#include "operation/local_queue.h"
#include "sim/sim_server.h"

namespace {

using bench::CpuSeconds;
using bench::Ms;

using Clock = std::chrono::steady_clock;

using dashboard::ControlId;

class QuietView : public dashboard::ConnectionView, public language::MessageBox {
public:
    void SetControlText(ControlId, const std::string&) override {}
    void SetBusyControl(ControlId) override {}
    void ShowConnection(const dashboard::ConnectionLook&) override {}
    // Every box the manager shows during a connect counts as a failed connect: the text goes to
    // stderr, the run is marked failed, and the box is answered Ok so the manager can go on.
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons) override {
        std::fprintf(stderr, "connect failed: %s\n", language::ToUtf8(text).c_str());
        failed = true;
        return language::BoxAnswer::Ok;
    }
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Both arguments are held to at least 1; the defaults are 20 connect runs and 5 seconds of
    // polling.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int pollSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    sim::SimConfig cfg;
    auto sim = sim::SimServer::StartTcp(cfg);
    if (!sim) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    // The unit id is copied from the simulator's config so that the requests address the unit it
    // answers.
    settings::ProgramSettings s = bench::SimulatorOverTcp(sim->Port());
    s.unitId = cfg.unitId;
    const language::LanguageTable noTexts{};

    // Connect latency.
    std::vector<double> latencies;
    // Each run builds a fresh client, live values, queue, runner and manager, so nothing from one
    // connect carries over to the next.
    for (int i = 0; i < runs; ++i) {
        QuietView view;
        device::ModbusClient client;
        device::LiveValues values;
        operation::LocalQueue window;
        operation::Runner runner(window);
        dashboard::ConnectionManager manager(view, view, noTexts, client, values, s, runner);
        const auto start = Clock::now();
        // The connect runs on the runner, and its completion is only delivered while the local
        // queue is pumped; hence the loop until the runner is idle.
        manager.ToggleConnection();
        while (runner.Busy()) window.HandleEvents();
        // Quits here on a failed connect, since readCount would then never reach the block count
        // and the wait below would not end.
        if (view.failed) return 1;
        // The first complete record is when readCount reaches the number of live blocks; it is
        // checked every 100 µs.
        while (values.readCount < device::kLiveBlocks.size())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        latencies.push_back(Ms(Clock::now() - start));
        // Disconnects and pumps until idle, so the next run starts with the runner free.
        manager.ToggleConnection();
        while (runner.Busy()) window.HandleEvents();
    }
    // Once sorted, the median, minimum and maximum are the middle, first and last entries.
    std::sort(latencies.begin(), latencies.end());

    // Polling cost: the poller thread's own CPU time, and the whole process's
    // (which includes the simulator answering every request).
    device::ModbusClient client;
    if (!client.OpenTcp("127.0.0.1", sim->Port()).Ok()) {
        std::fprintf(stderr, "cannot connect to the simulator\n");
        return 1;
    }
    device::LiveValues values;
    std::atomic<double> pollerCpu{0};
    const double processCpuStart = CpuSeconds(RUSAGE_SELF);
    const auto pollStart = Clock::now();
    // RUSAGE_THREAD is read inside the poller thread itself, so pollerCpu counts that thread
    // alone; PollLive returns once a stop is requested.
    std::jthread poller([&](std::stop_token stop) {
        const double before = CpuSeconds(RUSAGE_THREAD);
        exchange::PollLive(client, static_cast<uint8_t>(cfg.unitId), values, stop);
        pollerCpu = CpuSeconds(RUSAGE_THREAD) - before;
    });
    std::this_thread::sleep_for(std::chrono::seconds(pollSeconds));
    poller.request_stop();
    poller.join();
    const double wall = std::chrono::duration<double>(Clock::now() - pollStart).count();
    const double processCpu = CpuSeconds(RUSAGE_SELF) - processCpuStart;
    client.Close();
    const uint32_t blocks = values.readCount;

    const double goalPercent = 1.0;
    // Percent of one core, for example 0.05 s of CPU over 5 s of wall time gives 1 %, a ratio of
    // 1.0 to the goal.
    const double pollerPercent = 100.0 * pollerCpu / wall;
    const double processPercent = 100.0 * processCpu / wall;
    std::printf(
        "connect to first complete record (%d runs): median %.1f ms, min %.1f ms, max %.1f ms\n",
        runs, latencies[latencies.size() / 2], latencies.front(), latencies.back());
    // Cycles per second count five blocks a cycle, for example 250 blocks in 5 s give 10 cycles/s.
    std::printf("polling for %.1f s: %u blocks read, %.1f cycles/s\n", wall, blocks,
                blocks / 5.0 / wall);
    std::printf("%-34s %8s %8s %8s\n", "CPU per second of polling", "measured", "goal", "ratio");
    std::printf("%-34s %7.3f%% %7.2f%% %8.3f\n", "poller thread", pollerPercent, goalPercent,
                pollerPercent / goalPercent);
    std::printf("%-34s %7.3f%% %7.2f%% %8.3f\n", "whole process (with simulator)", processPercent,
                goalPercent, processPercent / goalPercent);
    return 0;
}
