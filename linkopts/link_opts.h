#pragma once
// The link options a device link is named by on a command line (--tcp,
// --serial, --baud, ...), and the device password option: shared by kr370-cli
// and kr370-gateway, which say the same link the same way.

#include <cstdint>
#include <string>
#include <vector>

#include "device/modbus_client.h"

namespace linkopts {

struct LinkOptions {
    enum class Kind { None, Tcp, Serial };
    Kind kind = Kind::None;
    std::string host;  // dotted IPv4
    uint32_t port = 0;
    std::string device;             // "/dev/ttyUSB0", "ttyUSB0" or "COM1"
    device::SerialSettings serial;  // --ascii makes it 7 data bits
    bool ascii = false;
    uint32_t unit = 1;
    uint32_t timeoutMs = 300;
    uint32_t retries = 2;
    bool trace = false;
};

// Parses the link options at the front of `args`. On success `next` is the
// index of the first word that is not a link option (the subcommand); on
// failure `error` says what is wrong.
bool ParseLinkOptions(const std::vector<std::string>& args, LinkOptions& options, size_t& next,
                      std::string& error);

// Help text for the link options, one option per line.
const char* LinkOptionsUsage();

// Decimal or 0x-prefixed hex, at most `max`.
bool ParseUnsigned(const std::string& text, uint32_t max, uint32_t& out);

// The device password for the guarded commands: the environment variable
// KR370_PASSWORD wins, since a command line is visible to other users.
// Removes "--password TEXT" from args; false when neither gives one.
bool TakePassword(std::vector<std::string>& args, std::string& password);

}  // namespace linkopts
