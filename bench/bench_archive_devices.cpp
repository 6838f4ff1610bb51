// Cost of archiving many devices: one writer thread per device (as the gateway
// had it, and as the panel still runs its one device) beside one thread and
// one clock for all of them (archive::ArchiveGroup, as the gateway runs now).
//
//   bench_archive_devices [seconds]      (default 10 per side and point)
//
// Real clock and POSIX files in a temporary folder; a feeder thread marks every
// device's blocks read ten times a second, so each device gets its record each
// second. Per point (100 and 1,000 devices): the process's threads, its CPU per
// device-second without the feeder's own, records written, the ratio of the
// two sides, and the time from the stop until every file is flushed and closed.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_group.h"
#include "archive/archive_writer.h"
#include "device/live_values.h"
#include "language/language_table.h"
#include "language/message_box.h"

namespace {

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

class CountingBox final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons buttons) override {
        if (reports++ == 0) std::fprintf(stderr, "report: %s\n", language::ToUtf8(text).c_str());
        return language::CloseAnswer(buttons);
    }
    std::atomic<int> reports{0};
};

std::string DeviceName(size_t i) {
    std::string name = "d";
    name += std::to_string(i);
    return name;
}

struct Result {
    int threads = 0;
    double cpuPerDeviceSecond = 0;  // seconds
    uintmax_t bytes = 0;
    double stopMs = 0;  // from the stop to every file flushed and closed
};

uintmax_t Bytes(const std::filesystem::path& root) {
    uintmax_t total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

Result Measure(size_t devices, bool oneThread, int seconds, const std::filesystem::path& root) {
    std::filesystem::remove_all(root);
    std::vector<std::unique_ptr<device::LiveValues>> values;
    std::vector<std::u16string> folders;
    for (size_t i = 0; i < devices; ++i) {
        const auto folder = root / DeviceName(i);
        std::filesystem::create_directories(folder);
        folders.push_back(language::ToUtf16(folder.string() + "/"));
        values.push_back(std::make_unique<device::LiveValues>());
        values.back()->running = 1;
        values.back()->mode = 2;
    }
    CountingBox box;
    const language::LanguageTable noTexts{};
    const archive::ArchivePlatform platform{&archive::SystemClock(), &archive::SystemSleeper(),
                                            &archive::PosixFileSystem(), &box, &noTexts};

    std::atomic<bool> feeding{true};
    std::atomic<double> feederCpu{0};
    std::thread feeder([&] {
        while (feeding) {
            for (auto& v : values)
                for (size_t block = 0; block < 5; ++block) v->BlockRead(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        feederCpu = ThreadCpu();
    });

    archive::ArchiveGroup group(platform, root.string());
    std::vector<std::thread> writers;
    if (oneThread) {
        for (size_t i = 0; i < devices; ++i) group.Add(DeviceName(i), *values[i], folders[i]);
        group.Start();
    } else {
        for (size_t i = 0; i < devices; ++i) {
            writers.emplace_back([&, i] {
                archive::ArchiveWriter(*values[i], platform, folders[i],
                                       archive::MissingFolder::Make)
                    .Run();
            });
        }
    }

    // Past the start: every day file open.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Result result;
    result.threads = Threads();
    const uintmax_t bytesBefore = Bytes(root);
    const double cpuBefore = ProcessCpu();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessCpu() - cpuBefore;
    result.bytes = Bytes(root) - bytesBefore;

    // The feeder's share is measured to its end and scaled to the window.
    feeding = false;
    feeder.join();
    const auto stop = std::chrono::steady_clock::now();
    group.Stop();
    for (auto& v : values) v->running = 0;
    for (auto& t : writers) t.join();
    result.stopMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
    const double feederShare = feederCpu.load() * seconds / (seconds + 2.0);
    result.cpuPerDeviceSecond = (cpu - feederShare) / (static_cast<double>(devices) * seconds);
    if (box.reports > 0) std::fprintf(stderr, "%d reports\n", box.reports.load());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("kr370-bench-archive-" + std::to_string(static_cast<long>(::getpid())));
    std::printf("archive writers, %d s per side and point, records of 84 bytes\n", seconds);
    std::printf("%8s | %-22s | %-22s | %s\n", "devices", "thread per device", "one thread for all",
                "CPU ratio");
    std::printf("%8s | %7s %14s | %7s %14s |\n", "", "threads", "CPU/dev-s", "threads",
                "CPU/dev-s");
    for (size_t devices : {100u, 1000u}) {
        const Result before = Measure(devices, false, seconds, root);
        const Result after = Measure(devices, true, seconds, root);
        std::printf(
            "%8zu | %7d %11.1f µs | %7d %11.1f µs | %.2f   (records/s %.0f and %.0f, "
            "stop %.0f ms and %.0f ms)\n",
            devices, before.threads, before.cpuPerDeviceSecond * 1e6, after.threads,
            after.cpuPerDeviceSecond * 1e6, after.cpuPerDeviceSecond / before.cpuPerDeviceSecond,
            static_cast<double>(before.bytes) / 84.0 / seconds,
            static_cast<double>(after.bytes) / 84.0 / seconds, before.stopMs, after.stopMs);
    }
    std::filesystem::remove_all(root);
    return 0;
}
