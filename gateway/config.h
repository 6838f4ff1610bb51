#pragma once
// The gateway's configuration: links with their devices, the MQTT broker, the
// metrics listener and the archive root. Read from a TOML file or, for one
// device, from the command line. Every problem is collected with the line it
// was found on, so a check can list them all at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

enum class Framing { Rtu, Ascii };

struct SerialLine {
    std::string device;  // "/dev/ttyUSB0", "ttyUSB0" or "COMn"
    uint32_t baud = 9600;
    char parity = 'N';  // 'N', 'O', 'E'
    int stopBits = 1;
    Framing framing = Framing::Rtu;

    bool operator==(const SerialLine&) const = default;
};

struct TcpEndpoint {
    std::string host;  // dotted IPv4
    uint16_t port = 0;

    bool operator==(const TcpEndpoint&) const = default;
};

struct DeviceConfig {
    std::string name;
    uint8_t unit = 1;
    uint32_t periodMs = 1000;
    // Device password for the guarded commands; empty when none is configured.
    // A secret: never logged.
    std::string password;
    // The unit number Modbus TCP clients of the gateway's server ask for; 0:
    // the same as `unit`.
    uint8_t serverUnit = 0;

    uint8_t ServerUnit() const { return serverUnit != 0 ? serverUnit : unit; }
    bool operator==(const DeviceConfig&) const = default;
};

struct LinkConfig {
    enum class Kind { Tcp, Serial };
    Kind kind = Kind::Tcp;
    TcpEndpoint tcp;
    SerialLine serial;
    std::vector<DeviceConfig> devices;

    // "tcp 127.0.0.1:15020" or "serial /dev/ttyUSB0": names the link in logs.
    std::string Label() const;
    // Same transport and line settings (the devices aside).
    bool SameLine(const LinkConfig& other) const;
};

struct MqttConfig {
    bool enabled = false;
    std::string host;
    uint16_t port = 1883;
    std::string clientId = "kr370-gateway";
    std::string username;
    std::string password;  // read from password_file; never logged
    std::string caFile;
    std::string prefix = "kr370";
    int qos = 1;
    int keepaliveSeconds = 30;
    bool relayCommands = false;

    bool operator==(const MqttConfig&) const = default;
};

// Home Assistant MQTT discovery, over the [mqtt] broker.
struct HomeAssistantConfig {
    bool discovery = false;
    std::string prefix = "homeassistant";

    bool operator==(const HomeAssistantConfig&) const = default;
};

struct MetricsConfig {
    bool enabled = true;
    std::string address = "127.0.0.1";
    uint16_t port = 9370;  // 0: any free port (reported in the log)

    bool operator==(const MetricsConfig&) const = default;
};

// The gateway's Modbus TCP server, in front of every device it polls.
struct ModbusServerConfig {
    bool enabled = false;
    std::string address = "127.0.0.1";
    uint16_t port = 1502;  // 0: any free port (reported in the log)
    // Client addresses let in; empty: loopback clients only.
    std::vector<std::string> allow;
    bool readOnly = false;

    bool operator==(const ModbusServerConfig&) const = default;
};

struct ArchiveConfig {
    std::string root;      // empty: no archive
    std::string language;  // language file for column names; empty: the default

    bool operator==(const ArchiveConfig&) const = default;
};

struct GatewayConfig {
    std::vector<LinkConfig> links;
    MqttConfig mqtt;
    HomeAssistantConfig homeAssistant;
    MetricsConfig metrics;
    ModbusServerConfig modbusServer;
    ArchiveConfig archive;
};

struct ConfigError {
    int line = 0;  // 0 when the problem has no single line
    std::string message;
};

struct ConfigResult {
    std::optional<GatewayConfig> config;  // only when there are no errors
    std::vector<ConfigError> errors;      // in line order
};

using Deadline = std::chrono::steady_clock::time_point;

struct ConfigOptions {
    // Files are read by then: a reload must not hang on a stalled file.
    Deadline deadline = Deadline::max();
    // Also what a run needs at its start: the archive root a writable folder,
    // the metrics listener and the Modbus server free to open. A reload leaves both as they were.
    bool forStart = false;
};

// A section of the file with the keys the reader knows in it; any other key
// is an error. The manual's test holds the manual against this table.
struct ConfigSection {
    std::string_view name;  // "mqtt", "link.device"; empty for the file's top level
    std::vector<std::string_view> keys;
};
const std::vector<ConfigSection>& ConfigSections();

// Parses the text of a configuration file. Relative paths in it are taken from
// `baseDir` (the file's folder); files it names (passwords, CA, language) are
// read now.
ConfigResult ParseConfig(const std::string& text, const std::string& baseDir,
                         const ConfigOptions& options = {});
// Reads and parses a file; a file that cannot be read is one error, its reason.
ConfigResult LoadConfigFile(const std::string& path, const ConfigOptions& options = {});

// "FILE:LINE: message" (or "FILE: message" without a line).
std::string FormatError(const std::string& file, const ConfigError& error);

// Whether a device name can be an MQTT topic level, a folder name and a label.
bool ValidDeviceName(const std::string& name);
// Whether a topic prefix is usable ("kr370", "site/kr370").
bool ValidTopicPrefix(const std::string& prefix);

// Relay commands taken from a broker session that has neither a username nor
// TLS: whoever may publish there switches the relays.
bool RelayCommandsUnguarded(const MqttConfig& mqtt);

// The baud rates a link may use.
bool SupportedBaud(uint32_t baud);

}  // namespace gateway
