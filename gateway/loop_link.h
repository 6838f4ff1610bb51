#pragma once
// Modbus TCP endpoints on one event loop: every endpoint's connection, time-outs
// and devices are run by the loop's single thread, so the gateway's threads and
// waits do not grow with its devices, and descriptors past 1023 work. Per
// device the rules are the worker thread's (see link_worker.h).

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/link_worker.h"
#include "netloop/event_loop.h"
#include "netloop/tcp_client.h"

namespace gateway {

// The loop and its thread, shared by all the gateway's TCP links.
class LinkLoop {
public:
    LinkLoop();
    ~LinkLoop();
    LinkLoop(const LinkLoop&) = delete;
    LinkLoop& operator=(const LinkLoop&) = delete;

    netloop::EventLoop& Loop() { return loop_; }
    void Post(std::function<void()> task) { loop_.Post(std::move(task)); }
    void PostLater(std::function<void()> task) { loop_.PostLater(std::move(task)); }
    // Runs `task` on the loop's thread and returns when it has run.
    void RunAndWait(const std::function<void()>& task);
    bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    netloop::EventLoop loop_;
    std::thread thread_;
};

class LoopLink final : public Link {
public:
    LoopLink(LinkConfig line, LinkLoop& loop, DeviceObserver& observer);
    ~LoopLink() override;
    LoopLink(const LoopLink&) = delete;
    LoopLink& operator=(const LoopLink&) = delete;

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
    struct Turn;

    // Takes the next thing due: loss checks, a waiting command, the
    // connection, a device's turn; else waits for the earliest of them.
    void Pump();
    void Arm(Clock::time_point when);
    void StartOpen();
    void Opened(bool ok);
    void StartTurn(DeviceState& device);
    // Steps the turn's exchange on the client, then goes on with `then`.
    void Step(exchange::Exchange& exchange, void (LoopLink::*then)());
    void StepNext();
    void Probed();
    void Identified();
    void StartLive();
    void Polled();
    void FinishTurn();
    // False when the command ended at once (no connection, not online).
    bool StartRelay(DeviceState& device, bool on);
    void StartForward(const exchange::Request& request, ForwardDone done);
    void ApplyRemovals();
    void EndBusy();
    void Teardown();
    void MarkLinkDown(const std::string& why);
    uint64_t NowMs() const;

    const LinkConfig line_;
    const std::string label_;
    LinkLoop& loop_;
    DeviceObserver& observer_;
    const Clock::time_point epoch_ = Clock::now();
    std::atomic<bool> stopping_{false};

    // Other threads ask through these.
    std::mutex mu_;
    std::set<std::string> names_;         // devices on the link
    std::map<std::string, bool> relays_;  // waiting commands

    // The loop's thread only.
    std::unique_ptr<netloop::TcpClient> client_;
    std::vector<std::unique_ptr<DeviceState>> devices_;
    std::unique_ptr<Turn> busy_;
    // Ended in a callback of its own; freed from the next timer.
    std::unique_ptr<Turn> retired_;
    std::vector<std::pair<std::string, std::promise<void>*>> removals_;
    // Clients' requests on the client's queue, answered LinkDown at teardown.
    std::map<uint64_t, ForwardDone> forwards_;
    uint64_t nextForward_ = 1;
    bool started_ = false;
    bool torn_ = false;
    bool opening_ = false;
    bool open_ = false;
    bool everOpened_ = false;
    bool downLogged_ = false;
    std::chrono::milliseconds backoff_{0};
    Clock::time_point nextOpen_{};
    netloop::EventLoop::TimerId timer_ = 0;
};

}  // namespace gateway
