#pragma once
// Modbus TCP frames: the MBAP header (transaction id, protocol 0, length,
// unit) before a function 03 or 06 request, its answer or an exception.

#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/exchange.h"

namespace netloop {

// Transaction id, protocol id, length: the length counts what follows it.
inline constexpr size_t kMbapPrefixSize = 6;
// With the unit id.
inline constexpr size_t kMbapHeaderSize = 7;
inline constexpr size_t kMaxPduSize = 253;
inline constexpr size_t kMaxAduSize = kMbapHeaderSize + kMaxPduSize;
// Unit, function and what the length must count at least: the function and
// one more byte (an exception's code).
inline constexpr size_t kMinLength = 3;
inline constexpr size_t kMaxLength = 1 + kMaxPduSize;

// Header, function, address, count or value.
inline constexpr size_t kRequestSize = kMbapHeaderSize + 5;
inline constexpr size_t kWriteAnswerSize = kRequestSize;
// Header, function | 0x80, code.
inline constexpr size_t kExceptionAnswerSize = kMbapHeaderSize + 2;
// Header, function, byte count, the registers.
constexpr size_t ReadAnswerSize(uint16_t count) {
    return kMbapHeaderSize + 2 + 2 * size_t{count};
}

struct Adu {
    uint16_t transaction = 0;
    uint8_t unit = 0;
    // Function and data.
    std::span<const uint8_t> pdu;
};

enum class ParseStatus {
    Incomplete,  // more bytes needed
    Complete,
    Bad,  // not a Modbus TCP frame: the stream cannot be trusted past it
};

struct Parsed {
    ParseStatus status = ParseStatus::Incomplete;
    size_t size = 0;  // bytes of the frame, when complete
    Adu adu;
};

// The first frame at the start of `in`.
Parsed ParseAdu(std::span<const uint8_t> in);

// Writes the request's frame (kRequestSize bytes) to `out`.
void EncodeRequest(const exchange::Request& request, uint16_t transaction,
                   std::span<uint8_t, kRequestSize> out);

// The server's side, for responders: each returns the frame's size.
size_t EncodeReadAnswer(uint16_t transaction, uint8_t unit, std::span<const uint16_t> registers,
                        std::span<uint8_t> out);
size_t EncodeWriteAnswer(uint16_t transaction, uint8_t unit, uint16_t reg, uint16_t value,
                         std::span<uint8_t> out);
size_t EncodeException(uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code,
                       std::span<uint8_t> out);

}  // namespace netloop
