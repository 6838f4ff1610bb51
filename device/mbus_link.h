#pragma once
// One open Modbus link. Each transport frames and unframes request bodies
// (unit, function, data); the retry loop and the answer checks live above it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/mbus.h"
#include "device/serial_port.h"

typedef struct _modbus modbus_t;

namespace device {

using MbusClock = std::chrono::steady_clock;

class MbusLink {
public:
    virtual ~MbusLink() = default;
    // Drops whatever waits in the input, such as a late answer.
    virtual void Flush() = 0;
    // 0 or a negative MbusError.
    virtual int32_t Send(const std::vector<uint8_t>& body, MbusClock::time_point deadline) = 0;
    // One answer to the last request, unframed; 0 or a negative MbusError.
    virtual int32_t Receive(std::vector<uint8_t>& body, MbusClock::time_point deadline) = 0;
    // Input as it arrives, past the framing (serial links only): waits until
    // bytes are there or `deadline`; the count read, 0 at the deadline,
    // negative when the link broke.
    virtual int ReadRaw(uint8_t*, size_t, MbusClock::time_point) { return 0; }
    // Reads and drops input until the line has been quiet as `quiet` asks.
    void WaitUntilQuiet();
    // Serial answers carry no transaction id, so a late one looks like ours.
    virtual bool MatchesByTransactionId() const = 0;
    // New line settings on the open port (serial links only).
    virtual int32_t Configure(const SerialSettings&) { return MBUS_ERR_ARGUMENT; }

    void SetTrace(const MbusTraceFn* trace) { trace_ = trace; }
    // Set after a try on a serial line went unanswered: its answer may still come.
    bool lateAnswerPossible = false;
    // The same, for the line as a whole: no request goes out before it has been
    // quiet until `until`. Each byte that arrives meanwhile pushes `until` to
    // `gap` after it, but never past `limit`, so a babbling line cannot hold
    // every request back.
    struct QuietWait {
        MbusClock::time_point until{};
        MbusClock::time_point limit{};
        MbusClock::duration gap{};
    } quiet;

protected:
    void Trace(bool sent, const uint8_t* data, size_t size) const {
        if (trace_ && *trace_) (*trace_)(sent, data, size);
    }

private:
    const MbusTraceFn* trace_ = nullptr;
};

// Gives a libmodbus context the time left until the deadline for one whole
// answer (RTU and TCP links).
void SetLibmodbusDeadline(modbus_t* ctx, MbusClock::time_point deadline);

// `result` receives 0 or the reason for a null link.
std::unique_ptr<MbusLink> OpenTcpLink(const std::string& address, uint16_t port,
                                      uint32_t connectTimeoutMs, int32_t& result);
std::unique_ptr<MbusLink> OpenRtuLink(const std::string& path, const SerialSettings& settings,
                                      int32_t& result);
std::unique_ptr<MbusLink> OpenAsciiLink(const std::string& path, const SerialSettings& settings,
                                        int32_t& result);

}  // namespace device
