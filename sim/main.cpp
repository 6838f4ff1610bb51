// kr370-sim: the device simulator as a stand-alone Modbus server.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_server.h"

namespace {

constexpr char kUsage[] =
    "usage: kr370-sim (--tcp HOST:PORT | --rtu TTY | --ascii TTY)\n"
    "                 [--baud N] [--parity none|odd|even] [--stop 1|2] [--unit N[,N...]]\n"
    "                 [--type N] [--firmware 0x0203|2.3] [--mode N] [--still]\n";

// Prints the problem, if there is one, then the usage text to stderr, and returns 2 so main can
// use it as the exit status for bad arguments.
int Usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "kr370-sim: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// Accepts only text that strtol consumes completely. Base 0 reads "0x10" as hex, "010" as octal
// and "10" as decimal. Empty text is refused first, because strtol would otherwise stop at the
// terminator and yield 0. Example: "12x" leaves end at 'x', so the result is nullopt.
std::optional<long> ParseNumber(const std::string& text, long min, long max) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < min || v > max) return std::nullopt;
    return v;
}

// "2.3" is major.minor; anything else is the register value itself ("0x0203", "515").
std::optional<uint16_t> ParseFirmware(const std::string& text) {
    // Example: "2.3" gives major 2 and minor 3, so 2<<8|3 = 0x0203 = 515, the same value as
    // "0x0203" or "515". Each part is limited to 0..255, so the shift cannot spill into the other
    // byte; "2." fails because the empty minor part is refused.
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
        auto v = ParseNumber(text, 0, 0xFFFF);
        if (!v) return std::nullopt;
        return static_cast<uint16_t>(*v);
    }
    auto major = ParseNumber(text.substr(0, dot), 0, 255);
    auto minor = ParseNumber(text.substr(dot + 1), 0, 255);
    if (!major || !minor) return std::nullopt;
    return static_cast<uint16_t>(*major << 8 | *minor);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimConfig cfg;
    sim::SerialParams serial;
    std::optional<sim::Transport> transport;
    std::string target;
    std::vector<uint8_t> unitIds;

    // --help and --still take no value. Every other option consumes the next argument, so a
    // missing value is reported before the option name is even checked.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--still") {
            cfg.animate = false;
            continue;
        }
        if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--tcp" || arg == "--rtu" || arg == "--ascii") {
            if (transport) return Usage("give one of --tcp, --rtu, --ascii");
            // Only one transport option is accepted; a second one is an error even when it repeats
            // the first.
            transport = arg == "--tcp"   ? sim::Transport::Tcp
                        : arg == "--rtu" ? sim::Transport::Rtu
                                         : sim::Transport::Ascii;
            target = value;
        } else if (arg == "--baud") {
            auto v = ParseNumber(value, 1, 4000000);
            if (!v) return Usage("bad --baud");
            serial.baud = static_cast<int>(*v);
        } else if (arg == "--parity") {
            if (value == "none")
                serial.parity = 'N';
            else if (value == "odd")
                serial.parity = 'O';
            else if (value == "even")
                serial.parity = 'E';
            else
                return Usage("bad --parity");
        } else if (arg == "--stop") {
            auto v = ParseNumber(value, 1, 2);
            if (!v) return Usage("bad --stop");
            serial.stopBits = static_cast<int>(*v);
        } else if (arg == "--unit") {
            // A list, or the option again, gives several devices on one line or port.
            size_t start = 0;
            // Example: "1,5,9" yields 1, 5 and 9 in turn. For the last part comma is npos, so
            // substr takes the rest and the loop ends. An empty part, as in "1,,2", fails to
            // parse, and since unitIds collects across repeated --unit options, a duplicate is
            // caught there too.
            for (;;) {
                const size_t comma = value.find(',', start);
                auto v = ParseNumber(value.substr(start, comma - start), 1, 247);
                if (!v) return Usage("bad --unit");
                if (std::find(unitIds.begin(), unitIds.end(), *v) != unitIds.end())
                    return Usage("--unit lists a unit twice");
                unitIds.push_back(static_cast<uint8_t>(*v));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--type") {
            auto v = ParseNumber(value, 0, 0xFFFF);
            if (!v) return Usage("bad --type");
            cfg.deviceType = static_cast<uint16_t>(*v);
        } else if (arg == "--firmware") {
            auto v = ParseFirmware(value);
            if (!v) return Usage("bad --firmware");
            cfg.firmware = *v;
        } else if (arg == "--mode") {
            auto v = ParseNumber(value, 0, 0xFFFF);
            if (!v) return Usage("bad --mode");
            cfg.mode = static_cast<uint16_t>(*v);
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (!transport) return Usage("give one of --tcp, --rtu, --ascii");
    // With no --unit, the single device keeps the unit id that SimConfig starts with.
    if (unitIds.empty()) unitIds.push_back(cfg.unitId);
    std::vector<sim::SimConfig> units;
    std::string unitList;
    // Every unit copies the shared settings and differs only in its unit id; unitList is the
    // comma-joined ids for the banner.
    for (uint8_t id : unitIds) {
        units.push_back(cfg);
        units.back().unitId = id;
        unitList += (unitList.empty() ? "" : ",") + std::to_string(id);
    }

    // Signals are taken by sigwait below; block them before the server thread
    // starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<sim::SimServer> server;
    std::string where;
    if (*transport == sim::Transport::Tcp) {
        size_t colon = target.rfind(':');
        if (colon == std::string::npos) return Usage("--tcp wants HOST:PORT");
        std::string host = target.substr(0, colon);
        // "localhost" is handed to libmodbus as the IPv4 loopback literal.
        if (host == "localhost") host = "127.0.0.1";
        auto port = ParseNumber(target.substr(colon + 1), 0, 65535);
        if (!port) return Usage("bad port in --tcp");
        server = sim::SimServer::StartTcp(units, static_cast<uint16_t>(*port), host);
        // The port comes from server->Port(), so with port 0 the banner shows the port the system
        // picked.
        if (server) where = host + ":" + std::to_string(server->Port());
        if (server && units.size() > 1) where += " (units " + unitList + ")";
    } else {
        server = sim::SimServer::StartSerial(units, *transport, target, serial);
        where = target + " (" + (*transport == sim::Transport::Rtu ? "RTU" : "ASCII") + ", " +
                std::to_string(serial.baud) + " baud, parity " + serial.parity + ", " +
                std::to_string(serial.stopBits) + " stop, unit" + (units.size() > 1 ? "s " : " ") +
                unitList + ")";
    }
    if (!server) {
        // errno is whatever the failed start left set; no server exists at this point.
        std::fprintf(stderr, "kr370-sim: cannot listen on %s: %s\n", target.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("kr370-sim: listening on %s\n", where.c_str());
    std::fflush(stdout);

    int sig = 0;
    // SIGINT and SIGTERM are blocked, so they do not end the process; sigwait returns on either
    // one, and Stop then shuts the server down cleanly.
    sigwait(&signals, &sig);
    server->Stop();
    std::printf("kr370-sim: stopped\n");
    return 0;
}
