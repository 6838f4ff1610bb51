// The configuration file and the command line: what a valid file gives, and
// every error of a bad one with the line it is on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gateway/command_line.h"
#include "gateway/config.h"
#include "gateway_fixtures.h"

namespace {

using namespace gateway;
namespace fs = std::filesystem;

// Creates a unique folder under /tmp for one test's files and removes it, with everything in it,
// when destroyed.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kr370-gwcfg-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Returns the full path, which a test puts into configuration text or passes to the loader.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = path_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const std::string kMinimal =
    "[[link]]\ntcp = \"127.0.0.1:15020\"\n[[link.device]]\nname = \"a\"\nunit = 1\n";

// Builds the long nested or dotted inputs of the depth tests.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(GatewayConfig, FullFileWithDefaultsAndRelativePaths) {
    TempDir dir;
    // Files sit next to gw.toml, and relative names inside it resolve against that folder, as the
    // ca.pem and arc checks show.
    dir.Write("boiler.pw", "pakto\n");
    // The trailing CR LF here and the LF in boiler.pw are stripped, so the passwords come out as
    // s3cret and pakto.
    dir.Write("mqtt.pw", "s3cret\r\n");
    dir.Write("ca.pem", kCaCertificate);
    const std::string path = dir.Write("gw.toml", R"(
[mqtt]
host = "127.0.0.1"
username = "gw"
password_file = "mqtt.pw"
ca_file = "ca.pem"
relay_commands = true

[homeassistant]
discovery = true

[archive]
root = "arc"

[modbus_server]
listen = "0.0.0.0:15502"
allow = ["192.168.1.50", "10.0.0.7"]
read_only = true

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
server_unit = 9
password = "abc"
)");
    // LoadConfigFile reads the file and resolves paths relative to its folder; on failure the
    // first error is printed.
    const ConfigResult result = LoadConfigFile(path);
    ASSERT_TRUE(result.config) << (result.errors.empty() ? "" : result.errors[0].message);
    const GatewayConfig& c = *result.config;
    ASSERT_EQ(c.links.size(), 2u);
    // The host name localhost appears in the label as 127.0.0.1.
    EXPECT_EQ(c.links[0].Label(), "tcp 127.0.0.1:15020");
    ASSERT_EQ(c.links[0].devices.size(), 2u);
    EXPECT_EQ(c.links[0].devices[0].password, "pakto");
    // period_ms defaults to 1000 when the device gives none.
    EXPECT_EQ(c.links[0].devices[0].periodMs, 1000u);
    EXPECT_EQ(c.links[0].devices[1].periodMs, 250u);
    const SerialLine& line = c.links[1].serial;
    EXPECT_EQ(line.device, "/dev/ttyUSB0");
    EXPECT_EQ(line.baud, 19200u);
    // Parity words map to one letter: even gives 'E', and odd gives 'O' on the command line below.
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
    EXPECT_TRUE(c.homeAssistant.discovery);
    EXPECT_EQ(c.homeAssistant.prefix, "homeassistant");
    EXPECT_TRUE(c.metrics.enabled);
    EXPECT_EQ(c.metrics.address, "127.0.0.1");
    EXPECT_EQ(c.metrics.port, 9370);
    EXPECT_EQ(c.archive.root, dir.Path() + "/arc");
    EXPECT_TRUE(c.modbusServer.enabled);
    EXPECT_EQ(c.modbusServer.address, "0.0.0.0");
    EXPECT_EQ(c.modbusServer.port, 15502);
    EXPECT_EQ(c.modbusServer.allow, (std::vector<std::string>{"192.168.1.50", "10.0.0.7"}));
    EXPECT_TRUE(c.modbusServer.readOnly);
    // ServerUnit is the device's own unit unless server_unit sets another, here 2 and 9.
    EXPECT_EQ(c.links[0].devices[1].ServerUnit(), 2);
    EXPECT_EQ(c.links[1].devices[0].ServerUnit(), 9);
}

// A configuration text that must be refused, with its expected errors in order; an empty message
// part matches any message, because finding an empty string returns 0.
struct BadCase {
    const char* what;
    const char* text;
    // Each expected error: its line and a part of its message.
    std::vector<std::pair<int, std::string>> errors;
};

TEST(GatewayConfig, EveryErrorWithItsLine) {
    // The comments after the string pieces give the line each piece starts on. In the duplicates
    // case a unit may repeat only across links while names must be unique everywhere, so "b"
    // clashes on unit 1 and the second "a" clashes on its name.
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
         {{6, "longer than the device's 8"},
          {10, "/nonexistent/pw cannot be opened: No such file or directory"}}},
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
          {5, "/nonexistent cannot be opened"},
          {5, "needs a username"},
          {6, "client_id"},
          {8, "ADDRESS:PORT"},
          {9, "archive has no root"}}},
        {"home assistant",
         "[homeassistant]\ndiscovery = \"yes\"\nprefix = \"#\"\nnode = 1\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{2, "true or false"}, {3, "homeassistant.prefix"}, {4, "unknown key \"node\""}}},
        {"home assistant without a broker",
         "[homeassistant]\ndiscovery = true\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{2, "homeassistant.discovery needs [mqtt]"}}},
        {"modbus server: bad listen, allow and read_only, unknown key",
         "[modbus_server]\nlisten = \"localhost\"\nallow = [\"10.0.0.1\", \"plc\", 5]\n"
         "read_only = 1\nport = 502\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{2, "modbus_server.listen \"localhost\" is not ADDRESS:PORT"},
          {3, "holds \"plc\", not a dotted IPv4 address"},
          {3, "holds a non-text"},
          {4, "true or false"},
          {5, "unknown key \"port\""}}},
        {"modbus server: one unit number on two links, and server_unit out of range",
         "[modbus_server]\n"                                            // 1
         "[[link]]\nserial = \"/dev/ttyS0\"\n"                          // 2-3
         "[[link.device]]\nname = \"a\"\nunit = 1\n"                    // 4-6
         "[[link.device]]\nname = \"b\"\nunit = 2\nserver_unit = 3\n"   // 7-10
         "[[link]]\ntcp = \"10.0.0.1:502\"\n"                           // 11-12
         "[[link.device]]\nname = \"c\"\nunit = 1\n"                    // 13-15
         "[[link.device]]\nname = \"d\"\nunit = 2\nserver_unit = 3\n"   // 16-19
         "[[link.device]]\nname = \"e\"\nunit = 5\nserver_unit = 0\n",  // 20-23
         {{13,
           "device \"c\": server unit 1 is already \"a\"'s (line 4); give one of them a "
           "server_unit of its own"},
          {16, "server unit 3 is already \"b\"'s (line 7)"},
          {23, "server_unit must be 1..247, not 0"}}},
        {"wrong value types",
         "[[link]]\ntcp = 502\n[[link.device]]\nname = \"a\"\nunit = \"one\"\n"
         "[mqtt]\nhost = \"h\"\nrelay_commands = \"yes\"\n",
         {{2, "must be a text"}, {5, "whole number"}, {8, "true or false"}}},
    };
    for (const BadCase& c : cases) {
        // /tmp is the folder relative paths resolve against; no case here reads a file from it.
        const ConfigResult result = ParseConfig(c.text, "/tmp");
        EXPECT_FALSE(result.config) << c.what;
        // The count must match exactly and errors are compared by position, so the parser must
        // report every error in the listed order rather than stop at the first.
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

// Every file the configuration names, and the configuration itself, against
// what may be put in its place: refused with the reason, never read forever,
// never waited on. A link to a regular file is followed: such files are often
// links (systemd credentials, files kept by configuration tools).
TEST(GatewayConfig, HostileFilesAreRefusedForEachReader) {
    TempDir dir;
    const std::string d = dir.Path();
    // The good file of each reader is also reached through a symbolic link, which must be
    // accepted.
    dir.Write("pw", "pakto\n");
    dir.Write("ca.pem", kCaCertificate);
    dir.Write("russian.lng", "A=1\n");
    fs::create_directory(d + "/folder");
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    // 5 << 20 is 5 MiB, above the size limit of every reader.
    dir.Write("huge", std::string(5 << 20, 'x'));
    // A link to a FIFO must fail as the FIFO itself does, so following links does not skip the
    // file type check.
    fs::create_symlink(d + "/fifo", d + "/link-to-fifo");
    // Each hostile input with the message tail expected for it, written as the path followed by
    // the reason.
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } hostile[] = {
        {"/dev/zero", "/dev/zero", "/dev/zero is not a regular file"},
        {"FIFO", d + "/fifo", "/fifo is not a regular file"},
        {"folder", d + "/folder", "/folder is a folder"},
        {"huge", d + "/huge", "/huge is larger than "},
        {"link to a FIFO", d + "/link-to-fifo", "/link-to-fifo is not a regular file"},
    };
    // Each reader: the configuration naming FILE, the key's line, a good file.
    const struct {
        const char* reader;
        std::string config;
        int line;
        const char* good;
    } readers[] = {
        {"device password_file", kMinimal + "password_file = \"FILE\"\n", 6, "pw"},
        {"mqtt.password_file",
         "[mqtt]\nhost = \"h\"\nusername = \"u\"\npassword_file = \"FILE\"\n" + kMinimal, 4, "pw"},
        {"mqtt.ca_file", "[mqtt]\nhost = \"h\"\nca_file = \"FILE\"\n" + kMinimal, 3, "ca.pem"},
        {"archive.language", "[archive]\nroot = \"/tmp\"\nlanguage = \"FILE\"\n" + kMinimal, 3,
         "russian.lng"},
    };
    for (const auto& r : readers) {
        auto with = [&](const std::string& path) {
            std::string text = r.config;
            // Puts the path in place of the first FILE; 4 is the length of FILE.
            return text.replace(text.find("FILE"), 4, path);
        };
        const std::string link = d + "/link-" + r.good;
        // Two readers share pw, so the link is made only once; a second create_symlink on the same
        // name would throw.
        if (!fs::exists(link)) fs::create_symlink(d + "/" + r.good, link);
        const ConfigResult linked = ParseConfig(with(link), d);
        // A link to a regular file is followed and accepted by every reader.
        EXPECT_TRUE(linked.config)
            << r.reader << ": " << (linked.errors.empty() ? "" : linked.errors[0].message);
        for (const auto& h : hostile) {
            const ConfigResult result = ParseConfig(with(h.path), d);
            // Exactly one error, on the key's own line, because the bad file is the
            // configuration's only fault.
            ASSERT_EQ(result.errors.size(), 1u) << r.reader << ", " << h.name;
            EXPECT_EQ(result.errors[0].line, r.line) << r.reader << ", " << h.name;
            EXPECT_NE(result.errors[0].message.find(h.reason), std::string::npos)
                << r.reader << ", " << h.name << ": " << result.errors[0].message;
        }
    }

    // The configuration itself, through the same reader: "FILE: reason".
    dir.Write("gw.toml", kMinimal);
    fs::create_symlink(d + "/gw.toml", d + "/link.toml");
    // The configuration file itself may also be reached through a link.
    EXPECT_TRUE(LoadConfigFile(d + "/link.toml").config);
    for (const auto& h : hostile) {
        const ConfigResult result = LoadConfigFile(h.path);
        ASSERT_EQ(result.errors.size(), 1u) << h.name;
        // Errors about the configuration file itself carry no line and report 0.
        EXPECT_EQ(result.errors[0].line, 0) << h.name;
        // Drops everything up to the first space, so "/dev/zero is not a regular file" leaves "is
        // not a regular file", and the message must start with that.
        const std::string reason(std::strchr(h.reason, ' ') + 1);
        EXPECT_EQ(result.errors[0].message.rfind(reason, 0), 0u)
            << h.name << ": " << result.errors[0].message;
    }
    // A reload's time limit, passed.
    const ConfigResult late =
        LoadConfigFile(d + "/gw.toml", {.deadline = std::chrono::steady_clock::now()});
    ASSERT_EQ(late.errors.size(), 1u);
    EXPECT_EQ(late.errors[0].message, "took too long to read");
}

// The parser recurses per level: text nested past a sane depth is refused
// before it is parsed (50,000 dotted keys overflowed the stack).
TEST(GatewayConfig, DeepNestingIsRefusedBeforeParsing) {
    // Each case gives the input and the line of its single nesting error, or 0 where no nesting
    // error may appear.
    const struct {
        const char* what;
        std::string text;
        int line;  // 0: within the bound (other errors may follow)
    } cases[] = {
        {"50,000 dotted keys", kMinimal + "x" + Repeat(".a", 50000) + " = 1\n", 6},
        {"dotted table header", "[a" + Repeat(".b", 40) + "]\n", 1},
        {"dotted array of tables header", "[[a" + Repeat(".b", 40) + "]]\n", 1},
        {"nested arrays", "x = " + Repeat("[", 10000) + Repeat("]", 10000) + "\n", 1},
        {"nested inline tables", "x = " + Repeat("{a = ", 5000) + "1" + Repeat("}", 5000) + "\n",
         1},
        {"dotted keys in an inline table", "x = {a = 1, b" + Repeat(".c", 40) + " = 2}\n", 1},
        {"after a multi-line array", "x = [\n1,\n2\n]\n\ny" + Repeat(".c", 40) + " = 2\n", 6},
        {"the bound itself", "x" + Repeat(".c", 30) + " = 2\n", 0},
        {"dots and brackets in strings and comments",
         kMinimal + "# " + Repeat("[.", 500) + "\npassword = \"" + Repeat(".[{", 100) +
             "\"\nx = '" + Repeat(".[", 100) + "'\ny = \"\"\"\n" + Repeat(".[", 100) +
             "\\\"\"\"\"\nz = '''" + Repeat(".{", 100) + "'''\n",
         0},
        {"floats and dates",
         kMinimal + "f = [" + Repeat("1.5, ", 100) + "2.5]\nd = 1979-05-27T07:32:00.999Z\n", 0},
    };
    for (const auto& c : cases) {
        const ConfigResult result = ParseConfig(c.text, "/tmp");
        // Within the bound, other errors may appear (some of these texts have no link), but none
        // about nesting.
        if (c.line == 0) {
            for (const ConfigError& e : result.errors)
                EXPECT_EQ(e.message.find("nest deeper"), std::string::npos)
                    << c.what << ": " << e.message;
            continue;
        }
        // Only one error: the text is refused before parsing, so checks such as the missing
        // [[link]] never run.
        ASSERT_EQ(result.errors.size(), 1u) << c.what;
        EXPECT_EQ(result.errors[0].line, c.line) << c.what;
        // x followed by 30 ".c" parts is accepted and 40 are refused; dots and brackets inside
        // strings, comments, floats and dates do not count.
        EXPECT_EQ(result.errors[0].message,
                  "tables, arrays and dotted keys nest deeper than 32 levels")
            << c.what;
    }
}

// The CA file is what libmosquitto's TLS would load: PEM certificates.
TEST(GatewayConfig, CaFileMustHoldCertificates) {
    TempDir dir;
    const std::string cert = kCaCertificate;
    std::string damaged = cert;
    // Cutting 30 characters out of the certificate damages it, and this must give a different
    // message from text with no certificate at all.
    damaged.erase(200, 30);
    const struct {
        const char* what;
        std::string text;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"one certificate", cert, ""},
        {"a bundle with comments", "# system bundle\n" + cert + "\n# next\n" + cert, ""},
        {"plain text", "x", "holds no PEM certificate"},
        {"empty", "", "holds no PEM certificate"},
        {"a damaged certificate", damaged, "is not a PEM file of certificates"},
        {"a good one and a damaged one", cert + damaged, "is not a PEM file of certificates"},
    };
    for (const auto& c : cases) {
        dir.Write("ca.pem", c.text);
        const ConfigResult result =
            ParseConfig("[mqtt]\nhost = \"h\"\nca_file = \"ca.pem\"\n" + kMinimal, dir.Path());
        // An empty problem means the file must be accepted.
        if (*c.problem == 0) {
            EXPECT_TRUE(result.config)
                << c.what << ": " << (result.errors.empty() ? "" : result.errors[0].message);
            continue;
        }
        ASSERT_EQ(result.errors.size(), 1u) << c.what;
        EXPECT_EQ(result.errors[0].line, 3) << c.what;
        EXPECT_EQ(result.errors[0].message, "mqtt.ca_file " + dir.Path() + "/ca.pem " + c.problem)
            << c.what;
    }
}

// What a run needs besides a valid file, checked for the start (and by
// --check) but not on a reload: each row is a failure the run would meet.
TEST(GatewayConfig, StartChecksWhatTheRunNeeds) {
    TempDir dir;
    const std::string d = dir.Path();
    fs::create_directory(d + "/arc");
    dir.Write("file", "x");
    fs::create_directory(d + "/ro");
    // The owner may read and enter this folder but not write to it, for the non-root check at the
    // end.
    fs::permissions(d + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    // HeldPort keeps a local port bound for the whole test, so binding it again fails with Address
    // already in use.
    const HeldPort held;
    ASSERT_FALSE(held.Port().empty());
    const std::string heldPort = held.Port();
    // Two spellings of one port: ttyS0 and /dev/ttyS0 must be recognised as the same port.
    const std::string serial2 =
        "[[link]]\nserial = \"ttyS0\"\n[[link.device]]\nname = \"s1\"\nunit = 1\n"
        "[[link]]\nserial = \"/dev/ttyS0\"\n[[link.device]]\nname = \"s2\"\nunit = 1\n";
    const std::string metricsOff = "[metrics]\nenabled = false\n";
    // An empty message means the start checks pass; onReload says whether the plain parse refuses
    // the text too. For client_id, the MQTT limit of 65535 bytes minus 65470 leaves 65 bytes for
    // "-" and the device name.
    const struct {
        const char* what;
        std::string text;
        int line;
        std::string message;  // empty: passes
        bool onReload;        // also an error without the start checks
    } cases[] = {
        {"archive root a writable folder", metricsOff + "[archive]\nroot = \"arc\"\n" + kMinimal, 0,
         "", false},
        {"archive root missing", metricsOff + "[archive]\nroot = \"none\"\n" + kMinimal, 4,
         "archive.root " + d + "/none cannot be used: No such file or directory", false},
        {"archive root a file", metricsOff + "[archive]\nroot = \"file\"\n" + kMinimal, 4,
         "archive.root " + d + "/file is not a folder", false},
        {"70,000-character client_id",
         metricsOff + "[mqtt]\nhost = \"h\"\nclient_id = \"" + std::string(70000, 'c') + "\"\n" +
             kMinimal,
         5,
         "mqtt.client_id is 70000 bytes; at most 65470, so that with \"-<device>\" it fits an "
         "MQTT client id",
         true},
        {"longest client_id",
         metricsOff + "[mqtt]\nhost = \"h\"\nclient_id = \"" + std::string(65470, 'c') + "\"\n" +
             kMinimal,
         0, "", false},
        {"ttyS0 and /dev/ttyS0", metricsOff + serial2, 8,
         "serial port /dev/ttyS0 is already a link (line 3)", true},
        {"COM1 and ttyS0",
         metricsOff + "[[link]]\nserial = \"COM1\"\n[[link.device]]\nname = \"s1\"\nunit = 1\n"
                      "[[link]]\nserial = \"ttyS0\"\n[[link.device]]\nname = \"s2\"\nunit = 1\n",
         8, "serial port ttyS0 (/dev/ttyS0) is already a link (line 3)", true},
        {"listener address not this machine's",
         "[metrics]\nlisten = \"192.0.2.1:9370\"\n" + kMinimal, 2,
         "metrics.listen 192.0.2.1:9370 cannot be opened: Cannot assign requested address", false},
        {"listener port held", "[metrics]\nlisten = \"127.0.0.1:" + heldPort + "\"\n" + kMinimal, 2,
         "metrics.listen 127.0.0.1:" + heldPort + " cannot be opened: Address already in use",
         false},
        {"listener any free port", "[metrics]\nlisten = \"127.0.0.1:0\"\n" + kMinimal, 0, "",
         false},
        {"modbus server port held",
         metricsOff + "[modbus_server]\nlisten = \"127.0.0.1:" + heldPort + "\"\n" + kMinimal, 4,
         "modbus_server.listen 127.0.0.1:" + heldPort + " cannot be opened: Address already in use",
         false},
        {"modbus server address not this machine's",
         metricsOff + "[modbus_server]\nlisten = \"192.0.2.1:1502\"\n" + kMinimal, 4,
         "modbus_server.listen 192.0.2.1:1502 cannot be opened: Cannot assign requested address",
         false},
    };
    // Each text is parsed twice: once with forStart, which also tries the archive folder and the
    // listeners, and once without, as a reload does.
    for (const auto& c : cases) {
        const ConfigResult start = ParseConfig(c.text, d, {.forStart = true});
        const ConfigResult reload = ParseConfig(c.text, d);
        if (c.message.empty()) {
            EXPECT_TRUE(start.config)
                << c.what << ": " << (start.errors.empty() ? "" : start.errors[0].message);
            continue;
        }
        ASSERT_EQ(start.errors.size(), 1u) << c.what;
        EXPECT_EQ(start.errors[0].line, c.line) << c.what;
        EXPECT_EQ(start.errors[0].message, c.message) << c.what;
        // Only file-level faults, such as the client_id length or the same serial port twice, also
        // fail a reload; folder and listener problems are checked only at start.
        EXPECT_EQ(!reload.config, c.onReload) << c.what;
    }
    // Root can write to any folder whatever its mode, so the read-only check runs only for other
    // users.
    if (::geteuid() != 0) {
        const ConfigResult ro = ParseConfig(metricsOff + "[archive]\nroot = \"ro\"\n" + kMinimal, d,
                                            {.forStart = true});
        ASSERT_EQ(ro.errors.size(), 1u);
        EXPECT_EQ(ro.errors[0].message,
                  "archive.root " + d + "/ro is not writable: Permission denied");
    }
}

TEST(GatewayConfig, PasswordsNeverAppearInMessages) {
    // topsecret9 is ten characters, more than the device's eight, so an error is raised whose text
    // must not repeat the password.
    const ConfigResult result = ParseConfig(
        "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
        "password = \"topsecret9\"\n",
        "");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].message.find("topsecret9"), std::string::npos);
    // FormatError puts the file name and line in front of the message, as in gw.toml:6: .
    EXPECT_EQ(FormatError("gw.toml", result.errors[0]).rfind("gw.toml:6: ", 0), 0u);
}

// Passwords from systemd credentials: LoadCredential= copies a file only root
// may read into $CREDENTIALS_DIRECTORY for the service's (dynamic) user.
TEST(GatewayConfig, PasswordsFromCredentials) {
    TempDir creds;
    // The credential files end in a newline, which is stripped just as for password files.
    creds.Write("boiler", "pakto\n");
    creds.Write("broker", "s3cret\n");
    const std::string text =
        "[mqtt]\nhost = \"127.0.0.1\"\nusername = \"gw\"\npassword_credential = \"broker\"\n"
        "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
        "password_credential = \"boiler\"\n";
    ::setenv("CREDENTIALS_DIRECTORY", creds.Path().c_str(), 1);
    // Using /nonexistent as the base folder shows that credentials are looked up in
    // $CREDENTIALS_DIRECTORY, not relative to the configuration.
    const ConfigResult ok = ParseConfig(text, "/nonexistent");
    ASSERT_TRUE(ok.config) << ok.errors[0].message;
    EXPECT_EQ(ok.config->links[0].devices[0].password, "pakto");
    EXPECT_EQ(ok.config->mqtt.password, "s3cret");

    // A credential name may not contain '/', so it cannot point outside the folder; a missing one
    // is reported with its full path, and two password sources are reported on the second key's
    // line.
    const std::vector<BadCase> cases = {
        {"a name with a folder",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "password_credential = \"../boiler\"\n",
         {{6, "device[1].password_credential must be a credential name without '/'"}}},
        {"a credential that is not there",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "password_credential = \"pump\"\n",
         {{6, "password_credential " + creds.Path() +
                  "/pump cannot be opened: No such file or directory"}}},
        {"two sources",
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n"
         "password = \"pakto\"\npassword_credential = \"boiler\"\n",
         {{7, "both password and password_credential"}}},
        {"mqtt: two sources, no username",
         "[mqtt]\nhost = \"h\"\npassword_file = \"x\"\npassword_credential = \"broker\"\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{4, "both password_file and password_credential"}}},
        {"mqtt: no username",
         "[mqtt]\nhost = \"h\"\npassword_credential = \"broker\"\n"
         "[[link]]\ntcp = \"1.2.3.4:502\"\n[[link.device]]\nname = \"a\"\nunit = 1\n",
         {{3, "mqtt.password_credential needs a username"}}},
    };
    // The same check as EveryErrorWithItsLine: exact count, errors compared by position, each
    // holding its expected part.
    auto expect = [](const BadCase& c) {
        const ConfigResult result = ParseConfig(c.text, "/tmp");
        EXPECT_FALSE(result.config) << c.what;
        ASSERT_EQ(result.errors.size(), c.errors.size())
            << c.what << ": first "
            << (result.errors.empty() ? std::string("none") : result.errors[0].message);
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(result.errors[i].line, c.errors[i].first) << c.what;
            EXPECT_NE(result.errors[i].message.find(c.errors[i].second), std::string::npos)
                << c.what << ": " << result.errors[i].message;
        }
    };
    for (const BadCase& c : cases) expect(c);

    // Outside a service that loads credentials the key says what it needs.
    ::unsetenv("CREDENTIALS_DIRECTORY");
    expect({"no credentials directory",
            text.c_str(),
            {{4, "mqtt.password_credential needs $CREDENTIALS_DIRECTORY (LoadCredential="},
             {10, "device[1].password_credential needs $CREDENTIALS_DIRECTORY"}}});
}

TEST(GatewayConfig, DeviceNamesAndPrefixes) {
    for (const char* good : {"boiler", "pump-2", "tank_1.a", "A9"})
        EXPECT_TRUE(ValidDeviceName(good)) << good;
    // Refused: empty or dot-led names, path separators, the MQTT wildcards + and #, spaces,
    // non-ASCII characters and the name gateway.
    for (const char* bad :
         {"", ".", "..", ".hidden", "a/b", "a+b", "a#", "with space", "ünï", "a\\b", "gateway"})
        EXPECT_FALSE(ValidDeviceName(bad)) << bad;
    // A name of 65 characters is too long.
    EXPECT_FALSE(ValidDeviceName(std::string(65, 'x')));
    for (const char* good : {"kr370", "site/kr370", "a-b/c_d"})
        EXPECT_TRUE(ValidTopicPrefix(good)) << good;
    // A prefix may contain single slashes between parts, but may not begin or end with one, double
    // one, hold a wildcard, or be $SYS.
    for (const char* bad : {"", "/kr370", "kr370/", "a//b", "a/#", "+", "$SYS"})
        EXPECT_FALSE(ValidTopicPrefix(bad)) << bad;
}

TEST(GatewayCommandLine, QuickStartAndErrors) {
    ::unsetenv("KR370_PASSWORD");
    // KR370_PASSWORD is cleared first, so a value from the environment cannot reach the
    // quick-start device.
    Invocation inv;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--tcp", "127.0.0.1:15020", "--name", "boiler", "--mqtt",
                                  "127.0.0.1:1883", "--metrics", "127.0.0.1:9999"},
                                 inv, error))
        << error;
    // Built from options alone, so there is no configuration path.
    EXPECT_TRUE(inv.configPath.empty());
    ASSERT_EQ(inv.config.links.size(), 1u);
    EXPECT_EQ(inv.config.links[0].Label(), "tcp 127.0.0.1:15020");
    EXPECT_EQ(inv.config.links[0].devices[0].name, "boiler");
    // Without --unit the device is unit 1.
    EXPECT_EQ(inv.config.links[0].devices[0].unit, 1);
    EXPECT_TRUE(inv.config.mqtt.enabled);
    EXPECT_EQ(inv.config.mqtt.host, "127.0.0.1");
    EXPECT_EQ(inv.config.mqtt.port, 1883);
    EXPECT_EQ(inv.config.metrics.port, 9999);

    Invocation serial;
    ::setenv("KR370_PASSWORD", "pakto", 1);
    // With KR370_PASSWORD set, the device's password comes from it; --password is not an option at
    // all, as the bad list shows.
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

    // Loopback clients only, as the section without `allow` gives it.
    Invocation server;
    ASSERT_TRUE(ParseCommandLine(
        {"--tcp", "127.0.0.1:15020", "--name", "a", "--modbus-server", "127.0.0.1:1502"}, server,
        error))
        << error;
    EXPECT_TRUE(server.config.modbusServer.enabled);
    EXPECT_EQ(server.config.modbusServer.address, "127.0.0.1");
    EXPECT_EQ(server.config.modbusServer.port, 1502);
    EXPECT_TRUE(server.config.modbusServer.allow.empty());
    EXPECT_FALSE(server.config.modbusServer.readOnly);
    // The first invocation had no --modbus-server, so its server stays off.
    EXPECT_FALSE(inv.config.modbusServer.enabled);

    Invocation check;
    ASSERT_TRUE(ParseCommandLine({"--check", "gw.toml"}, check, error));
    EXPECT_EQ(check.mode, Invocation::Mode::Check);
    EXPECT_EQ(check.configPath, "gw.toml");

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    // Each bad argument list with a part of the expected error; --tcp wants a dotted IPv4 address
    // here, while the file accepted localhost.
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
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--modbus-server", "1502"}, "ADDRESS:PORT"},
        {{"--tcp", "127.0.0.1:15020", "--name", "a", "--modbus-server"}, "needs a value"},
    };
    for (const Bad& b : bad) {
        // A fresh Invocation and error string for each case, so nothing carries over between
        // cases.
        Invocation i;
        std::string e;
        EXPECT_FALSE(ParseCommandLine(b.args, i, e)) << b.message;
        EXPECT_NE(e.find(b.message), std::string::npos) << e;
    }
}

}  // namespace
