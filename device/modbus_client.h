#pragma once
// A Modbus client: one link (serial RTU or ASCII, or TCP), function 03 reads
// and function 06 writes. Every exchange (request and its answer, with
// retries) runs whole under the client's lock, so several threads may share
// one client; a program may hold as many clients as it has links.
//
// Tries: a call makes 1 + `retries` tries, each allowed `timeoutMs` for the
// whole answer. A time-out, a bad frame or a broken link is tried again; a
// device exception is not (the device did answer). Stale input is flushed
// before every try. TCP answers are matched by transaction id and a broken TCP
// connection is re-established by the next try; a TCP call blocks at most
// (1 + retries) time-outs, 0.9 s for 300 ms with 2 retries. A caller's cancel
// flag, when given, is looked at before every try; once set, the call ends
// with kCancelled instead of trying again; it is looked at again after a
// serial line's quiet wait, so the request that wait held back is not sent.
//
// A serial answer carries nothing that ties it to its request, so a late one
// is kept off the line instead: after a try ends without a valid answer, no
// request (the retry, or the next call from any thread) goes out until the
// line has been quiet for one time-out after that try's deadline. What arrives
// meanwhile is dropped, and each byte restarts the quiet time-out, up to two
// time-outs after the deadline. The first good answer after such a try is held
// back for half a time-out (20 ms at least): if a second good frame follows,
// the first was a late answer and the second one is taken. A serial call thus
// blocks at most 3 * (1 + retries) time-outs plus that half, 2.85 s for 300 ms
// with 2 retries (1.8 s against a silent device). An answer that comes more
// than one time-out after its try's deadline, with the line quiet until then,
// can still be taken for the next request's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/modbus_error.h"
#include "device/serial_port.h"

namespace device {

class Link;

enum class SerialFraming { Rtu, Ascii };

// Frame trace: called with true for a frame sent, false for one received.
using TraceFn = std::function<void(bool sent, const uint8_t* data, size_t size)>;

// Set by another thread to end a call before its next try.
using CancelFlag = std::atomic<bool>;

inline constexpr uint32_t kTcpConnectTimeoutMs = 2000;

class ModbusClient {
public:
    ModbusClient();
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // Opening closes whatever link was open first (after the arguments are
    // checked). 0 or a failure. The connection must be made within
    // `connectTimeoutMs`.
    int32_t OpenTcp(const std::string& address, uint32_t port,
                    uint32_t connectTimeoutMs = kTcpConnectTimeoutMs);
    // "/dev/ttyUSB0", "ttyUSB0" or "COMn" (= /dev/ttyS(n-1)), with these line
    // settings; kSetupFailed when the port refuses them.
    int32_t OpenSerial(const std::string& portName, SerialFraming framing,
                       const SerialSettings& settings);
    // New line settings on the open serial link, which stays open.
    int32_t SetSerialSettings(const SerialSettings& settings);
    void Close();
    bool IsOpen() const;

    // Reads return the data byte count (2 per register, high byte first) and
    // refuse count 0 or above 125, and a buffer smaller than 2 * count, before
    // sending anything. Writes send the low 16 bits of `value` and return 1.
    // Every failure is negative.
    int32_t ReadRegisters(uint32_t unit, uint32_t first, uint32_t count, uint8_t* buffer,
                          uint32_t bufferSize, uint32_t timeoutMs, uint32_t retries,
                          const CancelFlag* cancel = nullptr);
    int32_t WriteRegister(uint32_t unit, uint32_t reg, int32_t value, uint32_t timeoutMs,
                          uint32_t retries, const CancelFlag* cancel = nullptr);

    void SetTrace(TraceFn fn);

private:
    int32_t Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                     uint32_t timeoutMs, uint32_t retries, const CancelFlag* cancel);

    mutable std::mutex mutex_;
    std::unique_ptr<Link> link_;
    TraceFn trace_;
};

}  // namespace device
