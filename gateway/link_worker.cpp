/*
 * The worker of one serial line: Start gives it a thread that runs Run, and every other public
 * method only changes state under mu_ and wakes cv_. Each pass of Run takes one job in a fixed
 * order: an overdue loss check, the clients' forwarded requests when no poll turn is due, a
 * waiting relay command, reopening the line once its back-off has run out, and the earliest due
 * device turn. When none of these is ready, it sleeps until the nearest deadline. Work on the line
 * runs with mu_ released through Unlocked, and busy_ names the device meanwhile so that
 * RemoveDevice waits for it. The free functions at the end hold the per-device decisions, which
 * act only on the DeviceState they are given.
 */
#include "gateway/link_worker.h"

#include <algorithm>

#include "device/live_poller.h"
#include "device/modbus_frame.h"
#include "exchange/identify_exchange.h"
#include "gateway/log.h"

namespace gateway {

// The line's own devices are dropped from the copy; the worker knows only those given later
// through AddDevice.
LinkConfig WithoutDevices(LinkConfig line) {
    line.devices.clear();
    return line;
}

namespace {

// Wall-clock time, for the unixMs of a turn's record; scheduling uses the steady Clock instead.
int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Failure::Other, and any value the switch does not name, read "other".
const char* FailureName(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "none";
        case Failure::NoAnswer:
            return "no_answer";
        case Failure::BadFrame:
            return "bad_frame";
        case Failure::Exception:
            return "exception";
        case Failure::LinkDown:
            return "link_down";
        case Failure::Other:
            break;
    }
    return "other";
}

// Cancelled is no fault of the line and so maps to Other; CountCycle skips cancelled blocks before
// it calls this.
Failure FailureOf(exchange::Outcome outcome) {
    switch (outcome) {
        case exchange::Outcome::Answered:
            return Failure::None;
        case exchange::Outcome::NoAnswer:
            return Failure::NoAnswer;
        case exchange::Outcome::BadFrame:
            return Failure::BadFrame;
        case exchange::Outcome::Exception:
            return Failure::Exception;
        case exchange::Outcome::LinkDown:
            return Failure::LinkDown;
        case exchange::Outcome::Cancelled:
            break;
    }
    return Failure::Other;
}

LinkWorker::LinkWorker(LinkConfig line, std::unique_ptr<DeviceLink> link, DeviceObserver& observer)
    : line_(WithoutDevices(std::move(line))), link_(std::move(link)), observer_(observer) {}

// Joins the thread, closes the line and answers any forward still queued with LinkDown.
LinkWorker::~LinkWorker() {
    Stop();
}

void LinkWorker::Start() {
    thread_ = std::thread([this] { Run(); });
}

// stop_ ends Run's loop and turns Forward away, while the atomic stopping_ is read by Step and
// ServeForwards between requests without the lock. Cancel cuts short a request in flight, and
// notify_all wakes a Run sitting in wait_until.
void LinkWorker::RequestStop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        stopping_ = true;
    }
    link_->Cancel();
    cv_.notify_all();
}

// After the join, the thread no longer touches open_, so it can be closed here. ServeForwards then
// finds stopping_ set and answers every queued request with LinkDown. Without a Start, thread_ is
// not joinable and the join is skipped.
void LinkWorker::Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
    if (open_) {
        link_->Close();
        open_ = false;
    }
    ServeForwards();
}

void LinkWorker::AddDevice(const DeviceConfig& config, device::LiveValues* values) {
    {
        std::lock_guard lock(mu_);
        // A due time of now makes the first turn run as soon as the line is open.
        auto device = std::make_unique<Device>(config, values, NowMs());
        device->due = Clock::now();
        devices_.push_back(std::move(device));
    }
    cv_.notify_all();
}

void LinkWorker::RemoveDevice(const std::string& name) {
    std::unique_lock lock(mu_);
    // busy_ holds a device's name while Unlocked runs work on it, so the wait lets the raw Device
    // pointer that Run holds outlive the erase.
    cv_.wait(lock, [&] { return busy_ != name; });
    std::erase_if(devices_, [&](const auto& d) { return d->config.name == name; });
    cv_.notify_all();
}

void LinkWorker::UpdateDevice(const DeviceConfig& config) {
    std::lock_guard lock(mu_);
    for (auto& d : devices_) {
        // Only config is replaced, since name and unit are const. Turn copies config at its start,
        // so a change takes effect from the next turn.
        if (d->config.name == config.name) d->config = config;
    }
}

bool LinkWorker::RequestRelay(const std::string& name, bool on) {
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d->config.name == name; });
        // At most one command waits per device; a second request before Run takes the first is
        // refused, even with the same value.
        if (it == devices_.end() || (*it)->relay) return false;
        (*it)->relay = on;
    }
    cv_.notify_all();
    return true;
}

void LinkWorker::Forward(const exchange::Request& request, ForwardDone done) {
    {
        std::lock_guard lock(mu_);
        if (!stop_) {
            forwards_.push_back({request, std::move(done)});
            cv_.notify_all();
            return;
        }
    }
    // The callback runs at once on the caller's thread, outside the lock.
    done({Failure::LinkDown, 0, {}});
}

void LinkWorker::ServeForwards() {
    std::deque<Waiting> now;
    {
        std::lock_guard lock(mu_);
        // The queue is taken whole under the lock so that line I/O and the callbacks run without
        // mu_; requests that arrive meanwhile wait for the next call.
        now.swap(forwards_);
    }
    for (Waiting& waiting : now) {
        // LinkDown is the answer whenever the line is closed or stopping; each waiting request
        // gets exactly one call of done.
        Forwarded answer{Failure::LinkDown, 0, {}};
        const uint8_t unit = waiting.request.unit;
        if (open_ && !stopping_ && HeldSilent(unit)) {
            // Each try at a silent device holds the line for its time-out and
            // the quiet wait after it; a client polling one would take the
            // line from its neighbours. The gateway's own polls find it back.
            answer = {Failure::NoAnswer, 0, {}};
        } else if (open_ && !stopping_) {
            answer = link_->Forward(waiting.request);
            // NoAnswer adds to the unit's count, and any other result except LinkDown clears it.
            // Two NoAnswers in a row therefore reach 2, and HeldSilent then answers for the unit;
            // LinkDown leaves the count as it was.
            if (answer.failure == Failure::NoAnswer) {
                ++unanswered_[unit];
            } else if (answer.failure != Failure::LinkDown) {
                unanswered_.erase(unit);
            }
            if (answer.failure == Failure::LinkDown && !stopping_) MarkLinkDown("no connection");
        }
        waiting.done(answer);
    }
}

bool LinkWorker::HeldSilent(uint8_t unit) {
    // Two in a row: one lost answer is the line's, and the client's retry gets its try.
    if (const auto it = unanswered_.find(unit); it != unanswered_.end() && it->second >= 2)
        return true;
    std::lock_guard lock(mu_);
    for (const auto& d : devices_) {
        if (d->unit == unit) return !d->online;
    }
    // A unit with no device on this link is never held, so its requests always go on the line.
    return false;
}

uint64_t LinkWorker::NowMs() const {
    // Milliseconds since this worker was made, on the steady clock; the loss rules' deadlines are
    // in these units.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch_).count());
}

template <typename Work>
void LinkWorker::Unlocked(std::unique_lock<std::mutex>& lock, const Device& device, Work work) {
    // busy_ is set before the unlock so that RemoveDevice for this name blocks until the work has
    // ended and the notify_all below has run.
    busy_ = device.config.name;
    lock.unlock();
    work();
    lock.lock();
    busy_.clear();
    cv_.notify_all();
}

void LinkWorker::Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        const auto now = Clock::now();
        const uint64_t nowMs = NowMs();

        // Loss checks first, so a device on a dead link still goes offline.
        Device* lost = nullptr;
        for (auto& d : devices_) {
            // One lost device per pass: the loop restarts with a fresh time, so two overdue
            // devices are handled in two passes.
            if (nowMs > d->loss.DeadlineMs()) {
                lost = d.get();
                break;
            }
        }
        if (lost != nullptr) {
            Unlocked(lock, *lost,
                     [&] { CheckLoss(*lost, nowMs, open_, line_.Label(), observer_); });
            continue;
        }

        // Clients' requests wait at most for one request of the link's own: a
        // turn that is due goes first and serves them before each of its reads,
        // so they cannot hold the polls up longer than their own line time.
        const bool turnDue = open_ && std::any_of(devices_.begin(), devices_.end(),
                                                  [&](const auto& d) { return d->due <= now; });
        // With the line closed during back-off, this answers the waiting requests at once with
        // LinkDown. Once a reopen is due, they wait until EnsureOpen has tried.
        if (!forwards_.empty() && !turnDue && (open_ || now < nextOpen_)) {
            lock.unlock();
            ServeForwards();
            lock.lock();
            continue;
        }

        Device* relay = nullptr;
        for (auto& d : devices_) {
            if (d->relay) {
                relay = d.get();
                break;
            }
        }
        if (relay != nullptr) {
            const bool on = *relay->relay;
            // The command is taken off before the unlock so that RequestRelay can queue the next
            // one. The copied config stays fixed while UpdateDevice may rewrite relay->config.
            relay->relay.reset();
            const DeviceConfig config = relay->config;
            Unlocked(lock, *relay, [&] {
                RelayResult result = RelayResult::Failed;
                // With the line closed or the device not online, the command is not sent, and the
                // observer still hears Failed.
                if (open_ && relay->online)
                    result = RunRelay(*link_, config.unit, on, config.password);
                observer_.RelayDone(config.name, on, result);
            });
            continue;
        }

        if (!open_ && now >= nextOpen_) {
            lock.unlock();
            // The open does I/O, so it runs without mu_; open_ is the worker's alone.
            EnsureOpen();
            lock.lock();
            continue;
        }

        Device* next = nullptr;
        // With the line closed there are no turns, next stays null, and only the reopen time and
        // loss deadlines bound the sleep.
        if (open_) {
            for (auto& d : devices_) {
                if (next == nullptr || d->due < next->due) next = d.get();
            }
        }
        if (next != nullptr && next->due <= now) {
            Unlocked(lock, *next, [&] { Turn(*next); });
            continue;
        }

        auto wakeAt = now + std::chrono::hours(1);
        if (next != nullptr) wakeAt = std::min(wakeAt, next->due);
        if (!open_) wakeAt = std::min(wakeAt, nextOpen_);
        for (auto& d : devices_) {
            // The loss test is nowMs > DeadlineMs(), a strict comparison: for a deadline of 5000
            // ms, waking at epoch + 5001 ms is the first time at which the check fires.
            const auto deadline = epoch_ + std::chrono::milliseconds(d->loss.DeadlineMs() + 1);
            wakeAt = std::min(wakeAt, deadline);
        }
        cv_.wait_until(lock, wakeAt);
    }
}

bool LinkWorker::EnsureOpen() {
    const OpenResult result = link_->Open();
    if (result.ok) {
        open_ = true;
        backoff_ = std::chrono::milliseconds(0);
        LogInfo("link " + line_.Label() + (everOpened_ ? ": up again" : ": up"));
        everOpened_ = true;
        downLogged_ = false;
        return true;
    }
    // A failed open waits 1000 ms, then 2000, 4000, 8000, 16000, and then 30000 ms from then on.
    backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(kMaxBackoff, backoff_ * 2);
    nextOpen_ = Clock::now() + backoff_;
    // Only the first failure of a down spell is logged, and a successful open resets the flag.
    if (!downLogged_) {
        LogWarning("link " + line_.Label() + ": cannot open: " + result.error +
                   " (retrying with back-off)");
        downLogged_ = true;
    }
    return false;
}

void LinkWorker::MarkLinkDown(const std::string& why) {
    // Only the first report of a down spell acts. nextOpen_ = now makes the next pass try to
    // reopen at once; with backoff_ at 0, a failure then waits 1 s.
    if (!open_) return;
    link_->Close();
    open_ = false;
    backoff_ = std::chrono::milliseconds(0);
    nextOpen_ = Clock::now();
    LogWarning("link " + line_.Label() + ": down: " + why);
    downLogged_ = true;
}

bool LinkWorker::Step(exchange::Exchange& exchange, uint8_t unit) {
    // Room for the largest read, at 2 bytes per register.
    uint8_t buffer[2 * device::kMaxReadRegisters];
    for (;;) {
        // A link that went down ends the exchange as a cancel would.
        if (!open_) exchange.Cancel();
        const std::optional<exchange::Request> request = exchange.Next();
        // Next gives nothing once the exchange is over. The result is false only when a stop is
        // under way, which makes Turn return before its events.
        if (!request) return !stopping_;
        ServeForwards();
        if (stopping_) return false;
        exchange::Reply reply;
        if (open_) {
            reply = link_->Send(*request, buffer);
            if (stopping_) return false;
        } else {
            reply.outcome = exchange::Outcome::Cancelled;
        }
        if (reply.outcome == exchange::Outcome::LinkDown) MarkLinkDown("no connection");
        // Unanswered after the poll's own tries: silent for the clients too.
        if (reply.outcome == exchange::Outcome::NoAnswer) unanswered_[unit] = 2;
        if (reply.Answered()) unanswered_.erase(unit);
        exchange.Take(reply);
    }
}

void LinkWorker::Turn(Device& device) {
    DeviceConfig config;
    {
        // Updates of the configuration land here, between turns.
        std::lock_guard lock(mu_);
        config = device.config;
    }
    // The next due time is set before the work, so a long turn does not delay the schedule by its
    // own length.
    BeginTurn(device, config.periodMs, Clock::now(), NowMs());
    const auto started = Clock::now();
    CycleStats stats;
    bool poll = true;
    // A device not yet identified gets a one-block probe first; only if block 0 was read is it
    // identified, and only a device TakeIdentity accepts is then polled in full.
    if (!device.identified) {
        exchange::LiveCycle probe(config.unit, ProbeOptions());
        if (!Step(probe, config.unit)) return;
        CountCycle(device, probe, stats);
        poll = probe.Read(0);
        if (poll) {
            exchange::IdentifyExchange identify(config.unit);
            if (!Step(identify, config.unit)) return;
            const Identity identity = IdentityOf(identify.Result());
            if (identity.result == Identity::Result::LinkDown) MarkLinkDown("no connection");
            poll = TakeIdentity(device, identity, observer_);
        }
    }
    if (poll) {
        stats.full = true;
        exchange::LiveCycle cycle(config.unit, LiveOptions());
        if (!Step(cycle, config.unit)) return;
        CountCycle(device, cycle, stats);
        EndPoll(device, stats, observer_);
    }
    // After a stop no Cycle event follows.
    if (stopping_) return;
    EndTurn(device, stats, started, observer_);
}

void BeginTurn(DeviceState& device, uint32_t periodMs, Clock::time_point now, uint64_t nowMs) {
    // An on-time turn moves due by exactly one period. A late one restarts from now: with due at
    // 10 s, a period of 1000 ms and the turn starting at 12.5 s, due becomes 12.5 s instead of 11
    // s, so turns do not bunch up to catch up.
    device.due = std::max(device.due + std::chrono::milliseconds(periodMs), now);
    if (periodMs != device.lossPeriodMs) {
        // A changed period gets a new loss rule counted from now.
        device.loss = LossRule(periodMs, nowMs);
        device.lossPeriodMs = periodMs;
    }
}

exchange::LiveCycleOptions LiveOptions() {
    return {.endAtUnread = true, .retries = device::kLiveReadRetries};
}

exchange::LiveCycleOptions ProbeOptions() {
    return {.endAtUnread = true, .retries = 0, .blocks = 1};
}

void CountCycle(DeviceState& device, const exchange::LiveCycle& cycle, CycleStats& stats) {
    // The values are published before the counting. Cancelled blocks count neither as asked nor as
    // failed.
    cycle.PublishTo(*device.values);
    for (size_t block = 0; block < exchange::LiveCycle::kBlocks; ++block) {
        const exchange::Outcome outcome = cycle.Outcomes()[block];
        if (outcome == exchange::Outcome::Cancelled) continue;
        device.loss.Asked();
        ++stats.requests;
        if (outcome == exchange::Outcome::Answered) {
            device.loss.Read();
            ++stats.answered;
            // Each answered block sets its bit: blocks 0 and 2 give 0b101, which is 5.
            stats.blocks |= 1u << block;
            continue;
        }
        const Failure failure = FailureOf(outcome);
        // The index is the Failure's value and must stay below kFailureKinds.
        ++stats.failures[static_cast<size_t>(failure)];
        device.lastFailure = failure;
    }
}

bool TakeIdentity(DeviceState& device, const Identity& identity, DeviceObserver& observer) {
    const std::string& name = device.name;
    if (identity.result == Identity::Result::Ok) {
        device.identified = true;
        // Clearing the flag lets a later refusal be logged again.
        device.refusalLogged = false;
        observer.Identified(name, identity);
        return true;
    }
    if (identity.result == Identity::Result::WrongType && !device.refusalLogged) {
        LogWarning("device " + name + ": type " + std::to_string(identity.type) +
                   " is not a KR-370; not polled");
        device.refusalLogged = true;
    }
    if (identity.result == Identity::Result::NoFirmware && !device.refusalLogged) {
        LogWarning("device " + name + ": its firmware word reads 0; not polled");
        device.refusalLogged = true;
    }
    // Results other than Ok refuse without an event; only WrongType and NoFirmware are logged.
    return false;
}

void EndPoll(DeviceState& device, const CycleStats& stats, DeviceObserver& observer) {
    // This only switches a device online; going offline belongs to CheckLoss.
    if (stats.answered > 0 && !device.online) {
        device.online = true;
        device.everOnline = true;
        observer.Online(device.name);
    }
}

void EndTurn(DeviceState& device, CycleStats& stats, Clock::time_point started,
             DeviceObserver& observer) {
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stats.unixMs = UnixMs();
    LiveSnapshot values = TakeSnapshot(*device.values);
    // Only what this turn read is the device's word; the rest is older.
    values.blocks = stats.blocks;
    observer.Cycle(device.name, stats, values);
}

void CheckLoss(DeviceState& device, uint64_t nowMs, bool linkOpen, const std::string& label,
               DeviceObserver& observer) {
    // When the loss fires, the identity is dropped so that the next turn probes again, and the
    // published values are cleared.
    if (!device.loss.Check(nowMs, !linkOpen)) return;
    device.identified = false;
    device.values->ClearValues();
    if (device.online) {
        device.online = false;
        observer.Offline(device.name);
    } else if (!device.everOnline && !device.silenceLogged) {
        device.silenceLogged = true;
        LogWarning("device " + device.name +
                   ": no answer since start: " + SilenceReason(device, linkOpen, label));
    }
}

std::string SilenceReason(const DeviceState& device, bool linkOpen, const std::string& label) {
    const std::string unit = "unit " + std::to_string(device.unit);
    // A closed line outranks the kind of the last failed block.
    if (!linkOpen || device.lastFailure == Failure::LinkDown) return "link " + label + " is down";
    switch (device.lastFailure) {
        case Failure::NoAnswer:
            return unit + " does not answer on " + label;
        case Failure::BadFrame:
            return unit + " answers with damaged frames";
        case Failure::Exception:
            return unit + " answers with a Modbus exception";
        default:
            return unit + " gives no usable answer";
    }
}

}  // namespace gateway
