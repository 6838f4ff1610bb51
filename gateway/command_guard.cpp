/*
 * Keeps one record per device name in a map under mu_: who holds the guard, until when, and which
 * of registers 51..58 that owner has written 0. Take grants a free or expired guard, or renews the
 * owner's own. Written renews the hold and frees the guard once all eight bits are set. Release,
 * ReleaseOwner and Sweep free guards directly. Whatever frees a guard calls Notify only after
 * leaving the lock, and Notify runs the callback outside the lock too.
 */
#include "gateway/command_guard.h"

namespace gateway {

namespace {

// One bit per register 51..58, so all eight bits set means each of them has been written 0.
constexpr uint8_t kAllCleared = 0xFF;

}  // namespace

// Takes over a guard that ran out without a word to its waiters: the new
// owner has it at once, so none of them could.
bool CommandGuards::Take(const std::string& device, Owner owner, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = held_.find(device);
    if (it != held_.end() && it->second.owner != owner) {
        if (now < it->second.until) return false;
        // Another owner's expired guard is dropped here without Notify, which keeps Take from ever
        // calling the callback.
        held_.erase(it);
        it = held_.end();
    }
    // A fresh guard starts with no register cleared; an owner renewing its own guard keeps its
    // bits.
    if (it == held_.end()) it = held_.emplace(device, Held{owner, now, 0}).first;
    it->second.until = now + hold_;
    return true;
}

void CommandGuards::Written(const std::string& device, Owner owner, uint16_t reg, uint16_t value,
                            Clock::time_point now) {
    {
        std::lock_guard lock(mu_);
        auto it = held_.find(device);
        if (it == held_.end() || it->second.owner != owner) return;
        Held& held = it->second;
        held.until = now + hold_;
        if (reg == kGuardFirst) {
            // The zeros that pad a short password are no clearing: that
            // follows the probe or command.
            held.cleared = 0;
            return;
        }
        if (reg > kGuardLast) return;
        // Register 51 is bit 0 and 58 is bit 7; for register 53 the bit is 1 << 2, that is 0x04.
        const auto bit = static_cast<uint8_t>(1u << (reg - kGuardFirst - 1));
        if (value == 0) {
            held.cleared |= bit;
        } else {
            // A nonzero value undoes that register's zero, so it must be written 0 again before
            // the guard frees.
            held.cleared &= static_cast<uint8_t>(~bit);
        }
        if (held.cleared != kAllCleared) return;
        // The record is erased under the lock, but Notify runs only after the block ends, because
        // Notify locks mu_ itself.
        held_.erase(it);
    }
    Notify();
}

void CommandGuards::Release(const std::string& device, Owner owner) {
    {
        std::lock_guard lock(mu_);
        auto it = held_.find(device);
        if (it == held_.end() || it->second.owner != owner) return;
        held_.erase(it);
    }
    Notify();
}

void CommandGuards::ReleaseOwner(Owner owner) {
    size_t freed = 0;
    {
        std::lock_guard lock(mu_);
        freed = std::erase_if(held_, [&](const auto& e) { return e.second.owner == owner; });
    }
    if (freed > 0) Notify();
}

std::optional<CommandGuards::Clock::time_point> CommandGuards::Sweep(Clock::time_point now) {
    size_t freed = 0;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(mu_);
        freed = std::erase_if(held_, [&](const auto& e) { return now >= e.second.until; });
        for (const auto& [device, held] : held_) {
            // `next` becomes the earliest expiry among the guards left, and stays nullopt when
            // none remain.
            if (!next || held.until < *next) next = held.until;
        }
    }
    if (freed > 0) Notify();
    return next;
}

void CommandGuards::SetOnRelease(std::function<void()> onRelease) {
    std::lock_guard lock(mu_);
    onRelease_ = std::move(onRelease);
}

void CommandGuards::Notify() {
    std::function<void()> onRelease;
    {
        std::lock_guard lock(mu_);
        // The callback is copied under the lock and called without it, so it may call back into
        // these guards, and SetOnRelease may replace it meanwhile.
        onRelease = onRelease_;
    }
    if (onRelease) onRelease();
}

}  // namespace gateway
