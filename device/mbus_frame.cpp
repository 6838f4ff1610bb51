/*
 * Builds Modbus request bodies (unit, function, data), checks an unframed answer against the
 * request it answers, computes the Modbus CRC-16, and turns libmodbus and open() errno values into
 * MbusError results. The builders and CheckAnswer work as a pair: CheckAnswer reads the function
 * and register count back out of the request bytes the builders wrote, so a request handed to it
 * must have come from one of them.
 */
#include "device/mbus_frame.h"

#include <modbus/modbus.h>

#include <cerrno>

#include "device/mbus.h"

namespace device {

// The standard Modbus RTU CRC: start at 0xFFFF and shift each byte in low bit first with the
// reflected polynomial 0xA001.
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
    // The unit is checked first, so a frame from any other unit is a bad frame even if it looks
    // like an exception.
    if (answer.size() < 2 || answer[0] != request[0]) return MBUS_ERR_BAD_FRAME;
    const uint8_t function = request[1];
    if (answer[1] == (function | kExceptionFlag)) {
        // An exception answer is exactly unit, flagged function and code; code 0 is not a valid
        // exception, so it counts as a bad frame.
        if (answer.size() != 3 || answer[2] == 0) return MBUS_ERR_BAD_FRAME;
        return MbusExceptionResult(answer[2]);
    }
    if (answer[1] != function) return MBUS_ERR_BAD_FRAME;
    if (function == kFnReadHolding) {
        // The count is taken from the request's bytes 4 and 5: a read of 10 registers needs a
        // 23-byte answer whose byte count is 20.
        const size_t bytes = 2u * (request[4] << 8 | request[5]);
        if (answer.size() != 3 + bytes || answer[2] != bytes) return MBUS_ERR_BAD_FRAME;
        return 0;
    }
    // A single write is answered with its own echo.
    return answer == request ? 0 : MBUS_ERR_BAD_FRAME;
}

int32_t MapModbusErrno(int err) {
    // libmodbus puts its exception errnos at MODBUS_ENOBASE plus the exception code, so EMBXILFUN
    // gives code 1 and the result MBUS_ERR_EXCEPTION_BASE - 1.
    if (err >= EMBXILFUN && err <= EMBXGTAR) return MbusExceptionResult(err - MODBUS_ENOBASE);
    switch (err) {
        case ETIMEDOUT:
            return MBUS_ERR_NO_ANSWER;
        case EMBBADCRC:
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBUNKEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
            return MBUS_ERR_BAD_FRAME;
        case EINVAL:
            return MBUS_ERR_ARGUMENT;
        default:
            return MBUS_ERR_IO;
    }
}

int32_t MapOpenErrno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return MBUS_ERR_PERMISSION;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return MBUS_ERR_NO_SUCH_PORT;
        default:
            return MBUS_ERR_OPEN_FAILED;
    }
}

}  // namespace device
