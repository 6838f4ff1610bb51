#pragma once
// Request bodies and answer checks shared by every transport. A body is unit,
// function and data: the frame without its transport header or checksum.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/modbus_error.h"

namespace device {

inline constexpr uint8_t kFnReadHolding = 0x03;
inline constexpr uint8_t kFnWriteSingle = 0x06;
inline constexpr uint8_t kExceptionFlag = 0x80;
inline constexpr uint32_t kMaxReadRegisters = 125;  // 250 data bytes fill one RTU frame
inline constexpr size_t kRtuMaxFrame = 256;
inline constexpr size_t kTcpHeaderSize = 6;  // MBAP without the unit id

uint16_t ModbusCrc16(const uint8_t* data, size_t size);

std::vector<uint8_t> BuildRead03(uint8_t unit, uint16_t first, uint16_t count);
std::vector<uint8_t> BuildWrite06(uint8_t unit, uint16_t reg, uint16_t value);

// Ok when an answer from `answerUnit` with `answerPdu` (function and data) is
// the right answer to the body `request`, the device's exception when it
// refused it, otherwise BadFrame (other unit, other function, wrong byte
// count, write echo that differs). The one check of every transport, the
// event loop's included.
Result CheckAnswer(std::span<const uint8_t> request, uint8_t answerUnit,
                   std::span<const uint8_t> answerPdu);
// The same for a whole answer body.
Result CheckAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);

// Body size of the answer that carries `request`'s data (a refusal is 3 bytes).
size_t AnswerSize(const std::vector<uint8_t>& request);

// libmodbus errno values turned into our results; every libmodbus call site
// goes through here.
Result MapModbusErrno(int err);
// errno of a failed open of a serial device, line set-up included.
Status MapOpenErrno(int err);

}  // namespace device
