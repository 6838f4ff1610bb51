// The whole gateway program over fake links against a real mosquitto broker:
// topics, retained status and info, the last will, reconnecting after a broker
// restart, /metrics checked by promtool, a reload adding a device, a clean stop
// with complete archive files, and --check listing every error by line.

#include <gtest/gtest.h>

#include <regex>

#include "process_util.h"

namespace {

using namespace gwtest;

const std::string kFakeGateway = KR370_FAKE_GATEWAY_PATH;
const std::string kGateway = KR370_GATEWAY_PATH;
const std::string kCli = KR370_CLI_PATH;
const std::string kLanguage = KR370_LANGUAGE_FILE;

std::string Config(uint16_t broker, const std::string& archive,
                   const std::vector<std::pair<std::string, int>>& devices,
                   const std::string& mqttExtra = "") {
    std::string text = "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker) +
                       "\nkeepalive = 5\n" + mqttExtra + "[metrics]\nlisten = \"127.0.0.1:0\"\n";
    if (!archive.empty())
        text += "[archive]\nroot = \"" + archive + "\"\nlanguage = \"" + kLanguage + "\"\n";
    text += "[[link]]\nserial = \"/dev/ttyFAKE0\"\n";
    for (const auto& [name, unit] : devices)
        text += "[[link.device]]\nname = \"" + name + "\"\nunit = " + std::to_string(unit) +
                "\nperiod_ms = 200\npassword = \"pakto\"\n";
    return text;
}

class GatewayRun {
public:
    GatewayRun(const TempDir& dir, const std::string& config) : dir_(dir), config_(config) {}
    bool Start(const std::string& control) {
        return process.Start({kFakeGateway, config_}, "", dir_ / "gateway.log",
                             {"KR370_FAKE_CONTROL=" + control});
    }
    std::string Log() const { return ReadFile(dir_ / "gateway.log"); }
    // The metrics port the gateway reports once it listens.
    uint16_t MetricsPort() { return MetricsPortFromLog(dir_ / "gateway.log"); }
    Process process;

private:
    const TempDir& dir_;
    std::string config_;
};

TEST(GatewayProgram, TopicsMetricsBrokerRestartAndLastWill) {
    TempDir dir;
    Broker broker(dir, FreePort());
    ASSERT_TRUE(broker.Start());
    WriteFile(dir / "gw.toml",
              Config(broker.Port(), "", {{"boiler", 1}, {"pump", 2}}, "relay_commands = true\n"));
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    const uint16_t metricsPort = gw.MetricsPort();
    ASSERT_NE(metricsPort, 0) << gw.Log();

    Subscriber sub(dir, "sub1.txt");
    ASSERT_TRUE(sub.Start(broker.Port(), "kr370/#"));
    // Whether these come retained depends on who was first; a later subscriber
    // gets them retained for sure.
    ASSERT_TRUE(sub.WaitLine(" kr370/boiler/status online")) << sub.Text() << gw.Log();
    ASSERT_TRUE(sub.WaitLine(" kr370/pump/status online")) << sub.Text();
    ASSERT_TRUE(sub.WaitLine(" kr370/boiler/info {\"type\":22,\"firmware\":\"2.3\"}"))
        << sub.Text();
    {
        Subscriber retained(dir, "retained.txt");
        ASSERT_TRUE(retained.Start(broker.Port(), "kr370/+/+"));
        ASSERT_TRUE(retained.WaitLine("1 kr370/pump/status online")) << retained.Text();
        ASSERT_TRUE(retained.WaitLine("1 kr370/pump/info {\"type\":22")) << retained.Text();
        retained.Stop();
    }
    // Unit 2 shows 2.00 V in the fake; one object per cycle, not retained.
    ASSERT_TRUE(sub.WaitLine("\"voltage\":{\"value\":2.00,\"unit\":\"V\"}")) << sub.Text();
    const std::regex live(
        "0 kr370/pump/live \\{\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\","
        "\"fresh\":true,\"mode\":2,.*\\}");
    {
        std::istringstream in(sub.Text());
        bool found = false;
        for (std::string l; std::getline(in, l);) found = found || std::regex_match(l, live);
        EXPECT_TRUE(found) << sub.Text();
    }

    // The relay through MQTT: "on" switches it, garbage is answered.
    Process pub;
    ASSERT_TRUE(pub.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
                           "-t", "kr370/boiler/relay/set", "-m", "on"}));
    pub.Wait(5s);
    ASSERT_TRUE(sub.WaitLine("0 kr370/boiler/relay/result ok")) << sub.Text() << gw.Log();
    ASSERT_TRUE(sub.WaitLine("\"relayOn\":true")) << sub.Text();
    Process bad;
    ASSERT_TRUE(bad.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
                           "-t", "kr370/pump/relay/set", "-m", "maybe"}));
    bad.Wait(5s);
    ASSERT_TRUE(sub.WaitLine("0 kr370/pump/relay/result error: payload must be on or off"));

    // /metrics over HTTP, checked by promtool; /healthz.
    const auto scrape = HttpGet(metricsPort, "/metrics");
    ASSERT_TRUE(scrape);
    EXPECT_NE(scrape->first.find(" 200 OK"), std::string::npos) << scrape->first;
    EXPECT_NE(scrape->second.find("kr370_up{device=\"boiler\",unit=\"1\"} 1"), std::string::npos)
        << scrape->second;
    EXPECT_NE(scrape->second.find("kr370_analog_voltage_volts{device=\"pump\",unit=\"2\"} 2"),
              std::string::npos)
        << scrape->second;
    EXPECT_NE(scrape->second.find("kr370_mqtt_connected{device=\"pump\",unit=\"2\"} 1"),
              std::string::npos);
    std::string lint;
    EXPECT_EQ(Promtool(dir, scrape->second, lint), 0) << lint;
    EXPECT_EQ(lint, "");
    const auto health = HttpGet(metricsPort, "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->second, "ok: 2 of 2 devices online\n");
    EXPECT_NE(HttpGet(metricsPort, "/nothing")->first.find(" 404 "), std::string::npos);

    // A device that stops answering goes offline; the other stays online.
    WriteFile(dir / "silent-1", "");
    ASSERT_TRUE(sub.WaitLine("0 kr370/boiler/status offline")) << sub.Text();
    std::remove((dir / "silent-1").c_str());
    sub.Stop();

    // The broker restarts without its retained messages: the gateway comes back,
    // publishes status and info again and resumes the live values.
    broker.Stop();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(broker.Start());
    Subscriber again(dir, "sub2.txt");
    ASSERT_TRUE(again.Start(broker.Port(), "kr370/#"));
    ASSERT_TRUE(again.WaitLine(" kr370/boiler/status online", 20s)) << again.Text() << gw.Log();
    ASSERT_TRUE(again.WaitLine(" kr370/pump/info {")) << again.Text();
    ASSERT_TRUE(again.WaitLine("0 kr370/pump/live {")) << again.Text();
    const std::string log = gw.Log();
    EXPECT_NE(log.find(": connection lost;"), std::string::npos) << log;
    EXPECT_NE(log.find(": connected again"), std::string::npos) << log;
    // Logged once for the broker, not once per device session.
    EXPECT_EQ(log.find(": connection lost;"), log.rfind(": connection lost;")) << log;

    // Killed: the broker's will marks every device offline, retained.
    gw.process.Signal(SIGKILL);
    gw.process.Wait(5s);
    ASSERT_TRUE(again.WaitLine("0 kr370/boiler/status offline", 20s)) << again.Text();
    ASSERT_TRUE(again.WaitLine("0 kr370/pump/status offline", 20s)) << again.Text();
    again.Stop();
    // A newcomer gets the retained offline status.
    Subscriber late(dir, "sub3.txt");
    ASSERT_TRUE(late.Start(broker.Port(), "kr370/+/status"));
    ASSERT_TRUE(late.WaitLine("1 kr370/pump/status offline")) << late.Text();
    late.Stop();
    broker.Stop();
}

TEST(GatewayProgram, ReloadAddsADeviceAndStopIsCleanAndQuick) {
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    Broker broker(dir, FreePort());
    ASSERT_TRUE(broker.Start());
    WriteFile(dir / "gw.toml", Config(broker.Port(), dir / "arc", {{"boiler", 1}}));
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    const uint16_t metricsPort = gw.MetricsPort();
    ASSERT_NE(metricsPort, 0) << gw.Log();
    Subscriber sub(dir, "sub.txt");
    ASSERT_TRUE(sub.Start(broker.Port(), "kr370/#"));
    ASSERT_TRUE(sub.WaitLine(" kr370/boiler/status online")) << sub.Text() << gw.Log();

    // A configuration with an error is not applied: the running one stays.
    WriteFile(dir / "gw.toml", Config(broker.Port(), dir / "arc", {{"boiler", 1}, {"x/y", 3}}));
    gw.process.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor(
        [&] { return gw.Log().find("configuration not applied") != std::string::npos; }, 5s))
        << gw.Log();

    WriteFile(dir / "gw.toml", Config(broker.Port(), dir / "arc", {{"boiler", 1}, {"tank", 3}}));
    gw.process.Signal(SIGHUP);
    // Published while the subscriber listens, so not flagged as retained.
    ASSERT_TRUE(sub.WaitLine("0 kr370/tank/status online")) << sub.Text() << gw.Log();
    ASSERT_TRUE(sub.WaitLine("\"voltage\":{\"value\":3.00")) << sub.Text();
    const auto scrape = HttpGet(metricsPort, "/metrics");
    ASSERT_TRUE(scrape);
    EXPECT_NE(scrape->second.find("kr370_up{device=\"tank\",unit=\"3\"} 1"), std::string::npos);
    // The device that stayed was not restarted: one start, one status "online".
    const std::string log = gw.Log();
    EXPECT_EQ(log.find("device boiler: unit 1"), log.rfind("device boiler: unit 1")) << log;
    const std::string seen = sub.Text();
    const size_t online = seen.find("kr370/boiler/status online");
    EXPECT_EQ(online, seen.rfind("kr370/boiler/status online")) << seen;
    EXPECT_EQ(seen.find("kr370/boiler/status offline", online), std::string::npos) << seen;

    // Records accumulate for a few seconds, then SIGTERM: done within a second.
    std::this_thread::sleep_for(2500ms);
    const auto signalled = std::chrono::steady_clock::now();
    gw.process.Signal(SIGTERM);
    const auto status = gw.process.Wait(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << gw.Log();
    EXPECT_LT(took, 1000ms);
    // Stopped on purpose: offline published by the gateway itself.
    ASSERT_TRUE(sub.WaitLine("0 kr370/tank/status offline")) << sub.Text();
    ASSERT_TRUE(sub.WaitLine("0 kr370/boiler/status offline")) << sub.Text();
    sub.Stop();
    // A stop is no lost broker.
    const std::string stopLog = gw.Log();
    EXPECT_NE(stopLog.find(": disconnected cleanly"), std::string::npos) << stopLog;
    EXPECT_EQ(stopLog.find("connection lost"), std::string::npos) << stopLog;

    // One folder per device; whole records only; readable by kr370-cli.
    for (const char* device : {"boiler", "tank"}) {
        const std::string folder = dir / "arc" + "/" + device;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            files.push_back(e.path().string());
        ASSERT_EQ(files.size(), 1u) << folder;
        const auto size = std::filesystem::file_size(files[0]);
        EXPECT_GE(size, 1204u + 84u) << files[0];
        EXPECT_EQ((size - 1204) % 84, 0u) << files[0];
        Process cli;
        ASSERT_TRUE(
            cli.Start({kCli, "archive", files[0], "--csv"}, dir / "csv.txt", dir / "csv.err"));
        EXPECT_EQ(cli.Wait(10s), 0) << ReadFile(dir / "csv.err");
        const std::string csv = ReadFile(dir / "csv.txt");
        EXPECT_NE(csv.find("Voltage (V)"), std::string::npos) << csv;
    }
    broker.Stop();
}

TEST(GatewayProgram, CheckListsEveryErrorWithItsLine) {
    TempDir dir;
    WriteFile(dir / "bad.toml",
              "[[link]]\n"
              "tcp = \"127.0.0.1:15020\"\n"
              "[[link.device]]\n"
              "name = \"boiler\"\n"
              "unit = 300\n"
              "[[link.device]]\n"
              "name = \"boiler\"\n"
              "unit = 2\n"
              "[metrics]\n"
              "listen = \"nowhere\"\n");
    Process check;
    ASSERT_TRUE(
        check.Start({kGateway, "--check", dir / "bad.toml"}, dir / "out.txt", dir / "err.txt"));
    EXPECT_EQ(check.Wait(10s), 1);
    const std::string bad = dir / "bad.toml";
    EXPECT_EQ(ReadFile(dir / "err.txt"),
              bad + ":5: link[1].device[1].unit must be 1..247, not 300\n" + bad +
                  ":6: device name \"boiler\" is already used (line 3)\n" + bad +
                  ":10: metrics.listen \"nowhere\" is not ADDRESS:PORT with a dotted IPv4 "
                  "address\n");

    WriteFile(dir / "good.toml",
              "[[link]]\ntcp = \"127.0.0.1:15020\"\n[[link.device]]\nname = \"boiler\"\n"
              "unit = 1\n");
    Process good;
    ASSERT_TRUE(
        good.Start({kGateway, "--check", dir / "good.toml"}, dir / "out.txt", dir / "err.txt"));
    EXPECT_EQ(good.Wait(10s), 0);
    EXPECT_EQ(ReadFile(dir / "out.txt"), dir / "good.toml" + ": ok, 1 links, 1 devices\n");

    // The example in the repository stays valid.
    Process example;
    ASSERT_TRUE(example.Start({kGateway, "--check", KR370_EXAMPLE_CONFIG}, dir / "out.txt",
                              dir / "err.txt"));
    EXPECT_EQ(example.Wait(10s), 0) << ReadFile(dir / "err.txt");

    // A bad configuration never starts anything: no listener, exit 1.
    Process run;
    ASSERT_TRUE(run.Start({kGateway, dir / "bad.toml"}, dir / "out.txt", dir / "err.txt"));
    EXPECT_EQ(run.Wait(10s), 1);
}

}  // namespace
