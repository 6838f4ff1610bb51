/*
 * Parses the device-link options into LinkOptions, checking each value's form and range, and takes
 * the device password from the arguments or the environment. ParseLinkOptions reads the words that
 * begin with "--" in order, a later one overriding an earlier, and stops at the first other word.
 * ParseUnsigned checks every number. A "--password" still among the option words would be refused
 * by ParseLinkOptions as unknown, so TakePassword has to remove it first.
 */
#include "linkopts/link_opts.h"

#include <arpa/inet.h>
#include <sys/prctl.h>

#include <cstdlib>

#include "device/serial_port.h"

namespace linkopts {

bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t& out) {
    // strtoull skips leading white space and accepts a sign; refusing them here keeps the text a
    // bare number.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // The hex form needs a digit after the prefix: "0x" alone is read as decimal, stops at the x
    // and fails.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // The whole text must be used up, so "12ms" fails. On overflow strtoull gives its largest
    // value, which every uint32_t max refuses.
    if (*end != '\0' || value > max) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

const char* LinkOptionsUsage() {
    return "  --tcp HOST:PORT          Modbus TCP to an IPv4 address\n"
           "  --serial DEVICE          serial port: /dev/ttyUSB0, ttyUSB0 or COMn\n"
           "  --baud N                 1200, 2400, 4800, 9600 (default), 14400 or 19200\n"
           "  --parity none|odd|even   default none\n"
           "  --stop 1|2               default 1\n"
           "  --ascii                  Modbus ASCII (7 data bits) instead of RTU\n"
           "  --unit N                 unit address, default 1\n"
           "  --timeout MS             answer time-out per try, default 300\n"
           "  --retries N              extra tries after a failed one, default 2\n"
           "  --trace                  print every frame in hex on stderr\n";
}

namespace {

// Only the rates the serial code lists pass, so "--baud 9601" fails although it parses.
bool OfferedBaud(uint32_t baud) {
    for (int b : device::kSerialBauds)
        if (static_cast<uint32_t>(b) == baud) return true;
    return false;
}

}  // namespace

bool ParseLinkOptions(const std::vector<std::string>& args, LinkOptions& options, size_t& next,
                      std::string& error) {
    size_t i = 0;
    // Moves i onto the value it takes, so the loop's ++i lands on the next word; fails when the
    // option is the last word.
    auto value = [&](const std::string& name, std::string& out) {
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first word without "--" ends the options and stays at i for next; a lone "-" ends
        // them too.
        if (arg.compare(0, 2, "--") != 0) break;
        std::string v;
        if (arg == "--tcp") {
            if (!value(arg, v)) return false;
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !ParseUnsigned(v.substr(colon + 1), 65535, options.port) || options.port == 0) {
                error = "--tcp wants HOST:PORT";
                return false;
            }
            options.host = v.substr(0, colon);
            in_addr parsed{};
            // With AF_INET only a dotted IPv4 address converts, so host names and IPv6 fail; the
            // host is kept as text.
            if (inet_pton(AF_INET, options.host.c_str(), &parsed) != 1) {
                error = "--tcp wants a dotted IPv4 address, not " + options.host;
                return false;
            }
            options.kind = LinkOptions::Kind::Tcp;
        } else if (arg == "--serial") {
            if (!value(arg, v)) return false;
            options.device = v;
            options.kind = LinkOptions::Kind::Serial;
        } else if (arg == "--baud") {
            if (!value(arg, v)) return false;
            uint32_t baud = 0;
            // 1000000 only bounds the number; OfferedBaud decides which rates are allowed.
            if (!ParseUnsigned(v, 1000000, baud) || !OfferedBaud(baud)) {
                error = "unsupported baud rate " + v;
                return false;
            }
            options.serial.baud = static_cast<int>(baud);
        } else if (arg == "--parity") {
            if (!value(arg, v)) return false;
            if (v == "none") {
                options.serial.parity = 'N';
            } else if (v == "odd") {
                options.serial.parity = 'O';
            } else if (v == "even") {
                options.serial.parity = 'E';
            } else {
                error = "--parity wants none, odd or even";
                return false;
            }
        } else if (arg == "--stop") {
            if (!value(arg, v)) return false;
            if (v != "1" && v != "2") {
                error = "--stop wants 1 or 2";
                return false;
            }
            options.serial.stopBits = v == "2" ? 2 : 1;
        } else if (arg == "--ascii") {
            options.ascii = true;
            // Sets the data bits outright, whatever the caller's SerialSettings held; no option
            // here sets them back.
            options.serial.dataBits = 7;
        } else if (arg == "--unit") {
            if (!value(arg, v)) return false;
            if (!ParseUnsigned(v, 255, options.unit)) {
                error = "--unit wants 0..255";
                return false;
            }
        } else if (arg == "--timeout") {
            if (!value(arg, v)) return false;
            // ParseUnsigned accepts 0, so a zero time-out is refused separately.
            if (!ParseUnsigned(v, 600000, options.timeoutMs) || options.timeoutMs == 0) {
                error = "--timeout wants milliseconds, 1..600000";
                return false;
            }
        } else if (arg == "--retries") {
            if (!value(arg, v)) return false;
            if (!ParseUnsigned(v, 100, options.retries)) {
                error = "--retries wants 0..100";
                return false;
            }
        } else if (arg == "--trace") {
            options.trace = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Only the kind is required; every other field keeps what options held on entry.
    if (options.kind == LinkOptions::Kind::None) {
        error = "give --tcp HOST:PORT or --serial DEVICE";
        return false;
    }
    // next is written only on success.
    next = i;
    return true;
}

bool TakePassword(std::vector<std::string>& args, std::string& password) {
    bool found = false;
    // i advances only when nothing was erased, so every "--password TEXT" pair goes and the last
    // one's text is kept.
    for (size_t i = 0; i < args.size();) {
        // A "--password" with no word after it stays in args.
        if (args[i] == "--password" && i + 1 < args.size()) {
            password = args[i + 1];
            found = true;
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    // The environment is read after the arguments, so a non-empty KR370_PASSWORD overrides any
    // "--password"; an empty one is ignored.
    if (const char* env = std::getenv("KR370_PASSWORD"); env != nullptr && env[0] != '\0') {
        password = env;
        found = true;
    }
    // A process holding a device password leaves no core dump and cannot be
    // read by other processes of the same user.
    if (found) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return found;
}

}  // namespace linkopts
