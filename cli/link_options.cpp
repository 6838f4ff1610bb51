#include "cli/link_options.h"

#include <arpa/inet.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/trace_mask.h"
#include "device/password_codec.h"
#include "device/serial_port.h"
#include "language/language_table.h"

namespace cli {

bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || value > max) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool ParseRegisterValue(const std::string& text, uint16_t& out) {
    uint32_t value = 0;
    if (!text.empty() && text[0] == '-') {
        if (!ParseUnsigned(text.substr(1), 32768, value) || value == 0) return false;
        out = static_cast<uint16_t>(65536 - value);
        return true;
    }
    if (!ParseUnsigned(text, 0xFFFF, value)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "kr370-cli: %s\n", what.c_str());
    return kExitFailure;
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "kr370-cli: %s\n", what.c_str());
    return kExitUsage;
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

bool OfferedBaud(uint32_t baud) {
    for (int b : device::kSerialBauds)
        if (static_cast<uint32_t>(b) == baud) return true;
    return false;
}

}  // namespace

bool ParseLinkOptions(const std::vector<std::string>& args, LinkOptions& options, size_t& next,
                      std::string& error) {
    size_t i = 0;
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
            options.serial.dataBits = 7;
        } else if (arg == "--unit") {
            if (!value(arg, v)) return false;
            if (!ParseUnsigned(v, 255, options.unit)) {
                error = "--unit wants 0..255";
                return false;
            }
        } else if (arg == "--timeout") {
            if (!value(arg, v)) return false;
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
    if (options.kind == LinkOptions::Kind::None) {
        error = "give --tcp HOST:PORT or --serial DEVICE";
        return false;
    }
    next = i;
    return true;
}

namespace {

std::string OpenFailureText(const std::string& device, int32_t result) {
    std::string text = "cannot open " + device + ": " + device::ErrorText(result);
    if (result == device::kPermissionDenied)
        text += ": add user to group " + device::PortAccessGroup(device);
    return text;
}

}  // namespace

LinkSession::LinkSession(const LinkOptions& options) {
    if (options.trace) {
        // Frames come one exchange at a time, under the client's lock.
        auto masker =
            std::make_shared<TraceMasker>(options.kind == LinkOptions::Kind::Tcp ? TraceFraming::Tcp
                                          : options.ascii ? TraceFraming::Ascii
                                                          : TraceFraming::Rtu);
        client_.SetTrace([masker](bool sent, const uint8_t* data, size_t size) {
            std::fprintf(stderr, "%s\n", masker->Line(sent, data, size).c_str());
        });
    }
    if (options.kind == LinkOptions::Kind::Tcp) {
        const int32_t rc = client_.OpenTcp(options.host, options.port);
        if (rc != 0) {
            Fail("cannot connect to " + options.host + ":" + std::to_string(options.port) + ": " +
                 device::ErrorText(rc));
            return;
        }
    } else {
        const int32_t rc = client_.OpenSerial(
            options.device,
            options.ascii ? device::SerialFraming::Ascii : device::SerialFraming::Rtu,
            options.serial);
        if (rc != 0) {
            Fail(OpenFailureText(options.device, rc));
            return;
        }
    }
    ok_ = true;
}

bool TakePassword(std::vector<std::string>& args, std::string& password) {
    bool found = false;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--password" && i + 1 < args.size()) {
            password = args[i + 1];
            found = true;
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    if (const char* env = std::getenv("KR370_PASSWORD"); env != nullptr && env[0] != '\0') {
        password = env;
        found = true;
    }
    // A process holding a device password leaves no core dump and cannot be
    // read by other processes of the same user.
    if (found) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return found;
}

std::string PasswordError(const std::string& password) {
    // Refused rather than cut or padded: the device would get another password.
    const std::u16string text = language::ToUtf16(password);
    if (text.empty()) return "the device password is empty";
    if (text.size() > device::kPasswordLength)
        return "the device password is longer than the device's " +
               std::to_string(device::kPasswordLength) + " characters";
    if (device::CanEncodePassword(text)) return {};
    return "the device password may hold only printable ASCII characters (space to ~) and "
           "Russian letters except Ё";
}

}  // namespace cli

namespace cli {

device::PasswordRegisters PasswordRegistersOf(const std::string& password) {
    return device::EncodePassword(language::ToUtf16(password))
        .value_or(device::PasswordRegisters{});
}

}  // namespace cli
