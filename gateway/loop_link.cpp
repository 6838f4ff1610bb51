/*
 * Runs Modbus TCP links on one shared event-loop thread. LinkLoop owns the loop and its thread.
 * Each LoopLink keeps its connection, its devices and at most one busy Turn. Pump drives the link
 * after every event: it picks loss checks, then a waiting relay command, then opening the
 * connection, then the device whose turn is due, and otherwise arms a timer. A turn probes and
 * identifies a device not yet identified and then polls it, stepping each exchange one request at
 * a time on the TcpClient. Other threads touch only names_ and relays_ under mu_ and Post
 * everything else to the loop.
 */
#include "gateway/loop_link.h"

#include <algorithm>
#include <optional>

#include "device/command_codes.h"
#include "device/live_poller.h"
#include "device/password_codec.h"
#include "exchange/guarded_command.h"
#include "exchange/identify_exchange.h"
#include "gateway/log.h"
#include "language/language_table.h"
#include "netloop/exchange_runner.h"

namespace gateway {

// thread_ starts in the initializer list and runs loop_.Run(); loop_ is declared before thread_,
// so it is built before the thread uses it.
LinkLoop::LinkLoop() : thread_([this] { loop_.Run(); }) {}

// Stop makes Run return, so the join can end.
LinkLoop::~LinkLoop() {
    loop_.Stop();
    thread_.join();
}

// On the loop's own thread the task runs inline, because posting it and then waiting would block
// the only thread that could run it.
void LinkLoop::RunAndWait(const std::function<void()>& task) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    // done and task are captured by reference; they outlive the task because this call does not
    // return before set_value has run.
    loop_.Post([&] {
        task();
        done.set_value();
    });
    ran.wait();
}

// The device's turn or relay command in progress.
struct LoopLink::Turn {
    DeviceState* device = nullptr;
    CycleStats stats;
    Clock::time_point started;
    bool relayOn = false;
    // Each stage's exchange is built only when that stage begins; stepping points at the one in
    // use.
    std::optional<exchange::LiveCycle> probe;
    std::optional<exchange::IdentifyExchange> identify;
    std::optional<exchange::LiveCycle> cycle;
    // The exchange being stepped and what follows it.
    exchange::Exchange* stepping = nullptr;
    // Member function called when the stepped exchange has no request left.
    void (LoopLink::*then)() = nullptr;
    // The relay command.
    std::unique_ptr<exchange::Exchange> exchange;
    // Steps the relay command on the client and calls back when the command ends.
    netloop::ExchangeRunner runner;
};

// label_ is built from line_, which is initialized first because it is declared first.
LoopLink::LoopLink(LinkConfig line, LinkLoop& loop, DeviceObserver& observer)
    : line_(WithoutDevices(std::move(line))),
      label_(line_.Label()),
      loop_(loop),
      observer_(observer) {}

// Blocks until the loop's thread has torn the link down.
LoopLink::~LoopLink() {
    Stop();
}

// started_ is set on the loop, so devices added before Start get no turn until now.
void LoopLink::Start() {
    loop_.Post([this] {
        started_ = true;
        Pump();
    });
}

void LoopLink::RequestStop() {
    // Every callback on the loop looks at this first: no event follows.
    stopping_ = true;
}

// stopping_ is set before teardown, so callbacks already queued return early; the call then waits
// for Teardown on the loop's thread.
void LoopLink::Stop() {
    RequestStop();
    loop_.RunAndWait([this] { Teardown(); });
}

// torn_ makes this run once, even when Stop is called before the destructor. The order is: the
// timer, then the client with its unanswered requests, then the turns, then any waiting removals
// (so RemoveDevice callers return), and last the forwards answered LinkDown.
void LoopLink::Teardown() {
    if (torn_) return;
    torn_ = true;
    netloop::EventLoop& loop = loop_.Loop();
    loop.CancelTimer(timer_);
    timer_ = 0;
    // The client first: its requests' callbacks go with it, never called.
    client_.reset();
    busy_.reset();
    retired_.reset();
    open_ = false;
    ApplyRemovals();
    std::map<uint64_t, ForwardDone> waiting;
    // Swapped out before any done runs, so the callbacks never see a map that is being iterated;
    // later forwards fail at once because torn_ is set.
    waiting.swap(forwards_);
    for (auto& [id, done] : waiting) done({Failure::LinkDown, 0, {}});
}

void LoopLink::AddDevice(const DeviceConfig& config, device::LiveValues* values) {
    {
        std::lock_guard lock(mu_);
        // The name is known before the loop creates the device's state, so RequestRelay accepts it
        // at once; the command waits in relays_ until Pump finds the device.
        names_.insert(config.name);
    }
    loop_.Post([this, config, values] {
        auto device = std::make_unique<DeviceState>(config, values, NowMs());
        // Due at once, so the device's first turn comes on this Pump.
        device->due = Clock::now();
        devices_.push_back(std::move(device));
        Pump();
    });
}

// Blocks until the loop has removed the device, so it must not be called on the loop's thread,
// where that wait could never end.
void LoopLink::RemoveDevice(const std::string& name) {
    {
        std::lock_guard lock(mu_);
        names_.erase(name);
        // A relay command still waiting for this device is dropped with it.
        relays_.erase(name);
    }
    std::promise<void> done;
    std::future<void> removed = done.get_future();
    // Capturing done by reference holds because this call waits on it. After teardown no turn will
    // end and apply a removal, hence the !torn_ test.
    loop_.Post([this, name, &done] {
        // A device in its turn leaves when the turn ends, as on a worker thread.
        if (busy_ && busy_->device->name == name && !torn_) {
            // ApplyRemovals erases the device when the turn ends and then sets this promise.
            removals_.emplace_back(name, &done);
            return;
        }
        std::erase_if(devices_, [&](const auto& d) { return d->name == name; });
        done.set_value();
    });
    removed.wait();
}

void LoopLink::UpdateDevice(const DeviceConfig& config) {
    loop_.Post([this, config] {
        // A turn in progress keeps the configuration it started with.
        for (auto& d : devices_) {
            // No effect when no device has this name.
            if (d->name == config.name) d->config = config;
        }
    });
}

bool LoopLink::RequestRelay(const std::string& name, bool on) {
    {
        std::lock_guard lock(mu_);
        // Refused for an unknown device or when a command for it is still waiting: at most one per
        // device.
        if (names_.count(name) == 0 || relays_.count(name) != 0) return false;
        relays_[name] = on;
    }
    loop_.Post([this] { Pump(); });
    return true;
}

void LoopLink::Forward(const exchange::Request& request, ForwardDone done) {
    // Already on the loop, so the request starts without a post.
    if (loop_.OnLoopThread()) {
        StartForward(request, std::move(done));
        return;
    }
    loop_.Post([this, request, done = std::move(done)]() mutable {
        StartForward(request, std::move(done));
    });
}

// The client's queue puts the request behind the one on the wire: a turn's
// next block goes out after it.
void LoopLink::StartForward(const exchange::Request& request, ForwardDone done) {
    // Answered LinkDown at once, with no request sent, when the link is stopping, torn down or not
    // connected.
    if (stopping_ || torn_ || !open_ || !client_) {
        done({Failure::LinkDown, 0, {}});
        return;
    }
    // The id lets the reply find its done; Teardown may have answered it already.
    const uint64_t id = nextForward_++;
    forwards_.emplace(id, std::move(done));
    client_->Submit(request, [this, id](const exchange::Reply& reply) {
        auto it = forwards_.find(id);
        if (it == forwards_.end()) return;
        // Moved out and erased before done runs, so a done that forwards again finds a consistent
        // map.
        const ForwardDone done = std::move(it->second);
        forwards_.erase(it);
        Forwarded answer;
        answer.failure = FailureOf(reply.outcome);
        answer.exception = reply.exception;
        if (answer.failure == Failure::None)
            answer.data.assign(reply.data.begin(), reply.data.end());
        if (answer.failure == Failure::LinkDown && !stopping_) MarkLinkDown("no connection");
        done(answer);
    });
}

// Milliseconds since epoch_, the moment this link was constructed; the loss deadlines use this
// scale.
uint64_t LoopLink::NowMs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
}

// One timer per link: arming again cancels the previous one. timer_ is cleared before Pump so that
// a later Arm does not cancel an id that has already fired.
void LoopLink::Arm(Clock::time_point when) {
    netloop::EventLoop& loop = loop_.Loop();
    loop.CancelTimer(timer_);
    timer_ = loop.At(when, [this] {
        timer_ = 0;
        Pump();
    });
}

void LoopLink::Pump() {
    // EndBusy leaves a finished relay turn here and arms a timer, so the turn is freed once the
    // runner's callback has returned.
    retired_.reset();
    // One operation at a time: an open in progress or a busy turn calls Pump again when it ends.
    if (!started_ || stopping_ || torn_ || busy_ || opening_) return;
    // Only a relay command that fails at once goes round again; every other branch returns.
    for (;;) {
        const auto now = Clock::now();
        const uint64_t nowMs = NowMs();

        // Loss checks first, so a device on a dead link still goes offline.
        for (auto& d : devices_) {
            // Deadlines are checked even while the link is closed.
            if (nowMs > d->loss.DeadlineMs()) CheckLoss(*d, nowMs, open_, label_, observer_);
        }

        DeviceState* relay = nullptr;
        bool on = false;
        {
            std::lock_guard lock(mu_);
            // Takes the first waiting command, in name order, whose device is on the link;
            // commands for devices not yet added keep waiting.
            for (auto it = relays_.begin(); it != relays_.end() && relay == nullptr; ++it) {
                for (auto& d : devices_) {
                    if (d->name == it->first) relay = d.get();
                }
                if (relay != nullptr) {
                    on = it->second;
                    relays_.erase(it);
                }
            }
        }
        if (relay != nullptr) {
            // When StartRelay returns false, the observer has already been told Failed, so the
            // next command is tried.
            if (StartRelay(*relay, on)) return;
            continue;
        }

        // A new connection is tried only after the back-off time has passed.
        if (!open_ && now >= nextOpen_) {
            StartOpen();
            return;
        }

        DeviceState* next = nullptr;
        if (open_) {
            for (auto& d : devices_) {
                // Earliest due first; with equal times the device earlier in the list wins.
                if (next == nullptr || d->due < next->due) next = d.get();
            }
        }
        if (next != nullptr && next->due <= now) {
            StartTurn(*next);
            return;
        }

        // Waits at most an hour. For a loss deadline the wake-up comes one ms later, so nowMs >
        // DeadlineMs holds: with a deadline of 5000, Pump wakes at 5001.
        auto wakeAt = now + std::chrono::hours(1);
        if (next != nullptr) wakeAt = std::min(wakeAt, next->due);
        if (!open_) wakeAt = std::min(wakeAt, nextOpen_);
        for (auto& d : devices_) {
            const auto deadline = epoch_ + std::chrono::milliseconds(d->loss.DeadlineMs() + 1);
            wakeAt = std::min(wakeAt, deadline);
        }
        Arm(wakeAt);
        return;
    }
}

void LoopLink::StartOpen() {
    // The client is created once and reused; each Open connects anew.
    if (!client_) {
        client_ = std::make_unique<netloop::TcpClient>(loop_.Loop(), line_.tcp.host, line_.tcp.port,
                                                       device::kLiveReadTimeoutMs);
    }
    opening_ = true;
    client_->Open([this](bool ok) { Opened(ok); });
}

void LoopLink::Opened(bool ok) {
    opening_ = false;
    if (stopping_) return;
    if (ok) {
        open_ = true;
        backoff_ = std::chrono::milliseconds(0);
        // "up again" once the link has been up before.
        LogInfo("link " + label_ + (everOpened_ ? ": up again" : ": up"));
        everOpened_ = true;
        downLogged_ = false;
    } else {
        // The first failure waits kFirstBackoff, then the wait doubles each time until it reaches
        // kMaxBackoff; a successful open resets it to zero.
        backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(kMaxBackoff, backoff_ * 2);
        nextOpen_ = Clock::now() + backoff_;
        // Warns once per outage; MarkLinkDown has already set downLogged_ for a link that dropped.
        if (!downLogged_) {
            LogWarning("link " + label_ +
                       ": cannot open: connection refused or timed out (retrying with back-off)");
            downLogged_ = true;
        }
    }
    // From the loop, not from within the client's call.
    Arm(Clock::now());
}

// Has effect only while the link is open. Reopening is due at once with no back-off; the failure
// warning is suppressed because this warning already reports the outage.
void LoopLink::MarkLinkDown(const std::string& why) {
    if (!open_) return;
    // The client has closed its socket already; the next open connects anew.
    open_ = false;
    backoff_ = std::chrono::milliseconds(0);
    nextOpen_ = Clock::now();
    LogWarning("link " + label_ + ": down: " + why);
    downLogged_ = true;
}

void LoopLink::StartTurn(DeviceState& device) {
    busy_ = std::make_unique<Turn>();
    busy_->device = &device;
    BeginTurn(device, device.config.periodMs, Clock::now(), NowMs());
    busy_->started = Clock::now();
    // An identified device skips the probe and identification and is polled at once.
    if (device.identified) {
        StartLive();
        return;
    }
    busy_->probe.emplace(device.unit, ProbeOptions());
    Step(*busy_->probe, &LoopLink::Probed);
}

void LoopLink::Step(exchange::Exchange& exchange, void (LoopLink::*then)()) {
    busy_->stepping = &exchange;
    busy_->then = then;
    StepNext();
}

void LoopLink::StepNext() {
    exchange::Exchange& exchange = *busy_->stepping;
    // A link that went down ends the exchange as a cancel would.
    if (!open_) exchange.Cancel();
    const std::optional<exchange::Request> request = exchange.Next();
    // No request left: the exchange is done and the stage's continuation runs.
    if (!request) {
        (this->*busy_->then)();
        return;
    }
    // Each reply is fed back with Take before the next request goes out, so only one request of
    // the turn is on the wire at a time.
    client_->Submit(*request, [this](const exchange::Reply& reply) {
        // While stopping, busy_ is not touched, since Teardown may already have reset it.
        if (stopping_) return;
        if (reply.outcome == exchange::Outcome::LinkDown) MarkLinkDown("no connection");
        busy_->stepping->Take(reply);
        StepNext();
    });
}

void LoopLink::Probed() {
    CountCycle(*busy_->device, *busy_->probe, busy_->stats);
    // When Read(0) is false, the turn ends without identifying the device.
    if (!busy_->probe->Read(0)) {
        FinishTurn();
        return;
    }
    busy_->identify.emplace(busy_->device->unit);
    Step(*busy_->identify, &LoopLink::Identified);
}

void LoopLink::Identified() {
    const Identity identity = IdentityOf(busy_->identify->Result());
    if (identity.result == Identity::Result::LinkDown) MarkLinkDown("no connection");
    // TakeIdentity decides whether the turn goes on to the live poll.
    if (TakeIdentity(*busy_->device, identity, observer_)) {
        StartLive();
    } else {
        FinishTurn();
    }
}

void LoopLink::StartLive() {
    // Set only on the path that reaches the live poll.
    busy_->stats.full = true;
    busy_->cycle.emplace(busy_->device->unit, LiveOptions());
    Step(*busy_->cycle, &LoopLink::Polled);
}

void LoopLink::Polled() {
    CountCycle(*busy_->device, *busy_->cycle, busy_->stats);
    EndPoll(*busy_->device, busy_->stats, observer_);
    FinishTurn();
}

void LoopLink::FinishTurn() {
    EndTurn(*busy_->device, busy_->stats, busy_->started, observer_);
    // Only the client's callback, which holds nothing of the turn, is on the
    // stack: the turn can go, and what is due next is taken without a timer.
    ApplyRemovals();
    busy_.reset();
    Pump();
}

bool LoopLink::StartRelay(DeviceState& device, bool on) {
    const DeviceConfig& config = device.config;
    // The configuration refuses passwords the device cannot hold.
    const auto registers = device::EncodePassword(language::ToUtf16(config.password));
    // Fails at once, with no turn started, when the link is closed, the device is not online or
    // the password cannot be encoded.
    if (!open_ || !device.online || !registers) {
        observer_.RelayDone(device.name, on, RelayResult::Failed);
        return false;
    }
    busy_ = std::make_unique<Turn>();
    busy_->device = &device;
    busy_->relayOn = on;
    // Strict, with the probe, as on a serial line (see modbus_link.cpp).
    busy_->exchange = std::make_unique<exchange::GuardedCommand>(
        device.unit, *registers, on ? device::kCmdLoadOn : device::kCmdLoadOff);
    // The runner's callback ends with EndBusy rather than FinishTurn: the Turn that owns the
    // runner must outlive that callback.
    busy_->runner.Start(*client_, *busy_->exchange, [this] {
        if (stopping_) return;
        // The cast holds because the exchange was created as a GuardedCommand just above.
        const auto& command = static_cast<const exchange::GuardedCommand&>(*busy_->exchange);
        observer_.RelayDone(busy_->device->name, busy_->relayOn, RelayOf(command.Result()));
        EndBusy();
    });
    return true;
}

// Removals asked for while a turn was under way take effect between turns.
void LoopLink::ApplyRemovals() {
    // Runs after EndTurn has used the device, and busy_ is reset right after, so the erased
    // device's pointer is no longer used.
    for (auto& removal : removals_) {
        const std::string& name = removal.first;
        std::erase_if(devices_, [&](const auto& d) { return d->name == name; });
        // Releases the RemoveDevice caller blocked on this promise.
        removal.second->set_value();
    }
    removals_.clear();
}

void LoopLink::EndBusy() {
    ApplyRemovals();
    // Still on the stack of its callbacks: freed from the next timer.
    retired_ = std::move(busy_);
    Arm(Clock::now());
}

}  // namespace gateway
