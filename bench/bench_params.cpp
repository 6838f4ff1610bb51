// Parameter transfer against the in-process simulator over loopback TCP.
//
//   bench_params [runs]
//
// Full read of the eighteen parameters and full write (all items) with the
// save-parameters code and the checking read: wall time per pass and number
// of requests beside the minimum the protocol needs (18 reads; 17 + 16
// writes, the command and 18 reads). The guarded command adds the password
// writes, the probe and the clearing (17 requests) around either pass.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/modbus_client.h"
#include "params/catalogue.h"
#include "params/transfer.h"
#include "sim/sim_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers without showing anything: Ok for Ok boxes, Cancel for Retry/Cancel boxes (each one is
// counted as a failed request) and Yes for any question.
class QuietBox : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string&, const std::u16string&, language::BoxIcon,
                             language::BoxButtons buttons) override {
        if (buttons == language::BoxButtons::RetryCancel) ++failures;
        return buttons == language::BoxButtons::Ok            ? language::BoxAnswer::Ok
               : buttons == language::BoxButtons::RetryCancel ? language::BoxAnswer::Cancel
                                                              : language::BoxAnswer::Yes;
    }
    int failures = 0;
};

class NoProgress : public params::ProgressBar {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override {}
};

struct Stats {
    std::vector<double> ms;
    // Holds only the last run's count, because each run overwrites it.
    size_t requests = 0;
};

// Sorts the times in place and takes the upper middle as the median: with 50 runs that is index
// 25. A ratio above 1 means requests beyond the protocol's minimum.
void Print(const char* what, Stats& s, size_t minimum) {
    std::sort(s.ms.begin(), s.ms.end());
    const double median = s.ms[s.ms.size() / 2];
    const double worst = s.ms.back();
    std::printf("%-28s median %7.2f ms  worst %7.2f ms  requests %3zu  minimum %3zu  ratio %.2f\n",
                what, median, worst, s.requests, minimum,
                static_cast<double>(s.requests) / static_cast<double>(minimum));
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from atoi, which is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    sim::SimConfig cfg;
    cfg.animate = false;
    auto sim = sim::SimServer::StartTcp(cfg);
    if (!sim) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    device::ModbusClient client;
    if (!client.OpenTcp("127.0.0.1", sim->Port()).Ok()) {
        std::fprintf(stderr, "cannot connect to the simulator\n");
        return 1;
    }

    params::ParameterList grid;
    const language::LanguageTable noTexts{};
    params::BuildParameterGrid(grid, noTexts);
    QuietBox box;
    NoProgress progress;
    params::ParameterTransfer transfer(
        &grid, {&client, cfg.unitId, *device::EncodePassword(u"pakto")}, box, noTexts, progress);
    // Every item is written, not only the changed ones, so the write counts match the minimums
    // given below.
    transfer.SetWriteOnlyChanged(false);

    Stats read, write, readCommand, writeCommand;
    for (int i = 0; i < runs; ++i) {
        // The log is cleared before each pass, so RequestLog().size() counts only that pass's
        // requests.
        sim->ClearLog();
        auto t0 = Clock::now();
        if (!transfer.ReadAllParameters(true)) return 1;
        read.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        read.requests = sim->RequestLog().size();

        sim->ClearLog();
        t0 = Clock::now();
        // A write pass counts only if the checking read found the device matching.
        if (!transfer.WriteWork() || transfer.LastCheck() != params::CheckResult::Matched) return 1;
        write.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        write.requests = sim->RequestLog().size();

        sim->ClearLog();
        t0 = Clock::now();
        // The guarded command wraps the read with the password writes, the probe and the clearing.
        if (transfer.ReadSequence(true) != params::TransferOutcome::Done) return 1;
        readCommand.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        readCommand.requests = sim->RequestLog().size();

        sim->ClearLog();
        t0 = Clock::now();
        if (transfer.WriteSequence() != params::TransferOutcome::Done) return 1;
        writeCommand.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        writeCommand.requests = sim->RequestLog().size();
    }
    std::printf("bench_params: %d runs over loopback TCP, %d failed requests\n", runs,
                box.failures);
    Print("full read", read, 18);
    // 17 + 16 + 1 + 18 gives a minimum of 52 requests.
    Print("full write + save + check", write, 17 + 16 + 1 + 18);
    Print("read command (guarded)", readCommand, 18 + 17);
    // The guarded write adds 17 to the 52, giving 69.
    Print("write command (guarded)", writeCommand, 17 + 16 + 1 + 18 + 17);
    // The grid built above is released before the link and the simulator are closed.
    params::ReleaseParameterGrid(grid);
    client.Close();
    sim->Stop();
    return 0;
}
