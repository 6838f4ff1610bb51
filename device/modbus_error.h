#pragma once
// Results of the Modbus client. A read returns its data byte count and a write
// returns 1; every failure is negative, so callers that OR write results
// together and test "above 0" never mistake one for success.

#include <cstdint>
#include <string>

namespace device {

enum Failure : int32_t {
    kNoAnswer = -1,          // time-out on every try
    kBadFrame = -2,          // CRC/LRC, wrong unit, function, byte count, garbage
    kBufferTooSmall = -3,    // answer larger than the caller's buffer
    kNotOpen = -4,           // no link open
    kOpenFailed = -5,        // port or connection could not be opened
    kPermissionDenied = -6,  // serial port exists but access is denied
    kNoSuchPort = -7,        // serial port does not exist
    kBadArgument = -8,       // invalid argument (count, address, null buffer)
    kLinkBroken = -9,        // link broke while sending or receiving
    kSetupFailed = -10,      // the serial port refused the line settings
    kCancelled = -11,        // the caller's cancel flag was set before a try
    kPortInUse = -12,        // another program has the serial port open
    kNoLowDescriptor = -13,  // a serial port above descriptor 1023 and no low slot free
    kExceptionBase = -256    // device exception N is kExceptionBase - N
};

inline constexpr int32_t ExceptionResult(int code) {
    return kExceptionBase - code;
}
// The device exception code carried by a result, or 0 when it is not an exception.
inline constexpr int ExceptionCode(int32_t result) {
    return (result <= kExceptionBase - 1 && result >= kExceptionBase - 255)
               ? kExceptionBase - result
               : 0;
}

// A result as a type: why a request got no usable answer (None when it got
// one) and, for a refusal, the device's exception code. What the gateway
// counts its failures by and the exchanges' outcomes come from.
enum class FailureKind { None, NoAnswer, BadFrame, Exception, LinkDown, Other };

struct TypedResult {
    FailureKind failure = FailureKind::None;
    uint8_t exception = 0;
};

inline constexpr TypedResult Classify(int32_t result) {
    if (result >= 0) return {};
    if (const int code = ExceptionCode(result))
        return {FailureKind::Exception, static_cast<uint8_t>(code)};
    switch (result) {
        case kNoAnswer:
            return {FailureKind::NoAnswer};
        case kBadFrame:
        case kBufferTooSmall:
            return {FailureKind::BadFrame};
        case kNotOpen:
        case kLinkBroken:
            return {FailureKind::LinkDown};
        default:
            return {FailureKind::Other};
    }
}

// Short English text for a result, for the command-line tool.
std::string ErrorText(int32_t result);

}  // namespace device
