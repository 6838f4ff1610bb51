// The whole gateway program over fake links against a real mosquitto broker:
// topics, retained status and info, the last will, reconnecting after a broker
// restart, /metrics checked by promtool, a reload adding a device, a clean stop
// with complete archive files, and --check listing every error by line.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "gateway_fixtures.h"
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
        // A connect's thread in a name lookup that never returns is still
        // there at exit, and ThreadSanitizer would wait a second for it.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        return process.Start(
            {kFakeGateway, config_}, "", dir_ / "gateway.log",
            {"KR370_FAKE_CONTROL=" + control,
             "TSAN_OPTIONS=" + std::string(tsan != nullptr ? tsan : "") + ":atexit_sleep_ms=0"});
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
        ASSERT_TRUE(retained.WaitLine("1 kr370/gateway/status online")) << retained.Text();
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

    // Killed: the broker's will marks the gateway offline, retained, and with
    // it every device; the devices' own status stays as the gateway last said.
    gw.process.Signal(SIGKILL);
    gw.process.Wait(5s);
    ASSERT_TRUE(again.WaitLine("0 kr370/gateway/status offline", 20s)) << again.Text();
    again.Stop();
    // A newcomer gets the retained offline status.
    Subscriber late(dir, "sub3.txt");
    ASSERT_TRUE(late.Start(broker.Port(), "kr370/+/status"));
    ASSERT_TRUE(late.WaitLine("1 kr370/gateway/status offline")) << late.Text();
    ASSERT_TRUE(late.WaitLine("1 kr370/pump/status online")) << late.Text();
    late.Stop();
    broker.Stop();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The usual boot order with a local broker: the gateway first. It keeps trying
// with back-off, says so once, and the values flow as soon as the broker is up.
TEST(GatewayProgram, BrokerStartedAfterTheGateway) {
    TempDir dir;
    Broker broker(dir, FreePort());
    WriteFile(dir / "gw.toml", Config(broker.Port(), "", {{"boiler", 1}, {"pump", 2}}));
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    ASSERT_TRUE(WaitFor(
        [&] { return gw.Log().find(": cannot connect: Connection refused;") != std::string::npos; },
        5s))
        << gw.Log();
    // Past the first two attempts (at 0 and 1 s); the next comes 2 s later.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(broker.Start());
    const auto up = std::chrono::steady_clock::now();
    Subscriber sub(dir, "sub.txt");
    ASSERT_TRUE(sub.Start(broker.Port(), "kr370/#"));
    ASSERT_TRUE(sub.WaitLine(" kr370/pump/live {", 10s)) << sub.Text() << gw.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - up, 4500ms);
    ASSERT_TRUE(sub.WaitLine(" kr370/boiler/status online")) << sub.Text();
    ASSERT_TRUE(sub.WaitLine(" kr370/gateway/status online")) << sub.Text();
    const std::string log = gw.Log();
    EXPECT_EQ(Count(log, ": cannot connect:"), 1u) << log;
    EXPECT_EQ(Count(log, "mqtt 127.0.0.1:" + std::to_string(broker.Port()) + ": connected\n"), 1u)
        << log;
    gw.process.Signal(SIGTERM);
    EXPECT_EQ(gw.process.Wait(5s), 0);
    sub.Stop();
    broker.Stop();
}

// A CA the gateway trusts ("ca"), and for each of "ca" and "other-ca" a
// server certificate it signed for localhost and 127.0.0.1; "named" is one of
// "ca" for another name only. Made with openssl in `dir`.
bool MakeCertificates(const TempDir& dir) {
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string sign =
        "openssl x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile";
    const std::string script =
        "set -e; cd " + dir.Path() +
        "; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
        "; printf 'subjectAltName=DNS:broker.example\\n' > other-san.ext"
        "; for ca in ca other-ca; do"
        " openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
        " -keyout $ca.key -out $ca.pem -subj /CN=kr370-test-$ca; " +
        key + " -keyout $ca-server.key -out $ca-server.csr -subj /CN=localhost;" +
        " openssl x509 -req -in $ca-server.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial"
        " -days 2 -extfile san.ext -out $ca-server.pem; done; " +
        key + " -keyout named-server.key -out named-server.csr -subj /CN=broker.example; " + sign +
        " other-san.ext -in named-server.csr -out named-server.pem"
        // A broker started as root reads them as its own user.
        "; chmod 755 .; chmod 644 *.pem *.key";
    Process p;
    if (!p.Start({"sh", "-c", script}, dir / "openssl.txt", dir / "openssl.txt")) return false;
    return p.Wait(30s) == 0;
}

// TLS by the broker's name, against a broker whose certificate the configured
// CA signed for another name, then one another CA signed: refused, each said
// once however often it is tried. The broker comes back with the configured CA's
// certificate for its name, and the values flow within the back-off. A plain
// listener beside the TLS one serves the subscriber.
TEST(GatewayProgram, BrokerTlsRefusedThenFixed) {
    TempDir dir;
    ASSERT_TRUE(MakeCertificates(dir)) << ReadFile(dir / "openssl.txt");
    Broker broker(dir, FreePort());
    const uint16_t plain = FreePort();
    auto access = [&](const std::string& cert) {
        return "allow_anonymous true\ncertfile " + (dir / (cert + "-server.pem")) + "\nkeyfile " +
               (dir / (cert + "-server.key")) + "\nlistener " + std::to_string(plain) +
               " 127.0.0.1\n";
    };
    ASSERT_TRUE(broker.Start(access("named"))) << ReadFile(dir / "mosquitto.log");
    std::string text = Config(broker.Port(), "", {{"boiler", 1}}, "ca_file = \"ca.pem\"\n");
    text.replace(text.find("127.0.0.1"), 9, "localhost");
    WriteFile(dir / "gw.toml", text);
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    ASSERT_TRUE(WaitFor([&] { return Count(gw.Log(), ": cannot connect:") > 0; }, 5s)) << gw.Log();
    EXPECT_EQ(gw.Log().find(": connected"), std::string::npos) << gw.Log();
    // Tried again at 1 s; the other CA's at 3 s.
    std::this_thread::sleep_for(1500ms);
    broker.Stop();
    ASSERT_TRUE(broker.Start(access("other-ca"))) << ReadFile(dir / "mosquitto.log");
    std::this_thread::sleep_for(2000ms);
    broker.Stop();
    ASSERT_TRUE(broker.Start(access("ca"))) << ReadFile(dir / "mosquitto.log");
    const auto fixed = std::chrono::steady_clock::now();
    Subscriber sub(dir, "sub.txt");
    ASSERT_TRUE(sub.Start(plain, "kr370/#"));
    ASSERT_TRUE(sub.WaitLine(" kr370/boiler/live {", 15s)) << sub.Text() << gw.Log();
    // The next attempt is at most 4 s away, and its values follow at once.
    EXPECT_LT(std::chrono::steady_clock::now() - fixed, 5500ms);
    ASSERT_TRUE(sub.WaitLine(" kr370/gateway/status online")) << sub.Text();
    const std::string log = gw.Log();
    EXPECT_EQ(Count(log, ": cannot connect:"), 2u) << log;
    EXPECT_EQ(Count(log, ": cannot connect: TLS: host name verification failed;"), 1u) << log;
    EXPECT_EQ(Count(log, ": cannot connect: TLS: certificate verify failed;"), 1u) << log;
    EXPECT_EQ(Count(log, "mqtt localhost:" + std::to_string(broker.Port()) + ": connected\n"), 1u)
        << log;
    gw.process.Signal(SIGTERM);
    EXPECT_EQ(gw.process.Wait(5s), 0);
    sub.Stop();
    broker.Stop();
}

// A port nobody listens on, a name that does not resolve, a broker that
// refuses the gateway, TLS on a plain listener, a listener that takes the
// connection and never answers, a name server that never answers:
// each failure is logged once however often it is tried, and SIGTERM ends the
// gateway within a second all the same.
TEST(GatewayProgram, BrokerNeverReachedAndStopWithinASecond) {
    TempDir dir;
    HeldPort stalled;
    ASSERT_FALSE(stalled.Port().empty());
    Broker closed(dir, FreePort());
    ASSERT_TRUE(closed.Start("allow_anonymous false\n"));
    WriteFile(dir / "ca.pem", kCaCertificate);
    const std::string closedPort = std::to_string(closed.Port());
    const struct {
        const char* what;
        std::string host;
        std::string port;
        std::string mqtt;
        std::string logged;  // once; empty: no failure within the wait
    } rows[] = {
        {"refused", "127.0.0.1", std::to_string(FreePort()), "",
         ": cannot connect: Connection refused;"},
        {"unknown name", "broker.invalid", "1883", "", ": cannot connect: the name lookup failed;"},
        {"not authorised", "127.0.0.1", closedPort, "",
         ": refused: Connection Refused: not authorised."},
        {"TLS on a plain listener", "127.0.0.1", closedPort, "ca_file = \"ca.pem\"\n",
         ": cannot connect: the connection was closed before the broker answered;"},
        {"stalled", "127.0.0.1", stalled.Port(), "", ""},
        {"name server that never answers", "broker.stall.test", "1883", "",
         ": cannot connect: the name lookup has not answered for 3 s;"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = Config(0, "", {{"boiler", 1}}, row.mqtt);
        text.replace(text.find("127.0.0.1"), 9, row.host);
        text.replace(text.find("port = 0"), 8, "port = " + row.port);
        WriteFile(dir / "gw.toml", text);
        GatewayRun gw(dir, dir / "gw.toml");
        ASSERT_TRUE(gw.Start(dir.Path()));
        ASSERT_TRUE(WaitFor([&] { return gw.Log().find("started") != std::string::npos; }, 10s))
            << gw.Log();
        // Attempts at 0, 1 and 3 s.
        std::this_thread::sleep_for(3500ms);
        const auto signalled = std::chrono::steady_clock::now();
        gw.process.Signal(SIGTERM);
        const auto status = gw.process.Wait(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1000ms);
        EXPECT_EQ(status, 0);
        const std::string log = gw.Log();
        EXPECT_EQ(Count(log, ": cannot connect:") + Count(log, ": refused:"),
                  row.logged.empty() ? 0u : 1u)
            << log;
        if (!row.logged.empty()) {
            EXPECT_EQ(Count(log, row.logged), 1u) << log;
        }
        EXPECT_EQ(log.find(": connected"), std::string::npos) << log;
        EXPECT_EQ(log.find("disconnected cleanly"), std::string::npos) << log;
    }
    closed.Stop();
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
    ASSERT_TRUE(sub.WaitLine("0 kr370/gateway/status offline")) << sub.Text();
    sub.Stop();
    // The whole gateway goes first, so consumers see every device go at once.
    const std::string said = sub.Text();
    EXPECT_LT(said.find("kr370/gateway/status offline"), said.rfind("kr370/tank/status offline"));
    EXPECT_LT(said.find("kr370/gateway/status offline"), said.rfind("kr370/boiler/status offline"));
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

// The value of a sample in a scrape, -1 when absent.
double SampleValue(const std::string& scrape, const std::string& key) {
    const size_t at = scrape.find(key + " ");
    return at == std::string::npos ? -1 : std::stod(scrape.substr(at + key.size() + 1));
}

// A reload meets whatever stands in the configuration's place or in a file it
// names: each is refused with its reason at once, the devices go on polling,
// a good file after them is applied, and SIGTERM still ends the program
// within a second.
TEST(GatewayProgram, HostileReloadsLeaveThePollingGoing) {
    TempDir dir;
    const std::string config = dir / "gw.toml";
    const std::string good =
        "[metrics]\nlisten = \"127.0.0.1:0\"\n[[link]]\nserial = \"/dev/ttyFAKE0\"\n"
        "[[link.device]]\nname = \"boiler\"\nunit = 1\nperiod_ms = 200\n";
    WriteFile(config, good);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    GatewayRun gw(dir, config);
    ASSERT_TRUE(gw.Start(dir.Path()));
    const uint16_t port = gw.MetricsPort();
    ASSERT_NE(port, 0) << gw.Log();
    const std::string requests = "kr370_requests_total{device=\"boiler\",unit=\"1\"}";
    auto polled = [&] {
        const auto scrape = HttpGet(port, "/metrics");
        return scrape ? SampleValue(scrape->second, requests) : -1.0;
    };

    auto place = [&](const std::function<void()>& make) {
        std::filesystem::remove_all(config);
        make();
    };
    auto text = [&](const std::string& t) { return [&, t] { WriteFile(config, t); }; };
    auto link = [&](const std::string& to) {
        return [&, to] { std::filesystem::create_symlink(to, config); };
    };
    std::string dotted = good + "x";
    for (int i = 0; i < 50000; ++i) dotted += ".a";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"50,000 dotted keys", text(dotted + " = 1\n"), "nest deeper than 32 levels"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
         config + ": is not a regular file"},
        {"a link to a FIFO", link(dir / "fifo"), config + ": is not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(config); }, config + ": is a folder"},
        {"/dev/zero", link("/dev/zero"), config + ": is not a regular file"},
        {"a huge file", text(std::string(3 << 20, '#')), config + ": is larger than"},
        {"a password file that is a FIFO", text(good + "password_file = \"fifo\"\n"),
         dir / "fifo is not a regular file"},
        {"a password file that is /dev/zero", text(good + "password_file = \"/dev/zero\"\n"),
         "/dev/zero is not a regular file"},
    };
    size_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = polled();
        ASSERT_GE(before, 0);
        place(c.make);
        gw.process.Signal(SIGHUP);
        ++refused;
        ASSERT_TRUE(
            WaitFor([&] { return Count(gw.Log(), "configuration not applied") == refused; }, 5s))
            << gw.Log();
        EXPECT_NE(gw.Log().find(c.reason), std::string::npos) << gw.Log();
        ASSERT_TRUE(WaitFor([&] { return polled() > before; }, 5s)) << gw.Log();
    }

    place(text(good + "[[link.device]]\nname = \"tank\"\nunit = 3\nperiod_ms = 200\n"));
    gw.process.Signal(SIGHUP);
    ASSERT_TRUE(
        WaitFor([&] { return gw.Log().find("device tank: unit 3") != std::string::npos; }, 5s))
        << gw.Log();

    const auto signalled = std::chrono::steady_clock::now();
    gw.process.Signal(SIGTERM);
    const auto status = gw.process.Wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << gw.Log();
}

// --check fails for each thing the run would fail on, with the same words as
// the run's own refusal; a configuration it passes starts.
TEST(GatewayProgram, CheckFailsForWhatTheRunWouldFailOn) {
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    WriteFile(dir / "file", "x");
    WriteFile(dir / "not-a-cert.pem",
              "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const HeldPort held;
    ASSERT_FALSE(held.Port().empty());
    const std::string heldPort = held.Port();

    const std::string device = "[[link.device]]\nname = \"boiler\"\nunit = 1\n";
    const std::string tcp = "[[link]]\ntcp = \"127.0.0.1:15020\"\n" + device;
    const std::string free = "[metrics]\nlisten = \"127.0.0.1:0\"\n";
    const struct {
        const char* what;
        std::string text;
        std::string error;  // the line of stderr after "FILE:"
    } cases[] = {
        {"missing archive root", free + "[archive]\nroot = \"none\"\n" + tcp,
         "4: archive.root " + dir / "none" + " cannot be used: No such file or directory"},
        {"archive root that is a file", free + "[archive]\nroot = \"file\"\n" + tcp,
         "4: archive.root " + dir / "file" + " is not a folder"},
        {"ca_file not a certificate",
         free + "[mqtt]\nhost = \"127.0.0.1\"\nca_file = \"not-a-cert.pem\"\n" + tcp,
         "5: mqtt.ca_file " + dir / "not-a-cert.pem" + " is not a PEM file of certificates"},
        {"70,000-character client_id",
         free + "[mqtt]\nhost = \"127.0.0.1\"\nclient_id = \"" + std::string(70000, 'c') + "\"\n" +
             tcp,
         "5: mqtt.client_id is 70000 bytes; at most 65470, so that with \"-<device>\" it fits an "
         "MQTT client id"},
        {"ttyS0 and /dev/ttyS0",
         free + "[[link]]\nserial = \"ttyS0\"\n" + device +
             "[[link]]\nserial = \"/dev/ttyS0\"\n[[link.device]]\nname = \"pump\"\nunit = 1\n",
         "8: serial port /dev/ttyS0 is already a link (line 3)"},
        {"listener address not this machine's", "[metrics]\nlisten = \"192.0.2.1:9370\"\n" + tcp,
         "2: metrics.listen 192.0.2.1:9370 cannot be opened: Cannot assign requested address"},
        {"listener port in use", "[metrics]\nlisten = \"127.0.0.1:" + heldPort + "\"\n" + tcp,
         "2: metrics.listen 127.0.0.1:" + heldPort + " cannot be opened: Address already in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "gw.toml", c.text);
        for (const char* mode : {"--check", ""}) {
            std::vector<std::string> args = {kGateway, dir / "gw.toml"};
            if (*mode != 0) args.insert(args.begin() + 1, mode);
            Process p;
            ASSERT_TRUE(p.Start(args, dir / "out.txt", dir / "err.txt"));
            EXPECT_EQ(p.Wait(10s), 1) << mode;
            EXPECT_EQ(ReadFile(dir / "err.txt"), dir / "gw.toml" + ":" + c.error + "\n") << mode;
        }
    }

    // Passed: the run starts all it names (the archive root, the listener).
    WriteFile(dir / "gw.toml", free + "[archive]\nroot = \"arc\"\n" + tcp);
    Process check;
    ASSERT_TRUE(
        check.Start({kGateway, "--check", dir / "gw.toml"}, dir / "out.txt", dir / "err.txt"));
    EXPECT_EQ(check.Wait(10s), 0) << ReadFile(dir / "err.txt");
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    EXPECT_NE(gw.MetricsPort(), 0) << gw.Log();
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "arc/boiler"); }, 5s));
    gw.process.Signal(SIGTERM);
    EXPECT_EQ(gw.process.Wait(5s), 0) << gw.Log();
}

// Relay commands from a broker session anyone may use are warned about once at
// start, not once per device; a username or TLS guards them.
TEST(GatewayProgram, UnguardedRelayCommandsAreWarnedAboutOnce) {
    TempDir dir;
    const std::string warning =
        "relay_commands = true on a session with neither a username nor TLS: anyone who may "
        "publish on the broker switches the relays; let only the operators' accounts publish "
        "site/kr370/+/relay/set";
    WriteFile(dir / "ca.pem", kCaCertificate);
    const struct {
        const char* what;
        std::string mqtt;
        size_t warnings;
    } rows[] = {
        {"neither", "relay_commands = true\n", 1},
        {"username", "relay_commands = true\nusername = \"gateway\"\n", 0},
        {"TLS", "relay_commands = true\nca_file = \"ca.pem\"\n", 0},
        {"no relay commands", "relay_commands = false\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // No broker listens: the warning does not wait for a connection.
        WriteFile(dir / "gw.toml", Config(FreePort(), "", {{"boiler", 1}, {"pump", 2}},
                                          "prefix = \"site/kr370\"\n" + row.mqtt));
        GatewayRun gw(dir, dir / "gw.toml");
        ASSERT_TRUE(gw.Start(dir.Path()));
        ASSERT_TRUE(WaitFor([&] { return gw.Log().find("started") != std::string::npos; }, 10s))
            << gw.Log();
        gw.process.Signal(SIGTERM);
        EXPECT_EQ(gw.process.Wait(5s), 0) << gw.Log();
        const std::string log = gw.Log();
        size_t found = 0;
        for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            ++found;
        EXPECT_EQ(found, row.warnings) << log;
    }
}

// The example ACL on a real broker: the operators' account switches a relay,
// a reading account's command never reaches the gateway, anonymous clients are
// refused.
TEST(GatewayProgram, ExampleAclLetsOnlyOperatorsSwitchRelays) {
    TempDir dir;
    // A broker started by root reads its files as the user "mosquitto".
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::filesystem::copy_file(KR370_EXAMPLE_ACL, dir / "acl");
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"kr370-gateway", "gw-pass"},
                                                          {"operator", "op-pass"},
                                                          {"viewer", "view-pass"},
                                                          {"homeassistant", "ha-pass"}}) {
        Process add;
        const std::vector<std::string> args =
            user == "kr370-gateway" ? std::vector<std::string>{"mosquitto_passwd", "-c", "-b",
                                                               dir / "passwd",     user, password}
                                    : std::vector<std::string>{"mosquitto_passwd", "-b",
                                                               dir / "passwd", user, password};
        ASSERT_TRUE(add.Start(args));
        ASSERT_EQ(add.Wait(10s), 0);
    }
    Broker broker(dir, FreePort());
    ASSERT_TRUE(broker.Start("allow_anonymous false\npassword_file " + (dir / "passwd") +
                             "\nacl_file " + (dir / "acl") + "\n"));
    WriteFile(dir / "gw.pw", "gw-pass\n");
    WriteFile(dir / "gw.toml", Config(broker.Port(), "", {{"boiler", 1}},
                                      "relay_commands = true\nusername = \"kr370-gateway\"\n"
                                      "password_file = \"gw.pw\"\n"
                                      "[homeassistant]\ndiscovery = true\n"));
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));

    const std::string port = std::to_string(broker.Port());
    Process sub;
    ASSERT_TRUE(sub.Start({"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-u",
                           "viewer", "-P", "view-pass", "-t", "kr370/#", "-F", "%t %p"},
                          dir / "sub.txt"));
    auto seen = [&](const std::string& line) {
        return WaitFor([&] { return ReadFile(dir / "sub.txt").find(line) != std::string::npos; },
                       10s);
    };
    ASSERT_TRUE(seen("kr370/boiler/status online")) << ReadFile(dir / "sub.txt") << gw.Log();
    auto publish = [&](std::vector<std::string> login, const std::string& payload) {
        std::vector<std::string> args = {"mosquitto_pub", "-h", "127.0.0.1", "-p", port};
        args.insert(args.end(), login.begin(), login.end());
        for (const char* a : {"-t", "kr370/boiler/relay/set", "-m"}) args.emplace_back(a);
        args.push_back(payload);
        Process pub;
        if (!pub.Start(args, "", dir / "pub.err")) return -1;
        return pub.Wait(10s).value_or(-1);
    };
    // Anonymous: refused at connect. The reading account: taken by the broker
    // and dropped; the gateway never answers it.
    EXPECT_NE(publish({}, "on"), 0);
    EXPECT_EQ(publish({"-u", "viewer", "-P", "view-pass"}, "on"), 0) << ReadFile(dir / "pub.err");
    EXPECT_EQ(publish({"-u", "operator", "-P", "op-pass"}, "maybe"), 0);
    // The operator's message comes after the viewer's command would have; a
    // command let through would be answered within the wait.
    ASSERT_TRUE(seen("kr370/boiler/relay/result error: payload must be on or off"))
        << ReadFile(dir / "sub.txt") << gw.Log();
    EXPECT_FALSE(WaitFor(
        [&] {
            const std::string text = ReadFile(dir / "sub.txt");
            return text.find("relay/result ok") != std::string::npos ||
                   text.find("relay/result busy") != std::string::npos;
        },
        2s))
        << ReadFile(dir / "sub.txt");
    EXPECT_EQ(publish({"-u", "operator", "-P", "op-pass"}, "on"), 0);
    ASSERT_TRUE(seen("kr370/boiler/relay/result ok")) << ReadFile(dir / "sub.txt");
    EXPECT_EQ(gw.Log().find("relay_commands = true on a session"), std::string::npos);
    // The gateway may write the discovery configs, Home Assistant's account read them.
    Process ha;
    ASSERT_TRUE(ha.Start({"mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-u", "homeassistant",
                          "-P", "ha-pass", "-t", "homeassistant/#", "-C", "1", "-W", "10"},
                         dir / "ha.txt"));
    EXPECT_EQ(ha.Wait(15s), 0);
    EXPECT_NE(ReadFile(dir / "ha.txt").find("\"state_topic\":\"kr370/boiler/"), std::string::npos)
        << ReadFile(dir / "ha.txt");
    sub.Signal(SIGTERM);
    sub.Wait(2s);
    broker.Stop();
}

// The owner of /proc/PID/status: the process's own user while it may be dumped
// or traced, root once it made itself undumpable.
uid_t ProcOwner(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) != 0) return ~0u;
    return st.st_uid;
}

// A gateway holding device passwords, here from a systemd credential, cannot be
// core-dumped or read through ptrace by its user. Root runs it as "nobody" to
// tell the two owners apart.
TEST(GatewayProgram, PasswordFromACredentialAndNoCoreDumps) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    std::filesystem::create_directory(dir / "credentials");
    WriteFile(dir / "credentials/boiler", "pakto\n");
    WriteFile(dir / "gw.toml",
              "[metrics]\nlisten = \"127.0.0.1:0\"\n[[link]]\nserial = \"/dev/ttyFAKE0\"\n"
              "[[link.device]]\nname = \"boiler\"\nunit = 1\npassword_credential = \"boiler\"\n");
    std::vector<std::string> asUser;
    uid_t user = ::getuid();
    if (user == 0) {
        user = 65534;
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    auto command = [&](std::vector<std::string> args) {
        args.insert(args.begin(), asUser.begin(), asUser.end());
        return args;
    };
    if (!asUser.empty()) {
        Process probe;
        ASSERT_TRUE(probe.Start(command({kFakeGateway, "--help"}), "/dev/null", "/dev/null"));
        if (probe.Wait(10s) != 0) GTEST_SKIP() << "\"nobody\" cannot run " << kFakeGateway;
    }
    // The check itself: an ordinary program run the same way is the user's.
    Process plain;
    ASSERT_TRUE(plain.Start(command({"sleep", "5"})));
    ASSERT_TRUE(WaitFor([&] { return ProcOwner(plain.Pid()) == user; }, 5s))
        << ProcOwner(plain.Pid());

    Process gw;
    ASSERT_TRUE(gw.Start(command({kFakeGateway, dir / "gw.toml"}), "", dir / "gateway.log",
                         {"CREDENTIALS_DIRECTORY=" + (dir / "credentials")}));
    ASSERT_NE(MetricsPortFromLog(dir / "gateway.log"), 0) << ReadFile(dir / "gateway.log");
    EXPECT_EQ(ProcOwner(gw.Pid()), 0u);
    gw.Signal(SIGTERM);
    EXPECT_EQ(gw.Wait(5s), 0) << ReadFile(dir / "gateway.log");

    // Without the credential the configuration is refused, naming what it needs.
    Process missing;
    ASSERT_TRUE(missing.Start({kFakeGateway, dir / "gw.toml"}, "", dir / "missing.log",
                              {"CREDENTIALS_DIRECTORY=" + (dir / "none")}));
    EXPECT_EQ(missing.Wait(10s), 1);
    EXPECT_NE(ReadFile(dir / "missing.log")
                  .find("password_credential " + (dir / "none") +
                        "/boiler cannot be opened: No such file or directory"),
              std::string::npos)
        << ReadFile(dir / "missing.log");
}

// A device folder removed while the gateway runs is made again; the device's
// records go on in a new day file.
TEST(GatewayProgram, RemovedDeviceFolderIsMadeAgain) {
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    WriteFile(dir / "gw.toml", "[metrics]\nlisten = \"127.0.0.1:0\"\n[archive]\nroot = \"" +
                                   (dir / "arc") + "\"\nlanguage = \"" + kLanguage +
                                   "\"\n[[link]]\nserial = \"/dev/ttyFAKE0\"\n"
                                   "[[link.device]]\nname = \"boiler\"\nunit = 1\n"
                                   "period_ms = 200\n");
    GatewayRun gw(dir, dir / "gw.toml");
    ASSERT_TRUE(gw.Start(dir.Path()));
    const std::string folder = dir / "arc/boiler";
    // The day file with at least one record: the header is 1204 bytes.
    auto recordsIn = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const auto size = std::filesystem::file_size(e.path(), ec);
            if (!ec && size > 1204) return (size - 1204) / 84;
        }
        return uintmax_t{0};
    };
    ASSERT_TRUE(WaitFor([&] { return recordsIn() >= 1; }, 10s)) << gw.Log();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WaitFor([&] { return recordsIn() >= 2; }, 10s)) << gw.Log();
    gw.process.Signal(SIGTERM);
    EXPECT_EQ(gw.process.Wait(5s), 0);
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

    // The example in the repository stays valid, with its archive root and
    // metrics port in place: --check also checks that they can be used.
    std::string example = ReadFile(KR370_EXAMPLE_CONFIG);
    example = std::regex_replace(example, std::regex("\nroot = \"[^\"]*\""),
                                 "\nroot = \"" + dir.Path() + "\"");
    example = std::regex_replace(example, std::regex("\nlisten = \"[^\"]*\""),
                                 "\nlisten = \"127.0.0.1:0\"");
    WriteFile(dir / "example.toml", example);
    Process exampleCheck;
    ASSERT_TRUE(exampleCheck.Start({kGateway, "--check", dir / "example.toml"}, dir / "out.txt",
                                   dir / "err.txt"));
    EXPECT_EQ(exampleCheck.Wait(10s), 0) << ReadFile(dir / "err.txt");

    // A bad configuration never starts anything: no listener, exit 1.
    Process run;
    ASSERT_TRUE(run.Start({kGateway, dir / "bad.toml"}, dir / "out.txt", dir / "err.txt"));
    EXPECT_EQ(run.Wait(10s), 1);
}

}  // namespace
