#pragma once
// What the gateway needs of the Modbus side: one open link (a serial line or a
// TCP connection) that carries out the requests of the device's exchanges for
// any unit on it. Each link is used by one worker thread only; the worker
// steps the exchanges (live cycle, identification) and keeps the loss rule.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// device::ModbusClient's results, exchange outcomes and identification in
// the gateway's terms.
Failure ToFailure(const device::Result& clientResult);
Failure FailureOf(exchange::Outcome outcome);
Identity IdentityOf(const device::Identification& identity);

enum class RelayResult { Done, Denied, Locked, Failed };
RelayResult RelayOf(exchange::CommandResult result);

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

    // One request of an exchange, with its time-out and tries and the link's
    // late-answer rules; the link's cancel ends a cancellable one. A read's
    // register bytes go to `buffer`, which the reply's data views.
    virtual exchange::Reply Send(const exchange::Request& request, std::span<uint8_t> buffer) = 0;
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
