#pragma once
// A Modbus client: one link (serial RTU or ASCII, or TCP), function 03 reads
// and function 06 writes. Every exchange (request and its answer, with
// retries) runs whole under the client's lock, so several threads may share
// one client; a program may hold as many clients as it has links.
//
// Tries: a call makes 1 + `retries` tries, each allowed `timeoutMs` for the
// whole answer. A time-out, a bad frame or a broken link is tried again; a
// device exception is not (the device did answer). Input that waits before a
// try is dropped. TCP answers are matched by transaction id and a broken TCP
// connection is re-established by the next try; a TCP call blocks at most
// (1 + retries) time-outs, 0.9 s for 300 ms with 2 retries. A caller's cancel
// flag, when given, is looked at before every try; once set, the call ends
// with Cancelled instead of trying again; it is looked at again after a
// serial line's quiet wait, so the request that wait held back is not sent.
//
// A serial answer carries nothing that ties it to its request, and a device
// that stalls may answer seconds late and then answer the requests queued
// behind. A serial link keeps the requests whose answers may still come, up
// to 2 s after their try's deadline, and takes a frame as the answer to the
// request just sent only when no older request that the frame would also
// answer can still be answered; a frame that answers an older one is dropped
// (serial_link.h has the rule). After a try without a valid answer, no
// request (the retry, or the next call from any thread) goes out until the
// line has been silent for one time-out after that try's deadline; each byte
// that arrives meanwhile starts the silence again, up to 2 s after the
// deadline. Before every request RTU keeps 3.5 characters of silence (1.75 ms
// above 19200 baud). Against a silent device a serial try thus costs two
// time-outs (1.8 s for 300 ms with 2 retries, the last quiet wait paid by the
// next call), and a line that keeps talking holds a request back up to 2 s
// after the last failed try's deadline. An answer that comes later than that
// can still be taken for a later request of the same length.
//
// A serial port is this program's alone while it is open (an advisory lock
// and exclusive mode); another program that has it open makes the open fail
// with PortInUse.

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
    // checked). Ok or a failure. The connection must be made within
    // `connectTimeoutMs`.
    Result OpenTcp(const std::string& address, uint32_t port,
                   uint32_t connectTimeoutMs = kTcpConnectTimeoutMs);
    // "/dev/ttyUSB0", "ttyUSB0" or "COMn" (= /dev/ttyS(n-1)), with these line
    // settings; SetupFailed when the port refuses them, PortInUse when
    // another program has it open.
    Result OpenSerial(const std::string& portName, SerialFraming framing,
                      const SerialSettings& settings);
    // New line settings on the open serial link, which stays open.
    Result SetSerialSettings(const SerialSettings& settings);
    void Close();
    bool IsOpen() const;

    // Reads fill `buffer` (2 bytes per register, high byte first) and give
    // their byte count in the result's `bytes`; they refuse count 0 or above
    // 125, and a buffer smaller than 2 * count, before sending anything.
    // Writes send the low 16 bits of `value`.
    Result ReadRegisters(uint32_t unit, uint32_t first, uint32_t count, uint8_t* buffer,
                         uint32_t bufferSize, uint32_t timeoutMs, uint32_t retries,
                         const CancelFlag* cancel = nullptr);
    Result WriteRegister(uint32_t unit, uint32_t reg, int32_t value, uint32_t timeoutMs,
                         uint32_t retries, const CancelFlag* cancel = nullptr);

    void SetTrace(TraceFn fn);

private:
    Result Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                    uint32_t timeoutMs, uint32_t retries, const CancelFlag* cancel);

    mutable std::mutex mutex_;
    std::unique_ptr<Link> link_;
    TraceFn trace_;
};

}  // namespace device
