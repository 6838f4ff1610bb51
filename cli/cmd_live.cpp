#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/link_options.h"
#include "device/identify.h"
#include "device/live_poller.h"
#include "device/quantities.h"
#include "exchange/live_poll.h"

namespace cli {
namespace {

// "fresh" is false when no block was read since the previous line: the
// values are then the last ones read, repeated.
void PrintJson(const device::LiveValues& v, uint32_t reads) {
    std::printf(
        "{\"status\":%u,\"mode\":%u,\"pulseCapture\":%u,\"remoteLock\":%d,\"pulseCount\":%u,"
        "\"thresholdHigh\":%d,\"thresholdLow\":%d,\"analogValue\":%d,\"supplyVoltage\":%u,"
        "\"digitalSensor\":%u,\"digitalTemperature\":%d,\"humidity\":%u,\"pressure\":%d,"
        "\"firmwareWord\":%u,\"running\":%u,\"readCount\":%u,\"fresh\":%s}\n",
        v.status.load(), v.mode.load(), v.pulseCapture.load(), v.remoteLock.load(),
        v.pulseCount.load(), v.thresholdHigh.load(), v.thresholdLow.load(), v.analogValue.load(),
        v.supplyVoltage.load(), v.digitalSensor.load(), v.digitalTemperature.load(),
        v.humidity.load(), v.pressure.load(), v.firmwareWord.load(), v.running.load(), reads,
        reads > 0 ? "true" : "false");
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// The device's number in its quantity's unit, whatever the mode: the line
// shows every register, not only what the mode measures.
double InUnit(device::QuantityId id, double raw) {
    double divisor = 1;
    for (int d = device::QuantityShape(id).decimals; d > 0; --d) divisor *= 10;
    return raw / divisor;
}

void PrintText(const device::LiveValues& v, uint32_t reads) {
    using device::QuantityId;
    const uint32_t status = v.status;
    const uint32_t fw = v.firmwareWord;
    std::printf(
        "mode %u  status 0x%08X (relay %s, io2 %s, settings %s, calibration %s)  pulses %u  "
        "analog %d  supply %.2f V  sensor %u: %.1f C %.1f %% %d  thresholds %d/%d  "
        "capture %u  remote lock %d  fw %u.%u  reads %u\n",
        v.mode.load(), status, OnOff(status & device::kStatusRelayOn),
        OnOff(status & device::kStatusIo2),
        (status & device::kStatusSettingsError) ? "error" : "ok",
        (status & device::kStatusCalibrationError) ? "error" : "ok", v.pulseCount.load(),
        v.analogValue.load(), InUnit(QuantityId::SupplyVoltage, v.supplyVoltage),
        v.digitalSensor.load(), InUnit(QuantityId::DigitalTemperature, v.digitalTemperature),
        InUnit(QuantityId::Humidity, v.humidity), v.pressure.load(), v.thresholdHigh.load(),
        v.thresholdLow.load(), v.pulseCapture.load(), v.remoteLock.load(), fw >> 8, fw & 0xFF,
        reads);
}

}  // namespace

// Identifies the device, then runs the live poller and prints its record once
// per interval; "reads" is the number of blocks read since the previous line.
// A line without any read repeats old values; stderr says when that starts
// and when it ends.
int RunLive(const LinkOptions& options, std::vector<std::string> args) {
    uint32_t count = 0;  // 0: until interrupted
    uint32_t intervalMs = 1000;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--count" && i + 1 < args.size()) {
            if (!ParseUnsigned(args[++i], 1000000000, count) || count == 0)
                return UsageError("--count wants a number above 0");
        } else if (args[i] == "--interval" && i + 1 < args.size()) {
            if (!ParseUnsigned(args[++i], 3600000, intervalMs) || intervalMs < 10)
                return UsageError("--interval wants milliseconds, 10..3600000");
        } else {
            return UsageError("live: unknown argument " + args[i]);
        }
    }

    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    const device::Identification id = device::Identify(link.Client(), options.unit);
    if (!id.Identified()) return Fail("live: identify: " + IdentifyFailureText(id));
    device::LiveValues values;
    values.firmwareWord = id.firmware;

    std::jthread poller([&](std::stop_token stop) {
        exchange::PollLive(link.Client(), static_cast<uint8_t>(options.unit), values, stop);
    });
    // The first line waits for a whole cycle, so it shows a complete record.
    const auto firstDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (values.readCount < device::kLiveBlocks.size() &&
           std::chrono::steady_clock::now() < firstDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool answering = true;
    for (uint32_t line = 0; count == 0 || line < count; ++line) {
        if (line > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        const uint32_t reads = values.readCount.exchange(0);
        // Said once when the device stops answering and once when it is back.
        if (answering != (reads > 0)) {
            answering = reads > 0;
            std::fflush(stdout);
            std::fprintf(stderr, answering
                                     ? "kr370-cli: live: the device answers again\n"
                                     : "kr370-cli: live: no answer from the device; the values "
                                       "shown are the last ones read\n");
        }
        if (json) {
            PrintJson(values, reads);
        } else {
            PrintText(values, reads);
        }
        std::fflush(stdout);
    }
    poller.request_stop();
    poller.join();
    return kExitOk;
}

}  // namespace cli
