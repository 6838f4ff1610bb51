#pragma once
// The running gateway: a worker thread per serial line and one event loop for
// all TCP endpoints, and per device its live record, MQTT
// session, archive writer and metrics. Apply() starts it from a configuration
// and, on a reload, changes only what the new configuration changes: devices
// that stay as they were keep polling, publishing and archiving undisturbed.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_platform.h"
#include "device/live_values.h"
#include "gateway/config.h"
#include "gateway/device_link.h"
#include "gateway/link_worker.h"
#include "gateway/loop_link.h"
#include "gateway/metrics.h"
#include "gateway/mqtt_session.h"

namespace gateway {

class Gateway final : public DeviceObserver {
public:
    explicit Gateway(LinkFactory& factory);
    ~Gateway() override;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // First start and every reload. The MQTT broker and the archive root are
    // taken from the first configuration; a reload that changes them is logged
    // and otherwise ignored until a restart.
    void Apply(const GatewayConfig& config);
    // Stops polling, publishes every device offline, closes the archive files.
    void Stop();

    Metrics& GetMetrics() { return metrics_; }
    // "ok: N of M devices online"
    std::string Health() const;

private:
    struct DeviceRuntime {
        DeviceConfig config;
        std::string link;  // LinkConfig::Label()
        std::unique_ptr<device::LiveValues> values;
        std::unique_ptr<MqttSession> mqtt;
        std::thread archive;
        bool online = false;
    };

    void StartDevice(const std::string& link, const DeviceConfig& config, Link& worker);
    void StopDevice(const std::string& name, Link& worker);
    void StopLink(const std::string& label);
    // Ends the sessions and archive writers of devices already off their link.
    void EndDevices(const std::vector<std::unique_ptr<DeviceRuntime>>& stopping);
    DeviceRuntime* Find(const std::string& name);
    void OnRelaySet(const std::string& name, bool on);
    // The device's state in the health text, metrics and MQTT; false when it is gone.
    bool SetOnline(const std::string& device, bool online);

    // DeviceObserver, on the link workers' threads.
    void Identified(const std::string& device, const Identity& identity) override;
    void Online(const std::string& device) override;
    void Offline(const std::string& device) override;
    void Cycle(const std::string& device, const CycleStats& stats,
               const LiveSnapshot& values) override;
    void RelayDone(const std::string& device, bool on, RelayResult result) override;

    LinkFactory& factory_;
    Metrics metrics_;
    bool started_ = false;
    MqttConfig mqtt_;
    ArchiveConfig archive_;
    std::unique_ptr<BrokerState> broker_;

    // Made with the first TCP link; outlives every link.
    std::unique_ptr<LinkLoop> loop_;
    mutable std::mutex mu_;  // guards the two maps, never held across a call out
    std::map<std::string, std::unique_ptr<Link>> links_;
    std::map<std::string, std::unique_ptr<DeviceRuntime>> devices_;
};

// Archive reports as one-line log records instead of boxes.
language::MessageBox& LogReports();

}  // namespace gateway
