#pragma once
// The password-guarded command as a sequence: the password into registers
// 51..58, optionally 0 into 50 as the access probe, the command into 50, and
// the password cleared again. Once a password write went out the clearing
// follows in every case, so no other master on the line finds the device
// unlocked.

#include <cstdint>

#include "device/command_protocol.h"
#include "device/password_codec.h"
#include "exchange/exchange.h"

namespace exchange {

struct GuardedCommandOptions {
    // Strict: the password writes and the clearing stop at the first write not
    // answered, and a password not written whole skips probe and command (a
    // device that died costs two unanswered writes, not seventeen).
    bool strict = true;
    // With the probe a refused command tells "remote control locked" apart
    // from "wrong password".
    bool probe = true;
    uint32_t commandTimeoutMs = device::kCommandTimeoutMs;
    uint32_t commandRetries = device::kCommandRetries;
};

enum class CommandResult {
    Done,
    Denied,     // the probe was refused: wrong password
    Locked,     // the probe got in but the command was refused: remote control locked
    Refused,    // the command was refused without a probe: either of the two
    NoAnswer,   // a write got no answer, a bad frame, or the link failed
    Failed,     // a password write was refused
    Cancelled,  // cancelled before the command was done
};

class GuardedCommand final : public Exchange {
public:
    GuardedCommand(uint8_t unit, const device::PasswordRegisters& password, uint16_t code,
                   GuardedCommandOptions options = {});

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;

    // Complete once Next() gave nothing.
    CommandResult Result() const { return result_; }
    // Every clearing write was answered.
    bool Cleared() const { return cleared_; }
    // The restart command: a restarting device may never answer it (nor the
    // clearing), so silence counts as taken.
    bool IsRestart() const { return code_ == device::kCmdRestart; }
    // The probe was answered: the device took the password.
    bool ProbeTaken() const { return probeTaken_; }

private:
    enum class Step { Password, Probe, Command, Clear, Done };

    Request Write(uint16_t reg, uint16_t value, uint32_t timeoutMs, uint32_t retries) const;
    void StartClearing();
    static CommandResult Unanswered(const Reply& reply);

    uint8_t unit_;
    device::PasswordRegisters password_;
    uint16_t code_;
    GuardedCommandOptions options_;

    Step step_ = Step::Password;
    int index_ = 0;  // register of the password or clearing step
    bool anySent_ = false;
    bool passwordWhole_ = true;
    bool clearOnce_ = false;  // the clearing write again, one try, after a cancel
    bool cleared_ = true;
    bool probeTaken_ = false;
    CommandResult result_ = CommandResult::NoAnswer;
};

}  // namespace exchange
