/*
 * Builds the two request bodies the client sends, checks an answer body against the request it
 * answers, and turns libmodbus and open errno values into Results. A body is unit, function and
 * data; the transport adds the CRC that ModbusCrc16 gives. The vector CheckAnswer only splits off
 * the unit byte for the span form, and AnswerSize reads the same request fields the check does.
 */
#include "device/modbus_frame.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>

#include "device/modbus_error.h"

namespace device {

uint16_t ModbusCrc16(const uint8_t* data, size_t size) {
    // Bitwise, low bit first, starting from 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Address and count go high byte first: unit 1, first 100, count 2 gives 01 03 00 64 00 02.
std::vector<uint8_t> BuildRead03(uint8_t unit, uint16_t first, uint16_t count) {
    return {unit,
            kFnReadHolding,
            static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(first),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

std::vector<uint8_t> BuildWrite06(uint8_t unit, uint16_t reg, uint16_t value) {
    return {unit,
            kFnWriteSingle,
            static_cast<uint8_t>(reg >> 8),
            static_cast<uint8_t>(reg),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

Result CheckAnswer(std::span<const uint8_t> request, uint8_t answerUnit,
                   std::span<const uint8_t> answerPdu) {
    // A body shorter than six bytes is none these builders make, so nothing can answer it.
    if (request.size() < 6 || answerUnit != request[0] || answerPdu.empty())
        return Status::BadFrame;
    const uint8_t function = request[1];
    if (answerPdu[0] == (function | kExceptionFlag)) {
        // An exception answer is exactly function and code, and code 0 is no exception.
        if (answerPdu.size() != 2 || answerPdu[1] == 0) return Status::BadFrame;
        return Result::DeviceException(answerPdu[1]);
    }
    if (answerPdu[0] != function) return Status::BadFrame;
    if (function == kFnReadHolding) {
        // The expected size comes from the request's count: count 10 wants byte count 20 in a PDU
        // of 22 bytes.
        const size_t bytes = 2u * (request[4] << 8 | request[5]);
        if (answerPdu.size() != 2 + bytes || answerPdu[1] != bytes) return Status::BadFrame;
        return {};
    }
    // A single write is answered with its own echo.
    const std::span<const uint8_t> echo = request.subspan(1);
    // Any other function must come back as the request without its unit byte, equal in length and
    // content.
    return std::equal(echo.begin(), echo.end(), answerPdu.begin(), answerPdu.end())
               ? Result{}
               : Status::BadFrame;
}

Result CheckAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
    // An empty answer has no unit byte to split off.
    if (answer.empty()) return Status::BadFrame;
    return CheckAnswer(request, answer[0], std::span<const uint8_t>(answer).subspan(1));
}

size_t AnswerSize(const std::vector<uint8_t>& request) {
    // A read answer is unit, function, byte count and data: count 2 gives 3 + 4 = 7.
    if (request.size() >= 6 && request[1] == kFnReadHolding)
        return 3 + 2u * (request[4] << 8 | request[5]);
    return request.size();
}

Result MapModbusErrno(int err) {
    // libmodbus reports a device exception as MODBUS_ENOBASE plus its code, so the difference is
    // the code.
    if (err >= EMBXILFUN && err <= EMBXGTAR)
        return Result::DeviceException(static_cast<uint8_t>(err - MODBUS_ENOBASE));
    switch (err) {
        case ETIMEDOUT:
            return Status::NoAnswer;
        case EMBBADCRC:
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBUNKEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
            return Status::BadFrame;
        case EINVAL:
            return Status::BadArgument;
        // Any errno not named above is taken as a broken link.
        default:
            return Status::LinkBroken;
    }
}

Status MapOpenErrno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return Status::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return Status::NoSuchPort;
        // libmodbus sets the line up inside its open: a file that is no
        // terminal, or settings the port refuses.
        case ENOTTY:
        case EINVAL:
            return Status::SetupFailed;
        // Another program holds the port in exclusive mode.
        case EBUSY:
            return Status::PortInUse;
        default:
            return Status::OpenFailed;
    }
}

}  // namespace device
