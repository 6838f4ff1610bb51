/*
 * Builds and splits Modbus TCP frames. ParseAdu checks the header of the first frame in a byte
 * stream and, once all its bytes have come, returns a view of its PDU inside the caller's buffer.
 * The encoders write a request or a server's answer into a caller's buffer, header first. Words
 * are big-endian, and each length field counts the unit byte plus the PDU.
 */
#include "netloop/mbap.h"

#include "device/modbus_frame.h"

namespace netloop {

namespace {

uint16_t Word(const uint8_t* p) {
    // High byte first: the bytes 0x12, 0x34 give 0x1234.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PutWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The header of a frame whose PDU has `pduSize` bytes.
void PutHeader(uint8_t* out, uint16_t transaction, uint8_t unit, size_t pduSize) {
    PutWord(out, transaction);
    PutWord(out + 2, 0);
    // The unit byte plus the PDU, so a 5-byte request PDU gives a length of 6.
    PutWord(out + 4, static_cast<uint16_t>(1 + pduSize));
    out[6] = unit;
}

}  // namespace

Parsed ParseAdu(std::span<const uint8_t> in) {
    Parsed parsed;
    if (in.size() < kMbapPrefixSize) return parsed;
    const uint16_t protocol = Word(in.data() + 2);
    const uint16_t length = Word(in.data() + 4);
    // Checked as soon as the length can be read, so a garbage stream is reported Bad rather than
    // waited on as Incomplete.
    if (protocol != 0 || length < kMinLength || length > kMaxLength) {
        parsed.status = ParseStatus::Bad;
        return parsed;
    }
    // For example, length 6 gives a 12-byte frame: 6 prefix bytes, the unit and a 5-byte PDU.
    const size_t size = kMbapPrefixSize + length;
    if (in.size() < size) return parsed;
    parsed.status = ParseStatus::Complete;
    parsed.size = size;
    parsed.adu.transaction = Word(in.data());
    parsed.adu.unit = in[6];
    // The PDU points into `in` and is valid only while the caller's buffer stays unchanged.
    parsed.adu.pdu = in.subspan(kMbapHeaderSize, size - kMbapHeaderSize);
    return parsed;
}

void EncodeRequest(const exchange::Request& request, uint16_t transaction,
                   std::span<uint8_t, kRequestSize> out) {
    PutHeader(out.data(), transaction, request.unit, 5);
    out[7] = static_cast<uint8_t>(request.function);
    PutWord(out.data() + 8, request.address);
    PutWord(out.data() + 10, request.value);
}

size_t EncodeReadAnswer(uint16_t transaction, uint8_t unit, std::span<const uint16_t> registers,
                        std::span<uint8_t> out) {
    const size_t size = ReadAnswerSize(static_cast<uint16_t>(registers.size()));
    // Returns 0 and writes nothing when there are more registers than device::kMaxReadRegisters or
    // `out` is too small.
    if (registers.size() > device::kMaxReadRegisters || out.size() < size) return 0;
    PutHeader(out.data(), transaction, unit, 2 + 2 * registers.size());
    out[7] = device::kFnReadHolding;
    out[8] = static_cast<uint8_t>(2 * registers.size());
    for (size_t i = 0; i < registers.size(); ++i) PutWord(out.data() + 9 + 2 * i, registers[i]);
    return size;
}

size_t EncodeWriteAnswer(uint16_t transaction, uint8_t unit, uint16_t reg, uint16_t value,
                         std::span<uint8_t> out) {
    if (out.size() < kWriteAnswerSize) return 0;
    PutHeader(out.data(), transaction, unit, 5);
    out[7] = device::kFnWriteSingle;
    PutWord(out.data() + 8, reg);
    PutWord(out.data() + 10, value);
    return kWriteAnswerSize;
}

size_t EncodeException(uint16_t transaction, uint8_t unit, uint8_t function, uint8_t code,
                       std::span<uint8_t> out) {
    if (out.size() < kExceptionAnswerSize) return 0;
    PutHeader(out.data(), transaction, unit, 2);
    // An exception answer echoes the function with device::kExceptionFlag or'd in.
    out[7] = static_cast<uint8_t>(function | device::kExceptionFlag);
    out[8] = code;
    return kExceptionAnswerSize;
}

}  // namespace netloop
