#pragma once
// Link options shared by every kr370-cli subcommand, and the helpers a
// subcommand needs: number parsing, failure lines and an open link.

#include <cstdint>
#include <string>
#include <vector>

#include "device/command_protocol.h"
#include "device/identify.h"
#include "device/modbus_client.h"
#include "linkopts/link_opts.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The link and password options live below the CLI, shared with the gateway.
using linkopts::LinkOptions;
using linkopts::LinkOptionsUsage;
using linkopts::ParseLinkOptions;
using linkopts::ParseUnsigned;
using linkopts::TakePassword;

// As ParseUnsigned, also -32768..-1 as the 16-bit two's complement.
bool ParseRegisterValue(const std::string& text, uint16_t& out);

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
std::string IdentifyFailureText(const device::Identification& id);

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
