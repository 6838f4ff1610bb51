#include "device/live_values.h"

namespace device {

void LiveValues::BlockRead(size_t block) {
    const uint32_t bit = 1u << block;
    knownBlocks.fetch_or(bit);
    freshBlocks.fetch_or(bit);
    readSerial.fetch_add(1);
    readCount.fetch_add(1);
}

void LiveValues::BlockFailed(size_t block) {
    freshBlocks.fetch_and(~(1u << block));
}

void LiveValues::ClearValues() {
    knownBlocks = 0;
    freshBlocks = 0;
}

LiveSnapshot TakeSnapshot(const LiveValues& v) {
    LiveSnapshot s;
    // Taken first: a block marked known had its fields stored before the mark.
    s.blocks = v.knownBlocks.load();
    s.status = v.status.load();
    s.mode = v.mode.load();
    s.pulseCapture = v.pulseCapture.load();
    s.remoteLock = v.remoteLock.load();
    s.pulseCount = v.pulseCount.load();
    s.thresholdHigh = v.thresholdHigh.load();
    s.thresholdLow = v.thresholdLow.load();
    s.analogValue = v.analogValue.load();
    s.supplyVoltage = v.supplyVoltage.load();
    s.digitalSensor = v.digitalSensor.load();
    s.digitalTemperature = v.digitalTemperature.load();
    s.humidity = v.humidity.load();
    s.pressure = v.pressure.load();
    return s;
}

}  // namespace device
