#pragma once
// Link options shared by every kr370-cli subcommand, and the helpers a
// subcommand needs: number parsing, failure lines and an open link.

#include <cstdint>
#include <string>
#include <vector>

#include "device/command_protocol.h"
#include "device/identify.h"
#include "device/modbus_client.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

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
// As ParseUnsigned, also -32768..-1 as the 16-bit two's complement.
bool ParseRegisterValue(const std::string& text, uint16_t& out);

// The device password for the guarded commands: the environment variable
// KR370_PASSWORD wins, since a command line is visible to other users.
// Removes "--password TEXT" from args; false when neither gives one.
bool TakePassword(std::vector<std::string>& args, std::string& password);
// Why the device cannot hold this password, or empty when it can.
std::string PasswordError(const std::string& password);
// What the password registers receive for a password PasswordError accepts.
device::PasswordRegisters PasswordRegistersOf(const std::string& password);

// Prints "kr370-cli: <what>" on stderr and returns kExitFailure.
int Fail(const std::string& what);
// Prints "kr370-cli: <what>" on stderr and returns kExitUsage (main adds the usage).
int UsageError(const std::string& what);

// The failure line of an identification (no answer, exception N, unknown
// device type N, firmware 0, link failure); empty for a KR-370.
std::string IdentifyFailureText(const device::Identity& id);

// The link for one run: opened by the constructor, closed with the object.
// When opening fails it has printed the failure line and Ok() is false.
class LinkSession {
public:
    explicit LinkSession(const LinkOptions& options);
    bool Ok() const { return ok_; }
    device::ModbusClient& Client() { return client_; }

private:
    device::ModbusClient client_;
    bool ok_ = false;
};

}  // namespace cli
