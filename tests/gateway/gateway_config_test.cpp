// The configuration file and the command line: what a valid file gives, and
// every error of a bad one with the line it is on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gateway/command_line.h"
#include "gateway/config.h"

namespace {

using namespace gateway;
namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kr370-gwcfg-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = path_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(GatewayConfig, FullFileWithDefaultsAndRelativePaths) {
    TempDir dir;
    dir.Write("boiler.pw", "pakto\n");
    dir.Write("mqtt.pw", "s3cret\r\n");
    dir.Write("ca.pem", "x");
    const std::string path = dir.Write("gw.toml", R"(
[mqtt]
host = "127.0.0.1"
username = "gw"
password_file = "mqtt.pw"
ca_file = "ca.pem"
relay_commands = true

[archive]
root = "arc"

[[link]]
tcp = "localhost:15020"
[[link.device]]
name = "boiler"
unit = 1
password_file = "boiler.pw"
[[link.device]]
name = "pump-2"
unit = 2
period_ms = 250

[[link]]
serial = "/dev/ttyUSB0"
baud = 19200
parity = "even"
stop = 2
framing = "ascii"
[[link.device]]
name = "tank.1"
unit = 247
password = "abc"
)");
    const ConfigResult result = LoadConfigFile(path);
    ASSERT_TRUE(result.config) << (result.errors.empty() ? "" : result.errors[0].message);
    const GatewayConfig& c = *result.config;
    ASSERT_EQ(c.links.size(), 2u);
    EXPECT_EQ(c.links[0].Label(), "tcp 127.0.0.1:15020");
    ASSERT_EQ(c.links[0].devices.size(), 2u);
    EXPECT_EQ(c.links[0].devices[0].password, "pakto");
    EXPECT_EQ(c.links[0].devices[0].periodMs, 1000u);
    EXPECT_EQ(c.links[0].devices[1].periodMs, 250u);
    const SerialLine& line = c.links[1].serial;
    EXPECT_EQ(line.device, "/dev/ttyUSB0");
    EXPECT_EQ(line.baud, 19200u);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_EQ(line.framing, Framing::Ascii);
    EXPECT_EQ(c.links[1].devices[0].unit, 247);
    EXPECT_TRUE(c.mqtt.enabled);
    EXPECT_EQ(c.mqtt.port, 1883);
    EXPECT_EQ(c.mqtt.prefix, "kr370");
    EXPECT_EQ(c.mqtt.password, "s3cret");
    EXPECT_EQ(c.mqtt.caFile, dir.Path() + "/ca.pem");
    EXPECT_TRUE(c.mqtt.relayCommands);
    EXPECT_TRUE(c.metrics.enabled);
    EXPECT_EQ(c.metrics.address, "127.0.0.1");
    EXPECT_EQ(c.metrics.port, 9370);
    EXPECT_EQ(c.archive.root, dir.Path() + "/arc");
}

struct BadCase {
    const char* what;
    const char* text;
    // Each expected error: its line and a part of its message.
    std::vector<std::pair<int, std::string>> errors;
};

TEST(GatewayConfig, EveryErrorWithItsLine) {
    const std::vector<BadCase> cases = {
        {"syntax", "[[link]]\ntcp = \"1.2.3.4:5\n", {{2, ""}}},
        {"no link", "[metrics]\nlisten = \"127.0.0.1:9000\"\n", {{1, "no [[link]]"}}},
        {"several errors at once",
         "[[link]]\n"             // 1
         "tcp = \"1.2.3.4:0\"\n"  // 2
         "baud = 9600\n"          // 3
         "[[link.device]]\n"      // 4
         "name = \"a/b\"\n"       // 5
         "unit = 0\n"             // 6
         "[[link.device]]\n"      // 7
         "name = \"ok\"\n"        // 8
         "unit = 3\n"             // 9
         "period_ms = 50\n"       // 10
         "colour = \"red\"\n",    // 11
         {{2, "HOST:PORT"},
          {3, "serial links only"},
          {5, "not usable"},
          {6, "1..247"},
          {10, "100..3600000"},
          {11, "unknown key \"colour\""}}},
        {"duplicate unit on a line and duplicate names",
         "[[link]]\nserial = \"/dev/ttyS0\"\n"         // 1-2
         "[[link.device]]\nname = \"a\"\nunit = 1\n"   // 3-5
         "[[link.device]]\nname = \"b\"\nunit = 1\n"   // 6-8
         "[[link]]\ntcp = \"10.0.0.1:502\"\n"          // 9-10
         "[[link.device]]\nname = \"a\"\nunit = 1\n",  // 11-13
         {{6, "unit 1 is already used on this link (line 3)"},
          {11, "\"a\" is already used (line 3)"}}},
        {"the same port or endpoint twice",
         "[[link]]\nserial = \"/dev/ttyS0\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "[[link]]\nserial = \"/dev/ttyS0\"\n[[link.device]]\nname = \"b\"\nunit = 2\n"
         "[[link]]\ntcp = \"10.0.0.1:502\"\n[[link.device]]\nname = \"c\"\nunit = 1\n"
         "[[link]]\ntcp = \"10.0.0.1:502\"\n[[link.device]]\nname = \"d\"\nunit = 2\n",
         {{6, "already a link (line 1)"}, {16, "already a link (line 11)"}}},
        {"serial settings",
         "[[link]]\nserial = \"/dev/ttyS0\"\nbaud = 115200\nparity = \"mark\"\nstop = 3\n"
         "framing = \"tcp\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{3, "1200, 2400"}, {4, "none, odd or even"}, {5, "1..2"}, {6, "rtu or ascii"}}},
        {"both or neither transport, no devices",
         "[[link]]\ntcp = \"1.2.3.4:502\"\nserial = \"/dev/ttyS0\"\n[[link.device]]\nname = "
         "\"a\"\nunit = 1\n[[link]]\n",
         {{1, "exactly one of"}, {7, "exactly one of"}, {7, "has no [[link.device]]"}}},
        {"device without name or unit, password twice",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\npassword = \"x\"\n"
         "password_file = \"/nonexistent\"\n",
         {{3, "has no name"}, {3, "has no unit"}, {5, "both password and password_file"}}},
        {"password too long and unreadable file",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "password = \"123456789\"\n[[link.device]]\nname = \"b\"\nunit = 2\n"
         "password_file = \"/nonexistent/pw\"\n",
         {{6, "longer than the device's 8"}, {10, "cannot be read"}}},
        {"password characters the device has no byte for",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "password = \"pa\tss\"\n[[link.device]]\nname = \"b\"\nunit = 2\n"
         "password = \"Ёлка\"\n[[link.device]]\nname = \"c\"\nunit = 3\npassword = \"Пароль9\"\n",
         {{6, "only printable ASCII characters"}, {10, "only printable ASCII characters"}}},
        {"mqtt and metrics",
         "[mqtt]\nport = 70000\nprefix = \"a/+/b\"\nqos = 3\npassword_file = \"/nonexistent\"\n"
         "client_id = \"\"\n[metrics]\nlisten = \"everywhere\"\n[archive]\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{1, "mqtt has no host"},
          {2, "1..65535"},
          {3, "mqtt.prefix"},
          {4, "0..2"},
          {5, "cannot be read"},
          {5, "needs a username"},
          {6, "client_id"},
          {8, "ADDRESS:PORT"},
          {9, "archive has no root"}}},
        {"wrong value types",
         "[[link]]\ntcp = 502\n[[link.device]]\nname = \"a\"\nunit = \"one\"\n"
         "[mqtt]\nhost = \"h\"\nrelay_commands = \"yes\"\n",
         {{2, "must be a text"}, {5, "whole number"}, {8, "true or false"}}},
    };
    for (const BadCase& c : cases) {
        const ConfigResult result = ParseConfig(c.text, "/tmp");
        EXPECT_FALSE(result.config) << c.what;
        ASSERT_EQ(result.errors.size(), c.errors.size())
            << c.what << ": first "
            << (result.errors.empty() ? std::string("none") : result.errors[0].message);
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(result.errors[i].line, c.errors[i].first)
                << c.what << ": " << result.errors[i].message;
            EXPECT_NE(result.errors[i].message.find(c.errors[i].second), std::string::npos)
                << c.what << ": " << result.errors[i].message;
        }
    }
}

TEST(GatewayConfig, PasswordsNeverAppearInMessages) {
    const ConfigResult result = ParseConfig(
        "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
        "password = \"topsecret9\"\n",
        "");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message.find("topsecret9"), std::string::npos);
    EXPECT_EQ(FormatError("gw.toml", result.errors[0]).rfind("gw.toml:6: ", 0), 0u);
}

TEST(GatewayConfig, DeviceNamesAndPrefixes) {
    for (const char* good : {"boiler", "pump-2", "tank_1.a", "A9"})
        EXPECT_TRUE(ValidDeviceName(good)) << good;
    for (const char* bad :
         {"", ".", "..", ".hidden", "a/b", "a+b", "a#", "with space", "ünï", "a\\b"})
        EXPECT_FALSE(ValidDeviceName(bad)) << bad;
    EXPECT_FALSE(ValidDeviceName(std::string(65, 'x')));
    for (const char* good : {"kr370", "site/kr370", "a-b/c_d"})
        EXPECT_TRUE(ValidTopicPrefix(good)) << good;
    for (const char* bad : {"", "/kr370", "kr370/", "a//b", "a/#", "+", "$SYS"})
        EXPECT_FALSE(ValidTopicPrefix(bad)) << bad;
}

TEST(GatewayCommandLine, QuickStartAndErrors) {
    ::unsetenv("KR370_PASSWORD");
    Invocation inv;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--tcp", "127.0.0.1:15020", "--name", "boiler", "--mqtt",
                                  "127.0.0.1:1883", "--metrics", "127.0.0.1:9999"},
                                 inv, error))
        << error;
    EXPECT_TRUE(inv.configPath.empty());
    ASSERT_EQ(inv.config.links.size(), 1u);
    EXPECT_EQ(inv.config.links[0].Label(), "tcp 127.0.0.1:15020");
    EXPECT_EQ(inv.config.links[0].devices[0].name, "boiler");
    EXPECT_EQ(inv.config.links[0].devices[0].unit, 1);
    EXPECT_TRUE(inv.config.mqtt.enabled);
    EXPECT_EQ(inv.config.mqtt.host, "127.0.0.1");
    EXPECT_EQ(inv.config.mqtt.port, 1883);
    EXPECT_EQ(inv.config.metrics.port, 9999);

    Invocation serial;
    ::setenv("KR370_PASSWORD", "pakto", 1);
    ASSERT_TRUE(ParseCommandLine({"--serial", "/dev/ttyS1", "--baud", "19200", "--parity", "odd",
                                  "--stop", "2", "--ascii", "--unit", "7", "--name", "x"},
                                 serial, error))
        << error;
    ::unsetenv("KR370_PASSWORD");
    const LinkConfig& link = serial.config.links[0];
    EXPECT_EQ(link.serial.baud, 19200u);
    EXPECT_EQ(link.serial.parity, 'O');
    EXPECT_EQ(link.serial.stopBits, 2);
    EXPECT_EQ(link.serial.framing, Framing::Ascii);
    EXPECT_EQ(link.devices[0].unit, 7);
    EXPECT_EQ(link.devices[0].password, "pakto");
    EXPECT_FALSE(serial.config.mqtt.enabled);

    Invocation check;
    ASSERT_TRUE(ParseCommandLine({"--check", "gw.toml"}, check, error));
    EXPECT_EQ(check.mode, Invocation::Mode::Check);
    EXPECT_EQ(check.configPath, "gw.toml");

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {{}, "configuration file or a device"},
        {{"--tcp", "127.0.0.1:15020"}, "--name"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a/b"}, "not usable"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--unit", "0"}, "1..247"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--mqtt", "broker"}, "--mqtt wants"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--metrics", "x:1"}, "ADDRESS:PORT"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--trace"}, "not a gateway option"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--password", "x"}, "not a gateway option"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--name", "b"}, "twice"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "extra"}, "unexpected argument"},
        {{"--check"}, "one configuration file"},
        {{"--tcp", "boiler:502", "--name", "a"}, "dotted IPv4"},
    };
    for (const Bad& b : bad) {
        Invocation i;
        std::string e;
        EXPECT_FALSE(ParseCommandLine(b.args, i, e)) << b.message;
        EXPECT_NE(e.find(b.message), std::string::npos) << e;
    }
}

}  // namespace
