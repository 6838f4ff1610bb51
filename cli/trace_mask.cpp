/*
 * Turns raw Modbus frames into hex trace lines with password register values hidden. Line unwraps
 * a TCP, RTU or ASCII frame into `body` and a map back to traced positions, chooses the PDU bytes
 * to hide, then prints. last_ carries state between calls: a sent read or write records its
 * registers so the next received frame is judged against them, and any other sent frame clears it,
 * so frames must be traced in the order they pass.
 */
#include "cli/trace_mask.h"

#include <cstdio>
#include <vector>

#include "device/ascii_frame.h"
#include "device/command_codes.h"
#include "device/modbus_frame.h"

namespace cli {
namespace {

constexpr uint8_t kRead = device::kFnReadHolding;
constexpr uint8_t kWrite = device::kFnWriteSingle;
// The MBAP header is seven bytes and its last one is the unit, so the body is taken from index 6.
constexpr size_t kTcpHeader = 7;

bool IsPasswordRegister(uint32_t reg) {
    return (reg >= device::kRegPasswordFirst &&
            reg < device::kRegPasswordFirst + device::kPasswordRegisters) ||
           (reg >= device::kRegDevicePasswordFirst &&
            reg < device::kRegDevicePasswordFirst + device::kPasswordRegisters);
}

// Counting in 32 bits keeps start + count from wrapping at 65535; a count of 0 touches nothing.
bool Touches(uint16_t start, uint16_t count) {
    for (uint32_t r = start; r < uint32_t{start} + count; ++r)
        if (IsPasswordRegister(r)) return true;
    return false;
}

// Modbus sends words big-endian: high byte first.
uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

std::string TraceMasker::Line(bool sent, const uint8_t* data, size_t size) {
    // The frame's unit, PDU and checksum as bytes: `body` starts at the unit,
    // `pdu` is its offset in `body`, `check` the number of checksum bytes at
    // its end; `at[i]` is where body byte i begins in the traced bytes and
    // `width` how many traced bytes it takes.
    std::vector<uint8_t> body;
    std::vector<size_t> at;
    size_t width = 1;
    size_t pdu = 1;
    size_t check = 0;
    bool readable = true;
    switch (framing_) {
        case TraceFraming::Tcp:
            readable = size > kTcpHeader;
            for (size_t i = kTcpHeader - 1; readable && i < size; ++i) {
                body.push_back(data[i]);
                at.push_back(i);
            }
            break;
        case TraceFraming::Rtu:
            check = 2;
            for (size_t i = 0; i < size; ++i) {
                body.push_back(data[i]);
                at.push_back(i);
            }
            break;
        case TraceFraming::Ascii: {
            check = 1;
            width = 2;
            // Each hex pair decodes to one body byte and at[i] is its first character, so hiding a
            // byte hides both characters.
            readable = size >= 3 && data[0] == ':' && data[size - 2] == '\r' &&
                       data[size - 1] == '\n' && (size - 3) % 2 == 0;
            for (size_t i = 1; readable && i + 2 < size; i += 2) {
                const int high = device::AsciiHexValue(static_cast<char>(data[i]));
                const int low = device::AsciiHexValue(static_cast<char>(data[i + 1]));
                if (high < 0 || low < 0) readable = false;
                if (readable) {
                    body.push_back(static_cast<uint8_t>(high << 4 | low));
                    at.push_back(i);
                }
            }
            break;
        }
    }
    // A frame needs at least the unit, the function code and the checksum to be read.
    readable = readable && body.size() >= pdu + 1 + check;
    const size_t pduSize = readable ? body.size() - pdu - check : 0;

    // Body bytes to mask.
    std::vector<bool> masked(body.size(), false);
    bool maskAll = false;
    const uint8_t function = readable ? body[pdu] : 0;
    // Write-single is function, register, value (five bytes), and the echo has the same shape, so
    // both get masked; only the sent one sets last_, with a count of 1.
    if (readable && (function == kWrite && pduSize == 5)) {
        const uint16_t reg = Word(body, pdu + 1);
        if (sent) last_ = {kWrite, reg, 1};
        if (IsPasswordRegister(reg)) masked[pdu + 3] = masked[pdu + 4] = true;
    } else if (readable && sent && function == kRead && pduSize == 5) {
        last_ = {kRead, Word(body, pdu + 1), Word(body, pdu + 3)};
    } else if (readable && !sent && function == kRead && pduSize >= 2 &&
               pduSize == 2u + body[pdu + 1] && last_.function == kRead) {
        for (size_t k = 0; 2 * k + 1 < body[pdu + 1]; ++k) {
            if (IsPasswordRegister(last_.start + k))
                masked[pdu + 2 + 2 * k] = masked[pdu + 3 + 2 * k] = true;
        }
    } else if (readable && !sent && (function & 0x80) != 0 && pduSize == 2) {
        // An exception answer carries no value.
    } else if (!sent) {
        // Any other received frame is hidden whole when the remembered range reaches a password
        // register.
        maskAll = Touches(last_.start, last_.count);
    } else {
        last_ = {};
    }

    bool any = false;
    for (bool m : masked) any = any || m;
    // check is 0 for TCP, so only serial frames lose their checksum here.
    if (any) {
        for (size_t i = body.size() - check; i < body.size(); ++i) masked[i] = true;
    }
    std::vector<bool> hide(size, maskAll);
    for (size_t i = 0; i < body.size(); ++i) {
        if (!masked[i]) continue;
        for (size_t w = 0; w < width; ++w) hide[at[i] + w] = true;
    }

    std::string line = sent ? ">" : "<";
    // Room for " XX" and the terminator.
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        if (hide[i]) {
            line += " **";
        } else {
            std::snprintf(hex, sizeof hex, " %02X", data[i]);
            line += hex;
        }
    }
    return line;
}

}  // namespace cli
