/*
 * Holds the helpers the subcommands share: register-value parsing, the two error reporters with
 * their exit codes, the link session that opens TCP or serial and can trace frames, and checking
 * and encoding of the device password.
 */
#include "cli/link_options.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/trace_mask.h"
#include "device/password_codec.h"
#include "device/serial_port.h"
#include "language/language_table.h"

namespace cli {

bool ParseRegisterValue(const std::string& text, uint16_t& out) {
    uint32_t value = 0;
    if (!text.empty() && text[0] == '-') {
        // "-1" gives 65535 and "-32768" gives 32768; "-0" is refused and so are sizes above 32768.
        if (!ParseUnsigned(text.substr(1), 32768, value) || value == 0) return false;
        out = static_cast<uint16_t>(65536 - value);
        return true;
    }
    if (!ParseUnsigned(text, 0xFFFF, value)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

// Prints the same way as UsageError; the two differ only in the exit code, which decides whether
// RunCli adds the usage text.
int Fail(const std::string& what) {
    std::fprintf(stderr, "kr370-cli: %s\n", what.c_str());
    return kExitFailure;
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "kr370-cli: %s\n", what.c_str());
    return kExitUsage;
}

namespace {

std::string OpenFailureText(const std::string& device, const device::Result& result) {
    std::string text = "cannot open " + device + ": " + device::ErrorText(result);
    // Only a permission failure adds the hint naming the group that may use the port.
    if (result == device::Status::PermissionDenied)
        text += ": add user to group " + device::PortAccessGroup(device);
    return text;
}

}  // namespace

LinkSession::LinkSession(const LinkOptions& options) {
    // The trace is set before either open; the masker's framing follows the link: TCP, ASCII or
    // RTU.
    if (options.trace) {
        // Frames come one exchange at a time, under the client's lock.
        auto masker =
            std::make_shared<TraceMasker>(options.kind == LinkOptions::Kind::Tcp ? TraceFraming::Tcp
                                          : options.ascii ? TraceFraming::Ascii
                                                          : TraceFraming::Rtu);
        // The lambda holds the shared masker, so it lives as long as the client keeps this
        // callback.
        client_.SetTrace([masker](bool sent, const uint8_t* data, size_t size) {
            std::fprintf(stderr, "%s\n", masker->Line(sent, data, size).c_str());
        });
    }
    if (options.kind == LinkOptions::Kind::Tcp) {
        const device::Result rc = client_.OpenTcp(options.host, options.port);
        if (!rc.Ok()) {
            Fail("cannot connect to " + options.host + ":" + std::to_string(options.port) + ": " +
                 device::ErrorText(rc));
            // Returning here leaves ok_ false, which callers see through Ok() and turn into
            // kExitFailure without a second message.
            return;
        }
    } else {
        const device::Result rc = client_.OpenSerial(
            options.device,
            options.ascii ? device::SerialFraming::Ascii : device::SerialFraming::Rtu,
            options.serial);
        if (!rc.Ok()) {
            Fail(OpenFailureText(options.device, rc));
            return;
        }
    }
    // Reached only after the chosen link opened.
    ok_ = true;
}

std::string PasswordError(const std::string& password) {
    // Refused rather than cut or padded: the device would get another password.
    const std::u16string text = language::ToUtf16(password);
    // Length is counted in UTF-16 units, so a Russian letter counts as one character though UTF-8
    // spends two bytes on it.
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

// A password that cannot be encoded yields default-constructed registers; relay and params check
// PasswordError before they get here.
device::PasswordRegisters PasswordRegistersOf(const std::string& password) {
    return device::EncodePassword(language::ToUtf16(password))
        .value_or(device::PasswordRegisters{});
}

}  // namespace cli
