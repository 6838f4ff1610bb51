#pragma once
// What the gateway needs of the Modbus side: one open link (a serial line or a
// TCP connection) that reads registers of any unit on it, identifies a unit and
// runs the device's exchanges (the password-guarded relay command). Each link
// is used by one worker thread only; the worker does the polling, decoding and
// loss rule itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/modbus_error.h"
#include "exchange/exchange.h"
#include "exchange/guarded_command.h"
#include "gateway/config.h"

namespace device {
struct Identification;
}

namespace gateway {

// Why a request got no usable answer; the metrics count failures by it.
using Failure = device::FailureKind;

// Label value of a failure reason: "no_answer", "bad_frame", ...
const char* FailureName(Failure failure);

struct OpenResult {
    bool ok = false;
    std::string error;  // why not, for the log
};

// The gateway's summary of a device::Identification, as it logs and publishes it.
struct Identity {
    // NoFirmware: a KR-370 type whose firmware word reads 0, which the panel
    // does not take for a device either.
    enum class Result { Ok, NoAnswer, WrongType, NoFirmware, LinkDown };
    Result result = Result::NoAnswer;
    uint16_t type = 0;
    uint16_t firmware = 0;  // major in the high byte
};

// device::ModbusClient's results and identification in the gateway's terms.
Failure ToFailure(const device::Result& clientResult);
Identity IdentityOf(const device::Identification& identity);

enum class RelayResult { Done, Denied, Locked, Failed };
RelayResult RelayOf(exchange::CommandResult result);

// How hard a read tries: a device in its cycle gets the live profile's
// retries; a device that is offline is probed with one try, so that a dead
// device costs its line one time-out per period.
enum class Tries { Live, Once };

// The device's answer to a request a Modbus TCP client of the gateway made.
struct Forwarded {
    Failure failure = Failure::NoAnswer;
    uint8_t exception = 0;      // the device's code, with Failure::Exception
    std::vector<uint8_t> data;  // a read's register bytes, high byte first
};

class DeviceLink {
public:
    virtual ~DeviceLink() = default;

    virtual OpenResult Open() = 0;
    virtual void Close() = 0;
    // From another thread: the request in flight ends at its next chance and
    // every later one fails at once. The link is then only closed.
    virtual void Cancel() {}

    // Function 03 with the live polling profile (time-out and late-answer
    // rules of the panel; its retries, or one try). On success `out` holds 2
    // bytes per register, high byte first.
    virtual Failure ReadRegisters(uint8_t unit, uint16_t first, uint16_t count, uint8_t* out,
                                  size_t size, Tries tries) = 0;
    // Registers 0 and 1: type and firmware, and whether the type is accepted.
    virtual Identity Identify(uint8_t unit) = 0;
    // Runs the exchange to its end, one request after the other.
    virtual void Run(exchange::Exchange& exchange) = 0;
    // A client's function 03 or 06 request as it came, with the request's
    // time-out and tries and the link's late-answer rules.
    virtual Forwarded Forward(const exchange::Request& request) {
        (void)request;
        return {Failure::Other, 0, {}};
    }
};

// Load on or off inside the guarded access (password in, probe, command,
// password cleared), strict: a device that stops answering costs the line two
// unanswered writes rather than seventeen.
RelayResult RunRelay(DeviceLink& link, uint8_t unit, bool on, const std::string& password);

// Makes the link of one [[link]] entry; the worker opens it.
class LinkFactory {
public:
    virtual ~LinkFactory() = default;
    virtual std::unique_ptr<DeviceLink> Make(const LinkConfig& link) = 0;
    // True for links the gateway runs on its event loop with a framing of its
    // own instead of a DeviceLink and a thread (Modbus TCP).
    virtual bool OnLoop(const LinkConfig& /*link*/) const { return false; }
};

// The factory of this build's kr370-gateway program.
LinkFactory& ModbusLinkFactory();

}  // namespace gateway
