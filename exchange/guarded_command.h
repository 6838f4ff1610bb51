#pragma once
// The password-guarded access as sequences: the entry (the password into
// registers 51..58, optionally 0 into 50 as the access probe), the leaving
// (51..58 cleared again), and the guarded command that is the entry, the
// command into 50 and the leaving. Once a password write went out the
// clearing follows in every case, so no other master on the line finds the
// device unlocked.

#include <cstdint>

#include "device/command_protocol.h"
#include "device/password_codec.h"
#include "exchange/exchange.h"

namespace exchange {

enum class CommandResult {
    Done,
    Denied,     // the probe was refused: wrong password
    Locked,     // the probe got in but the command was refused: remote control locked
    Refused,    // the command was refused without a probe: either of the two
    NoAnswer,   // a write got no answer, a bad frame, or the link failed
    Failed,     // a password write was refused
    Cancelled,  // cancelled before the command was done
};

// The password in and, with `probe`, the probe. Strict: the writes stop at
// the first one not answered (a device that died costs one unanswered write,
// not eight) and a password not written whole skips the probe; not strict,
// every register is written and the probe tells whether the device let it in.
class PasswordEntry final : public Exchange {
public:
    PasswordEntry(uint8_t unit, const device::PasswordRegisters& password, bool strict, bool probe);

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;

    bool Finished() const { return step_ == Step::Done; }
    // Done when in; Denied, NoAnswer, Failed or Cancelled otherwise.
    CommandResult Result() const { return result_; }
    // A password write went out (perhaps unanswered, perhaps cancelled
    // between its tries): a clearing must follow.
    bool AnySent() const { return anySent_; }
    // The probe was answered: the device took the password.
    bool ProbeTaken() const { return probeTaken_; }

private:
    enum class Step { Password, Probe, Done };
    void End(CommandResult result);

    uint8_t unit_;
    device::PasswordRegisters password_;
    bool strict_;
    bool probe_;
    Step step_ = Step::Password;
    int index_ = 0;
    bool anySent_ = false;
    bool probeTaken_ = false;
    CommandResult result_ = CommandResult::NoAnswer;
};

// Registers 51..58 cleared. Strict: it stops at the first write not answered.
// A cancel shortens it, never skips it: one try per register left, past the
// cancel, stopping at the first not answered.
class PasswordClearing final : public Exchange {
public:
    PasswordClearing(uint8_t unit, bool strict) : unit_(unit), strict_(strict) {}

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;

    bool Finished() const { return done_; }
    // Every clearing write was answered.
    bool Cleared() const { return cleared_; }

private:
    uint8_t unit_;
    bool strict_;
    int index_ = 0;
    bool done_ = false;
    bool clearOnce_ = false;  // the same register again, one try, after a cancel
    bool cleared_ = true;
};

struct GuardedCommandOptions {
    // Strict: the password writes and the clearing stop at the first write not
    // answered, and a password not written whole skips probe and command (a
    // device that died costs two unanswered writes, not seventeen).
    bool strict = true;
    // With the probe a refused command tells "remote control locked" apart
    // from "wrong password".
    bool probe = true;
    // The panel's rule: a command other than restart is done only once its
    // clearing was answered too.
    bool clearingCounts = false;
    uint32_t commandTimeoutMs = device::kCommandTimeoutMs;
    uint32_t commandRetries = device::kCommandRetries;
};

class GuardedCommand final : public Exchange {
public:
    GuardedCommand(uint8_t unit, const device::PasswordRegisters& password, uint16_t code,
                   GuardedCommandOptions options = {});

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;
    void Cancel() override;

    // Complete once Next() gave nothing.
    CommandResult Result() const { return result_; }
    // Every clearing write was answered.
    bool Cleared() const { return clearing_.Cleared(); }
    // The restart command: a restarting device may never answer it (nor the
    // clearing), so silence counts as taken.
    bool IsRestart() const { return code_ == device::kCmdRestart; }
    // The probe was answered: the device took the password.
    bool ProbeTaken() const { return entry_.ProbeTaken(); }

private:
    enum class Step { Entry, Command, Clear, Done };

    void StartClearing();
    void Finish();

    uint8_t unit_;
    uint16_t code_;
    GuardedCommandOptions options_;
    PasswordEntry entry_;
    PasswordClearing clearing_;
    Step step_ = Step::Entry;
    CommandResult result_ = CommandResult::NoAnswer;
};

}  // namespace exchange
