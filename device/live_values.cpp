#include "device/live_values.h"

namespace device {

void LiveValues::ClearValues() {
    status = 0;
    mode = 0;
    pulseCapture = 0;
    remoteLock = 0;
    pulseCount = 0;
    thresholdHigh = 0;
    thresholdLow = 0;
    analogValue = 0;
    supplyVoltage = 0;
    digitalSensor = 0;
    digitalTemperature = 0;
    humidity = 0;
    pressure = 0;
}

LiveSnapshot TakeSnapshot(const LiveValues& v) {
    LiveSnapshot s;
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
