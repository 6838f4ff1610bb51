#pragma once
// The running gateway: a worker thread per serial line, a small fixed pool of
// event loops for all TCP endpoints, one archive writer thread for all devices, and per device its
// live record, MQTT topics and metrics, all on one MQTT connection. Apply()
// starts it from a configuration and, on a reload, changes only what the new
// configuration changes: devices that stay as they were keep polling,
// publishing and archiving undisturbed.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_group.h"
#include "archive/archive_platform.h"
#include "device/live_values.h"
#include "gateway/command_guard.h"
#include "gateway/config.h"
#include "gateway/device_link.h"
#include "gateway/link_worker.h"
#include "gateway/loop_link.h"
#include "gateway/metrics.h"
#include "gateway/modbus_server.h"
#include "gateway/mqtt_client.h"
#include "gateway/mqtt_session.h"
#include "language/language_table.h"

namespace gateway {

class Gateway final : public DeviceObserver, private ForwardTarget {
public:
    // `texts` names the archive files' columns; it outlives the gateway.
    Gateway(LinkFactory& factory, const language::LanguageTable& texts);
    ~Gateway() override;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // First start and every reload. The MQTT broker and the archive root are
    // taken from the first configuration; a reload that changes them is logged
    // and otherwise ignored until a restart.
    void Apply(const GatewayConfig& config);
    // Stops polling, publishes every device offline, closes the archive files.
    void Stop();
    // The Modbus TCP server in front of the devices, once; after the first
    // Apply(). False with `error` set when it cannot listen.
    bool StartServer(const ModbusServerConfig& config, std::string& error);
    uint16_t ServerPort() const { return serverPort_; }

    Metrics& GetMetrics() { return metrics_; }
    // "ok: N of M devices online"
    std::string Health() const;

private:
    struct DeviceRuntime {
        DeviceConfig config;
        std::string link;  // LinkConfig::Label()
        std::unique_ptr<device::LiveValues> values;
        std::unique_ptr<MqttSession> mqtt;
        bool online = false;
        // What the discovery configs were built from; on the link worker's thread only.
        std::optional<std::pair<uint32_t, uint32_t>> shape;  // mode, digital sensor kind
        std::optional<uint16_t> firmware;
        MissedTurns turns;  // on the link's thread only
    };

    void StartDevice(const std::string& link, const DeviceConfig& config, Link& worker);
    void StopDevice(const std::string& name, Link& worker);
    void StopLink(const std::string& label);
    // Ends the sessions and archive writers of devices already off their link.
    void EndDevices(const std::vector<std::unique_ptr<DeviceRuntime>>& stopping);
    DeviceRuntime* Find(const std::string& name);
    void OnRelaySet(const std::string& name, bool on);
    // Relay commands that waited for a client's guarded sequence on their device.
    void RetryRelays();
    LinkLoop& Loop();

    // ForwardTarget, on the loop's thread.
    std::optional<std::string> DeviceOf(uint8_t serverUnit) override;
    bool Forward(const std::string& device, exchange::Request request,
                 Link::ForwardDone done) override;
    // The device's state in the health text, metrics and MQTT; false when it is gone.
    bool SetOnline(const std::string& device, bool online);
    // Publishes the device's Home Assistant configs once its mode is known.
    void Discover(const std::string& name, DeviceRuntime& runtime);

    // DeviceObserver, on the link workers' threads.
    void Identified(const std::string& device, const Identity& identity) override;
    void Online(const std::string& device) override;
    void Offline(const std::string& device) override;
    void Cycle(const std::string& device, const CycleStats& stats,
               const LiveSnapshot& values) override;
    void RelayDone(const std::string& device, bool on, RelayResult result) override;

    LinkFactory& factory_;
    const language::LanguageTable& texts_;
    Metrics metrics_;
    bool started_ = false;
    MqttConfig mqtt_;
    HomeAssistantConfig homeAssistant_;
    ArchiveConfig archive_;
    std::unique_ptr<MqttClient> mqttClient_;           // with [mqtt] only
    std::unique_ptr<archive::ArchiveGroup> archives_;  // with an archive root only

    // Made and dropped on the first loop's thread; the loops outlive it.
    std::unique_ptr<ModbusServer> server_;
    uint16_t serverPort_ = 0;
    // Set once the server runs: the loops are there for good.
    std::atomic<bool> serving_{false};
    ModbusServerConfig serverConfig_;
    CommandGuards guards_;
    // TCP links on the least loaded of a few loops, made with the first TCP
    // link or the server (which runs on the first); they outlive every link.
    // On Apply's thread only.
    LinkLoop& LoopFor(const LinkConfig& link);
    void AddLoop();
    std::vector<std::unique_ptr<LinkLoop>> loops_;
    std::vector<size_t> loopDevices_;           // devices given to each loop
    std::map<std::string, size_t> loopOfLink_;  // by link label
    // Guards the maps. Held across a link's Forward(), which does not wait;
    // never across any other call out.
    mutable std::mutex mu_;
    std::map<std::string, std::unique_ptr<Link>> links_;
    std::map<std::string, std::unique_ptr<DeviceRuntime>> devices_;
    std::map<uint8_t, std::string> serverUnits_;  // device by the clients' unit number
    std::map<std::string, bool> waitingRelays_;   // for a client's guard, by device
    std::set<std::string> guardedRelays_;         // the gateway holds their guard
};

// Archive reports as one-line log records instead of boxes.
language::MessageBox& LogReports();

}  // namespace gateway
