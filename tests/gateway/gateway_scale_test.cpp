// The real program with more TCP devices than the default open-file limit
// holds, each on an endpoint of its own: started under a soft limit of 1024 it
// raises the limit and has every device online; under a hard limit too low it
// refuses to start and names the numbers.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <regex>

#include "many_endpoints.h"
#include "process_util.h"

namespace {

using namespace gwtest;

const std::string kGateway = KR370_GATEWAY_PATH;
constexpr size_t kDevices = 1100;
const std::string kAllOnline =
    "ok: " + std::to_string(kDevices) + " of " + std::to_string(kDevices) + " devices online";

// Starts the gateway on dir/gw.toml under the open-file limits "soft:hard" and
// waits for every device to be online; what /healthz said last, or the log
// when it did not start.
std::string StartAllOnline(Process& gateway, const TempDir& dir, const std::string& limits) {
    if (!gateway.Start({"prlimit", "--nofile=" + limits, kGateway, dir / "gw.toml"}, "",
                       dir / "gateway.log"))
        return "not started";
    const uint16_t port = MetricsPortFromLog(dir / "gateway.log", 20s);
    if (port == 0) return ReadFile(dir / "gateway.log").substr(0, 2000);
    std::string health;
    WaitFor(
        [&] {
            const auto reply = HttpGet(port, "/healthz");
            health = reply ? reply->second : "";
            return health.find(kAllOnline) != std::string::npos;
        },
        30s);
    return health;
}

TEST(GatewayScale, DevicesPastDescriptor1023AllOnlineUnderTheDefaultSoftLimit) {
    if (!RaiseOwnLimit(4096)) GTEST_SKIP() << "needs a hard open-file limit of 4096";
    ManyEndpoints endpoints;
    ASSERT_TRUE(endpoints.Start(kDevices));
    TempDir dir;
    WriteFile(dir / "gw.toml", ManyEndpointsConfig(endpoints.Ports()));

    Process gateway;
    const std::string health = StartAllOnline(gateway, dir, "1024:4096");
    EXPECT_NE(health.find(kAllOnline), std::string::npos) << health;

    const std::string log = ReadFile(dir / "gateway.log");
    EXPECT_NE(log.find("open files: " + std::to_string(kDevices + 64) + " needed, limit 4096"),
              std::string::npos)
        << log.substr(0, 2000);
    // Neither a descriptor refused nor a link given up on.
    EXPECT_EQ(log.find("Too many open files"), std::string::npos);
    EXPECT_EQ(log.find("cannot open"), std::string::npos);

    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Wait(5s), 0);
}

// A stop while the broker stalls with a second of live values unacknowledged:
// the gateway's own offline cannot be acknowledged in time, so it leaves
// without a DISCONNECT (which would keep the will back) and the broker's will
// leaves the retained status offline.
TEST(GatewayScale, StopWhileTheBrokerStallsLeavesTheGatewayOffline) {
    if (!RaiseOwnLimit(4096)) GTEST_SKIP() << "needs a hard open-file limit of 4096";
    ManyEndpoints endpoints;
    ASSERT_TRUE(endpoints.Start(kDevices));
    TempDir dir;
    Broker broker(dir, FreePort());
    ASSERT_TRUE(broker.Start());
    std::string config = ManyEndpointsConfig(endpoints.Ports());
    config.insert(0,
                  "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) + "\n");
    WriteFile(dir / "gw.toml", config);
    Process gateway;
    const std::string health = StartAllOnline(gateway, dir, "4096:4096");
    ASSERT_NE(health.find(kAllOnline), std::string::npos) << health;
    {
        Subscriber online(dir, "online.txt");
        ASSERT_TRUE(online.Start(broker.Port(), "kr370/gateway/status"));
        ASSERT_TRUE(online.WaitLine("1 kr370/gateway/status online")) << online.Text();
        online.Stop();
    }

    broker.Signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    gateway.Signal(SIGTERM);
    const auto status = gateway.Wait(5s);
    broker.Signal(SIGCONT);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_NE(ReadFile(dir / "gateway.log").find("its last will says it"), std::string::npos);

    Subscriber after(dir, "after.txt");
    ASSERT_TRUE(after.Start(broker.Port(), "kr370/gateway/status"));
    EXPECT_TRUE(after.WaitLine("1 kr370/gateway/status offline")) << after.Text();
    after.Stop();
    broker.Stop();
}

TEST(GatewayScale, HardLimitTooLowRefusesToStartNamingTheNumbers) {
    TempDir dir;
    std::vector<uint16_t> ports(kDevices);
    for (size_t i = 0; i < kDevices; ++i) ports[i] = static_cast<uint16_t>(20000 + i);
    std::string config = ManyEndpointsConfig(ports);
    config.insert(0, "[archive]\nroot = \"" + dir.Path() + "\"\n");
    WriteFile(dir / "gw.toml", config);

    Process gateway;
    ASSERT_TRUE(gateway.Start({"prlimit", "--nofile=512:1024", kGateway, dir / "gw.toml"}, "",
                              dir / "gateway.log"));
    EXPECT_EQ(gateway.Wait(10s), 1);
    const std::string log = ReadFile(dir / "gateway.log");
    // 1100 sockets, 1100 day files and the program's own.
    EXPECT_NE(log.find("1100 devices on 1100 links need 2264 open files (1100 links + 1100 "
                       "archive files + 64), but the limit is 1024 (hard limit 1024)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("started"), std::string::npos) << log;
}

}  // namespace
