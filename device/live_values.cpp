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

}  // namespace device
