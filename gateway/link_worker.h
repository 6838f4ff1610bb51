#pragma once
// The links of the gateway. Each opens its line (again after a failure, with
// back-off), polls the line's devices in turn, each at its own period, decodes
// the live blocks into the device's LiveValues, applies the dashboard's loss
// rule and runs relay commands between cycles. A serial line has a worker
// thread of its own (LinkWorker); TCP endpoints share one event loop
// (LoopLink). Both take their decisions through the DeviceState functions
// below, so a device behaves alike on either.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/live_values.h"
#include "device/loss_rule.h"
#include "exchange/live_cycle.h"
#include "gateway/config.h"
#include "gateway/device_link.h"
#include "gateway/live_readings.h"

namespace gateway {

// A line or a broker that cannot be reached is tried again after 1 s, doubling to 30 s.
inline constexpr std::chrono::milliseconds kFirstBackoff{1000};
inline constexpr std::chrono::milliseconds kMaxBackoff{30000};

// A link keeps its line settings; its devices come and go on their own.
LinkConfig WithoutDevices(LinkConfig line);

// The panel's loss rule, one per device.
using device::kLossCheckMs;
using device::LossRule;
using device::LossWindowMs;

inline constexpr int kFailureKinds = 6;

struct CycleStats {
    int requests = 0;
    int answered = 0;
    std::array<int, kFailureKinds> failures{};  // indexed by Failure
    bool full = false;                          // all blocks tried (not a probe)
    double seconds = 0;
    int64_t unixMs = 0;   // when the cycle ended
    uint32_t blocks = 0;  // answered in this turn, bits as device::kAllLiveBlocks
};

// Events of the devices of a link, called on the worker's thread.
class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;
    virtual void Identified(const std::string& device, const Identity& identity) = 0;
    virtual void Online(const std::string& device) = 0;
    virtual void Offline(const std::string& device) = 0;
    // After every turn of the device; `values` holds the blocks answered in it
    // (values.blocks, as stats.blocks).
    virtual void Cycle(const std::string& device, const CycleStats& stats,
                       const LiveSnapshot& values) = 0;
    virtual void RelayDone(const std::string& device, bool on, RelayResult result) = 0;
};

using Clock = std::chrono::steady_clock;

// One device of a link, as its link's thread sees it.
struct DeviceState {
    DeviceState(const DeviceConfig& c, device::LiveValues* v, uint64_t nowMs)
        : name(c.name),
          unit(c.unit),
          config(c),
          values(v),
          loss(c.periodMs, nowMs),
          lossPeriodMs(c.periodMs) {}
    // Name and unit never change: a device given another unit is made anew.
    // The thread link's config may be rewritten by an update during a turn.
    const std::string name;
    const uint8_t unit;
    DeviceConfig config;
    device::LiveValues* values;
    LossRule loss;
    uint32_t lossPeriodMs;
    Clock::time_point due{};
    bool identified = false;
    bool online = false;
    // Until its first answer a device has no offline transition to log,
    // so its silence is said once on its own.
    bool everOnline = false;
    bool silenceLogged = false;
    Failure lastFailure = Failure::None;
    std::optional<bool> relay;   // waiting command
    bool refusalLogged = false;  // not a KR-370, or firmware 0
};

// The steps of a device's turn, shared by the thread and the loop links.
// The turn's next due time and a loss window fitting a changed period.
void BeginTurn(DeviceState& device, uint32_t periodMs, Clock::time_point now, uint64_t nowMs);
// The options of the gateway's live cycles, and of the probe of a device not
// known to be there: one try at the first block, so a dead device costs its
// line one time-out per period.
exchange::LiveCycleOptions LiveOptions();
exchange::LiveCycleOptions ProbeOptions();
// Counts the blocks the cycle asked (stats, loss rule, failures) and
// publishes the ones it read.
void CountCycle(DeviceState& device, const exchange::LiveCycle& cycle, CycleStats& stats);
// True when the device is a KR-370 to poll; a refusal is logged once.
bool TakeIdentity(DeviceState& device, const Identity& identity, DeviceObserver& observer);
// After the live blocks: online once any answered.
void EndPoll(DeviceState& device, const CycleStats& stats, DeviceObserver& observer);
// The turn's record, with what this turn read.
void EndTurn(DeviceState& device, CycleStats& stats, Clock::time_point started,
             DeviceObserver& observer);
// Runs the loss check whose deadline passed: offline, or the silence since
// start said once.
void CheckLoss(DeviceState& device, uint64_t nowMs, bool linkOpen, const std::string& label,
               DeviceObserver& observer);
std::string SilenceReason(const DeviceState& device, bool linkOpen, const std::string& label);

// A link as the gateway drives it, whichever thread runs it.
class Link {
public:
    virtual ~Link() = default;

    virtual void Start() = 0;
    // Tells the link to end without waiting for it: a request in flight ends
    // after its current try, and no event follows. Stop() still has to be called.
    virtual void RequestStop() = 0;
    // Returns once the link has ended; RequestStop() first when not done yet.
    virtual void Stop() = 0;

    // `values` must outlive the device's membership; the link writes its
    // fields and clears them when the device is lost.
    virtual void AddDevice(const DeviceConfig& config, device::LiveValues* values) = 0;
    // Returns once the link no longer touches the device; no event for it follows.
    virtual void RemoveDevice(const std::string& name) = 0;
    // Period and password of a device already on the link.
    virtual void UpdateDevice(const DeviceConfig& config) = 0;
    // Queues a relay command; false when one is already waiting for the device
    // or the device is not on this link.
    virtual bool RequestRelay(const std::string& name, bool on) = 0;

    using ForwardDone = std::function<void(const Forwarded&)>;
    // A request of a Modbus TCP client, passed on between the link's own
    // requests; `done` gets the answer once, on the link's thread, or at once
    // with LinkDown when the link is not up. A link that stops answers what
    // is still waiting with LinkDown.
    virtual void Forward(const exchange::Request& request, ForwardDone done) = 0;

    virtual const LinkConfig& Line() const = 0;
};

class LinkWorker final : public Link {
public:
    LinkWorker(LinkConfig line, std::unique_ptr<DeviceLink> link, DeviceObserver& observer);
    ~LinkWorker() override;
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    void Start() override;
    void RequestStop() override;
    void Stop() override;
    void AddDevice(const DeviceConfig& config, device::LiveValues* values) override;
    void RemoveDevice(const std::string& name) override;
    void UpdateDevice(const DeviceConfig& config) override;
    bool RequestRelay(const std::string& name, bool on) override;
    void Forward(const exchange::Request& request, ForwardDone done) override;

    const LinkConfig& Line() const override { return line_; }

private:
    using Device = DeviceState;
    struct Waiting {
        exchange::Request request;
        ForwardDone done;
    };

    void Run();
    // Runs `work` on the device with mu_ released; RemoveDevice waits for it.
    template <typename Work>
    void Unlocked(std::unique_lock<std::mutex>& lock, const Device& device, Work work);
    bool EnsureOpen();
    // Carries out the client requests waiting now; called between the link's
    // own requests, without mu_.
    void ServeForwards();
    // Whether the clients' requests for the unit get no answer without going
    // on the line: its device is not online (not yet found, or lost), or it
    // left two forwarded requests in a row, or a poll after its tries,
    // unanswered, and has not answered a poll since.
    bool HeldSilent(uint8_t unit);
    void Turn(Device& device);
    // Steps `exchange` on the line, serving the clients' waiting requests
    // before each of its requests; false when the stop ended it.
    bool Step(exchange::Exchange& exchange, uint8_t unit);
    void MarkLinkDown(const std::string& why);
    uint64_t NowMs() const;

    const LinkConfig line_;
    std::unique_ptr<DeviceLink> link_;
    DeviceObserver& observer_;
    const Clock::time_point epoch_ = Clock::now();

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Device>> devices_;  // guarded by mu_
    std::string busy_;                              // device in its turn, guarded by mu_
    std::deque<Waiting> forwards_;                  // guarded by mu_
    bool stop_ = false;
    // Set with stop_; read by the worker between requests without the lock.
    std::atomic<bool> stopping_{false};

    // Worker thread only.
    bool open_ = false;
    bool everOpened_ = false;
    bool downLogged_ = false;
    std::chrono::milliseconds backoff_{0};
    Clock::time_point nextOpen_{};
    std::map<uint8_t, int> unanswered_;  // by unit, as HeldSilent counts them

    std::thread thread_;
};

}  // namespace gateway
