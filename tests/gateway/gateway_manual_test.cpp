// The gateway's manual page as man shows it, held against the code: every
// configuration key the reader knows, every command-line option, every live
// field and every metric the gateway can produce must have its line.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "gateway/command_line.h"
#include "gateway/config.h"
#include "gateway/live_readings.h"
#include "gateway/metrics.h"
#include "process_util.h"

namespace {

using namespace gateway;

struct Rendered {
    std::string text;
    std::string warnings;
    int status = -1;
};

// The page as a reader sees it, on lines wide enough that nothing is hyphenated.
Rendered Render() {
    gwtest::TempDir dir;
    const std::string err = dir / "warnings.txt";
    const std::string command = "MANWIDTH=1000 MANPAGER=cat man --warnings -l '" +
                                std::string(KR370_GATEWAY_MAN_PAGE) + "' 2>'" + err + "'";
    Rendered out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
    out.status = ::pclose(pipe);
    out.warnings = gwtest::ReadFile(err);
    return out;
}

// The part of the page under a heading ("   [mqtt]"), up to the next heading.
std::string Part(const std::string& text, const std::string& heading) {
    const std::regex start(
        "(^|\n)\\s*" + std::regex_replace(heading, std::regex(R"([\[\].])"), R"(\$&)") + "\\s*\n");
    std::smatch m;
    if (!std::regex_search(text, m, start)) return {};
    const std::string rest = m.suffix();
    // Sections start at the margin, subsections ("[mqtt]") three spaces in;
    // body lines deeper.
    static const std::regex nextSection("\n[^ \n]");
    static const std::regex nextSubsection("\n(   )?[^ \n]");
    const std::regex& next = heading[0] == '[' ? nextSubsection : nextSection;
    std::smatch e;
    return std::regex_search(rest, e, next) ? rest.substr(0, static_cast<size_t>(e.position(0)))
                                            : rest;
}

// A line of its own for `name`: the tag of an entry, alone or before its text or
// in a list of tags ("a, b").
bool HasEntry(const std::string& part, const std::string& name) {
    std::istringstream in(part);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        std::string tag = line.substr(start);
        tag = tag.substr(0, tag.find("  "));
        std::istringstream names(tag);
        for (std::string each; std::getline(names, each, ',');) {
            each.erase(0, each.find_first_not_of(' '));
            if (each == name || each.rfind(name + " ", 0) == 0) return true;
        }
    }
    return false;
}

class GatewayManual : public ::testing::Test {
protected:
    static void SetUpTestSuite() { page_ = new Rendered(Render()); }
    static void TearDownTestSuite() { delete page_; }
    static Rendered* page_;
};
Rendered* GatewayManual::page_ = nullptr;

TEST_F(GatewayManual, RendersWithoutWarnings) {
    ASSERT_EQ(page_->status, 0) << page_->warnings;
    EXPECT_EQ(page_->warnings, "");
    EXPECT_NE(page_->text.find("kr370-gateway - publish KR-370 modules"), std::string::npos)
        << page_->text.substr(0, 400);
}

TEST_F(GatewayManual, EveryConfigurationKeyHasItsLine) {
    const std::string configuration = Part(page_->text, "CONFIGURATION");
    ASSERT_FALSE(configuration.empty()) << page_->text;
    size_t keys = 0;
    for (const ConfigSection& section : ConfigSections()) {
        if (section.name.empty()) continue;  // the sections themselves, as headings
        const std::string name(section.name);
        const bool array = name == "link" || name == "link.device";
        const std::string heading = array ? "[[" + name + "]]" : "[" + name + "]";
        const std::string part = Part(configuration, heading);
        EXPECT_FALSE(part.empty()) << "no heading " << heading;
        for (std::string_view key : section.keys) {
            ++keys;
            EXPECT_TRUE(HasEntry(part, std::string(key)))
                << heading << " " << key << " has no line in the manual:\n"
                << part;
        }
    }
    EXPECT_GE(keys, 20u);
    for (const ConfigSection& section : ConfigSections()) {
        if (!section.name.empty()) continue;
        for (std::string_view top : section.keys) {
            const std::string name(top);
            const std::string heading = name == "link" ? "[[link]]" : "[" + name + "]";
            EXPECT_FALSE(Part(configuration, heading).empty()) << "no heading " << heading;
        }
    }
}

TEST_F(GatewayManual, EveryOptionOfTheUsageHasItsLine) {
    const std::string options = Part(page_->text, "OPTIONS");
    ASSERT_FALSE(options.empty());
    std::set<std::string> seen;
    const std::string usage = Usage();
    static const std::regex option("--[a-z]+(-[a-z]+)*");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it)
        seen.insert(it->str());
    EXPECT_GE(seen.size(), 10u) << usage;
    seen.insert("--help");
    for (const std::string& o : seen)
        EXPECT_TRUE(HasEntry(options, o)) << o << " has no line in the manual";
}

// Every reading the gateway can make, over every mode and digital sensor kind.
std::vector<Reading> AllReadings() {
    std::vector<Reading> all;
    for (uint32_t mode = 0; mode <= 8; ++mode) {
        for (uint32_t sensor = 0; sensor <= 4; ++sensor) {
            LiveSnapshot v;
            v.mode = mode;
            v.digitalSensor = sensor;
            v.analogValue = 1234;
            for (const Reading& r : Readings(v)) all.push_back(r);
        }
    }
    return all;
}

TEST_F(GatewayManual, EveryLiveFieldAndMetricHasItsLine) {
    const std::string payload = Part(page_->text, "LIVE PAYLOAD");
    const std::string metricsPart = Part(page_->text, "METRICS");
    ASSERT_FALSE(payload.empty());
    ASSERT_FALSE(metricsPart.empty());

    std::set<std::string> fields = {"time", "fresh"};
    std::set<std::string> metricNames;
    for (const Reading& r : AllReadings()) {
        fields.insert(r.key);
        metricNames.insert(r.metric);
    }
    // The families every device has, from a rendered scrape of one with
    // everything set.
    Metrics metrics;
    metrics.AddDevice("boiler", 1);
    metrics.SetIdentity("boiler", {Identity::Result::Ok, 22, 0x0203});
    metrics.SetMqttConnected("boiler", true);
    metrics.EnableServer();
    CycleStats stats;
    stats.requests = stats.answered = 5;
    stats.full = true;
    stats.unixMs = 1709805600250;
    metrics.RecordCycle("boiler", stats, LiveSnapshot{});
    const std::string scrape = metrics.Render();
    static const std::regex type("# TYPE (\\S+) ");
    for (auto it = std::sregex_iterator(scrape.begin(), scrape.end(), type);
         it != std::sregex_iterator(); ++it)
        metricNames.insert((*it)[1].str());

    EXPECT_GE(fields.size(), 20u);
    for (const std::string& f : fields)
        EXPECT_TRUE(HasEntry(payload, f)) << "live field " << f << " has no line in the manual";
    EXPECT_GE(metricNames.size(), 30u);
    for (const std::string& m : metricNames)
        EXPECT_TRUE(HasEntry(metricsPart, m)) << "metric " << m << " has no line in the manual";
}

}  // namespace
