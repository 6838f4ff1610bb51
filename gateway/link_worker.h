#pragma once
// One worker thread per link: it opens the link (again after a failure, with
// back-off), polls the link's devices in turn, each at its own period, decodes
// the live blocks into the device's LiveValues, applies the dashboard's loss
// rule and runs relay commands between cycles.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/live_values.h"
#include "gateway/config.h"
#include "gateway/device_link.h"
#include "gateway/live_readings.h"

namespace gateway {

// The dashboard checks for a loss every 1.2 s; a device polled less often is
// given a window of 1.2 poll periods, so one late cycle does not count as a loss.
inline constexpr uint32_t kLossCheckMs = 1200;
uint32_t LossWindowMs(uint32_t periodMs);

// The loss rule of one device: lost when a whole check window passed in which
// it was asked and never answered. A device whose line was busy with its
// neighbours for the whole window was not asked, which says nothing about it;
// a link that is down counts as asked.
class LossRule {
public:
    LossRule(uint32_t periodMs, uint64_t nowMs)
        : windowMs_(LossWindowMs(periodMs)), deadlineMs_(nowMs + windowMs_) {}
    void Asked() { ++asked_; }
    void Read() { ++reads_; }
    // Runs the check when its deadline has passed; true when it found the
    // device asked and silent.
    bool Check(uint64_t nowMs, bool linkDown);
    uint64_t DeadlineMs() const { return deadlineMs_; }

private:
    uint32_t windowMs_;
    uint64_t deadlineMs_;
    uint32_t asked_ = 0;
    uint32_t reads_ = 0;
};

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

class LinkWorker {
public:
    using Clock = std::chrono::steady_clock;

    LinkWorker(LinkConfig line, std::unique_ptr<DeviceLink> link, DeviceObserver& observer);
    ~LinkWorker();
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    void Start();
    // Tells the thread to end without waiting for it: a request in flight ends
    // after its current try, and no event follows. Stop() still has to be called.
    void RequestStop();
    // Returns once the thread has ended; RequestStop() first when not done yet.
    void Stop();

    // `values` must outlive the device's membership; the worker writes its
    // fields and clears them when the device is lost.
    void AddDevice(const DeviceConfig& config, device::LiveValues* values);
    // Returns once the worker no longer touches the device; no event for it follows.
    void RemoveDevice(const std::string& name);
    // Period and password of a device already on the link.
    void UpdateDevice(const DeviceConfig& config);
    // Queues a relay command; false when one is already waiting for the device
    // or the device is not on this link.
    bool RequestRelay(const std::string& name, bool on);

    const LinkConfig& Line() const { return line_; }

private:
    struct Device {
        Device(const DeviceConfig& c, device::LiveValues* v, LossRule l)
            : config(c), values(v), loss(l), lossPeriodMs(c.periodMs) {}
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

    void Run();
    // Runs `work` on the device with mu_ released; RemoveDevice waits for it.
    template <typename Work>
    void Unlocked(std::unique_lock<std::mutex>& lock, const Device& device, Work work);
    bool EnsureOpen();
    void Turn(Device& device);
    Failure ReadBlock(Device& device, uint8_t unit, size_t block, Tries tries, CycleStats& stats);
    void CheckLosses(Clock::time_point now);
    std::string SilenceReason(const Device& device) const;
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
    bool stop_ = false;
    // Set with stop_; read by the worker between requests without the lock.
    std::atomic<bool> stopping_{false};

    // Worker thread only.
    bool open_ = false;
    bool everOpened_ = false;
    bool downLogged_ = false;
    std::chrono::milliseconds backoff_{0};
    Clock::time_point nextOpen_{};

    std::thread thread_;
};

}  // namespace gateway
