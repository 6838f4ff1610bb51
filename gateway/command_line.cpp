/*
 * Sorts the arguments into help, --check FILE, a configuration file to run, or one device given by
 * options. In that last case, the gateway's own flags are taken out with TakeValue and the link
 * options are left to linkopts. The result is then written out as configuration file text and run
 * through ParseConfig. A device on the command line therefore passes the same checks as one in a
 * file, and the invocation carries the parsed GatewayConfig.
 */
#include "gateway/command_line.h"

#include <algorithm>

#include "linkopts/link_opts.h"

namespace gateway {

namespace {

// Takes "--flag VALUE" out of args; false with error set when VALUE is missing.
bool TakeValue(std::vector<std::string>& args, const std::string& flag, std::string& value,
               bool& found, std::string& error) {
    // Every occurrence is examined, so a repeated flag is caught; a flag with no value after it
    // fails before the repeat check.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        if (i + 1 >= args.size()) {
            error = flag + " needs a value";
            return false;
        }
        if (found) {
            error = flag + " is given twice";
            return false;
        }
        value = args[i + 1];
        found = true;
        // The flag and its value both go, and i steps back so the element now at i is examined; at
        // i == 0 the unsigned wrap is undone by the loop's ++i.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        --i;
    }
    return true;
}

}  // namespace

const char* Usage() {
    return "Usage: kr370-gateway CONFIG.toml\n"
           "   or: kr370-gateway --check CONFIG.toml\n"
           "   or: kr370-gateway LINK-OPTIONS --name NAME [--mqtt HOST:PORT] [--metrics "
           "ADDR:PORT]\n"
           "                     [--modbus-server ADDR:PORT]\n"
           "\n"
           "Link options (one device):\n"
           "  --tcp HOST:PORT          Modbus TCP to an IPv4 address\n"
           "  --serial DEVICE          serial port: /dev/ttyUSB0, ttyUSB0 or COMn\n"
           "  --baud N                 1200, 2400, 4800, 9600 (default), 14400 or 19200\n"
           "  --parity none|odd|even   default none\n"
           "  --stop 1|2               default 1\n"
           "  --ascii                  Modbus ASCII instead of RTU\n"
           "  --unit N                 unit address 1..247, default 1\n"
           "  --modbus-server ADDR:PORT  serve Modbus TCP clients (loopback ones only)\n"
           "The device password for relay commands comes from KR370_PASSWORD.\n"
           "SIGHUP reloads CONFIG; SIGTERM stops.\n";
}

bool ParseCommandLine(const std::vector<std::string>& argsIn, Invocation& invocation,
                      std::string& error) {
    std::vector<std::string> args = argsIn;
    if (args.empty()) {
        error = "give a configuration file or a device";
        return false;
    }
    // Help anywhere wins over every other argument, even ones that would be errors.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        invocation.mode = Invocation::Mode::Help;
        return true;
    }
    // --check counts only as the first argument and wants exactly one file after it.
    if (args[0] == "--check") {
        if (args.size() != 2) {
            error = "--check wants one configuration file";
            return false;
        }
        invocation.mode = Invocation::Mode::Check;
        invocation.configPath = args[1];
        return true;
    }
    // A lone argument not starting with "--" is a configuration file to run, and the mode stays
    // Run.
    if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
        invocation.configPath = args[0];
        return true;
    }

    std::string name, mqtt, metrics, modbusServer, password;
    bool hasName = false, hasMqtt = false, hasMetrics = false, hasModbusServer = false;
    // These four flags are taken out first so that only link options remain for
    // linkopts::ParseLinkOptions.
    if (!TakeValue(args, "--name", name, hasName, error) ||
        !TakeValue(args, "--mqtt", mqtt, hasMqtt, error) ||
        !TakeValue(args, "--metrics", metrics, hasMetrics, error) ||
        !TakeValue(args, "--modbus-server", modbusServer, hasModbusServer, error))
        return false;
    // These options are refused by name, giving a clearer message than "unexpected argument".
    for (const char* cliOnly : {"--timeout", "--retries", "--trace", "--password"}) {
        if (std::find(args.begin(), args.end(), cliOnly) != args.end()) {
            error = std::string(cliOnly) + " is not a gateway option";
            return false;
        }
    }
    linkopts::TakePassword(args, password);
    linkopts::LinkOptions link;
    size_t next = 0;
    if (!linkopts::ParseLinkOptions(args, link, next, error)) return false;
    // ParseLinkOptions reports where it stopped; anything left after that, such as a stray word,
    // is an error.
    if (next != args.size()) {
        error = "unexpected argument " + args[next];
        return false;
    }
    if (!hasName) {
        error = "--name NAME is needed with a device on the command line";
        return false;
    }

    // The same file text a configuration would hold, so one set of checks applies.
    auto quote = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string text = "[[link]]\n";
    if (link.kind == linkopts::LinkOptions::Kind::Tcp) {
        text += "tcp = " + quote(link.host + ":" + std::to_string(link.port)) + "\n";
    } else {
        text += "serial = " + quote(link.device) + "\n";
        text += "baud = " + std::to_string(link.serial.baud) + "\n";
        // Parity 'O' and 'E' become odd and even; any other value is written as none.
        text += std::string("parity = ") +
                (link.serial.parity == 'O'   ? "\"odd\""
                 : link.serial.parity == 'E' ? "\"even\""
                                             : "\"none\"") +
                "\n";
        text += std::string("stop = ") + (link.serial.stopBits == 2 ? "2" : "1") + "\n";
        text += std::string("framing = ") + (link.ascii ? "\"ascii\"" : "\"rtu\"") + "\n";
    }
    text +=
        "[[link.device]]\nname = " + quote(name) + "\nunit = " + std::to_string(link.unit) + "\n";
    // The password key is written only when the text is non-empty, so an empty password leaves the
    // device without one.
    if (!password.empty()) text += "password = " + quote(password) + "\n";
    if (hasMqtt) {
        // The last colon splits host from port: "broker:1883" gives host "broker" and port 1883,
        // while ":1883", "broker" and "broker:0" are refused.
        const size_t colon = mqtt.rfind(':');
        uint32_t port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !linkopts::ParseUnsigned(mqtt.substr(colon + 1), 65535, port) || port == 0) {
            error = "--mqtt wants HOST:PORT";
            return false;
        }
        text += "[mqtt]\nhost = " + quote(mqtt.substr(0, colon)) +
                "\nport = " + std::to_string(port) + "\n";
    }
    if (hasMetrics) text += "[metrics]\nlisten = " + quote(metrics) + "\n";
    if (hasModbusServer) text += "[modbus_server]\nlisten = " + quote(modbusServer) + "\n";
    // An empty base folder leaves relative paths exactly as given, so they are opened relative to
    // the working folder.
    ConfigResult parsed = ParseConfig(text, "");
    if (!parsed.config) {
        // Messages name the file's keys; the options they came from are plain enough.
        error = parsed.errors.front().message;
        return false;
    }
    invocation.config = std::move(*parsed.config);
    return true;
}

}  // namespace gateway
