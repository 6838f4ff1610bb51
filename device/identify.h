#pragma once
// Identification of the device on a link: registers 0 (device type) and 1
// (firmware), read up to ten times.

#include <cstdint>

#include "device/modbus_client.h"

namespace device {

inline constexpr int kIdentifyTries = 10;
inline constexpr uint32_t kIdentifyTimeoutMs = 250;
inline constexpr uint32_t kIdentifyRetries = 3;

enum class IdentifyStatus {
    Identified,
    NoAnswer,     // no read was answered
    Exception,    // the device refused the read (see `result`)
    NotKr370,     // it answered with another device type (see `deviceType`)
    NoFirmware,   // a KR-370 whose firmware word reads 0
    LinkFailure,  // the link failed otherwise (see `result`)
    Cancelled,
};

// What one identification found, with the client's last result.
struct Identification {
    IdentifyStatus status = IdentifyStatus::NoAnswer;
    uint16_t deviceType = 0;
    // Major version in the high byte, minor in the low byte.
    uint16_t firmware = 0;
    // The client's result of the last read.
    Result result = Status::NoAnswer;

    bool Identified() const { return status == IdentifyStatus::Identified; }
};

// Takes the answer of registers 0 and 1 (four bytes, big-endian) into `id`:
// types 22 and 27 with a firmware word other than 0 are a KR-370.
void TakeIdentification(const uint8_t* answer, Identification& id);

// Reads registers 0 and 1 of `unit` up to kIdentifyTries times, stopping at the
// first answer. Types 22 and 27 with a firmware word other than 0 are a KR-370.
Identification Identify(ModbusClient& client, uint32_t unit, const CancelFlag* cancel = nullptr);

}  // namespace device
