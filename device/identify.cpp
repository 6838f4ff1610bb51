/*
 * Reads the device type and firmware registers of a unit and sorts the outcome into an
 * IdentifyStatus; Identify does the reading and retrying, and TakeIdentification judges the four
 * answered bytes.
 */
#include "device/identify.h"

#include "device/command_codes.h"

namespace device {

void TakeIdentification(const uint8_t* answer, Identification& id) {
    // Bytes arrive high byte first: 00 16 01 02 gives type 22 and firmware 0x0102.
    id.deviceType = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
    id.firmware = static_cast<uint16_t>(answer[2] << 8 | answer[3]);
    // The type is checked before the firmware, so another device reporting firmware 0 is NotKr370.
    if (id.deviceType != kDeviceTypeKR370 && id.deviceType != kDeviceTypeKR370Alt) {
        id.status = IdentifyStatus::NotKr370;
    } else if (id.firmware == 0) {
        id.status = IdentifyStatus::NoFirmware;
    } else {
        id.status = IdentifyStatus::Identified;
    }
}

Identification Identify(ModbusClient& client, uint32_t unit, const CancelFlag* cancel) {
    Identification id;
    uint8_t buffer[4] = {};
    // Stops at the first answered read; the client may repeat each try kIdentifyRetries times.
    for (int i = 0; i < kIdentifyTries && !id.result.Ok(); ++i) {
        id.result = client.ReadRegisters(unit, kRegDeviceType, 2, buffer, sizeof buffer,
                                         kIdentifyTimeoutMs, kIdentifyRetries, cancel);
        // A cancel ends the tries at once instead of spending the rest.
        if (id.result == Status::Cancelled) break;
    }
    // The status follows the last read's result: cancel is tested first, and anything that is
    // neither no answer nor an exception counts as a link failure.
    if (!id.result.Ok()) {
        if (id.result == Status::Cancelled) {
            id.status = IdentifyStatus::Cancelled;
        } else if (id.result == Status::NoAnswer) {
            id.status = IdentifyStatus::NoAnswer;
        } else if (id.result.IsException()) {
            id.status = IdentifyStatus::Exception;
        } else {
            id.status = IdentifyStatus::LinkFailure;
        }
        return id;
    }
    TakeIdentification(buffer, id);
    return id;
}

}  // namespace device
