// Home Assistant discovery of kr370-gateway against simulated devices over TCP
// and a real mosquitto: every config is valid JSON with unique ids, names its
// device and the gateway, reads a field the device's live message carries (in
// the unit the message gives, its template rendered as Home Assistant's Jinja
// would when python3 has jinja2), is available through the retained status;
// the relay switch answers "ON" and "OFF" and the relay topic follows; a mode
// change swaps the quantities' configs; a reload that drops a device empties
// its configs, and a stop leaves the others in place.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "process_util.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"

namespace {

using namespace gwtest;

const std::string kGateway = KR370_GATEWAY_PATH;

struct Message {
    bool retained = false;
    std::string topic;
    std::string payload;
};

// A subscriber's "retain topic payload" lines.
std::vector<Message> Messages(const std::string& text) {
    std::vector<Message> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(' ');
        if (a == std::string::npos) continue;
        const size_t b = line.find(' ', a + 1);
        Message m;
        m.retained = line.compare(0, a, "1") == 0;
        m.topic = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        m.payload = b == std::string::npos ? "" : line.substr(b + 1);
        out.push_back(m);
    }
    return out;
}

// Runs a tool with its output in a file; the exit status and the output.
int RunTool(const TempDir& dir, const std::vector<std::string>& args, std::string& output) {
    Process p;
    if (!p.Start(args, dir / "tool.out", dir / "tool.err")) return -1;
    const auto status = p.Wait(20s);
    output = ReadFile(dir / "tool.out");
    if (!status) return -1;
    return *status;
}

// What the broker holds retained under `filter` now: topic -> payload.
std::map<std::string, std::string> Retained(const TempDir& dir, uint16_t port,
                                            const std::string& filter) {
    std::string out;
    RunTool(dir,
            {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", filter,
             "--retained-only", "-W", "2", "-F", "%r %t %p"},
            out);
    std::map<std::string, std::string> held;
    for (const Message& m : Messages(out)) held[m.topic] = m.payload;
    return held;
}

// Fields between separators, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(text.substr(from, at - from));
    fields.push_back(text.substr(from));
    return fields;
}

struct Device {
    std::string name;
    uint16_t mode;
    uint16_t digitalSensor;
    std::string node;  // HA node id: "<client_id>-<name>" with '.' as "_2e"
    std::vector<std::string> has;
    std::vector<std::string> lacks;
};

const std::vector<Device> kDevices = {
    {"volts",
     2,
     0,
     "site-a-volts",
     {"voltage", "thresholdHigh", "supplyVoltage", "relayOn", "remoteLocked", "pulseCount"},
     {"current", "io2Closed", "humidity", "digitalSensor"}},
    {"counter",
     1,
     0,
     "site-a-counter",
     {"io2Closed", "pulseCount", "settingsError"},
     {"voltage", "thresholdHigh", "temperature"}},
    {"climate.1",
     8,
     1,
     "site-a-climate_2e1",
     {"digitalTemperature", "humidity", "digitalSensor", "thresholdLow", "calibrationError"},
     {"pressure", "voltage", "io2Closed"}},
};

class HaSite {
public:
    bool Start() {
        for (const Device& d : kDevices) {
            sim::SimConfig cfg;
            cfg.animate = false;
            cfg.mode = d.mode;
            auto server = sim::SimServer::StartTcp(cfg);
            if (!server) return false;
            server->SetRegister(sim::kRegDigitalSensor, d.digitalSensor);
            sims[d.name] = std::move(server);
        }
        if (!broker.Start() || !sub.Start(broker.Port(), "#")) return false;
        WriteConfig(kDevices);
        return gateway.Start({kGateway, dir / "gw.toml"}, "", dir / "gateway.log");
    }

    void WriteConfig(const std::vector<Device>& devices) {
        std::string text = "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
                           "\nclient_id = \"site-a\"\nkeepalive = 5\nrelay_commands = true\n"
                           "[homeassistant]\ndiscovery = true\n"
                           "[metrics]\nenabled = false\n";
        for (const Device& d : devices)
            text += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(sims.at(d.name)->Port()) +
                    "\"\n[[link.device]]\nname = \"" + d.name +
                    "\"\nunit = 1\nperiod_ms = 300\npassword = \"pakto\"\n";
        WriteFile(dir / "gw.toml", text);
    }

    // The last payload seen on a topic, if any.
    std::optional<std::string> Last(const std::string& topic) const {
        std::optional<std::string> last;
        for (const Message& m : Messages(sub.Text()))
            if (m.topic == topic) last = m.payload;
        return last;
    }
    bool WaitLast(const std::string& topic, const std::string& payload,
                  std::chrono::milliseconds timeout = 15s) const {
        return WaitFor([&] { return Last(topic) == payload; }, timeout);
    }
    // Configs of a node seen so far, topic -> last payload (empty: removed).
    std::map<std::string, std::string> Configs(const std::string& node) const {
        std::map<std::string, std::string> configs;
        const std::regex re("homeassistant/[a-z_]+/" + node + "/[A-Za-z0-9]+/config");
        for (const Message& m : Messages(sub.Text()))
            if (std::regex_match(m.topic, re)) configs[m.topic] = m.payload;
        return configs;
    }
    std::string Log() const { return ReadFile(dir / "gateway.log"); }

    TempDir dir;
    std::map<std::string, std::unique_ptr<sim::SimServer>> sims;
    Broker broker{dir, FreePort()};
    Subscriber sub{dir, "sub.txt"};
    Process gateway;
};

std::string ConfigTopic(const std::string& component, const std::string& node,
                        const std::string& key) {
    return "homeassistant/" + component + "/" + node + "/" + key + "/config";
}

// Renders each template against its live message and against an empty one,
// as Home Assistant's Jinja does ("rendered<TAB>rendered for {}" per line);
// nothing when python3 has no jinja2 (a failure: install-deps brings it).
std::optional<std::vector<std::pair<std::string, std::string>>> Render(
    const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& cases) {
    std::string input;
    for (const auto& [tmpl, live] : cases) input += tmpl + "\t" + live + "\n";
    WriteFile(dir / "templates.txt", input);
    WriteFile(
        dir / "render.py",
        "import json, sys\n"
        "try:\n"
        "    import jinja2\n"
        "except ImportError:\n"
        "    sys.exit(3)\n"
        "env = jinja2.Environment()\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    tmpl, live = line.rstrip('\\n').split('\\t')\n"
        "    t = env.from_string(tmpl)\n"
        "    print(t.render(value_json=json.loads(live)) + '\\t' + t.render(value_json={}))\n");
    std::string out;
    const int status = RunTool(dir, {"python3", dir / "render.py", dir / "templates.txt"}, out);
    if (status == 3) return std::nullopt;
    EXPECT_EQ(status, 0) << ReadFile(dir / "tool.err");
    std::vector<std::pair<std::string, std::string>> rendered;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto f = Split(line, '\t');
        rendered.emplace_back(f.size() > 0 ? f[0] : "", f.size() > 1 ? f[1] : "");
    }
    return rendered;
}

TEST(GatewayHomeAssistant, DiscoverySwitchModeChangeAndReload) {
    HaSite site;
    ASSERT_TRUE(site.Start()) << site.Log();
    const std::string port = std::to_string(site.broker.Port());

    // Configs come once the mode is read; live messages every cycle.
    for (const Device& d : kDevices) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(site.WaitLast("kr370/" + d.name + "/status", "online"))
            << site.sub.Text() << site.Log();
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto configs = site.Configs(d.node);
                return configs.count(ConfigTopic("sensor", d.node, "pulseCount")) != 0 &&
                       configs.count(ConfigTopic("switch", d.node, "relaySwitch")) != 0 &&
                       site.Last("kr370/" + d.name + "/live").has_value();
            },
            15s))
            << site.sub.Text() << site.Log();
    }

    // Every config, checked against the device's last complete live message.
    std::set<std::string> uniqueIds;
    std::vector<std::pair<std::string, std::string>> templates;
    std::vector<std::string> templateComponents;
    size_t configCount = 0;
    for (const Device& d : kDevices) {
        SCOPED_TRACE(d.name);
        std::string live;
        ASSERT_TRUE(WaitFor(
            [&] {
                live = site.Last("kr370/" + d.name + "/live").value_or("");
                return live.find("\"fresh\":true") != std::string::npos;
            },
            10s));
        const auto configs = site.Configs(d.node);
        std::set<std::string> keys;
        for (const auto& [topic, payload] : configs) {
            SCOPED_TRACE(topic);
            ++configCount;
            // homeassistant/<component>/<node>/<key>/config
            const auto levels = Split(topic, '/');
            ASSERT_EQ(levels.size(), 5u);
            const std::string& component = levels[1];
            const std::string& key = levels[3];
            keys.insert(key);
            WriteFile(site.dir / "config.json", payload);
            std::string fields;
            ASSERT_EQ(
                RunTool(
                    site.dir,
                    {"jq", "-r",
                     "[.name, .unique_id, .state_topic // \"\", .value_template // \"\", "
                     ".unit_of_measurement // \"\", (.availability | map(.topic) | join(\",\")), "
                     ".availability_mode, (.device.identifiers | join(\",\")), .device.name, "
                     ".device.model, .device.sw_version, .device.via_device, "
                     ".command_topic // \"\"] | @tsv",
                     site.dir / "config.json"},
                    fields),
                0)
                << payload;
            const auto f = Split(fields.substr(0, fields.find('\n')), '\t');
            ASSERT_EQ(f.size(), 13u) << fields;
            EXPECT_FALSE(f[0].empty());
            EXPECT_TRUE(uniqueIds.insert(f[1]).second) << "unique_id used twice: " << f[1];
            EXPECT_EQ(f[5], "kr370/" + d.name + "/status,kr370/gateway/status");
            EXPECT_EQ(f[6], "all");
            EXPECT_EQ(f[7], d.node);
            EXPECT_EQ(f[8], d.name);
            EXPECT_EQ(f[9], "KR-370");
            EXPECT_EQ(f[10], "2.3");  // the simulator's firmware word 0x0203
            EXPECT_EQ(f[11], "kr370-gateway-site-a");
            if (component == "switch") {
                EXPECT_EQ(f[2], "kr370/" + d.name + "/relay");
                EXPECT_EQ(f[12], "kr370/" + d.name + "/relay/set");
                continue;
            }
            ASSERT_TRUE(component == "sensor" || component == "binary_sensor") << component;
            EXPECT_EQ(f[2], "kr370/" + d.name + "/live");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(f[3], m, std::regex("value_json\\.([A-Za-z0-9]+)")))
                << f[3];
            const std::string field = m[1];
            EXPECT_EQ(field, key);
            // The live message carries the field, in the unit the config states.
            WriteFile(site.dir / "live.json", live);
            std::string unit;
            ASSERT_EQ(
                RunTool(site.dir,
                        {"jq", "-r", "--arg", "k", field,
                         "if has($k) then (.[$k] | if type == \"object\" then .unit else \"\" "
                         "end) else \"MISSING\" end",
                         site.dir / "live.json"},
                        unit),
                0);
            EXPECT_EQ(unit, f[4] + "\n") << field << " in " << live;
            templates.emplace_back(f[3], live);
            templateComponents.push_back(component);
        }
        for (const std::string& k : d.has) EXPECT_TRUE(keys.count(k)) << k;
        for (const std::string& k : d.lacks) EXPECT_FALSE(keys.count(k)) << k;
        // Available: the retained status the configs point at says online.
        EXPECT_EQ(Retained(site.dir, site.broker.Port(),
                           "kr370/" + d.name + "/status")["kr370/" + d.name + "/status"],
                  "online");
    }
    EXPECT_GT(configCount, 30u);

    if (const auto rendered = Render(site.dir, templates)) {
        ASSERT_EQ(rendered->size(), templates.size());
        for (size_t i = 0; i < templates.size(); ++i) {
            SCOPED_TRACE(templates[i].first);
            const std::string& value = (*rendered)[i].first;
            if (templateComponents[i] == "binary_sensor") {
                EXPECT_TRUE(value == "ON" || value == "OFF") << value;
            } else {
                EXPECT_TRUE(std::regex_match(value, std::regex("-?[0-9]+(\\.[0-9]+)?"))) << value;
            }
            // A field a cycle left out is unknown, not an error or an old value.
            EXPECT_EQ((*rendered)[i].second, "None");
        }
    } else {
        // scripts/install-deps.sh brings python3-jinja2: without it the templates go unchecked.
        ADD_FAILURE() << "python3 has no jinja2; templates were not rendered";
    }

    // The switch as Home Assistant drives it, and the retained relay topic after it.
    struct SwitchCase {
        std::string payload;
        std::string relay;
    };
    for (const SwitchCase& c :
         std::vector<SwitchCase>{{"ON", "on"}, {"OFF", "off"}, {"On", "on"}}) {
        SCOPED_TRACE(c.payload);
        const size_t before = Messages(site.sub.Text()).size();
        std::string out;
        ASSERT_EQ(RunTool(site.dir,
                          {"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t",
                           "kr370/volts/relay/set", "-m", c.payload},
                          out),
                  0);
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto all = Messages(site.sub.Text());
                for (size_t i = before; i < all.size(); ++i)
                    if (all[i].topic == "kr370/volts/relay/result") return true;
                return false;
            },
            10s))
            << site.sub.Text();
        const auto all = Messages(site.sub.Text());
        for (size_t i = before; i < all.size(); ++i) {
            if (all[i].topic == "kr370/volts/relay/result") {
                EXPECT_EQ(all[i].payload, "ok");
            }
        }
        ASSERT_TRUE(site.WaitLast("kr370/volts/relay", c.relay)) << site.sub.Text();
        EXPECT_EQ(Retained(site.dir, site.broker.Port(), "kr370/volts/relay")["kr370/volts/relay"],
                  c.relay);
    }

    // Mode 2 to 3: the voltage leaves Home Assistant, the current comes.
    site.sims.at("volts")->SetRegister(sim::kRegMode, 3);
    const std::string voltage = ConfigTopic("sensor", "site-a-volts", "voltage");
    const std::string current = ConfigTopic("sensor", "site-a-volts", "current");
    ASSERT_TRUE(site.WaitLast(voltage, "")) << site.sub.Text();
    ASSERT_TRUE(WaitFor([&] { return !site.Last(current).value_or("").empty(); }, 10s));
    EXPECT_NE(site.Last(current)->find("\"unit_of_measurement\":\"mA\""), std::string::npos);
    {
        const auto held = Retained(site.dir, site.broker.Port(), "homeassistant/#");
        EXPECT_EQ(held.count(voltage), 0u);
        EXPECT_EQ(held.count(current), 1u);
    }

    // A reload without climate.1 empties its configs; the others stay.
    const auto climate = site.Configs("site-a-climate_2e1");
    site.WriteConfig({kDevices[0], kDevices[1]});
    site.gateway.Signal(SIGHUP);
    for (const auto& [topic, payload] : climate)
        EXPECT_TRUE(site.WaitLast(topic, "")) << topic << "\n" << site.Log();
    const auto held = Retained(site.dir, site.broker.Port(), "homeassistant/#");
    for (const auto& [topic, payload] : held)
        EXPECT_EQ(topic.find("climate"), std::string::npos) << topic;
    EXPECT_EQ(held.count(current), 1u);
    EXPECT_EQ(held.count(ConfigTopic("binary_sensor", "site-a-counter", "io2Closed")), 1u);

    // A stop is no removal: the entities stay, unavailable.
    site.gateway.Signal(SIGTERM);
    ASSERT_EQ(site.gateway.Wait(10s), 0) << site.Log();
    const auto after = Retained(site.dir, site.broker.Port(), "#");
    EXPECT_EQ(after.count(current), 1u);
    EXPECT_EQ(after.at("kr370/volts/status"), "offline");
    EXPECT_EQ(after.at("kr370/gateway/status"), "offline");
    site.sub.Stop();
    site.broker.Stop();
}

}  // namespace
