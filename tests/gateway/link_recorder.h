/*
 * Records, for the link tests, what a link reports. Recorder turns each observer callback except
 * Cycle into a text event such as "a online" or "a relay on 0". It keeps cycles as separate
 * records, all under one mutex whose condition variable wakes WaitEvent. LogCapture collects log
 * lines while it exists. Tests wait for an event, then count events, cycles or log lines.
 */
#pragma once
// What a link told its observer and the log, for the link tests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/link_worker.h"
#include "gateway/live_readings.h"
#include "gateway/log.h"

namespace gwtest {

using namespace gateway;
using namespace std::chrono_literals;

class Recorder final : public DeviceObserver {
public:
    void Identified(const std::string& d, const Identity& identity) override {
        Add(d + " identified " + std::to_string(identity.type) + "/" +
            std::to_string(identity.firmware));
    }
    void Online(const std::string& d) override { Add(d + " online"); }
    void Offline(const std::string& d) override { Add(d + " offline"); }
    // Cycles go to their own list, not to events, so WaitEvent never matches them; tests read
    // cycles directly while holding mu.
    void Cycle(const std::string& d, const CycleStats& stats, const LiveSnapshot& v) override {
        std::lock_guard lock(mu);
        cycles.push_back({d, stats, v});
        cv.notify_all();
    }
    // The result is written as its integer value, so tests wait for texts like "b relay on 1".
    void RelayDone(const std::string& d, bool on, RelayResult r) override {
        Add(d + " relay " + (on ? "on " : "off ") + std::to_string(static_cast<int>(r)));
    }

    void Add(const std::string& e) {
        std::lock_guard lock(mu);
        events.push_back(e);
        cv.notify_all();
    }
    // The predicate is checked before any waiting, so an event already recorded returns true at
    // once. false means the timeout passed without the event.
    bool WaitEvent(const std::string& e, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] {
            return std::find(events.begin(), events.end(), e) != events.end();
        });
    }
    size_t Count(const std::string& e) {
        std::lock_guard lock(mu);
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
    size_t CyclesOf(const std::string& d) {
        std::lock_guard lock(mu);
        return static_cast<size_t>(std::count_if(cycles.begin(), cycles.end(),
                                                 [&](const auto& c) { return c.device == d; }));
    }

    struct CycleRecord {
        std::string device;
        CycleStats stats;
        LiveSnapshot values;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<CycleRecord> cycles;
};

class LogCapture {
public:
    LogCapture() {
        // The sink captures this pointer; the destructor replaces it with an empty sink.
        SetLogSink([this](LogLevel, const std::string& text) {
            std::lock_guard lock(mu);
            lines.push_back(text);
        });
    }
    ~LogCapture() { SetLogSink({}); }
    // Counts lines that contain part, whereas Recorder::Count needs an exact match.
    size_t Count(const std::string& part) {
        std::lock_guard lock(mu);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

}  // namespace gwtest
