// A serial line added by a reload to a gateway that already holds more than
// 1024 descriptors (a socket for each TCP device): its port opens past 1023
// and moves into a low descriptor kept at start, for libmodbus waits on it
// with select(), and its device comes online beside the others instead of the
// process aborting.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>

#include "many_endpoints.h"
#include "process_util.h"
#include "sim/sim_server.h"

namespace {

using namespace gwtest;

const std::string kGateway = KR370_GATEWAY_PATH;
constexpr size_t kDevices = 1100;

// The numbers of the process's descriptors open on `path`.
std::vector<int> DescriptorsOn(pid_t pid, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code readEc;
        if (fs::read_symlink(entry.path(), readEc) == target)
            out.push_back(std::stoi(entry.path().filename().string()));
    }
    return out;
}

TEST(GatewaySerialLine, AddedPastDescriptor1023ComesOnline) {
    if (!RaiseOwnLimit(4096)) GTEST_SKIP() << "needs a hard open-file limit of 4096";
    // The simulator's end of the line opens before the test's many sockets:
    // it waits with select() too.
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr) << "socat pty pair";
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartSerial(cfg, sim::Transport::Rtu, pty->ServerPath());
    ASSERT_NE(server, nullptr);
    ManyEndpoints endpoints;
    ASSERT_TRUE(endpoints.Start(kDevices));
    TempDir dir;
    WriteFile(dir / "gw.toml", ManyEndpointsConfig(endpoints.Ports()));

    Process gateway;
    ASSERT_TRUE(gateway.Start({"prlimit", "--nofile=1024:4096", kGateway, dir / "gw.toml"}, "",
                              dir / "gateway.log"));
    const uint16_t port = MetricsPortFromLog(dir / "gateway.log", 20s);
    ASSERT_NE(port, 0) << ReadFile(dir / "gateway.log").substr(0, 2000);
    std::string health;
    auto online = [&](size_t n) {
        const std::string all =
            "ok: " + std::to_string(n) + " of " + std::to_string(n) + " devices online";
        return WaitFor(
            [&] {
                const auto reply = HttpGet(port, "/healthz");
                health = reply ? reply->second : "";
                return health.find(all) != std::string::npos;
            },
            30s);
    };
    ASSERT_TRUE(online(kDevices)) << health;

    WriteFile(dir / "gw.toml", ManyEndpointsConfig(endpoints.Ports()) + "[[link]]\nserial = \"" +
                                   pty->ClientPath() +
                                   "\"\n[[link.device]]\nname = \"line\"\nunit = 1\n"
                                   "period_ms = 1000\n");
    gateway.Signal(SIGHUP);
    EXPECT_TRUE(online(kDevices + 1)) << health << ReadFile(dir / "gateway.log").substr(0, 2000);
    // The port's lock is a high descriptor; the one the line uses is low.
    const std::vector<int> fds = DescriptorsOn(gateway.Pid(), pty->ClientPath());
    ASSERT_EQ(fds.size(), 2u);
    EXPECT_LT(std::min(fds[0], fds[1]), 1024);
    EXPECT_GE(std::max(fds[0], fds[1]), 1024);

    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Wait(5s), 0);
    server->Stop();
}

}  // namespace
