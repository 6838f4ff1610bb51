#pragma once
// The gateway's Prometheus metrics: per device its live values as gauges in
// base units, whether it is up, request and failure counters, the time of the
// last answered request and the sum and count of its poll cycle durations;
// the durations' buckets are gateway-wide, so the page grows by a few lines
// per device. Rendered in the text exposition format.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/device_link.h"
#include "gateway/link_worker.h"
#include "gateway/live_readings.h"

namespace gateway {

// Upper bounds of the poll cycle duration buckets, in seconds.
inline constexpr std::array<double, 11> kCycleBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1.0,  2.5,   5.0,  10.0};

class Metrics {
public:
    void AddDevice(const std::string& name, uint8_t unit);
    void RemoveDevice(const std::string& name);

    void SetIdentity(const std::string& name, const Identity& identity);
    void SetUp(const std::string& name, bool up);
    // Counts the cycle's requests; `values` become the gauges while the device is up.
    void RecordCycle(const std::string& name, const CycleStats& stats, const LiveSnapshot& values);
    // The first call makes the MQTT metrics of the device appear.
    void SetMqttConnected(const std::string& name, bool connected);
    void CountMqttDropped(const std::string& name);

    // The Modbus server's counters appear once it is on.
    void EnableServer();
    void CountServerRequest();
    void CountServerException(uint8_t code);
    void CountServerRejected();

    std::string Render() const;

private:
    struct DeviceMetrics {
        uint8_t unit = 0;
        bool up = false;
        std::optional<Identity> identity;
        uint64_t requests = 0;
        std::array<uint64_t, kFailureKinds> failures{};
        std::optional<double> lastSuccess;  // unix seconds
        uint64_t cycles = 0;
        double cycleSeconds = 0;
        std::optional<LiveSnapshot> values;
        // Set once the device has an MQTT session: without [mqtt] a constant 0
        // would read as a broker that is away.
        std::optional<bool> mqttConnected;
        uint64_t mqttDropped = 0;
    };

    mutable std::mutex mu_;
    std::map<std::string, DeviceMetrics> devices_;
    // Full cycles of every device, removed ones included.
    bool server_ = false;
    uint64_t serverRequests_ = 0;
    uint64_t serverRejected_ = 0;
    std::map<uint8_t, uint64_t> serverExceptions_;  // by code
    std::array<uint64_t, kCycleBuckets.size()> buckets_{};
    uint64_t cycles_ = 0;
    double cycleSeconds_ = 0;
};

// A label value with backslash, quote and line end escaped.
std::string EscapeLabel(const std::string& value);

}  // namespace gateway
