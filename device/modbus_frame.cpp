#include "device/modbus_frame.h"

#include <modbus/modbus.h>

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

int32_t CheckAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
    if (answer.size() < 2 || answer[0] != request[0]) return kBadFrame;
    const uint8_t function = request[1];
    if (answer[1] == (function | kExceptionFlag)) {
        if (answer.size() != 3 || answer[2] == 0) return kBadFrame;
        return ExceptionResult(answer[2]);
    }
    if (answer[1] != function) return kBadFrame;
    if (function == kFnReadHolding) {
        if (answer.size() != AnswerSize(request) || answer[2] != answer.size() - 3)
            return kBadFrame;
        return 0;
    }
    // A single write is answered with its own echo.
    return answer == request ? 0 : kBadFrame;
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
