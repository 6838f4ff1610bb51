// kr370-gateway at site scale, beside its floor. Per point (a device count and
// a layout: each device an endpoint of its own, or up to 200 units behind each
// endpoint) the real program polls every device once a second, archives and
// publishes to a mosquitto broker that a subscriber listens to; printed are its
// CPU per device-cycle, threads, descriptors, memory per device, `live`
// messages the subscriber got per device and second, /metrics scrape time and
// size, devices online, turns missed, the time from SIGTERM to exit; and
// beside the CPU the floor: the same five reads per device by bare libmodbus
// in one thread against the same responders, with the ratio, and the ratio to
// a one-loop bridge measured at 514 µs per device-cycle with 1,000 devices.
//
//   bench_gateway [seconds per point] [device counts...]   (default 20 s; 1 100 1000 10000)
//
// A count may end in ":own" or ":shared" to run that layout only. The devices
// are answered by responder processes of this program (one epoll thread each,
// at most 4,000 endpoints a process, for the open-file limit). A layout whose
// descriptors the gateway's hard limit cannot hold is run at the largest
// count that fits, and says so. KR370_BENCH_GATEWAY names another
// kr370-gateway to measure (an earlier build); with KR370_BENCH_LINKS_ONLY set
// the gateway only polls (no broker, no archive).

#include <dirent.h>
#include <modbus/modbus.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/live_poller.h"
#include "gateway/fd_limit.h"
#include "tests/gateway/many_endpoints.h"
#include "tests/gateway/process_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace gwtest;

constexpr double kAnchorUs = 514;  // one-loop bridge, 1,000 devices
constexpr int kUnitsBehindShared = 200;
constexpr size_t kEndpointsPerResponder = 4000;
// libmodbus waits with select(): its sockets must stay below 1024.
constexpr size_t kFloorBatch = 900;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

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

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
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

// "VmRSS" or "VmHWM" of a process, in KiB.
double MemoryKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
    }
    return 0;
}

// Counted as it is read: at 10,000 devices the subscriber writes megabytes a second.
size_t Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char buf[1 << 16];
    size_t lines = 0;
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        lines += static_cast<size_t>(std::count(buf, buf + in.gcount(), '\n'));
        if (!in) break;
    }
    return lines;
}

// A sample without labels ("name value"), or the sum over the devices of one
// with labels ("name{...} value"); -1 when the page has neither.
double Sample(const std::string& metrics, const std::string& name) {
    const size_t plain = metrics.find("\n" + name + " ");
    if (plain != std::string::npos) return std::atof(metrics.c_str() + plain + name.size() + 2);
    double sum = -1;
    size_t at = 0;
    while ((at = metrics.find("\n" + name + "{", at)) != std::string::npos) {
        const size_t space = metrics.find("} ", at);
        sum = std::max(sum, 0.0) + std::atof(metrics.c_str() + space + 2);
        at = space;
    }
    return sum;
}

struct Layout {
    int devices = 0;
    int endpoints = 0;
    int units = 0;  // behind each endpoint
    bool shared = false;

    std::string Name() const {
        return shared ? std::to_string(endpoints) + " x " + std::to_string(units)
                      : std::to_string(endpoints) + " own";
    }
};

// Responder processes (this program with --serve) answering every endpoint.
class Responders {
public:
    bool Start(const TempDir& dir, size_t endpoints) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return false;
        self[n] = 0;
        // Several even for a few endpoints: one thread answering 50,000
        // requests a second would be the limit, not the gateway.
        const size_t processes =
            std::max<size_t>(std::min<size_t>(endpoints, 4),
                             (endpoints + kEndpointsPerResponder - 1) / kEndpointsPerResponder);
        for (size_t p = 0; p < processes; ++p) {
            const size_t count = endpoints / processes + (p < endpoints % processes ? 1 : 0);
            const std::string file = dir / ("ports" + std::to_string(p));
            auto process = std::make_unique<Process>();
            if (!process->Start({self, "--serve", std::to_string(count), file})) return false;
            processes_.push_back(std::move(process));
            files_.push_back(file);
        }
        for (const std::string& file : files_) {
            if (!WaitFor([&] { return std::filesystem::exists(file); }, 60s)) return false;
            std::ifstream in(file);
            for (unsigned port; in >> port;) ports_.push_back(static_cast<uint16_t>(port));
        }
        return ports_.size() == endpoints;
    }
    const std::vector<uint16_t>& Ports() const { return ports_; }

private:
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<std::string> files_;
    std::vector<uint16_t> ports_;
};

// The floor: one libmodbus context per endpoint, every device's five reads one
// after another, on this thread; connections are made outside the time.
bool Floor(const Layout& layout, const std::vector<uint16_t>& ports, double& usPerCycle) {
    const int rounds = std::max(1, 3000 / layout.devices);
    double cpu = 0;
    long cycles = 0;
    long unread = 0;
    for (size_t first = 0; first < ports.size(); first += kFloorBatch) {
        std::vector<modbus_t*> ctxs;
        for (size_t e = first; e < std::min(ports.size(), first + kFloorBatch); ++e) {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", ports[e]);
            modbus_set_response_timeout(ctx, 1, 0);
            if (modbus_connect(ctx) != 0) {
                std::fprintf(stderr, "floor: libmodbus did not connect to %u\n", ports[e]);
                modbus_free(ctx);
                for (modbus_t* c : ctxs) modbus_free(c);
                return false;
            }
            ctxs.push_back(ctx);
        }
        const auto round = [&](bool counted) {
            uint16_t regs[8];
            for (modbus_t* ctx : ctxs) {
                for (int u = 1; u <= layout.units; ++u) {
                    modbus_set_slave(ctx, u);
                    for (const device::LiveBlock& b : device::kLiveBlocks) {
                        if (modbus_read_registers(ctx, b.start, b.count, regs) != b.count &&
                            counted)
                            ++unread;
                    }
                    if (counted) ++cycles;
                }
            }
        };
        round(false);  // warm-up
        const double start = ThreadCpuSeconds();
        for (int r = 0; r < rounds; ++r) round(true);
        cpu += ThreadCpuSeconds() - start;
        for (modbus_t* ctx : ctxs) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    if (unread > 0) std::fprintf(stderr, "floor: %ld blocks not read\n", unread);
    usPerCycle = 1e6 * cpu / static_cast<double>(cycles);
    return true;
}

struct Point {
    Layout layout;
    std::string note;
    double floorUs = 0;
    double seconds = 0;
    double onlineAfter = 0;  // from start to every device online
    double cpuSeconds = 0;
    double deviceCycles = 0;
    double missed = -1;  // -1: the gateway does not count them
    size_t online = 0;
    double rssKiB = 0;
    double peakKiB = 0;
    double messagesPerSecond = 0;
    double scrapeMedianMs = 0;
    double scrapeMaxMs = 0;
    size_t scrapeBytes = 0;
    double stopMs = 0;
    int exitStatus = -1;
    std::string load;  // the machine's load average over the point
    size_t threads = 0;
    size_t fds = 0;

    double CpuUs() const { return 1e6 * cpuSeconds / deviceCycles; }
};

// The one-minute load average: the machine is shared.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

size_t OnlineOf(const std::string& health) {
    return static_cast<size_t>(std::atol(health.c_str() + 4));  // "ok: N of M ..."
}

bool Measure(const Layout& layout, int seconds, const std::string& gatewayPath, bool linksOnly,
             Point& point) {
    point.layout = layout;
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    Responders responders;
    if (!responders.Start(dir, static_cast<size_t>(layout.endpoints))) {
        std::fprintf(stderr, "the responders did not start\n");
        return false;
    }
    if (!Floor(layout, responders.Ports(), point.floorUs)) return false;

    Broker broker(dir, FreePort());
    if (!linksOnly && !broker.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return false;
    }
    // The subscriber's megabytes a second stay off the day files' file system:
    // the gateway's stop syncs that one whole.
    const TempDir side(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    Subscriber live(side, "live.txt");
    if (!linksOnly) live.Start(broker.Port(), "kr370/+/live");

    std::string config = "[metrics]\nlisten = \"127.0.0.1:0\"\n";
    if (!linksOnly) {
        config += "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
                  "\n[archive]\nroot = \"" + dir / "arc" + "\"\n";
    }
    int device = 0;
    for (int e = 0; e < layout.endpoints; ++e) {
        config += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(responders.Ports()[e]) + "\"\n";
        for (int u = 1; u <= layout.units; ++u) {
            config += "[[link.device]]\nname = \"d" + std::to_string(device++) +
                      "\"\nunit = " + std::to_string(u) + "\nperiod_ms = 1000\n";
        }
    }
    WriteFile(dir / "gw.toml", config);
    Process gateway;
    const auto started = Clock::now();
    if (!gateway.Start({gatewayPath, dir / "gw.toml"}, "", dir / "gateway.log")) return false;
    const pid_t pid = gateway.Pid();
    const uint16_t port = MetricsPortFromLog(dir / "gateway.log", 60s);
    if (port == 0) {
        std::fprintf(stderr, "the gateway did not start:\n%s",
                     ReadFile(dir / "gateway.log").substr(0, 4000).c_str());
        return false;
    }
    const auto online = [&] {
        const auto h = HttpGet(port, "/healthz");
        return h ? OnlineOf(h->second) : size_t{0};
    };
    const auto all = static_cast<size_t>(layout.devices);
    if (WaitFor([&] { return online() == all; }, 120s)) {
        point.onlineAfter = Seconds(Clock::now() - started);
    } else {
        point.onlineAfter = -1;
        std::fprintf(stderr, "%s: %zu of %zu devices online after 120 s\n", layout.Name().c_str(),
                     online(), all);
    }
    // Past the start (sessions connected, files open, the turns that came
    // late in the rush caught up): 5 s, and a second more for each thousand devices.
    std::this_thread::sleep_for(std::chrono::seconds(5 + layout.devices / 1000));

    const auto counters = [&](double& cycles, double& missed) {
        const auto m = HttpGet(port, "/metrics");
        cycles = m ? Sample(m->second, "kr370_gateway_poll_cycle_duration_seconds_count") : -1;
        if (cycles < 0 && m) cycles = Sample(m->second, "kr370_poll_cycle_duration_seconds_count");
        missed = m ? Sample(m->second, "kr370_gateway_poll_turns_missed_total") : -1;
    };
    // The counters are taken as a scrape starts, its writing out (a third of a
    // second at 10,000 devices) comes after: the window runs from start to start.
    double cycles0 = 0, missed0 = 0, cycles1 = 0, missed1 = 0;
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds(pid);
    const size_t messages0 = linksOnly ? 0 : Lines(side / "live.txt");
    counters(cycles0, missed0);
    const std::string load0 = LoadAverage();
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
    const auto t1 = Clock::now();
    const double cpu1 = ProcessCpuSeconds(pid);
    const size_t messages1 = linksOnly ? 0 : Lines(side / "live.txt");
    counters(cycles1, missed1);
    point.load = load0 + " .. " + LoadAverage();
    point.seconds = Seconds(t1 - t0);
    point.cpuSeconds = cpu1 - cpu0;
    point.deviceCycles = cycles1 - cycles0;
    point.missed = missed0 >= 0 && missed1 >= 0 ? missed1 - missed0 : -1;
    point.online = online();
    point.rssKiB = MemoryKiB(pid, "VmRSS");
    point.peakKiB = MemoryKiB(pid, "VmHWM");
    point.threads = Entries(pid, "task");
    point.fds = Entries(pid, "fd");
    point.messagesPerSecond = static_cast<double>(messages1 - messages0) / point.seconds;

    std::vector<double> scrapes;
    for (int i = 0; i < 7; ++i) {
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
    const auto status = gateway.Wait(30s);
    point.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
    point.exitStatus = status.value_or(-1);
    if (!linksOnly) {
        live.Stop();
        broker.Stop();
    }
    return true;
}

// Serves `count` endpoints until killed, their ports written to `file`.
int Serve(size_t count, const std::string& file) {
    // Gone with the benchmark, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ManyEndpoints endpoints;
    if (!endpoints.Start(count)) return 1;
    {
        std::ofstream out(file + ".part");
        for (uint16_t port : endpoints.Ports()) out << port << "\n";
    }
    std::filesystem::rename(file + ".part", file);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--serve")
        return Serve(static_cast<size_t>(std::atol(argv[2])), argv[3]);

    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    std::vector<std::string> counts;
    for (int i = 2; i < argc; ++i) counts.emplace_back(argv[i]);
    if (counts.empty()) counts = {"1", "100", "1000", "10000"};

    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const char* other = std::getenv("KR370_BENCH_GATEWAY");
    const std::string gateway = other != nullptr ? other : KR370_GATEWAY_PATH;
    const bool linksOnly = std::getenv("KR370_BENCH_LINKS_ONLY") != nullptr;

    std::vector<Point> points;
    for (const std::string& arg : counts) {
        const int devices = std::max(1, std::atoi(arg.c_str()));
        const bool own = arg.find(":shared") == std::string::npos;
        const bool shared = arg.find(":own") == std::string::npos;
        if (own) {
            Layout l{devices, devices, 1, false};
            // A socket a device, and its day file with archives.
            const auto need = [&](int n) {
                return gateway::kFixedDescriptors + static_cast<size_t>(n) * (linksOnly ? 1 : 2);
            };
            std::string note;
            if (limit.rlim_max != RLIM_INFINITY && need(devices) > limit.rlim_max) {
                int fits = devices;
                while (fits > 1 && need(fits) > limit.rlim_max) --fits;
                note = std::to_string(devices) + " need " + std::to_string(need(devices)) +
                       " fds, hard limit " + std::to_string(limit.rlim_max);
                l = Layout{fits, fits, 1, false};
            }
            Point p;
            p.note = note;
            if (!Measure(l, seconds, gateway, linksOnly, p)) return 1;
            points.push_back(p);
        }
        if (shared && devices > 1) {
            const int units = std::min(devices, kUnitsBehindShared);
            const Layout l{devices / units * units, devices / units, units, true};
            Point p;
            if (!Measure(l, seconds, gateway, linksOnly, p)) return 1;
            points.push_back(p);
        }
    }

    std::printf(
        "kr370-gateway%s, Modbus TCP devices polled every 1 s on loopback%s, %d s per point\n",
        other != nullptr ? " (KR370_BENCH_GATEWAY)" : "",
        linksOnly ? " (polling only)" : ", archived, published to mosquitto with a subscriber",
        seconds);
    std::printf("%-12s %7s %8s %9s %7s %7s %6s %7s %6s %7s %6s %8s %9s %8s %8s %7s\n", "endpoints",
                "devices", "online", "online s", "missed", "CPU us", "floor", "ratio", "/514",
                "threads", "fds", "RSS MiB", "KiB/dev", "live/d/s", "scrape", "stop ms");
    for (const Point& p : points) {
        const double cpu = p.CpuUs();
        const double n = p.layout.devices;
        char missed[16] = "-";
        if (p.missed >= 0) std::snprintf(missed, sizeof missed, "%.0f", p.missed);
        char scrape[32];
        std::snprintf(scrape, sizeof scrape, "%.0fms/%.0fkB", p.scrapeMedianMs,
                      static_cast<double>(p.scrapeBytes) / 1000.0);
        std::printf(
            "%-12s %7d %8zu %9.2f %7s %7.1f %6.1f %7.2f %6.2f %7zu %6zu %8.1f %9.2f %8.3f %8s "
            "%7.0f\n",
            p.layout.Name().c_str(), p.layout.devices, p.online, p.onlineAfter, missed, cpu,
            p.floorUs, cpu / p.floorUs, cpu / kAnchorUs, p.threads, p.fds, p.rssKiB / 1024.0,
            p.rssKiB / n, p.messagesPerSecond / n, scrape, p.stopMs);
    }
    for (const Point& p : points) {
        std::printf(
            "%s: %.3f cycles per device and second, peak RSS %.1f MiB, scrape max %.0f ms, "
            "exit status %d, load %s%s%s\n",
            p.layout.Name().c_str(), p.deviceCycles / p.seconds / p.layout.devices,
            p.peakKiB / 1024.0, p.scrapeMaxMs, p.exitStatus, p.load.c_str(),
            p.note.empty() ? "" : "; ", p.note.c_str());
    }
    std::printf(
        "CPU us: the gateway's CPU per device-cycle (all its threads); floor: bare libmodbus, "
        "one thread, same five reads; ratio = CPU/floor; /514 = CPU/514 us (one-loop bridge at "
        "1,000 devices)\n");
    return 0;
}
