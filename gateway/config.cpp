/*
 * Turns TOML text into a GatewayConfig, or into a list of errors with their lines. ParseConfig
 * first measures nesting with a scan of its own, then parses with toml++ and hands each section to
 * a Read function working through one Reader. Reader holds the shared error list, the folder that
 * relative paths resolve against, and the options: the deadline for every file read, and forStart,
 * which turns on checks against the running system such as binding listeners and testing the
 * archive folder. Errors never stop reading; cross-link checks come last, errors are sorted by
 * line, and a configuration comes back only when there are none.
 */
#include "gateway/config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "device/password_codec.h"
#include "device/serial_port.h"
#include "files/small_file.h"
#include "language/language_table.h"

namespace gateway {

namespace {

// Device polling periods run from 100 ms up to one hour.
constexpr uint32_t kMinPeriodMs = 100;
constexpr uint32_t kMaxPeriodMs = 3600000;
constexpr size_t kMaxNameChars = 64;
// MQTT strings are at most 65535 bytes; each session's id is "<client_id>-<device>".
constexpr size_t kMaxClientIdBytes = 65535 - 1 - kMaxNameChars;
// Configuration text is read up to 1 MiB.
constexpr size_t kMaxConfigBytes = 1 << 20;
// Password files and credentials are read up to 4096 bytes, and only their first line is kept.
constexpr size_t kMaxSecretBytes = 4096;
// System CA bundles run to a few hundred kilobytes.
constexpr size_t kMaxCaBytes = 4 << 20;
// The TOML parser recurses once per level of tables, arrays and dotted keys.
constexpr int kMaxTomlDepth = 32;

// toml++ counts source lines from 1, and errors report them that way.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// Absolute and empty paths, and any path when there is no base folder, stay as given; "ca.pem"
// under "/etc/gw" becomes "/etc/gw/ca.pem".
std::string ResolvePath(const std::string& baseDir, const std::string& path) {
    if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
    return baseDir + "/" + path;
}

// Configuration, password and CA files are often links (to systemd
// credentials or files kept by configuration tools): a link to a regular file
// is followed, never one to a FIFO, device or folder.
files::Limits FileLimits(size_t maxBytes, Deadline deadline) {
    return {.maxBytes = maxBytes, .links = files::Links::Follow, .deadline = deadline};
}

// The first line of a file, without its line end.
files::FileText ReadSecretFile(const std::string& path, Deadline deadline) {
    files::FileText file = files::ReadSmallFile(path, FileLimits(kMaxSecretBytes, deadline));
    // find gives npos when there is no line end, and min then keeps the whole text; "abc\r\ndef"
    // becomes "abc" once the '\r' below goes too, and a refused file's text is already empty.
    file.text.resize(std::min(file.text.find('\n'), file.text.size()));
    if (!file.text.empty() && file.text.back() == '\r') file.text.pop_back();
    return file;
}

// Why a CA file would not load as libmosquitto loads it (OpenSSL's PEM reader,
// every certificate in the file); empty when it would.
std::string CaFileProblem(const std::string& text) {
    // A memory BIO over the text; the int cast holds because CA files are read only up to 4 MiB.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    // Reads every PEM item in the text; items without a certificate, such as keys, are not counted
    // below.
    STACK_OF(X509_INFO)* infos =
        bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int certificates = 0;
    if (infos != nullptr) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
            certificates += sk_X509_INFO_value(infos, i)->x509 != nullptr ? 1 : 0;
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
    // Failed reads leave errors on OpenSSL's per-thread error queue; clearing it keeps them out of
    // later OpenSSL error reports.
    ERR_clear_error();
    if (infos == nullptr) return "is not a PEM file of certificates";
    if (certificates == 0) return "holds no PEM certificate";
    return {};
}

// The line where the nesting of tables, arrays and dotted keys in TOML text
// first passes `limit`; 0 when it never does. Strings and comments do not count.
int LineNestedDeeper(const std::string& text, int limit) {
    // `deeper` keeps the first line past the limit, and the loop stops as soon as it is set.
    int deeper = 0;
    std::vector<char> open;  // '[' and '{' of values; '[' of table headers
    bool key = true;         // reading a key: dots are levels
    int keyDots = 0;
    int line = 1;
    auto reach = [&](int levels) {
        if (levels > limit) deeper = line;
    };
    for (size_t i = 0; i < text.size() && deeper == 0; ++i) {
        const char c = text[i];
        // A line end finishes a key-value pair only at top level; inside an open array or inline
        // table, the value goes on.
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                key = true;
                keyDots = 0;
            }
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // A triple quote opens a multi-line string; its line ends still advance the line count
            // below.
            const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
            const std::string close = multi ? std::string(3, c) : std::string(1, c);
            i += close.size();
            while (i < text.size() && text.compare(i, close.size(), close) != 0) {
                if (text[i] == '\n') ++line;
                // In basic strings a backslash skips the next character, so \" does not close the
                // string; literal strings in single quotes have no escapes.
                if (c == '"' && text[i] == '\\') ++i;
                ++i;
            }
            // The scan stopped on the first character of the closing quote or quotes; this step
            // and the loop's ++i move past them.
            i += close.size() - 1;
        } else if (key && c == '.') {
            // A dotted key adds one level per dot on top of the open brackets; "a.b.c = 1" at top
            // level reaches 2 at its first dot and 3 at its second.
            reach(static_cast<int>(open.size()) + ++keyDots + 1);
        } else if (c == '=') {
            // After '=' comes a value, where dots such as the one in 1.5 are not levels.
            key = false;
            keyDots = 0;
        } else if (c == '[' || c == '{') {
            // A '[' or "[[" where a key may start opens a table header: its dots are levels.
            const bool header = key && c == '[' && open.empty();
            // The "[[" of an array-of-tables header counts as one level, like "[", because its
            // second bracket is consumed here.
            if (header && i + 1 < text.size() && text[i + 1] == '[') ++i;
            open.push_back(c);
            // Keys follow '{' and a table header's '['; the '[' of an array value holds values,
            // not keys.
            key = c == '{' || header;
            keyDots = 0;
            reach(static_cast<int>(open.size()));
        } else if (c == ']' || c == '}') {
            // The pop is guarded because "]]" closes a header that pushed only one entry.
            if (!open.empty()) open.pop_back();
            // Once an inline table closes, its key is done until the next ',' or line end.
            if (c == '}') key = false;
        } else if (c == ',' && !open.empty() && open.back() == '{') {
            key = true;
            keyDots = 0;
        }
    }
    return deeper;
}

// A secret systemd hands the service (LoadCredential=): a file of that name in
// $CREDENTIALS_DIRECTORY, readable by the service's user alone, so the source
// file may stay root's own. The path, or nothing with `error` set.
std::optional<std::string> CredentialPath(const std::string& name, std::string& error) {
    // Refusing '/', "." and ".." keeps the path a single entry directly inside the credentials
    // folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = "must be a credential name without '/'";
        return std::nullopt;
    }
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (dir == nullptr || *dir == '\0') {
        error = "needs $CREDENTIALS_DIRECTORY (LoadCredential= of the service)";
        return std::nullopt;
    }
    return std::string(dir) + "/" + name;
}

// Counts UTF-16 units of a UTF-8 text: four-byte sequences take two.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        // Each byte that is not a continuation byte (10xxxxxx) starts a character, and a lead byte
        // of 0xF0 or above starts a four-byte one needing a surrogate pair; six Cyrillic letters
        // in 12 bytes count 6.
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    // The last colon splits host from port; an empty host or an empty port fails.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string portText = text.substr(colon + 1);
    // At most five digits, all ASCII, so stoul cannot throw; "99999" still fails the range check
    // below.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long value = std::stoul(portText);
    if (value > 65535) return false;
    host = text.substr(0, colon);
    // localhost is the only name accepted; any other host must be a dotted IPv4 address that
    // inet_pton takes. Port 0 passes here, and ReadLink refuses it for tcp links.
    if (host == "localhost") host = "127.0.0.1";
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Why the archive could not be written under `root` now; empty when it could.
std::string ArchiveRootProblem(const std::string& root) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(root.c_str(), &st) != 0)
        return std::string("cannot be used: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    // Write and search permission are needed to create entries in the folder, and AT_EACCESS tests
    // them with the process's effective ids.
    if (::faccessat(AT_FDCWD, root.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::string("is not writable: ") + std::strerror(errno);
    return {};
}

// Why a listener could not be opened now; empty when it could. The
// same address reuse as the HTTP server's, so a port left in TIME_WAIT counts as free.
std::string ListenerProblem(const std::string& address, uint16_t port) {
    // Binds and listens on a throwaway socket that is closed straight after, so nothing stays
    // open; the port can still be taken before the real listener opens.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    std::string problem;
    // Either step failing gives its errno text, such as "Address already in use".
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1) != 0)
        problem = std::strerror(errno);
    ::close(fd);
    return problem;
}

// The device file a serial name stands for: "ttyS0", "/dev/ttyS0", "COM1" and
// a link in /dev/serial/by-id to it are one port. A port that is not there
// (yet) is known by its name.
std::string PortIdentity(const std::string& name) {
    const std::string path = device::ResolvePortName(name);
    // An empty result from device::ResolvePortName leaves the name itself as the identity.
    if (path.empty()) return name;
    char real[PATH_MAX];
    // realpath resolves links and "..", so a /dev/serial/by-id link and the device it points to
    // give one path; when realpath fails, the resolved name stands.
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

class Reader {
public:
    // Errors go to the caller's list and reading goes on, so one run reports every problem it
    // finds, each with its line.
    Reader(std::vector<ConfigError>& errors, std::string baseDir, const ConfigOptions& options)
        : errors_(errors), baseDir_(std::move(baseDir)), options_(options) {}

    void Error(int line, std::string message) { errors_.push_back({line, std::move(message)}); }
    void Error(const toml::node& node, std::string message) {
        Error(LineOf(node), std::move(message));
    }

    // Every key of `table` must be one the section knows.
    void OnlyKeys(const toml::table& table, std::string_view section, const std::string& where) {
        const auto& sections = ConfigSections();
        const auto found = std::find_if(sections.begin(), sections.end(),
                                        [&](const ConfigSection& s) { return s.name == section; });
        // `section` must be a name listed in ConfigSections, as every caller here passes, because
        // `found` is dereferenced unchecked.
        const std::vector<std::string_view>& known = found->keys;
        for (auto&& [key, node] : table) {
            if (std::find(known.begin(), known.end(), key.str()) == known.end())
                Error(static_cast<int>(key.source().begin.line),
                      "unknown key \"" + std::string(key.str()) + "\" in " + where);
            (void)node;
        }
    }

    std::optional<std::string> String(const toml::table& table, std::string_view key,
                                      const std::string& where) {
        const toml::node* node = table.get(key);
        // An absent key gives nothing and no error; callers that require the key test table.get()
        // themselves, so a wrong type is not also reported as missing.
        if (node == nullptr) return std::nullopt;
        if (!node->is_string()) {
            Error(*node, where + "." + std::string(key) + " must be a text");
            return std::nullopt;
        }
        return node->value<std::string>();
    }

    std::optional<int64_t> Integer(const toml::table& table, std::string_view key,
                                   const std::string& where, int64_t min, int64_t max) {
        const toml::node* node = table.get(key);
        if (node == nullptr) return std::nullopt;
        // value_exact accepts only TOML integers, so 9600.0 or "9600" is "not a whole number"; an
        // out-of-range value reads like "must be 1..247, not 300".
        const auto value = node->value_exact<int64_t>();
        if (!value) {
            Error(*node, where + "." + std::string(key) + " must be a whole number");
            return std::nullopt;
        }
        if (*value < min || *value > max) {
            Error(*node, where + "." + std::string(key) + " must be " + std::to_string(min) + ".." +
                             std::to_string(max) + ", not " + std::to_string(*value));
            return std::nullopt;
        }
        return value;
    }

    std::optional<bool> Bool(const toml::table& table, std::string_view key,
                             const std::string& where) {
        const toml::node* node = table.get(key);
        if (node == nullptr) return std::nullopt;
        if (!node->is_boolean()) {
            Error(*node, where + "." + std::string(key) + " must be true or false");
            return std::nullopt;
        }
        return node->value<bool>();
    }

    int LineOfKey(const toml::table& table, std::string_view key) {
        const toml::node* node = table.get(key);
        // An absent key falls back to the table's own line.
        return node != nullptr ? LineOf(*node) : LineOf(table);
    }

    std::string Path(const std::string& path) const { return ResolvePath(baseDir_, path); }
    const ConfigOptions& Options() const { return options_; }

    // The secret of `password_file` or `password_credential`, whichever `table`
    // gives (at most one); nothing when neither does or it cannot be read.
    std::optional<std::string> SecretFile(const toml::table& table, const std::string& where,
                                          int& line) {
        // A password_file path is relative to the configuration's folder, while a credential name
        // is looked up in $CREDENTIALS_DIRECTORY; `line` is set even when reading fails, for the
        // caller's later messages.
        if (auto file = String(table, "password_file", where)) {
            line = LineOfKey(table, "password_file");
            const std::string path = Path(*file);
            const files::FileText secret = ReadSecretFile(path, options_.deadline);
            if (secret) return secret.text;
            Error(line, where + ".password_file " + path + " " + secret.reason);
        } else if (auto name = String(table, "password_credential", where)) {
            line = LineOfKey(table, "password_credential");
            std::string error;
            const auto path = CredentialPath(*name, error);
            if (!path) {
                Error(line, where + ".password_credential " + error);
            } else if (const files::FileText secret = ReadSecretFile(*path, options_.deadline)) {
                return secret.text;
            } else {
                Error(line, where + ".password_credential " + *path + " " + secret.reason);
            }
        }
        return std::nullopt;
    }

private:
    std::vector<ConfigError>& errors_;
    std::string baseDir_;
    ConfigOptions options_;
};

void ReadDevice(Reader& r, const toml::table& t, const std::string& where, DeviceConfig& device) {
    r.OnlyKeys(t, "link.device", where);
    // A name of the wrong type is reported by String, so only an absent name counts as "no name".
    if (auto name = r.String(t, "name", where)) {
        device.name = *name;
        if (!ValidDeviceName(device.name))
            r.Error(r.LineOfKey(t, "name"),
                    where + ".name \"" + device.name +
                        "\" is not usable: 1..64 characters of letters, digits, '-', '_' "
                        "and '.', not starting with '.', not \"gateway\"");
    } else if (t.get("name") == nullptr) {
        r.Error(t, where + " has no name");
    }
    if (t.get("unit") == nullptr) {
        r.Error(t, where + " has no unit");
    } else if (auto unit = r.Integer(t, "unit", where, 1, 247)) {
        device.unit = static_cast<uint8_t>(*unit);
    }
    if (auto period = r.Integer(t, "period_ms", where, kMinPeriodMs, kMaxPeriodMs))
        device.periodMs = static_cast<uint32_t>(*period);
    if (auto serverUnit = r.Integer(t, "server_unit", where, 1, 247))
        device.serverUnit = static_cast<uint8_t>(*serverUnit);
    // `given` lists the password keys present, in this order, so the message names the first two.
    std::vector<const char*> given;
    for (const char* key : {"password", "password_file", "password_credential"}) {
        if (t.get(key) != nullptr) given.push_back(key);
    }
    if (given.size() > 1) {
        r.Error(r.LineOfKey(t, given[1]),
                where + " gives both " + given[0] + " and " + given[1] + "; one is enough");
        // With two password sources, the password checks below are skipped.
        return;
    }
    int passwordLine = 0;
    if (auto password = r.String(t, "password", where)) {
        device.password = *password;
        passwordLine = r.LineOfKey(t, "password");
    } else if (!given.empty() && given[0] != std::string_view("password")) {
        auto secret = r.SecretFile(t, where, passwordLine);
        // A secret that could not be read was reported by SecretFile, and the device's password
        // checks end here.
        if (!secret) return;
        device.password = *secret;
    }
    // The message never carries the password itself.
    if (passwordLine != 0 && device.password.empty())
        r.Error(passwordLine, where + " has an empty password");
    // Length is counted in UTF-16 units against device::kPasswordLength, and every character must
    // pass device::CanEncodePassword.
    if (Utf16Units(device.password) > device::kPasswordLength)
        r.Error(passwordLine, where + " password is longer than the device's 8 characters");
    else if (!device::CanEncodePassword(language::ToUtf16(device.password)))
        r.Error(passwordLine, where +
                                  " password may hold only printable ASCII characters (space to "
                                  "~) and Russian letters except Ё");
}

// `deviceLines` gets the line of each device read.
void ReadLink(Reader& r, const toml::table& t, const std::string& where, LinkConfig& link,
              std::vector<int>& deviceLines) {
    r.OnlyKeys(t, "link", where);
    // Both keys are read first so that a value of the wrong type is reported whichever branch is
    // taken.
    const auto tcp = r.String(t, "tcp", where);
    const auto serial = r.String(t, "serial", where);
    const bool hasTcp = t.get("tcp") != nullptr;
    const bool hasSerial = t.get("serial") != nullptr;
    // Catches both cases, neither key and both keys; with both, the tcp branch below is taken.
    if (hasTcp == hasSerial) {
        r.Error(t, where + " needs exactly one of tcp = \"HOST:PORT\" or serial = \"DEVICE\"");
    }
    if (hasTcp) {
        link.kind = LinkConfig::Kind::Tcp;
        for (const char* key : {"baud", "parity", "stop", "framing"}) {
            if (t.get(key) != nullptr)
                r.Error(r.LineOfKey(t, key), where + "." + key + " applies to serial links only");
        }
        // Port 0 parses, but it is refused for a device link.
        if (tcp && (!ParseHostPort(*tcp, link.tcp.host, link.tcp.port) || link.tcp.port == 0))
            r.Error(r.LineOfKey(t, "tcp"), where + ".tcp \"" + *tcp +
                                               "\" is not HOST:PORT with a dotted IPv4 "
                                               "address and a port 1..65535");
    } else if (hasSerial) {
        link.kind = LinkConfig::Kind::Serial;
        if (serial) {
            link.serial.device = *serial;
            if (serial->empty()) r.Error(r.LineOfKey(t, "serial"), where + ".serial is empty");
        }
        // The wide range only turns away non-numbers and absurd values; SupportedBaud then
        // decides, with its own message.
        if (auto baud = r.Integer(t, "baud", where, 1, 1000000)) {
            if (SupportedBaud(static_cast<uint32_t>(*baud))) {
                link.serial.baud = static_cast<uint32_t>(*baud);
            } else {
                r.Error(r.LineOfKey(t, "baud"),
                        where + ".baud must be 1200, 2400, 4800, 9600, 14400 or 19200");
            }
        }
        if (auto parity = r.String(t, "parity", where)) {
            if (*parity == "none") {
                link.serial.parity = 'N';
            } else if (*parity == "odd") {
                link.serial.parity = 'O';
            } else if (*parity == "even") {
                link.serial.parity = 'E';
            } else {
                r.Error(r.LineOfKey(t, "parity"), where + ".parity must be none, odd or even");
            }
        }
        if (auto stop = r.Integer(t, "stop", where, 1, 2))
            link.serial.stopBits = static_cast<int>(*stop);
        if (auto framing = r.String(t, "framing", where)) {
            if (*framing == "rtu") {
                link.serial.framing = Framing::Rtu;
            } else if (*framing == "ascii") {
                link.serial.framing = Framing::Ascii;
            } else {
                r.Error(r.LineOfKey(t, "framing"), where + ".framing must be rtu or ascii");
            }
        }
    }

    const toml::node* devices = t.get("device");
    if (devices == nullptr) {
        r.Error(t, where + " has no [[link.device]]");
        return;
    }
    const toml::array* array = devices->as_array();
    // is_array_of_tables guarantees that every element's as_table below is non-null.
    if (array == nullptr || !array->is_array_of_tables()) {
        r.Error(*devices, where + ".device must be an array of tables ([[link.device]])");
        return;
    }
    if (array->empty()) r.Error(*devices, where + " has no [[link.device]]");
    // unitLines maps each unit to the line of the first device that uses it, so a second device
    // with that unit is an error citing that line; only devices that give a unit take part.
    std::map<int, int> unitLines;
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::table& dt = *array->get(i)->as_table();
        DeviceConfig device;
        const std::string deviceWhere = where + ".device[" + std::to_string(i + 1) + "]";
        ReadDevice(r, dt, deviceWhere, device);
        if (dt.get("unit") != nullptr) {
            const auto [it, fresh] = unitLines.emplace(device.unit, LineOf(dt));
            if (!fresh)
                r.Error(dt, deviceWhere + ": unit " + std::to_string(device.unit) +
                                " is already used on this link (line " +
                                std::to_string(it->second) + ")");
        }
        // Devices are kept even when they have errors, and deviceLines grows in step, so
        // CheckAcrossLinks can index both by the same position.
        link.devices.push_back(std::move(device));
        deviceLines.push_back(LineOf(dt));
    }
}

void ReadMqtt(Reader& r, const toml::table& t, MqttConfig& mqtt) {
    const std::string where = "mqtt";
    r.OnlyKeys(t, "mqtt", where);
    // Having an [mqtt] table turns MQTT on, and ParseConfig tests this flag when it reads
    // [homeassistant].
    mqtt.enabled = true;
    if (auto host = r.String(t, "host", where)) {
        mqtt.host = *host;
        if (host->empty()) r.Error(r.LineOfKey(t, "host"), "mqtt.host is empty");
    } else if (t.get("host") == nullptr) {
        r.Error(t, "mqtt has no host");
    }
    if (auto port = r.Integer(t, "port", where, 1, 65535)) mqtt.port = static_cast<uint16_t>(*port);
    if (auto id = r.String(t, "client_id", where)) {
        mqtt.clientId = *id;
        if (id->empty() || id->find_first_of("/+#") != std::string::npos)
            r.Error(r.LineOfKey(t, "client_id"),
                    "mqtt.client_id must be a non-empty text without '/', '+' or '#'");
        else if (id->size() > kMaxClientIdBytes)
            r.Error(r.LineOfKey(t, "client_id"),
                    "mqtt.client_id is " + std::to_string(id->size()) + " bytes; at most " +
                        std::to_string(kMaxClientIdBytes) +
                        ", so that with \"-<device>\" it fits an MQTT client id");
    }
    if (auto user = r.String(t, "username", where)) mqtt.username = *user;
    const bool filePassword = t.get("password_file") != nullptr;
    const bool credentialPassword = t.get("password_credential") != nullptr;
    // At most one source is allowed; when both are given, no secret is read.
    if (filePassword && credentialPassword) {
        r.Error(r.LineOfKey(t, "password_credential"),
                "mqtt gives both password_file and password_credential; one is enough");
    } else if (filePassword || credentialPassword) {
        const char* key = filePassword ? "password_file" : "password_credential";
        int line = 0;
        if (auto secret = r.SecretFile(t, where, line)) mqtt.password = *secret;
        // The username check runs even when reading the secret failed, so both problems get
        // reported.
        if (mqtt.username.empty())
            r.Error(r.LineOfKey(t, key), where + "." + key + " needs a username");
    }
    if (auto ca = r.String(t, "ca_file", where)) {
        // caFile keeps the resolved path even if it fails the checks below; any error withholds
        // the whole configuration anyway.
        mqtt.caFile = r.Path(*ca);
        const files::FileText file =
            files::ReadSmallFile(mqtt.caFile, FileLimits(kMaxCaBytes, r.Options().deadline));
        // A read refusal gives its own reason; a readable file is then checked the way OpenSSL
        // would load it.
        const std::string problem = file ? CaFileProblem(file.text) : file.reason;
        if (!problem.empty())
            r.Error(r.LineOfKey(t, "ca_file"), "mqtt.ca_file " + mqtt.caFile + " " + problem);
    }
    if (auto prefix = r.String(t, "prefix", where)) {
        mqtt.prefix = *prefix;
        if (!ValidTopicPrefix(mqtt.prefix))
            r.Error(r.LineOfKey(t, "prefix"),
                    "mqtt.prefix \"" + mqtt.prefix +
                        "\" must be topic levels without '+', '#', empty levels or a "
                        "leading '$'");
    }
    if (auto qos = r.Integer(t, "qos", where, 0, 2)) mqtt.qos = static_cast<int>(*qos);
    // keepalive is in seconds, from 5 to 3600.
    if (auto keepalive = r.Integer(t, "keepalive", where, 5, 3600))
        mqtt.keepaliveSeconds = static_cast<int>(*keepalive);
    if (auto relay = r.Bool(t, "relay_commands", where)) mqtt.relayCommands = *relay;
}

void ReadHomeAssistant(Reader& r, const toml::table& t, HomeAssistantConfig& ha) {
    const std::string where = "homeassistant";
    r.OnlyKeys(t, "homeassistant", where);
    if (auto discovery = r.Bool(t, "discovery", where)) ha.discovery = *discovery;
    if (auto prefix = r.String(t, "prefix", where)) {
        ha.prefix = *prefix;
        if (!ValidTopicPrefix(ha.prefix))
            r.Error(r.LineOfKey(t, "prefix"),
                    "homeassistant.prefix \"" + ha.prefix +
                        "\" must be topic levels without '+', '#', empty levels or a "
                        "leading '$'");
    }
}

void ReadMetrics(Reader& r, const toml::table& t, MetricsConfig& metrics) {
    r.OnlyKeys(t, "metrics", "metrics");
    if (auto enabled = r.Bool(t, "enabled", "metrics")) metrics.enabled = *enabled;
    if (auto listen = r.String(t, "listen", "metrics")) {
        if (!ParseHostPort(*listen, metrics.address, metrics.port))
            r.Error(r.LineOfKey(t, "listen"), "metrics.listen \"" + *listen +
                                                  "\" is not ADDRESS:PORT with a dotted IPv4 "
                                                  "address");
    }
}

void ReadModbusServer(Reader& r, const toml::table& t, ModbusServerConfig& server) {
    const std::string where = "modbus_server";
    r.OnlyKeys(t, "modbus_server", where);
    // As with [mqtt], having a [modbus_server] table turns the server on.
    server.enabled = true;
    if (auto listen = r.String(t, "listen", where)) {
        if (!ParseHostPort(*listen, server.address, server.port))
            r.Error(r.LineOfKey(t, "listen"), "modbus_server.listen \"" + *listen +
                                                  "\" is not ADDRESS:PORT with a dotted IPv4 "
                                                  "address");
    }
    if (const toml::node* allow = t.get("allow")) {
        const toml::array* array = allow->as_array();
        if (array == nullptr) {
            r.Error(*allow, "modbus_server.allow must be a list of IPv4 addresses");
        } else {
            for (const toml::node& item : *array) {
                // value<std::string> is empty for a non-text item, and it is dereferenced only
                // after is_string passes, thanks to the order of the ||.
                const auto text = item.value<std::string>();
                in_addr parsed{};
                if (!item.is_string() || inet_pton(AF_INET, text->c_str(), &parsed) != 1) {
                    r.Error(item, "modbus_server.allow holds " +
                                      (item.is_string() ? "\"" + *text + "\"" : "a non-text") +
                                      ", not a dotted IPv4 address");
                    // A bad entry is reported and skipped, while the good ones are kept.
                    continue;
                }
                server.allow.push_back(*text);
            }
        }
    }
    if (auto readOnly = r.Bool(t, "read_only", where)) server.readOnly = *readOnly;
}

void ReadArchive(Reader& r, const toml::table& t, ArchiveConfig& archive) {
    r.OnlyKeys(t, "archive", "archive");
    if (auto root = r.String(t, "root", "archive")) {
        // root keeps the resolved path; the folder itself is tested only when forStart is set.
        archive.root = r.Path(*root);
        if (root->empty()) {
            r.Error(r.LineOfKey(t, "root"), "archive.root is empty");
        } else if (r.Options().forStart) {
            const std::string problem = ArchiveRootProblem(archive.root);
            if (!problem.empty())
                r.Error(r.LineOfKey(t, "root"), "archive.root " + archive.root + " " + problem);
        }
    } else if (t.get("root") == nullptr) {
        r.Error(t, "archive has no root");
    }
    if (auto language = r.String(t, "language", "archive")) {
        archive.language = r.Path(*language);
        // The language file is only tried for reading here, under the limits of language files,
        // and its text is not kept.
        const files::FileText file = files::ReadSmallFile(
            archive.language, language::LanguageFileLimits(r.Options().deadline));
        if (!file)
            r.Error(r.LineOfKey(t, "language"),
                    "archive.language " + archive.language + " " + file.reason);
    }
}

// Checks that span links: names unique over the whole gateway, one link per
// serial port and per TCP endpoint.
void CheckAcrossLinks(Reader& r, const GatewayConfig& config, const std::vector<int>& linkLines,
                      const std::vector<std::vector<int>>& deviceLines) {
    // Each map holds the line of the first link or device with a given key, so a later duplicate
    // is an error naming that line.
    std::map<std::string, int> names;
    std::map<uint8_t, std::pair<std::string, int>> serverUnits;
    std::map<std::string, int> ports;
    std::map<std::string, int> endpoints;
    for (size_t l = 0; l < config.links.size(); ++l) {
        const LinkConfig& link = config.links[l];
        if (link.kind == LinkConfig::Kind::Serial && !link.serial.device.empty()) {
            // PortIdentity makes "ttyUSB0", "/dev/ttyUSB0" and a by-id link to that port collide.
            const std::string port = PortIdentity(link.serial.device);
            const auto [it, fresh] = ports.emplace(port, linkLines[l]);
            if (!fresh)
                r.Error(linkLines[l],
                        "serial port " + link.serial.device +
                            (port != link.serial.device ? " (" + port + ")" : std::string()) +
                            " is already a link (line " + std::to_string(it->second) + ")");
        }
        if (link.kind == LinkConfig::Kind::Tcp && !link.tcp.host.empty()) {
            // One connection per endpoint: its units belong on one link.
            const std::string endpoint = link.tcp.host + ":" + std::to_string(link.tcp.port);
            const auto [it, fresh] = endpoints.emplace(endpoint, linkLines[l]);
            if (!fresh)
                r.Error(linkLines[l], "tcp " + endpoint + " is already a link (line " +
                                          std::to_string(it->second) +
                                          "); put its devices on that link");
        }
        for (size_t d = 0; d < link.devices.size(); ++d) {
            const DeviceConfig& device = link.devices[d];
            // deviceLines runs parallel to the links and their devices, as ReadLink and
            // ParseConfig filled it.
            const int line = deviceLines[l][d];
            // Devices without a name were already reported when read and take no part here.
            if (!device.name.empty()) {
                const auto [it, fresh] = names.emplace(device.name, line);
                if (!fresh)
                    r.Error(line, "device name \"" + device.name + "\" is already used (line " +
                                      std::to_string(it->second) + ")");
            }
            // A client's unit number names one device, whichever link it is on.
            if (config.modbusServer.enabled) {
                // Server units are compared only when the Modbus server is on.
                const auto [it, fresh] =
                    serverUnits.emplace(device.ServerUnit(), std::make_pair(device.name, line));
                if (!fresh)
                    r.Error(line, "device \"" + device.name + "\": server unit " +
                                      std::to_string(device.ServerUnit()) + " is already \"" +
                                      it->second.first + "\"'s (line " +
                                      std::to_string(it->second.second) +
                                      "); give one of them a server_unit of its own");
            }
        }
    }
}

}  // namespace

const std::vector<ConfigSection>& ConfigSections() {
    // The "" entry holds the top-level keys; each section lists the keys OnlyKeys accepts, so a
    // new key in the file format must be added here too.
    static const std::vector<ConfigSection> sections = {
        {"", {"link", "mqtt", "homeassistant", "metrics", "modbus_server", "archive"}},
        {"link", {"tcp", "serial", "baud", "parity", "stop", "framing", "device"}},
        {"link.device",
         {"name", "unit", "server_unit", "period_ms", "password", "password_file",
          "password_credential"}},
        {"mqtt",
         {"host", "port", "client_id", "username", "password_file", "password_credential",
          "ca_file", "prefix", "qos", "keepalive", "relay_commands"}},
        {"homeassistant", {"discovery", "prefix"}},
        {"metrics", {"listen", "enabled"}},
        {"modbus_server", {"listen", "allow", "read_only"}},
        {"archive", {"root", "language"}},
    };
    return sections;
}

std::string LinkConfig::Label() const {
    if (kind == Kind::Tcp) return "tcp " + tcp.host + ":" + std::to_string(tcp.port);
    return "serial " + serial.device;
}

bool LinkConfig::SameLine(const LinkConfig& other) const {
    // Only the link's own connection settings are compared, not its devices.
    if (kind != other.kind) return false;
    return kind == Kind::Tcp ? tcp == other.tcp : serial == other.serial;
}

bool RelayCommandsUnguarded(const MqttConfig& mqtt) {
    // True when commands are relayed over MQTT with neither a username nor a CA file configured.
    return mqtt.enabled && mqtt.relayCommands && mqtt.username.empty() && mqtt.caFile.empty();
}

bool SupportedBaud(uint32_t baud) {
    // kSerialBauds holds ints, hence the cast.
    return std::find(std::begin(device::kSerialBauds), std::end(device::kSerialBauds),
                     static_cast<int>(baud)) != std::end(device::kSerialBauds);
}

bool ValidDeviceName(const std::string& name) {
    // For example, "boiler-1" passes, while "", ".hidden", a 65-character name and "a b" fail.
    if (name.empty() || name.size() > kMaxNameChars || name[0] == '.') return false;
    // <prefix>/gateway/status is the gateway's own.
    if (name == "gateway") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

bool ValidTopicPrefix(const std::string& prefix) {
    // For example, "home/heat" passes, while "$SYS", "a/+", "/a", "a/", "a//b" and text with
    // control characters below 0x20 fail.
    if (prefix.empty() || prefix[0] == '$') return false;
    if (prefix.find_first_of("+#") != std::string::npos) return false;
    if (prefix.front() == '/' || prefix.back() == '/') return false;
    if (prefix.find("//") != std::string::npos) return false;
    return std::none_of(prefix.begin(), prefix.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

ConfigResult ParseConfig(const std::string& text, const std::string& baseDir,
                         const ConfigOptions& options) {
    ConfigResult result;
    // Runs before toml::parse so that deep nesting is refused without reaching the parser, and
    // only this error is returned.
    if (const int line = LineNestedDeeper(text, kMaxTomlDepth); line != 0) {
        result.errors.push_back({line, "tables, arrays and dotted keys nest deeper than " +
                                           std::to_string(kMaxTomlDepth) + " levels"});
        return result;
    }
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // A syntax error stops here with one error at its line, and nothing is read.
        result.errors.push_back(
            {static_cast<int>(e.source().begin.line), std::string(e.description())});
        return result;
    }
    Reader r(result.errors, baseDir, options);
    GatewayConfig config;
    // "the file" names the top level in messages.
    r.OnlyKeys(root, "", "the file");

    // `section` gives the table under `key`, nothing when the key is absent, and an error when the
    // key holds something other than a table.
    auto section = [&](std::string_view key) -> const toml::table* {
        const toml::node* node = root.get(key);
        if (node == nullptr) return nullptr;
        if (!node->is_table()) {
            r.Error(*node, std::string(key) + " must be a table ([" + std::string(key) + "])");
            return nullptr;
        }
        return node->as_table();
    };
    // mqtt is read before homeassistant because the discovery check below needs
    // config.mqtt.enabled.
    if (const toml::table* t = section("mqtt")) ReadMqtt(r, *t, config.mqtt);
    if (const toml::table* t = section("homeassistant")) {
        ReadHomeAssistant(r, *t, config.homeAssistant);
        // Discovery describes the gateway's own topics: without a broker there are none.
        if (config.homeAssistant.discovery && !config.mqtt.enabled)
            r.Error(r.LineOfKey(*t, "discovery"), "homeassistant.discovery needs [mqtt]");
    }
    // Counting errors around the section means the listener is tried only when its own settings
    // read cleanly.
    const size_t errorsBeforeMetrics = result.errors.size();
    const toml::table* metrics = section("metrics");
    if (metrics != nullptr) ReadMetrics(r, *metrics, config.metrics);
    if (options.forStart && config.metrics.enabled && result.errors.size() == errorsBeforeMetrics) {
        const std::string problem = ListenerProblem(config.metrics.address, config.metrics.port);
        if (!problem.empty())
            r.Error(metrics != nullptr ? r.LineOfKey(*metrics, "listen") : 0,
                    "metrics.listen " + config.metrics.address + ":" +
                        std::to_string(config.metrics.port) + " cannot be opened: " + problem);
    }
    const size_t errorsBeforeServer = result.errors.size();
    const toml::table* server = section("modbus_server");
    if (server != nullptr) ReadModbusServer(r, *server, config.modbusServer);
    if (options.forStart && config.modbusServer.enabled &&
        result.errors.size() == errorsBeforeServer) {
        const ModbusServerConfig& s = config.modbusServer;
        const std::string problem = ListenerProblem(s.address, s.port);
        if (!problem.empty())
            r.Error(r.LineOfKey(*server, "listen"), "modbus_server.listen " + s.address + ":" +
                                                        std::to_string(s.port) +
                                                        " cannot be opened: " + problem);
    }
    if (const toml::table* t = section("archive")) ReadArchive(r, *t, config.archive);

    std::vector<int> linkLines;
    std::vector<std::vector<int>> deviceLines;
    const toml::node* links = root.get("link");
    if (links == nullptr) {
        r.Error(1, "no [[link]]: the gateway has nothing to poll");
    } else if (const toml::array* array = links->as_array();
               array == nullptr || !array->is_array_of_tables()) {
        r.Error(*links, "link must be an array of tables ([[link]])");
    } else {
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::table& lt = *array->get(i)->as_table();
            LinkConfig link;
            std::vector<int> lines;
            ReadLink(r, lt, "link[" + std::to_string(i + 1) + "]", link, lines);
            // linkLines and deviceLines are pushed for every link, even one with errors, so their
            // positions match config.links.
            linkLines.push_back(LineOf(lt));
            deviceLines.push_back(std::move(lines));
            config.links.push_back(std::move(link));
        }
    }
    CheckAcrossLinks(r, config, linkLines, deviceLines);

    // The sort is stable, so errors on the same line keep the order in which they were found.
    std::stable_sort(result.errors.begin(), result.errors.end(),
                     [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
    // Any error leaves config empty, and only the errors are returned.
    if (result.errors.empty()) result.config = std::move(config);
    return result;
}

ConfigResult LoadConfigFile(const std::string& path, const ConfigOptions& options) {
    const files::FileText file =
        files::ReadSmallFile(path, FileLimits(kMaxConfigBytes, options.deadline));
    if (!file) {
        ConfigResult result;
        result.errors.push_back({0, file.reason});
        return result;
    }
    const size_t slash = path.rfind('/');
    // The file's folder is the base for relative paths: "gw.toml" gives ".", "/gw.toml" gives "/",
    // and "/etc/gw/gw.toml" gives "/etc/gw".
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    return ParseConfig(file.text, dir, options);
}

std::string FormatError(const std::string& file, const ConfigError& error) {
    if (error.line > 0) return file + ":" + std::to_string(error.line) + ": " + error.message;
    return file + ": " + error.message;
}

}  // namespace gateway
