/*
 * Turns the raw big-endian answers of the live blocks into LiveValues fields, one block at a time.
 */
#include "device/live_poller.h"

namespace device {

uint32_t RegisterU16(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 8) | bytes[1];
}

// Reads the word as two's complement: bytes FF FE give -2.
int32_t RegisterS16(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(RegisterU16(bytes)));
}

// The first register is the high half: bytes 00 01 00 02 give 65538.
uint32_t RegisterU32(const uint8_t* bytes) {
    return (RegisterU16(bytes) << 16) | RegisterU16(bytes + 2);
}

// Offsets are bytes into the block's answer, two per register, so bytes + 4 is its third register.
// A block index beyond 4 stores nothing, and this function marks no block as read.
void DecodeLiveBlock(size_t block, const uint8_t* bytes, LiveValues& values) {
    switch (block) {
        case 0:
            values.status = RegisterU32(bytes);
            break;
        case 1:
            values.pulseCount = RegisterU32(bytes);
            values.analogValue = RegisterS16(bytes + 4);
            values.supplyVoltage = RegisterU16(bytes + 6);
            break;
        case 2:
            values.digitalTemperature = RegisterS16(bytes);
            values.humidity = RegisterU16(bytes + 2);
            // The two registers are taken together as one signed 32-bit value.
            values.pressure = static_cast<int32_t>(RegisterU32(bytes + 4));
            break;
        case 3:
            values.mode = RegisterU16(bytes);
            values.digitalSensor = RegisterU16(bytes + 2);
            break;
        case 4:
            values.remoteLock = RegisterS16(bytes);
            values.thresholdHigh = RegisterS16(bytes + 2);
            values.thresholdLow = RegisterS16(bytes + 4);
            values.pulseCapture = RegisterU16(bytes + 6);
            break;
        default:
            break;
    }
}

}  // namespace device
