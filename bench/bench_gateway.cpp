// kr370-gateway with 1, 10 and 100 TCP devices on loopback, each on
// a link of its own and polled once a second, publishing to a mosquitto broker
// and archiving: the gateway's CPU per device-cycle, its memory, the MQTT
// messages per second a subscriber sees and the time to scrape /metrics.
//
//   bench_gateway [seconds per point] [device counts...]     (default 20 s; 1 10 100)
//
// KR370_BENCH_GATEWAY names another kr370-gateway to measure instead (an
// earlier build, side by side); with KR370_BENCH_LINKS_ONLY set the gateway
// only polls (no broker, no archive). Threads and descriptors are counted in /proc
// at the end of each point.
//
// Cost should grow linearly with the devices: the CPU per device-cycle and the
// memory per device at the largest count are printed as ratios to those at
// the middle count (goal: at most 1.5), messages per second as a ratio to the
// device count (goal: 1.0).

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/gateway/many_endpoints.h"
#include "tests/gateway/process_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace gwtest;

// CPU time of every thread of a process, from the scheduler's nanosecond counts.
double ProcessCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    double total = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    ::closedir(dir);
    return total;
}

// Entries of a /proc folder of a process ("task": threads, "fd": descriptors).
size_t Entries(pid_t pid, const std::string& folder) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/" + folder).c_str());
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (dirent* e = ::readdir(dir)) count += e->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    return count;
}

// "VmRSS" or "VmHWM" of a process, in MiB.
double MemoryMiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    }
    return 0;
}

size_t Lines(const std::string& path) {
    const std::string text = ReadFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sum over the devices of a metric's sample values ("name{...} value" lines).
double SumOf(const std::string& metrics, const std::string& name) {
    double sum = 0;
    size_t at = 0;
    while ((at = metrics.find("\n" + name + "{", at)) != std::string::npos) {
        const size_t space = metrics.find("} ", at);
        sum += std::atof(metrics.c_str() + space + 2);
        at = space;
    }
    return sum;
}

struct Point {
    int devices = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double deviceCycles = 0;
    double rssMiB = 0;
    double peakMiB = 0;
    double messagesPerSecond = 0;
    double scrapeMedianMs = 0;
    double scrapeMaxMs = 0;
    size_t scrapeBytes = 0;
    double stopMs = 0;
    size_t threads = 0;
    size_t fds = 0;

    double CpuPerDeviceCycleUs() const { return 1e6 * cpuSeconds / deviceCycles; }
};

bool Measure(int devices, int seconds, Point& point, const std::string& gatewayPath,
             bool linksOnly) {
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    // One epoll thread answers every device: the simulator's server waits with
    // select() and cannot hold the sockets of a thousand.
    ManyEndpoints sims;
    if (!sims.Start(static_cast<size_t>(devices))) {
        std::fprintf(stderr, "the device endpoints could not be made\n");
        return false;
    }
    Broker broker(dir, FreePort());
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return false;
    }
    Subscriber live(dir, "live.txt");
    live.Start(broker.Port(), "kr370/+/live");

    std::string config = "[metrics]\nlisten = \"127.0.0.1:0\"\n";
    if (!linksOnly) {
        config += "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
                  "\n[archive]\nroot = \"" + dir / "arc" + "\"\n";
    }
    for (int i = 0; i < devices; ++i) {
        config += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(sims.Ports()[i]) +
                  "\"\n[[link.device]]\nname = \"d" + std::to_string(i) +
                  "\"\nunit = 1\nperiod_ms = 1000\n";
    }
    WriteFile(dir / "gw.toml", config);
    Process gateway;
    if (!gateway.Start({gatewayPath, dir / "gw.toml"}, "", dir / "gateway.log")) return false;
    const pid_t pid = gateway.Pid();
    const uint16_t port = MetricsPortFromLog(dir / "gateway.log");
    const std::string allOnline =
        "ok: " + std::to_string(devices) + " of " + std::to_string(devices) + " devices online\n";
    if (port == 0 || !WaitFor(
                         [&] {
                             const auto h = HttpGet(port, "/healthz");
                             return h && h->second == allOnline;
                         },
                         30s)) {
        std::fprintf(stderr, "the devices did not come online:\n%s",
                     ReadFile(dir / "gateway.log").c_str());
        return false;
    }
    std::this_thread::sleep_for(3s);  // past the start: sessions connected, files open

    const auto cycles = [&] {
        const auto m = HttpGet(port, "/metrics");
        return m ? SumOf(m->second, "kr370_poll_cycle_duration_seconds_count") : 0.0;
    };
    const double cycles0 = cycles();
    const double cpu0 = ProcessCpuSeconds(pid);
    const size_t messages0 = Lines(dir / "live.txt");
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = ProcessCpuSeconds(pid);
    const auto t1 = Clock::now();
    const size_t messages1 = Lines(dir / "live.txt");
    const double cycles1 = cycles();
    point.devices = devices;
    point.seconds = std::chrono::duration<double>(t1 - t0).count();
    point.cpuSeconds = cpu1 - cpu0;
    point.deviceCycles = cycles1 - cycles0;
    point.rssMiB = MemoryMiB(pid, "VmRSS");
    point.peakMiB = MemoryMiB(pid, "VmHWM");
    point.threads = Entries(pid, "task");
    point.fds = Entries(pid, "fd");
    point.messagesPerSecond = static_cast<double>(messages1 - messages0) / point.seconds;

    std::vector<double> scrapes;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const auto m = HttpGet(port, "/metrics");
        scrapes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (m) point.scrapeBytes = m->second.size();
    }
    std::sort(scrapes.begin(), scrapes.end());
    point.scrapeMedianMs = scrapes[scrapes.size() / 2];
    point.scrapeMaxMs = scrapes.back();

    const auto stop = Clock::now();
    gateway.Signal(SIGTERM);
    const auto status = gateway.Wait(10s);
    point.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
    live.Stop();
    broker.Stop();
    return status && *status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {1, 10, 100};

    // A listener and a connection a device on this side.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Another build of the program, for a side-by-side run.
    const char* other = std::getenv("KR370_BENCH_GATEWAY");
    const std::string gateway = other != nullptr ? other : KR370_GATEWAY_PATH;
    // The polling alone: no broker, no archive.
    const bool linksOnly = std::getenv("KR370_BENCH_LINKS_ONLY") != nullptr;

    std::vector<Point> points;
    for (int devices : counts) {
        Point p;
        if (!Measure(devices, seconds, p, gateway, linksOnly)) return 1;
        points.push_back(p);
    }

    std::printf("kr370-gateway%s, TCP devices polled every 1 s on loopback, %d s per point\n",
                linksOnly ? " (polling only)" : "", seconds);
    std::printf("%8s %12s %14s %10s %10s %12s %14s %10s %9s %8s %8s\n", "devices", "CPU ms/s",
                "CPU us/dev-cyc", "RSS MiB", "peak MiB", "MQTT msg/s", "scrape ms med", "max",
                "stop ms", "threads", "fds");
    for (const Point& p : points) {
        std::printf("%8d %12.2f %14.1f %10.1f %10.1f %12.1f %14.2f %10.2f %9.0f %8zu %8zu\n",
                    p.devices, 1e3 * p.cpuSeconds / p.seconds, p.CpuPerDeviceCycleUs(), p.rssMiB,
                    p.peakMiB, p.messagesPerSecond, p.scrapeMedianMs, p.scrapeMaxMs, p.stopMs,
                    p.threads, p.fds);
    }
    for (const Point& p : points) {
        std::printf(
            "%d devices: %.2f device-cycles/s, MQTT ratio to devices %.3f (goal 1.0), "
            "scrape %zu bytes\n",
            p.devices, p.deviceCycles / p.seconds, p.messagesPerSecond / p.devices, p.scrapeBytes);
    }
    if (points.size() >= 3) {
        // Fixed costs (the metrics server, the main thread) weigh on one device
        // alone; growth is judged between the two larger counts.
        const Point& mid = points[points.size() - 2];
        const Point& top = points.back();
        const double cpuRatio = top.CpuPerDeviceCycleUs() / mid.CpuPerDeviceCycleUs();
        const double memMid =
            (mid.rssMiB - points.front().rssMiB) / (mid.devices - points.front().devices);
        const double memTop =
            (top.rssMiB - points.front().rssMiB) / (top.devices - points.front().devices);
        std::printf("CPU per device-cycle, %d against %d devices: ratio %.2f (goal <= 1.5)\n",
                    top.devices, mid.devices, cpuRatio);
        std::printf(
            "memory per added device: %.3f MiB up to %d, %.3f MiB up to %d: ratio %.2f "
            "(goal <= 1.5)\n",
            memMid, mid.devices, memTop, top.devices, memTop / memMid);
    }
    return 0;
}
