#pragma once
// Results of the Modbus client: a status that names why a call got no usable
// answer, the device's exception code kept apart from the link's failures,
// and a read's data byte count.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace device {

enum class Status : uint8_t {
    Ok,
    NoAnswer,          // time-out on every try
    BadFrame,          // CRC/LRC, wrong unit, function, byte count, garbage
    BufferTooSmall,    // answer larger than the caller's buffer
    NotOpen,           // no link open
    OpenFailed,        // port or connection could not be opened
    PermissionDenied,  // serial port exists but access is denied
    NoSuchPort,        // serial port does not exist
    BadArgument,       // invalid argument (count, address, null buffer)
    LinkBroken,        // link broke while sending or receiving
    SetupFailed,       // the serial port refused the line settings
    Cancelled,         // the caller's cancel flag was set before a try
    PortInUse,         // another program has the serial port open
    NoLowDescriptor,   // a serial port above descriptor 1023 and no low slot free
    Exception,         // the device answered with an exception (see `exception`)
};

struct Result {
    Status status = Status::Ok;
    uint8_t exception = 0;  // the device's exception code, for Status::Exception
    uint16_t bytes = 0;     // data bytes a read took

    constexpr Result() = default;
    // A status is a result with nothing more to tell.
    constexpr Result(Status s) : status(s) {}

    static constexpr Result DeviceException(uint8_t code) {
        Result r(Status::Exception);
        r.exception = code;
        return r;
    }
    static constexpr Result Read(uint16_t byteCount) {
        Result r;
        r.bytes = byteCount;
        return r;
    }

    constexpr bool Ok() const { return status == Status::Ok; }
    constexpr bool IsException() const { return status == Status::Exception; }
    constexpr bool operator==(const Result&) const = default;
};

// Why a request got no usable answer (None when it got one), in the classes
// the gateway counts its failures by and the exchanges' outcomes come from.
enum class FailureKind { None, NoAnswer, BadFrame, Exception, LinkDown, Other };

constexpr FailureKind KindOf(const Result& result) {
    switch (result.status) {
        case Status::Ok:
            return FailureKind::None;
        case Status::Exception:
            return FailureKind::Exception;
        case Status::NoAnswer:
            return FailureKind::NoAnswer;
        case Status::BadFrame:
        case Status::BufferTooSmall:
            return FailureKind::BadFrame;
        case Status::NotOpen:
        case Status::LinkBroken:
            return FailureKind::LinkDown;
        default:
            return FailureKind::Other;
    }
}

// The number a failure message shows for a result (the parameter transfer's
// "[err:N]"): 0 when it is Ok, -1 for NoAnswer down to -13 for
// NoLowDescriptor in the order above, -256 - N for device exception N.
constexpr int32_t ErrorNumber(const Result& result) {
    return result.IsException() ? -256 - int32_t{result.exception}
                                : -static_cast<int32_t>(result.status);
}
static_assert(ErrorNumber(Status::NoAnswer) == -1 && ErrorNumber(Status::NoLowDescriptor) == -13);

// Short English text for a result, for the command-line tool and traces.
std::string ErrorText(const Result& result);

// Writes ErrorText, so test failures and traces show the result by name.
std::ostream& operator<<(std::ostream& os, const Result& result);

}  // namespace device
