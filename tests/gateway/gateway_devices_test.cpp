// kr370-gateway against simulated devices over real links: three units on one
// pty line and two Modbus TCP devices, a mosquitto broker and subscribers,
// /metrics checked by promtool, relay commands, a device that dies and comes
// back (with bad frames, published as nothing, and a gap in its archive) while
// the others go on, a reload that adds a device, and a stop within a second
// while a dead unit holds its serial line, with complete archives.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "device/command_codes.h"
#include "process_util.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"

namespace {

using namespace gwtest;

const std::string kGateway = KR370_GATEWAY_PATH;
const std::string kCli = KR370_CLI_PATH;
const std::string kLanguage = KR370_LANGUAGE_FILE;

constexpr char kPassword[] = "pakto";  // the simulator's device password

// Analog register of each device: its voltage in hundredths of a volt, so every
// device's values are its own.
const std::map<std::string, uint16_t> kVoltage = {{"line-1", 101}, {"line-2", 102}, {"line-3", 103},
                                                  {"tcp-1", 201},  {"tcp-2", 202},  {"tcp-3", 203}};

sim::SimConfig Still(uint8_t unit) {
    sim::SimConfig cfg;
    cfg.unitId = unit;
    cfg.animate = false;
    return cfg;
}

// Lines of a subscriber's output ("retain topic payload") for one topic.
std::vector<std::string> LinesOf(const std::string& text, const std::string& topic) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos &&
            line.compare(space + 1, topic.size() + 1, topic + " ") == 0)
            lines.push_back(line);
    }
    return lines;
}

std::string VoltageJson(const std::string& device) {
    char text[64];
    const uint16_t v = kVoltage.at(device);
    std::snprintf(text, sizeof text, "\"voltage\":{\"value\":%u.%02u,\"unit\":\"V\"}", v / 100u,
                  v % 100u);
    return text;
}

// The simulated site: units 1..3 on a pty line, one simulator per TCP device,
// the broker, the gateway and a subscriber to everything under kr370/.
class Site {
public:
    bool Start(const std::vector<std::string>& tcpDevices,
               const std::map<std::string, std::string>& passwords = {}) {
        passwords_ = passwords;
        std::filesystem::create_directory(dir / "arc");
        pty = sim::PtyPair::Create();
        if (!pty) return false;
        line = sim::SimServer::StartSerial({Still(1), Still(2), Still(3)}, sim::Transport::Rtu,
                                           pty->ServerPath());
        if (!line) return false;
        for (uint8_t unit = 1; unit <= 3; ++unit)
            line->Unit(unit)->SetRegister(sim::kRegAnalog,
                                          kVoltage.at("line-" + std::to_string(unit)));
        for (const std::string& name : tcpDevices) {
            if (!StartTcp(name)) return false;
        }
        if (!broker.Start()) return false;
        if (!sub.Start(broker.Port(), "kr370/#")) return false;
        WriteConfig(tcpDevices);
        if (!gateway.Start({kGateway, dir / "gw.toml"}, "", dir / "gateway.log")) return false;
        metricsPort = MetricsPortFromLog(dir / "gateway.log");
        return metricsPort != 0;
    }

    // A TCP simulator for the device, on `port` (0: a free one).
    bool StartTcp(const std::string& name, uint16_t port = 0) {
        auto server = sim::SimServer::StartTcp(Still(1), port);
        if (!server) return false;
        server->SetRegister(sim::kRegAnalog, kVoltage.at(name));
        tcp[name] = std::move(server);
        return true;
    }

    void WriteConfig(const std::vector<std::string>& tcpDevices) {
        std::string text = "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
                           "\nkeepalive = 5\nrelay_commands = true\n"
                           "[metrics]\nlisten = \"127.0.0.1:0\"\n"
                           "[archive]\nroot = \"" +
                           dir / "arc" + "\"\nlanguage = \"" + kLanguage + "\"\n";
        text += "[[link]]\nserial = \"" + pty->ClientPath() + "\"\n";
        for (int unit = 1; unit <= 3; ++unit) text += Device("line-" + std::to_string(unit), unit);
        for (const std::string& name : tcpDevices) {
            text += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(tcp.at(name)->Port()) + "\"\n";
            text += Device(name, 1);
        }
        WriteFile(dir / "gw.toml", text);
    }

    std::string Device(const std::string& name, int unit) const {
        const auto it = passwords_.find(name);
        return "[[link.device]]\nname = \"" + name + "\"\nunit = " + std::to_string(unit) +
               "\nperiod_ms = 1000\npassword = \"" +
               (it == passwords_.end() ? std::string(kPassword) : it->second) + "\"\n";
    }

    sim::SimUnit& Unit(const std::string& name) {
        if (name.rfind("line-", 0) == 0)
            return *line->Unit(static_cast<uint8_t>(std::stoi(name.substr(5))));
        return *tcp.at(name);
    }

    bool Online(const std::string& device) {
        return sub.WaitLine(" kr370/" + device + "/status online", 15s);
    }
    // A live message of the device with its own voltage in it.
    bool LiveWithItsValues(const std::string& device) {
        return WaitFor(
            [&] {
                for (const std::string& l : LinesOf(sub.Text(), "kr370/" + device + "/live"))
                    if (l.find(VoltageJson(device)) != std::string::npos) return true;
                return false;
            },
            10s);
    }
    std::string Log() const { return ReadFile(dir / "gateway.log"); }
    std::string Seen() const { return sub.Text(); }

    TempDir dir;
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> line;
    std::map<std::string, std::unique_ptr<sim::SimServer>> tcp;
    Broker broker{dir, FreePort()};
    Subscriber sub{dir, "sub.txt"};
    Process gateway;
    uint16_t metricsPort = 0;

private:
    std::map<std::string, std::string> passwords_;
};

const std::vector<std::string> kAll = {"line-1", "line-2", "line-3", "tcp-1", "tcp-2"};

TEST(GatewayDevices, EveryDeviceOnItsLinkPublishedScrapedAndSwitched) {
    Site site;
    ASSERT_TRUE(site.Start({"tcp-1", "tcp-2"}, {{"line-2", "wrong1"}})) << site.Log();
    for (const std::string& d : kAll) {
        ASSERT_TRUE(site.Online(d)) << d << "\n" << site.Seen() << site.Log();
        EXPECT_TRUE(site.LiveWithItsValues(d)) << d << "\n" << site.Seen();
    }
    {
        // A newcomer gets status and info retained.
        Subscriber retained(site.dir, "retained.txt");
        ASSERT_TRUE(retained.Start(site.broker.Port(), "kr370/+/+"));
        for (const std::string& d : kAll) {
            EXPECT_TRUE(retained.WaitLine("1 kr370/" + d + "/status online")) << retained.Text();
            EXPECT_TRUE(
                retained.WaitLine("1 kr370/" + d + "/info {\"type\":22,\"firmware\":\"2.3\"}"))
                << retained.Text();
        }
        retained.Stop();
    }

    // Relay commands through MQTT, run on the device with its configured password.
    site.Unit("tcp-1").SetRegister(sim::kRegRemoteLock, 1);
    struct RelayCase {
        std::string device;
        std::string payload;
        std::string result;
        bool relayAfter;
    };
    const std::vector<RelayCase> relays = {
        {"line-1", "on", "ok", true},
        {"line-3", "on", "ok", true},
        {"line-3", "off", "ok", false},
        {"line-2", "on", "denied: wrong password", false},
        {"tcp-1", "on", "denied: remote control locked", false},
        {"tcp-2", "on", "ok", true},
    };
    for (const RelayCase& c : relays) {
        SCOPED_TRACE(c.device + " " + c.payload);
        const size_t before = LinesOf(site.Seen(), "kr370/" + c.device + "/relay/result").size();
        Process pub;
        ASSERT_TRUE(
            pub.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(site.broker.Port()),
                       "-t", "kr370/" + c.device + "/relay/set", "-m", c.payload}));
        pub.Wait(5s);
        ASSERT_TRUE(WaitFor(
            [&] {
                return LinesOf(site.Seen(), "kr370/" + c.device + "/relay/result").size() > before;
            },
            10s))
            << site.Seen() << site.Log();
        EXPECT_EQ(LinesOf(site.Seen(), "kr370/" + c.device + "/relay/result").back(),
                  "0 kr370/" + c.device + "/relay/result " + c.result);
        sim::SimUnit& unit = site.Unit(c.device);
        const bool relayOn =
            (unit.GetRegister(sim::kRegStatusHigh) << 16 | unit.GetRegister(sim::kRegStatusLow)) &
            sim::kStatusRelay;
        EXPECT_EQ(relayOn, c.relayAfter);
        // Whatever came of it, the password does not stay in the device.
        for (uint16_t r = device::kRegPasswordFirst;
             r < device::kRegPasswordFirst + device::kPasswordRegisters; ++r)
            EXPECT_EQ(unit.GetRegister(r), 0) << "register " << r;
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto lines = LinesOf(site.Seen(), "kr370/line-1/live");
            return !lines.empty() && lines.back().find("\"relayOn\":true") != std::string::npos;
        },
        5s));

    // /metrics over HTTP: every device with its unit, checked by promtool.
    const auto scrape = HttpGet(site.metricsPort, "/metrics");
    ASSERT_TRUE(scrape);
    EXPECT_NE(scrape->first.find(" 200 OK"), std::string::npos) << scrape->first;
    const std::map<std::string, int> units = {
        {"line-1", 1}, {"line-2", 2}, {"line-3", 3}, {"tcp-1", 1}, {"tcp-2", 1}};
    for (const auto& [d, unit] : units) {
        const std::string labels = "{device=\"" + d + "\",unit=\"" + std::to_string(unit) + "\"}";
        EXPECT_NE(scrape->second.find("kr370_up" + labels + " 1\n"), std::string::npos) << d;
        const uint16_t v = kVoltage.at(d);
        char voltage[32];
        std::snprintf(voltage, sizeof voltage, " %u.%02u\n", v / 100u, v % 100u);
        EXPECT_NE(scrape->second.find("kr370_analog_voltage_volts" + labels + voltage),
                  std::string::npos)
            << d << "\n"
            << scrape->second;
    }
    std::string lint;
    EXPECT_EQ(Promtool(site.dir, scrape->second, lint), 0) << lint;
    EXPECT_EQ(lint, "");
    const auto health = HttpGet(site.metricsPort, "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->second, "ok: 5 of 5 devices online\n");
}

TEST(GatewayDevices, DeadDeviceGoesOfflineAndComesBackWhileTheOthersGoOn) {
    Site site;
    ASSERT_TRUE(site.Start({"tcp-1", "tcp-2"})) << site.Log();
    for (const std::string& d : kAll) ASSERT_TRUE(site.Online(d)) << d << "\n" << site.Log();
    // Each session says "offline" before its device is first online.
    const size_t settled = site.Seen().size();
    auto after = [&](size_t from, const std::string& line) {
        return WaitFor([&] { return site.Seen().find(line, from) != std::string::npos; }, 40s);
    };

    // A record of line-2 before the outage, for the gap to lie between (a slow
    // machine may bring it online a moment before its first whole second).
    ASSERT_TRUE(WaitFor(
        [&] {
            std::error_code error;
            for (const auto& e :
                 std::filesystem::directory_iterator(site.dir / "arc/line-2", error)) {
                const auto size = e.file_size(error);
                if (!error && size >= 1204 + 84) return true;
            }
            return false;
        },
        10s));

    // Unit 2 loses power in the middle of its line, for a few seconds, and
    // comes back answering its counter/analog/supply block with a bad frame.
    const auto off = std::chrono::steady_clock::now();
    site.Unit("line-2").SetPowered(false);
    ASSERT_TRUE(after(settled, "0 kr370/line-2/status offline")) << site.Seen();
    std::this_thread::sleep_for(4s);
    sim::Faults badFrame;
    badFrame.badFrameBlocks = {sim::kRegPulsesHigh};
    site.Unit("line-2").SetFaults(badFrame);
    const size_t powerOn = site.Seen().size();
    site.Unit("line-2").SetPowered(true);
    const double outage =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count();
    ASSERT_TRUE(after(powerOn, "0 kr370/line-2/status online")) << site.Seen();
    // Nothing of that block is published, from the first cycle on: no zeros
    // left by the outage, no values from before it.
    ASSERT_TRUE(WaitFor(
        [&] { return LinesOf(site.Seen().substr(powerOn), "kr370/line-2/live").size() >= 3; },
        10s));
    const auto scrapeBad = HttpGet(site.metricsPort, "/metrics");
    ASSERT_TRUE(scrapeBad);
    const size_t faultCleared = site.Seen().size();
    site.Unit("line-2").ClearFaults();
    const auto badLines =
        LinesOf(site.Seen().substr(powerOn, faultCleared - powerOn), "kr370/line-2/live");
    ASSERT_FALSE(badLines.empty());
    for (const std::string& l : badLines) {
        EXPECT_NE(l.find("\"fresh\":false,"), std::string::npos) << l;
        EXPECT_NE(l.find("\"relayOn\":false"), std::string::npos) << l;
        for (const char* absent : {"pulseCount", "voltage", "supplyVoltage"})
            EXPECT_EQ(l.find(absent), std::string::npos) << absent << " in " << l;
    }
    const std::string line2 = "{device=\"line-2\",unit=\"2\"}";
    EXPECT_NE(scrapeBad->second.find("kr370_up" + line2 + " 1\n"), std::string::npos);
    EXPECT_NE(scrapeBad->second.find("kr370_relay_on" + line2 + " 0\n"), std::string::npos);
    for (const char* absent :
         {"kr370_pulses", "kr370_analog_voltage_volts", "kr370_supply_voltage_volts"})
        EXPECT_EQ(scrapeBad->second.find(absent + line2), std::string::npos) << absent << "\n"
                                                                             << scrapeBad->second;
    EXPECT_TRUE(after(faultCleared, VoltageJson("line-2")));

    // The TCP simulator of tcp-2 stops, and starts again on the same port.
    const uint16_t port = site.tcp.at("tcp-2")->Port();
    size_t mark = site.Seen().size();
    site.tcp.at("tcp-2")->Stop();
    site.tcp.erase("tcp-2");
    ASSERT_TRUE(after(mark, "0 kr370/tcp-2/status offline")) << site.Seen();
    mark = site.Seen().size();
    ASSERT_TRUE(site.StartTcp("tcp-2", port));
    ASSERT_TRUE(after(mark, "0 kr370/tcp-2/status online")) << site.Seen() << site.Log();
    EXPECT_TRUE(after(mark, VoltageJson("tcp-2")));

    // The others were never offline and every value they published was fresh.
    const std::string seen = site.Seen();
    for (const std::string d : {"line-1", "line-3", "tcp-1"}) {
        EXPECT_EQ(seen.find("kr370/" + d + "/status", settled), std::string::npos) << d << "\n"
                                                                                   << seen;
        for (const std::string& l : LinesOf(seen, "kr370/" + d + "/live"))
            EXPECT_NE(l.find("\"fresh\":true"), std::string::npos) << l;
    }
    // Line-1 kept its period but for the one cycle the dying unit's tries held
    // its line (1.8 s).
    const size_t liveDuring =
        LinesOf(seen.substr(settled, powerOn - settled), "kr370/line-1/live").size();
    EXPECT_GE(static_cast<double>(liveDuring), outage - 3)
        << "line-1 published " << liveDuring << " values in " << outage << " s";

    // Each change logged once.
    const std::string log = site.Log();
    const std::string tcp2 = "link tcp 127.0.0.1:" + std::to_string(port);
    for (const std::string& once :
         {std::string("device line-2: offline"), std::string("device tcp-2: offline"),
          tcp2 + ": down", tcp2 + ": up again"}) {
        EXPECT_NE(log.find(once), std::string::npos) << once << "\n" << log;
        EXPECT_EQ(log.find(once), log.rfind(once)) << once << "\n" << log;
    }

    const auto scrape = HttpGet(site.metricsPort, "/metrics");
    ASSERT_TRUE(scrape);
    EXPECT_EQ(scrape->second.find("kr370_request_failures_total{device=\"line-2\",unit=\"2\","
                                  "reason=\"no_answer\"} 0\n"),
              std::string::npos)
        << "unanswered requests of line-2 not counted";
    std::string lint;
    EXPECT_EQ(Promtool(site.dir, scrape->second, lint), 0) << lint;

    // The archive of line-2: a gap over the outage and the bad frames, and no
    // record of values the device did not give in its second.
    site.gateway.Signal(SIGTERM);
    ASSERT_TRUE(site.gateway.Wait(5s));
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(site.dir / "arc/line-2"))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    Process text;
    ASSERT_TRUE(
        text.Start({kCli, "archive", files[0]}, site.dir / "arc.txt", site.dir / "arc.err"));
    EXPECT_EQ(text.Wait(10s), 0) << ReadFile(site.dir / "arc.err");
    const std::string dump = ReadFile(site.dir / "arc.txt");
    std::istringstream in(dump.substr(dump.find("records ")));
    std::string line;
    std::getline(in, line);
    int gaps = 0, records = 0;
    while (std::getline(in, line)) {
        if (line.rfind("gap ", 0) == 0) {
            ++gaps;
            const size_t comma = line.rfind(", ");
            ASSERT_NE(comma, std::string::npos) << line;
            EXPECT_GE(std::stoi(line.substr(comma + 2)), static_cast<int>(outage)) << line;
            continue;
        }
        ++records;
        // time, counter, then the voltage of mode 2 as the device gives it.
        std::istringstream fields(line);
        std::string time, counter, voltage;
        fields >> time >> counter >> voltage;
        EXPECT_EQ(voltage, "1.02") << line;
    }
    EXPECT_EQ(gaps, 1) << dump;
    EXPECT_GE(records, 2) << dump;
}

TEST(GatewayDevices, ReloadAddsADeviceAndStopEndsWithinASecondWithWholeRecords) {
    Site site;
    ASSERT_TRUE(site.Start({"tcp-1"})) << site.Log();
    for (const char* d : {"line-1", "line-2", "line-3", "tcp-1"})
        ASSERT_TRUE(site.Online(d)) << d << "\n" << site.Log();

    ASSERT_TRUE(site.StartTcp("tcp-3"));
    site.WriteConfig({"tcp-1", "tcp-3"});
    site.gateway.Signal(SIGHUP);
    // Published while the subscriber listens, so not flagged as retained.
    ASSERT_TRUE(site.sub.WaitLine("0 kr370/tcp-3/status online")) << site.Seen() << site.Log();
    EXPECT_TRUE(site.LiveWithItsValues("tcp-3"));
    const std::string log = site.Log();
    for (const std::string d : {"line-1", "tcp-1"}) {
        const std::string start = "device " + d + ": unit 1";
        EXPECT_EQ(log.find(start), log.rfind(start)) << log;
    }

    // A unit that stops answering keeps the serial worker in its requests; the
    // stop does not wait for their tries.
    std::this_thread::sleep_for(2s);
    site.Unit("line-2").SetPowered(false);
    std::this_thread::sleep_for(400ms);
    const auto signalled = std::chrono::steady_clock::now();
    site.gateway.Signal(SIGTERM);
    const auto status = site.gateway.Wait(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << site.Log();
    EXPECT_LT(took, 1000ms);
    for (const std::string d : {"line-1", "line-2", "line-3", "tcp-1", "tcp-3"})
        EXPECT_TRUE(site.sub.WaitLine("0 kr370/" + d + "/status offline")) << site.Seen();

    // One folder per device, whole records only, readable by kr370-cli.
    for (const std::string d : {"line-1", "line-2", "line-3", "tcp-1", "tcp-3"}) {
        SCOPED_TRACE(d);
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(site.dir / "arc/" + d))
            files.push_back(e.path().string());
        ASSERT_FALSE(files.empty());
        for (const std::string& file : files) {
            const auto size = std::filesystem::file_size(file);
            EXPECT_GE(size, 1204u + 84u) << file;
            EXPECT_EQ((size - 1204) % 84, 0u) << file;
            Process cli;
            ASSERT_TRUE(cli.Start({kCli, "archive", file, "--csv"}, site.dir / "csv.txt",
                                  site.dir / "csv.err"));
            EXPECT_EQ(cli.Wait(10s), 0) << ReadFile(site.dir / "csv.err");
            EXPECT_NE(ReadFile(site.dir / "csv.txt").find("Voltage (V)"), std::string::npos);
        }
    }
}

}  // namespace
