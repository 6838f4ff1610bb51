#pragma once
// The password-guarded sequences of several masters on one device: while one
// master has written to the command or password registers (50..58), another
// master's writes there wait, so its password, probe or command cannot land
// in the middle of the first one's sequence. The guard is the master's until
// it has cleared 51..58 (written 0 to each since its last write to 50) or has
// left it alone for the hold time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace gateway {

inline constexpr uint16_t kGuardFirst = 50;
inline constexpr uint16_t kGuardLast = 58;
inline constexpr std::chrono::seconds kGuardHold{10};

inline constexpr bool GuardedRegister(uint16_t reg) {
    return reg >= kGuardFirst && reg <= kGuardLast;
}

class CommandGuards {
public:
    using Clock = std::chrono::steady_clock;
    // A client connection of the Modbus server; the gateway's own relay
    // command is kGatewayOwner.
    using Owner = uint64_t;
    static constexpr Owner kGatewayOwner = 0;

    explicit CommandGuards(Clock::duration hold = kGuardHold) : hold_(hold) {}

    // True when `owner` may write the device's guarded registers now; the
    // guard is then the owner's, held for the hold time from now. Never
    // calls the release callback, so it may be called under a caller's lock.
    bool Take(const std::string& device, Owner owner, Clock::time_point now);
    // A write of `owner`'s to a guarded register that the device answered:
    // once each of 51..58 has been written 0 since the owner's last write to
    // 50 (or since it took the guard), and no other value after it, the guard
    // is free.
    void Written(const std::string& device, Owner owner, uint16_t reg, uint16_t value,
                 Clock::time_point now);
    void Release(const std::string& device, Owner owner);
    // Every guard of a client that went away.
    void ReleaseOwner(Owner owner);
    // Frees the guards whose owner left them for the hold time; the earliest
    // time one of those left will run out.
    std::optional<Clock::time_point> Sweep(Clock::time_point now);

    // Called whenever a guard becomes free, on the thread that freed it and
    // without the guards' lock: whoever waits may try again.
    void SetOnRelease(std::function<void()> onRelease);

private:
    struct Held {
        Owner owner = 0;
        Clock::time_point until;
        uint8_t cleared = 0;  // bit i: 51 + i written 0
    };
    void Notify();

    const Clock::duration hold_;
    std::mutex mu_;
    std::map<std::string, Held> held_;
    std::function<void()> onRelease_;
};

}  // namespace gateway
