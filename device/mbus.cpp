// The Mbus_ operations: global link state, argument checks and the retry loop.
// One mutex covers the state and every whole exchange.

#include "device/mbus.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device/mbus_frame.h"
#include "device/mbus_link.h"
#include "device/serial_port.h"

namespace {

using device::MbusClock;

constexpr uint32_t kTcpConnectTimeoutMs = 2000;

struct LinkState {
    std::mutex mutex;
    uint32_t protocol = MBUS_PROTOCOL_RTU;
    std::string comPath;
    std::unique_ptr<device::MbusLink> com;
    std::unique_ptr<device::MbusLink> tcp;
    MbusTraceFn trace;
};

LinkState& State() {
    static LinkState state;
    return state;
}

device::SerialSettings DefaultSettings(uint32_t protocol) {
    device::SerialSettings s;
    s.dataBits = protocol == MBUS_PROTOCOL_ASCII ? 7 : 8;
    return s;
}

int32_t OpenCom(LinkState& s, const device::SerialSettings& settings) {
    s.com.reset();
    int32_t result = 0;
    s.com = s.protocol == MBUS_PROTOCOL_ASCII ? device::OpenAsciiLink(s.comPath, settings, result)
                                              : device::OpenRtuLink(s.comPath, settings, result);
    if (s.com) s.com->SetTrace(&s.trace);
    return result;
}

// How long to wait for a second frame after a late answer may have been taken
// for ours: the device answers a queued request right behind the late one.
std::chrono::milliseconds LateAnswerGuard(uint32_t timeoutMs) {
    return std::chrono::milliseconds(std::max<uint32_t>(timeoutMs / 2, 20));
}

// Sends `request` and takes its answer, trying 1 + `retries` times. A device
// exception ends the tries at once: the device did answer.
int32_t Exchange(LinkState& s, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer,
                 uint32_t timeoutMs, uint32_t retries) {
    // One link at a time is the rule; should both be open, TCP wins.
    device::MbusLink* link = s.tcp ? s.tcp.get() : s.com.get();
    if (!link) return MBUS_ERR_NOT_OPEN;
    const bool serial = !link->MatchesByTransactionId();
    const auto timeout = std::chrono::milliseconds(std::max<uint32_t>(timeoutMs, 1));
    int32_t result = MBUS_ERR_NO_ANSWER;
    for (uint64_t attempt = 0; attempt <= retries; ++attempt) {
        // A late answer that comes while we wait is dropped here; one that
        // came after our request could not be told from the answer to it.
        if (serial) link->WaitUntilQuiet();
        const auto deadline = MbusClock::now() + timeout;
        link->Flush();
        result = link->Send(request, deadline);
        if (result == 0) result = link->Receive(answer, deadline);
        if (result == 0) result = device::CheckAnswer(request, answer);
        if (serial) {
            if (result == 0 && link->lateAnswerPossible) {
                // The frame may be the late answer to an earlier request that
                // came too late for the quiet wait, as from a device that
                // stalled and then answers its queue; if another good frame
                // follows, that one is ours.
                std::vector<uint8_t> next;
                if (link->Receive(next, MbusClock::now() + LateAnswerGuard(timeoutMs)) == 0 &&
                    device::CheckAnswer(request, next) == 0)
                    answer.swap(next);
                link->lateAnswerPossible = false;
            }
            if (result == MBUS_ERR_NO_ANSWER || result == MBUS_ERR_BAD_FRAME) {
                link->lateAnswerPossible = true;
                // The state of the line, not of this call: the next request
                // waits for it whether it is a retry or another thread's call.
                link->quiet = {deadline + timeout, deadline + 2 * timeout, timeout};
            }
        }
        if (result == 0 || MbusExceptionCode(result) != 0) return result;
    }
    return result;
}

}  // namespace

namespace device {

void MbusLink::WaitUntilQuiet() {
    // Kept for the trace only, and only the start of a babbling line.
    constexpr size_t kTraceMax = 2 * kRtuMaxFrame;
    std::vector<uint8_t> dropped;
    uint8_t chunk[256];
    while (MbusClock::now() < quiet.until) {
        const int n = ReadRaw(chunk, sizeof chunk, quiet.until);
        if (n <= 0) break;
        const size_t keep =
            std::min(static_cast<size_t>(n), kTraceMax - std::min(kTraceMax, dropped.size()));
        dropped.insert(dropped.end(), chunk, chunk + keep);
        quiet.until = std::min(std::max(quiet.until, MbusClock::now() + quiet.gap), quiet.limit);
    }
    if (!dropped.empty()) Trace(false, dropped.data(), dropped.size());
    quiet = {};
}

}  // namespace device

std::string Mbus_ErrorText(int32_t result) {
    if (const int code = MbusExceptionCode(result)) {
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
        std::string text = "exception " + std::to_string(code);
        if (code < static_cast<int>(std::size(kNames)) && kNames[code][0])
            text += std::string(" (") + kNames[code] + ")";
        return text;
    }
    switch (result) {
        case MBUS_ERR_NO_ANSWER:
            return "no answer";
        case MBUS_ERR_BAD_FRAME:
            return "bad frame";
        case MBUS_ERR_BUFFER_SMALL:
            return "answer larger than the buffer";
        case MBUS_ERR_NOT_OPEN:
            return "link not open";
        case MBUS_ERR_OPEN_FAILED:
            return "cannot open";
        case MBUS_ERR_PERMISSION:
            return "permission denied";
        case MBUS_ERR_NO_SUCH_PORT:
            return "no such port";
        case MBUS_ERR_ARGUMENT:
            return "invalid argument";
        case MBUS_ERR_IO:
            return "link broken";
        default:
            return result >= 0 ? "ok" : "error " + std::to_string(result);
    }
}

int32_t Mbus_ComAvailableList(uint8_t* ports, uint32_t size) {
    if (!ports) return 0;
    int32_t count = 0;
    for (int n : device::ListComNumbers()) {
        if (static_cast<uint32_t>(count) >= size) break;
        if (n > 255) break;
        ports[count++] = static_cast<uint8_t>(n);
    }
    return count;
}

std::vector<std::string> Mbus_ComNameList() {
    return device::ListSerialDevices();
}

void Mbus_SetProtocol(uint32_t protocol) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.protocol = protocol == MBUS_PROTOCOL_ASCII ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU;
}

int32_t Mbus_ComOpen(const char* portName) {
    const std::string path = device::ResolvePortName(portName ? portName : "");
    if (path.empty()) return MBUS_ERR_NO_SUCH_PORT;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.comPath = path;
    return OpenCom(s, DefaultSettings(s.protocol));
}

int32_t Mbus_ComSetup(uint32_t speed, uint32_t bits, uint32_t parity, uint32_t stop) {
    device::SerialSettings settings;
    settings.baud = device::BaudForSpeed(speed);
    if (settings.baud == 0 || bits > MBUS_COM_BITS_8 || parity > MBUS_COM_PARITY_EVEN ||
        stop > MBUS_COM_STOP_2)
        return MBUS_ERR_ARGUMENT;
    settings.dataBits = bits == MBUS_COM_BITS_7 ? 7 : 8;
    settings.parity = "NOE"[parity];
    settings.stopBits = stop == MBUS_COM_STOP_2 ? 2 : 1;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.com) return MBUS_ERR_NOT_OPEN;
    // Applied to the open port: closing it would also end a pty pair's relay.
    return s.com->Configure(settings);
}

int32_t Mbus_TcpOpen(const char* address, uint32_t port) {
    in_addr parsed{};
    if (!address || inet_pton(AF_INET, address, &parsed) != 1 || port == 0 || port > 65535)
        return MBUS_ERR_ARGUMENT;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.tcp.reset();
    int32_t result = 0;
    s.tcp = device::OpenTcpLink(address, static_cast<uint16_t>(port), kTcpConnectTimeoutMs, result);
    if (s.tcp) s.tcp->SetTrace(&s.trace);
    return result;
}

int32_t Mbus_ComIsOpen() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.com ? 1 : 0;
}

int32_t Mbus_TcpIsOpen() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.tcp ? 1 : 0;
}

void Mbus_ComClose() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.com.reset();
}

void Mbus_TcpClose() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.tcp.reset();
}

int32_t Mbus_Read03(uint32_t unitId, uint32_t firstRegister, uint32_t count, uint8_t* buffer,
                    uint32_t bufferSize, uint32_t timeoutMs, uint32_t retries) {
    if (!buffer || unitId > 255 || count == 0 || count > device::kMaxReadRegisters ||
        firstRegister > 0xFFFF || firstRegister + count > 0x10000)
        return MBUS_ERR_ARGUMENT;
    if (count * 2 > bufferSize) return MBUS_ERR_BUFFER_SMALL;
    const auto request =
        device::BuildRead03(static_cast<uint8_t>(unitId), static_cast<uint16_t>(firstRegister),
                            static_cast<uint16_t>(count));
    std::vector<uint8_t> answer;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const int32_t result = Exchange(s, request, answer, timeoutMs, retries);
    if (result != 0) return result;
    std::memcpy(buffer, answer.data() + 3, count * 2);
    return static_cast<int32_t>(count * 2);
}

int32_t Mbus_Write06(uint32_t unitId, uint32_t reg, int32_t value, uint32_t timeoutMs,
                     uint32_t retries) {
    if (unitId > 255 || reg > 0xFFFF) return MBUS_ERR_ARGUMENT;
    const auto request =
        device::BuildWrite06(static_cast<uint8_t>(unitId), static_cast<uint16_t>(reg),
                             static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
    std::vector<uint8_t> answer;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const int32_t result = Exchange(s, request, answer, timeoutMs, retries);
    return result == 0 ? 1 : result;
}

void Mbus_SetTrace(MbusTraceFn fn) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.trace = std::move(fn);
}
