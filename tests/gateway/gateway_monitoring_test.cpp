// The shipped monitoring examples against the real thing: promtool checks and
// unit-tests the alert rules as shipped; a Prometheus on loopback, configured
// from the shipped scrape example, scrapes kr370-gateway polling simulated
// devices in every mode, and every query of the Grafana dashboard returns
// series; a device, the broker and the gateway stop in turn and each alert's
// expression goes true, the alert pending (its `for` is minutes, which the
// promtool test covers).

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

#include "process_util.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"

namespace {

using namespace gwtest;

const std::string kGateway = KR370_GATEWAY_PATH;
const std::string kMonitoring = KR370_MONITORING_DIR;
const std::string kAlertsTest = KR370_ALERTS_TEST;
const std::string kLanguage = KR370_LANGUAGE_FILE;

// Runs a program to its end; its exit status and what it printed.
int RunTool(const TempDir& dir, const std::vector<std::string>& args, std::string& output) {
    Process p;
    if (!p.Start(args, dir / "run.txt", dir / "run.txt")) return -1;
    const auto status = p.Wait(60s);
    output = ReadFile(dir / "run.txt");
    return status.value_or(-1);
}

std::string UrlEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The dashboard's queries with Grafana's variables set as "All" does.
std::vector<std::string> DashboardQueries(const TempDir& dir) {
    std::string out;
    if (RunTool(dir, {"jq", "-r", ".. | .expr? // empty", kMonitoring + "/kr370-dashboard.json"},
                out) != 0)
        return {};
    std::vector<std::string> queries;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* variable : {"$job", "$instance", "$device"})
            line = ReplaceAll(line, variable, ".*");
        queries.push_back(ReplaceAll(line, "$__rate_interval", "15s"));
    }
    return queries;
}

// alert name -> expression, from the shipped rules ("- alert:" then "expr:").
std::map<std::string, std::string> AlertExpressions() {
    std::map<std::string, std::string> alerts;
    std::istringstream in(ReadFile(kMonitoring + "/kr370-alerts.yml"));
    std::string name;
    static const std::regex alert(R"(^\s*- alert:\s*(\S+)\s*$)");
    static const std::regex expr(R"(^\s*expr:\s*(.+?)\s*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, alert)) name = m[1];
        if (std::regex_match(line, m, expr) && !name.empty()) alerts[name] = m[1];
    }
    return alerts;
}

TEST(Monitoring, ShippedRulesPassPromtoolAndFireAfterTheirTime) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunTool(dir, {"promtool", "check", "rules", kMonitoring + "/kr370-alerts.yml"}, out),
              0)
        << out;
    EXPECT_NE(out.find("SUCCESS: 4 rules found"), std::string::npos) << out;
    // The unit test names the rule file beside it.
    WriteFile(dir / "kr370-alerts.yml", ReadFile(kMonitoring + "/kr370-alerts.yml"));
    WriteFile(dir / "alerts_test.yml", ReadFile(kAlertsTest));
    EXPECT_EQ(RunTool(dir, {"promtool", "test", "rules", dir / "alerts_test.yml"}, out), 0) << out;
    EXPECT_NE(out.find("SUCCESS"), std::string::npos) << out;
    EXPECT_EQ(
        RunTool(dir, {"jq", "-e", ".panels | length > 10", kMonitoring + "/kr370-dashboard.json"},
                out),
        0)
        << "the dashboard is not the JSON Grafana imports: " << out;
}

// A Prometheus of the test's own on a free loopback port, from the shipped example.
class Prometheus {
public:
    explicit Prometheus(const TempDir& dir) : dir_(dir), port_(FreePort()) {}
    ~Prometheus() {
        process_.Signal(SIGTERM);
        process_.Wait(10s);
    }

    bool Start(uint16_t gatewayPort, std::string& why) {
        std::string config = ReadFile(kMonitoring + "/prometheus.yml");
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"scrape_interval: 15s", "scrape_interval: 1s"},
                 {"evaluation_interval: 15s", "evaluation_interval: 1s"},
                 {"/etc/prometheus/kr370-alerts.yml", kMonitoring + "/kr370-alerts.yml"},
                 {"127.0.0.1:9370", "127.0.0.1:" + std::to_string(gatewayPort)}}) {
            if (config.find(from) == std::string::npos) {
                why = "the scrape example has no " + from;
                return false;
            }
            config = ReplaceAll(config, from, to);
        }
        WriteFile(dir_ / "prometheus.yml", config);
        if (!process_.Start(
                {"prometheus", "--config.file=" + (dir_ / "prometheus.yml"),
                 "--storage.tsdb.path=" + (dir_ / "tsdb"),
                 "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
                "", dir_ / "prometheus.log")) {
            why = "prometheus cannot be started";
            return false;
        }
        const bool ready = WaitFor(
            [&] {
                const auto reply = HttpGet(port_, "/-/ready");
                return reply && reply->first.find(" 200") != std::string::npos;
            },
            30s);
        if (!ready) why = "prometheus is not ready: " + Log();
        return ready;
    }

    // The JSON answer of an instant query; empty when there was none.
    std::string Query(const std::string& expr) const {
        const auto reply = HttpGet(port_, "/api/v1/query?query=" + UrlEncode(expr));
        return reply ? reply->second : std::string();
    }
    // Whether the query succeeds with at least one series.
    bool HasSeries(const std::string& expr) const {
        const std::string answer = Query(expr);
        return answer.find("\"status\":\"success\"") != std::string::npos &&
               answer.find("\"result\":[]") == std::string::npos &&
               answer.find("\"result\":[") != std::string::npos;
    }
    bool WaitSeries(const std::string& expr, std::chrono::milliseconds timeout = 30s) const {
        return WaitFor([&] { return HasSeries(expr); }, timeout);
    }
    std::string Get(const std::string& path) const {
        const auto reply = HttpGet(port_, path);
        return reply ? reply->second : std::string();
    }
    std::string Alerts() const {
        const auto reply = HttpGet(port_, "/api/v1/alerts");
        return reply ? reply->second : std::string();
    }
    bool WaitAlert(const std::string& name, const std::string& state) const {
        const std::regex entry("\\{[^{}]*\"alertname\":\"" + name +
                               "\"[^{}]*\\}[^{}]*\\{[^{}]*\\}" + "[^{}]*\"state\":\"" + state +
                               "\"");
        return WaitFor([&] { return std::regex_search(Alerts(), entry); }, 20s);
    }
    std::string Log() const { return ReadFile(dir_ / "prometheus.log"); }

private:
    const TempDir& dir_;
    uint16_t port_;
    Process process_;
};

struct SimDevice {
    std::string name;
    uint16_t mode;
    uint16_t digitalSensor;  // mode 8 only
};

// A device in every kind of mode, so that every panel has something to show:
// the pulse counter with IO2, voltage, current, temperature, and the digital
// sensors with humidity and with pressure.
const std::vector<SimDevice> kDevices = {
    {"pulses", 1, 0}, {"volts", 2, 0}, {"amps", 3, 0},
    {"therm", 4, 0},  {"humid", 8, 1}, {"baro", 8, 4},
};

TEST(Monitoring, DashboardQueriesAndAlertsAgainstARealPrometheus) {
    TempDir dir;
    std::filesystem::create_directory(dir / "arc");
    std::map<std::string, std::unique_ptr<sim::SimServer>> sims;
    for (const SimDevice& d : kDevices) {
        sim::SimConfig cfg;
        cfg.mode = d.mode;
        cfg.animate = false;
        auto server = sim::SimServer::StartTcp(cfg);
        ASSERT_TRUE(server) << d.name;
        if (d.mode == 8) server->SetRegister(sim::kRegDigitalSensor, d.digitalSensor);
        sims[d.name] = std::move(server);
    }
    Broker broker(dir, FreePort());
    ASSERT_TRUE(broker.Start());
    std::string config =
        "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.Port()) +
        "\nkeepalive = 5\n[metrics]\nlisten = \"127.0.0.1:0\"\n[archive]\nroot = \"" + dir / "arc" +
        "\"\nlanguage = \"" + kLanguage + "\"\n";
    for (const SimDevice& d : kDevices)
        config += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(sims[d.name]->Port()) +
                  "\"\n[[link.device]]\nname = \"" + d.name + "\"\nunit = 1\n";
    WriteFile(dir / "gw.toml", config);
    Process gateway;
    ASSERT_TRUE(gateway.Start({kGateway, dir / "gw.toml"}, "", dir / "gateway.log"));
    const uint16_t metricsPort = MetricsPortFromLog(dir / "gateway.log");
    ASSERT_NE(metricsPort, 0) << ReadFile(dir / "gateway.log");

    Prometheus prometheus(dir);
    std::string why;
    ASSERT_TRUE(prometheus.Start(metricsPort, why)) << why;
    ASSERT_TRUE(prometheus.WaitSeries("count(kr370_up == 1) == 6"))
        << prometheus.Query("kr370_up") << ReadFile(dir / "gateway.log");
    ASSERT_TRUE(prometheus.WaitSeries("min(kr370_mqtt_connected) == 1"))
        << prometheus.Query("kr370_mqtt_connected");
    // Enough scrapes for the rates over 15 s.
    std::this_thread::sleep_for(8s);

    const std::vector<std::string> queries = DashboardQueries(dir);
    EXPECT_GE(queries.size(), 25u);
    for (const std::string& q : queries)
        EXPECT_TRUE(prometheus.HasSeries(q)) << q << "\n" << prometheus.Query(q);

    // The variables' choices, as Grafana's label_values(METRIC, LABEL) asks for them.
    std::string definitions;
    ASSERT_EQ(RunTool(dir,
                      {"jq", "-r", ".templating.list[].definition",
                       kMonitoring + "/kr370-dashboard.json"},
                      definitions),
              0);
    static const std::regex labelValues(R"(^label_values\((.+), (\w+)\)$)");
    std::istringstream variables(definitions);
    size_t variableCount = 0;
    for (std::string line; std::getline(variables, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, labelValues)) << line;
        std::string match = m[1];
        for (const char* variable : {"$job", "$instance"})
            match = ReplaceAll(match, variable, ".*");
        const std::string answer =
            prometheus.Get("/api/v1/label/" + m[2].str() + "/values?match[]=" + UrlEncode(match));
        EXPECT_NE(answer.find("\"data\":[\""), std::string::npos) << line << "\n" << answer;
        ++variableCount;
    }
    EXPECT_EQ(variableCount, 3u);

    const auto alerts = AlertExpressions();
    ASSERT_EQ(alerts.size(), 4u);
    // While all is well no alert's expression holds.
    for (const auto& [name, expr] : alerts)
        EXPECT_FALSE(prometheus.HasSeries(expr)) << name << ": " << prometheus.Query(expr);

    // A device whose reads of one block are refused stays up with its failures
    // rising; one that stops answering is down (and not counted as failing).
    sim::Faults refused;
    refused.refusedReads = {sim::kRegDigitalTemp};
    sims["pulses"]->SetFaults(refused);
    sims["volts"]->SetPowered(false);
    const std::map<std::string, std::string> culprit = {{"KR370DeviceDown", "volts"},
                                                        {"KR370RequestFailuresRising", "pulses"}};
    for (const auto& [name, device] : culprit) {
        const std::string expr = alerts.at(name);
        EXPECT_TRUE(
            prometheus.WaitSeries(expr + " and on(device) kr370_up{device=\"" + device + "\"}"))
            << name << ": " << prometheus.Query(expr);
        EXPECT_TRUE(prometheus.WaitAlert(name, "pending")) << name << ": " << prometheus.Alerts();
        const std::string answer = prometheus.Query(expr);
        EXPECT_EQ(answer.find("\"device\":\"" +
                              culprit.at(name == "KR370DeviceDown" ? "KR370RequestFailuresRising"
                                                                   : "KR370DeviceDown") +
                              "\""),
                  std::string::npos)
            << name << ": " << answer;
    }
    // The others stay up.
    EXPECT_TRUE(prometheus.HasSeries("count(kr370_up == 1) == 5")) << prometheus.Query("kr370_up");

    broker.Stop();
    EXPECT_TRUE(prometheus.WaitSeries(alerts.at("KR370BrokerDisconnected")))
        << prometheus.Query("kr370_mqtt_connected");
    EXPECT_TRUE(prometheus.WaitAlert("KR370BrokerDisconnected", "pending")) << prometheus.Alerts();

    gateway.Signal(SIGTERM);
    EXPECT_EQ(gateway.Wait(5s), std::optional<int>(0)) << ReadFile(dir / "gateway.log");
    EXPECT_TRUE(prometheus.WaitSeries(alerts.at("KR370GatewayDown")))
        << prometheus.Query("up") << prometheus.Log();
    EXPECT_TRUE(prometheus.WaitAlert("KR370GatewayDown", "pending")) << prometheus.Alerts();
    // Nothing fires before its time.
    EXPECT_EQ(prometheus.Alerts().find("\"state\":\"firing\""), std::string::npos)
        << prometheus.Alerts();
}

}  // namespace
