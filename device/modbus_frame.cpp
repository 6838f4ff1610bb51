#include "device/modbus_frame.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>

#include "device/modbus_error.h"

namespace device {

uint16_t ModbusCrc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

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

int32_t CheckAnswer(std::span<const uint8_t> request, uint8_t answerUnit,
                    std::span<const uint8_t> answerPdu) {
    if (request.size() < 6 || answerUnit != request[0] || answerPdu.empty()) return kBadFrame;
    const uint8_t function = request[1];
    if (answerPdu[0] == (function | kExceptionFlag)) {
        if (answerPdu.size() != 2 || answerPdu[1] == 0) return kBadFrame;
        return ExceptionResult(answerPdu[1]);
    }
    if (answerPdu[0] != function) return kBadFrame;
    if (function == kFnReadHolding) {
        const size_t bytes = 2u * (request[4] << 8 | request[5]);
        if (answerPdu.size() != 2 + bytes || answerPdu[1] != bytes) return kBadFrame;
        return 0;
    }
    // A single write is answered with its own echo.
    const std::span<const uint8_t> echo = request.subspan(1);
    return std::equal(echo.begin(), echo.end(), answerPdu.begin(), answerPdu.end()) ? 0 : kBadFrame;
}

int32_t CheckAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
    if (answer.empty()) return kBadFrame;
    return CheckAnswer(request, answer[0], std::span<const uint8_t>(answer).subspan(1));
}

size_t AnswerSize(const std::vector<uint8_t>& request) {
    if (request.size() >= 6 && request[1] == kFnReadHolding)
        return 3 + 2u * (request[4] << 8 | request[5]);
    return request.size();
}

int32_t MapModbusErrno(int err) {
    if (err >= EMBXILFUN && err <= EMBXGTAR) return ExceptionResult(err - MODBUS_ENOBASE);
    switch (err) {
        case ETIMEDOUT:
            return kNoAnswer;
        case EMBBADCRC:
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBUNKEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
            return kBadFrame;
        case EINVAL:
            return kBadArgument;
        default:
            return kLinkBroken;
    }
}

int32_t MapOpenErrno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return kPermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return kNoSuchPort;
        // libmodbus sets the line up inside its open: a file that is no
        // terminal, or settings the port refuses.
        case ENOTTY:
        case EINVAL:
            return kSetupFailed;
        // Another program holds the port in exclusive mode.
        case EBUSY:
            return kPortInUse;
        default:
            return kOpenFailed;
    }
}

}  // namespace device
