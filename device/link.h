#pragma once
// One open Modbus link. Each transport frames and unframes request bodies
// (unit, function, data); the retry loop and the answer checks live above it,
// in the client, which calls the hooks around every try.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/modbus_client.h"
#include "device/serial_port.h"

typedef struct _modbus modbus_t;

namespace device {

using Clock = std::chrono::steady_clock;

class Link {
public:
    virtual ~Link() = default;
    // Drops whatever waits in the input, such as a late answer.
    virtual void Flush() = 0;
    // Ok or a failure.
    virtual Result Send(const std::vector<uint8_t>& body, Clock::time_point deadline) = 0;
    // One answer to the last request, unframed; Ok or a failure.
    virtual Result Receive(std::vector<uint8_t>& body, Clock::time_point deadline) = 0;
    // New line settings on the open port (serial links only).
    virtual Result Configure(const SerialSettings&) { return Status::BadArgument; }

    // Before a try of `timeout`: whatever the line is owed before the next
    // request goes out.
    virtual void BeforeTry(Clock::duration /*timeout*/) {}
    // After a try that ended with `result` at `deadline`, `timeout` after it
    // began.
    virtual void AfterTry(const Result& /*result*/, Clock::time_point /*deadline*/,
                          Clock::duration /*timeout*/) {}

    void SetTrace(const TraceFn* trace) { trace_ = trace; }

protected:
    void Trace(bool sent, const uint8_t* data, size_t size) const {
        if (trace_ && *trace_) (*trace_)(sent, data, size);
    }

private:
    const TraceFn* trace_ = nullptr;
};

// libmodbus's response and byte time-outs (a zero byte time-out turns it off).
void SetLibmodbusTimeouts(modbus_t* ctx, Clock::duration response, Clock::duration byte);
// Gives a libmodbus context the time left until the deadline for one whole
// answer (RTU and TCP links).
void SetLibmodbusDeadline(modbus_t* ctx, Clock::time_point deadline);

// `result` receives Ok or the reason for a null link.
std::unique_ptr<Link> OpenTcpLink(const std::string& address, uint16_t port,
                                  uint32_t connectTimeoutMs, Result& result);
std::unique_ptr<Link> OpenRtuLink(const std::string& path, const SerialSettings& settings,
                                  Result& result);
std::unique_ptr<Link> OpenAsciiLink(const std::string& path, const SerialSettings& settings,
                                    Result& result);

}  // namespace device
