// The client: argument checks and the retry loop. One mutex covers the link
// and every whole exchange.

#include "device/modbus_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "device/link.h"
#include "device/modbus_frame.h"

namespace device {
namespace {

// Every field is checked on its own; a zero baud, 9 data bits, parity 'M' or 3 stop bits all fail,
// and the callers then return BadArgument before they touch the link.
bool ValidSettings(const SerialSettings& s) {
    return s.baud > 0 && (s.dataBits == 7 || s.dataBits == 8) &&
           (s.parity == 'N' || s.parity == 'O' || s.parity == 'E') &&
           (s.stopBits == 1 || s.stopBits == 2);
}

}  // namespace

// Only the status and exception code are used, so any two results that share them give the same
// text.
std::string ErrorText(const Result& result) {
    switch (result.status) {
        case Status::Ok:
            return "ok";
        case Status::Exception: {
            // Indexed by exception code; an empty entry means the code has no name here, and only
            // its number is printed.
            static const char* const kNames[] = {
                "",
                "illegal function",
                "illegal data address",
                "illegal data value",
                "server device failure",
                "acknowledge",
                "server device busy",
                "",
                "memory parity error",
                "",
                "gateway path unavailable",
                "gateway target failed to respond",
            };
            const int code = result.exception;
            std::string text = "exception " + std::to_string(code);
            // Code 2 gives "exception 2 (illegal data address)", code 7 only "exception 7", and
            // code 20, past the table's end, only "exception 20".
            if (code < static_cast<int>(std::size(kNames)) && kNames[code][0])
                text += std::string(" (") + kNames[code] + ")";
            return text;
        }
        case Status::NoAnswer:
            return "no answer";
        case Status::BadFrame:
            return "bad frame";
        case Status::BufferTooSmall:
            return "answer larger than the buffer";
        case Status::NotOpen:
            return "link not open";
        case Status::OpenFailed:
            return "cannot open";
        case Status::PermissionDenied:
            return "permission denied";
        case Status::NoSuchPort:
            return "no such port";
        case Status::BadArgument:
            return "invalid argument";
        case Status::LinkBroken:
            return "link broken";
        case Status::SetupFailed:
            return "line settings refused";
        case Status::Cancelled:
            return "cancelled";
        case Status::PortInUse:
            return "in use";
        case Status::NoLowDescriptor:
            return "no descriptor below 1024 free for the port";
    }
    // Reached only by a status value that none of the cases above names.
    return "error " + std::to_string(static_cast<int>(result.status));
}

std::ostream& operator<<(std::ostream& os, const Result& result) {
    return os << ErrorText(result);
}

ModbusClient::ModbusClient() = default;

ModbusClient::~ModbusClient() = default;

Result ModbusClient::OpenTcp(const std::string& address, uint32_t port, uint32_t connectTimeoutMs) {
    in_addr parsed{};
    // inet_pton with AF_INET takes a dotted IPv4 address only, so a host name or an IPv6 address
    // is refused here, before the open link is closed.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || port == 0 || port > 65535)
        return Status::BadArgument;
    std::lock_guard lock(mutex_);
    // The old link is closed before the new one is tried, so a failed open leaves the client with
    // no link at all.
    link_.reset();
    Result result;
    link_ = OpenTcpLink(address, static_cast<uint16_t>(port), connectTimeoutMs, result);
    // The link keeps a pointer to this member, not a copy, so a later SetTrace takes effect on the
    // open link without it being set again.
    if (link_) link_->SetTrace(&trace_);
    return result;
}

Result ModbusClient::OpenSerial(const std::string& portName, SerialFraming framing,
                                const SerialSettings& settings) {
    if (!ValidSettings(settings)) return Status::BadArgument;
    const std::string path = ResolvePortName(portName);
    std::lock_guard lock(mutex_);
    // The old link goes even when the name resolves to nothing, so a bad name also closes the port
    // that was open.
    link_.reset();
    if (path.empty()) return Status::NoSuchPort;
    Result result;
    link_ = framing == SerialFraming::Ascii ? OpenAsciiLink(path, settings, result)
                                            : OpenRtuLink(path, settings, result);
    if (link_) link_->SetTrace(&trace_);
    return result;
}

Result ModbusClient::SetSerialSettings(const SerialSettings& settings) {
    if (!ValidSettings(settings)) return Status::BadArgument;
    std::lock_guard lock(mutex_);
    if (!link_) return Status::NotOpen;
    // Applied to the open port: closing it would also end a pty pair's relay.
    return link_->Configure(settings);
}

void ModbusClient::Close() {
    std::lock_guard lock(mutex_);
    link_.reset();
}

bool ModbusClient::IsOpen() const {
    std::lock_guard lock(mutex_);
    return link_ != nullptr;
}

void ModbusClient::SetTrace(TraceFn fn) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(fn);
}

Result ModbusClient::ReadRegisters(uint32_t unit, uint32_t first, uint32_t count, uint8_t* buffer,
                                   uint32_t bufferSize, uint32_t timeoutMs, uint32_t retries,
                                   const CancelFlag* cancel) {
    // With count at most kMaxReadRegisters and first at most 0xFFFF the sum cannot wrap; first
    // 0xFFF0 with count 17 reaches 0x10001 and is refused.
    if (!buffer || unit > 255 || count == 0 || count > kMaxReadRegisters || first > 0xFFFF ||
        first + count > 0x10000)
        return Status::BadArgument;
    if (count * 2 > bufferSize) return Status::BufferTooSmall;
    const auto request = BuildRead03(static_cast<uint8_t>(unit), static_cast<uint16_t>(first),
                                     static_cast<uint16_t>(count));
    std::vector<uint8_t> answer;
    // The request is built before the lock is taken, so only the exchange itself holds other
    // callers back.
    std::lock_guard lock(mutex_);
    const Result result = Exchange(request, answer, timeoutMs, retries, cancel);
    if (!result.Ok()) return result;
    // CheckAnswer accepted only an answer of 3 + 2 * count bytes, so the data past unit, function
    // and byte count fills exactly count * 2 bytes.
    std::memcpy(buffer, answer.data() + 3, count * 2);
    return Result::Read(static_cast<uint16_t>(count * 2));
}

Result ModbusClient::WriteRegister(uint32_t unit, uint32_t reg, int32_t value, uint32_t timeoutMs,
                                   uint32_t retries, const CancelFlag* cancel) {
    if (unit > 255 || reg > 0xFFFF) return Status::BadArgument;
    // Only the low 16 bits go out: -1 is sent as 0xFFFF and 70000 as 4464.
    const auto request = BuildWrite06(static_cast<uint8_t>(unit), static_cast<uint16_t>(reg),
                                      static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
    std::vector<uint8_t> answer;
    std::lock_guard lock(mutex_);
    return Exchange(request, answer, timeoutMs, retries, cancel);
}

// Sends `request` and takes its answer, trying 1 + `retries` times. A device
// exception ends the tries at once: the device did answer.
Result ModbusClient::Exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                              uint32_t timeoutMs, uint32_t retries, const CancelFlag* cancel) {
    // Callers hold mutex_; the link is looked up under it, so a Close from another thread cannot
    // remove it during the tries.
    if (!link_) return Status::NotOpen;
    // A time-out of 0 becomes 1 ms, so every try has a deadline in the future.
    const auto timeout = std::chrono::milliseconds(std::max<uint32_t>(timeoutMs, 1));
    Result result = Status::NoAnswer;
    // The counter is 64-bit, so retries at UINT32_MAX still ends instead of wrapping.
    for (uint64_t attempt = 0; attempt <= retries; ++attempt) {
        if (cancel && cancel->load()) return Status::Cancelled;
        link_->BeforeTry(timeout);
        // A serial line's quiet wait may have taken a while: a caller that
        // gave up meanwhile gets its answer before the request goes out.
        if (cancel && cancel->load()) return Status::Cancelled;
        // The deadline is taken after BeforeTry, so time spent there is not taken from this try's
        // answer time.
        const auto deadline = Clock::now() + timeout;
        link_->Flush();
        result = link_->Send(request, deadline);
        if (result.Ok()) result = link_->Receive(answer, deadline);
        if (result.Ok()) result = CheckAnswer(request, answer);
        // AfterTry is told the outcome of every try, failures included, with the deadline it ran
        // to.
        link_->AfterTry(result, deadline, timeout);
        // An exception result returns at once without a retry; any other failure moves on to the
        // next try, and the last one is returned.
        if (result.Ok() || result.IsException()) return result;
    }
    return result;
}

}  // namespace device
