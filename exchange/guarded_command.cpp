/*
 * Builds the password-guarded command from three sequences run by one driver. PasswordEntry writes
 * the password registers one by one and optionally the probe, and PasswordClearing writes zero to
 * the same registers. GuardedCommand chains the entry, the command write and the clearing by
 * passing Next and Take to whichever step is current. Cancel reaches both inner sequences, so each
 * sees it on its own next Next. Clearing follows once any password write was requested, and a
 * cancel shortens it to single tries the driver cannot cancel rather than skipping it.
 */
#include "exchange/guarded_command.h"

namespace exchange {

namespace {

// A single-register write with the given time-out and tries; cancellable stays true.
Request Write(uint8_t unit, uint16_t reg, uint16_t value, uint32_t timeoutMs, uint32_t retries) {
    Request r;
    r.unit = unit;
    r.function = Function::WriteSingle;
    r.address = reg;
    r.value = value;
    r.timeoutMs = timeoutMs;
    r.retries = retries;
    return r;
}

// Maps a reply that was not answered to a command result: a refusal is Failed, a cancel Cancelled,
// and silence, a bad frame or a lost link NoAnswer.
CommandResult Unanswered(const Reply& reply) {
    switch (reply.outcome) {
        case Outcome::Cancelled:
            return CommandResult::Cancelled;
        case Outcome::Exception:
            return CommandResult::Failed;
        default:
            return CommandResult::NoAnswer;
    }
}

}  // namespace

PasswordEntry::PasswordEntry(uint8_t unit, const device::PasswordRegisters& password, bool strict,
                             bool probe)
    : unit_(unit), password_(password), strict_(strict), probe_(probe) {}

void PasswordEntry::End(CommandResult result) {
    result_ = result;
    step_ = Step::Done;
}

std::optional<Request> PasswordEntry::Next() {
    // A cancel ends the entry before its next write; an entry already Done keeps its result.
    if (cancelled_ && step_ != Step::Done) End(CommandResult::Cancelled);
    switch (step_) {
        case Step::Password:
            // Writes password word index_ to kRegPasswordFirst + index_; index 2, for example,
            // goes to kRegPasswordFirst + 2.
            return Write(unit_, static_cast<uint16_t>(device::kRegPasswordFirst + index_),
                         password_[static_cast<size_t>(index_)], device::kPasswordTimeoutMs,
                         device::kPasswordRetries);
        case Step::Probe:
            return Write(unit_, device::kRegCommand, device::kCmdProbe, device::kPasswordTimeoutMs,
                         device::kPasswordRetries);
        case Step::Done:
            break;
    }
    return std::nullopt;
}

void PasswordEntry::Take(const Reply& reply) {
    switch (step_) {
        case Step::Password:
            // Asked for before the cancel, so its first try went out: even one
            // cancelled between its tries may have reached the device.
            anySent_ = true;
            // When not strict, an unanswered write is passed over and the next register is still
            // written; a cancel ends the entry even when not strict.
            if (!reply.Answered() && (strict_ || reply.outcome == Outcome::Cancelled)) {
                End(Unanswered(reply));
                return;
            }
            // After the last register the probe follows. Without a probe, an entry that was not
            // strict ends Done even if some writes went unanswered.
            if (++index_ == device::kPasswordRegisters) {
                if (probe_) {
                    step_ = Step::Probe;
                } else {
                    End(CommandResult::Done);
                }
            }
            return;
        case Step::Probe:
            if (reply.Answered()) {
                probeTaken_ = true;
                End(CommandResult::Done);
                return;
            }
            // A refused probe means the device rejected the password (Denied); other failures map
            // as they do for the password writes.
            End(reply.outcome == Outcome::Exception ? CommandResult::Denied : Unanswered(reply));
            return;
        case Step::Done:
            return;
    }
}

std::optional<Request> PasswordClearing::Next() {
    if (done_) return std::nullopt;
    const auto reg = static_cast<uint16_t>(device::kRegPasswordFirst + index_);
    // After a cancel, or when the last write was cancelled between tries, each remaining register
    // gets one try the driver's cancel cannot end.
    if (cancelled_ || clearOnce_) {
        Request r = Write(unit_, reg, 0, device::kPasswordTimeoutMs, 0);
        r.cancellable = false;
        return r;
    }
    return Write(unit_, reg, 0, device::kPasswordTimeoutMs, device::kPasswordRetries);
}

void PasswordClearing::Take(const Reply& reply) {
    if (done_) return;
    // The cancelled write did not finish, so index_ stays put and the same register is asked
    // again, once, not cancellable.
    if (reply.outcome == Outcome::Cancelled) {
        clearOnce_ = true;
        return;
    }
    clearOnce_ = false;
    if (!reply.Answered()) {
        cleared_ = false;
        // When not strict and not cancelled, a failed clearing write is passed over and the next
        // register still cleared; cleared_ stays false from then on.
        if (strict_ || cancelled_) done_ = true;
    }
    // Done after the last register; index_ then equals kPasswordRegisters.
    if (!done_ && ++index_ == device::kPasswordRegisters) done_ = true;
}

GuardedCommand::GuardedCommand(uint8_t unit, const device::PasswordRegisters& password,
                               uint16_t code, GuardedCommandOptions options)
    : unit_(unit),
      code_(code),
      options_(options),
      entry_(unit, password, options.strict, options.probe),
      clearing_(unit, options.strict) {}

// Cancels the base and both inner sequences, so whichever step is running sees it on its own Next.
void GuardedCommand::Cancel() {
    Exchange::Cancel();
    entry_.Cancel();
    clearing_.Cancel();
}

void GuardedCommand::StartClearing() {
    // A password write that failed may still have reached the device; one
    // cancelled before it went out did not.
    if (entry_.AnySent()) {
        step_ = Step::Clear;
    } else {
        Finish();
    }
}

void GuardedCommand::Finish() {
    step_ = Step::Done;
    // Once a cancel was seen, any result other than Done becomes Cancelled, even a failure that
    // came before it.
    if (result_ != CommandResult::Done && cancelled_) result_ = CommandResult::Cancelled;
    // The device forgets its password when it restarts, and may not answer meanwhile.
    if (result_ == CommandResult::Done && options_.clearingCounts && !IsRestart() &&
        !clearing_.Cleared())
        result_ = cancelled_ ? CommandResult::Cancelled : CommandResult::NoAnswer;
}

// One call may pass through several steps: an entry that ends in its own Next, or a command
// cancelled before its write, goes straight on to clearing or Done without sending.
std::optional<Request> GuardedCommand::Next() {
    if (step_ == Step::Entry) {
        if (std::optional<Request> r = entry_.Next()) return r;
        // Cancelled before its next write.
        result_ = entry_.Result();
        StartClearing();
    }
    if (step_ == Step::Command) {
        if (!cancelled_)
            return Write(unit_, device::kRegCommand, code_, options_.commandTimeoutMs,
                         options_.commandRetries);
        result_ = CommandResult::Cancelled;
        StartClearing();
    }
    if (step_ == Step::Clear) return clearing_.Next();
    return std::nullopt;
}

void GuardedCommand::Take(const Reply& reply) {
    switch (step_) {
        case Step::Entry:
            entry_.Take(reply);
            if (!entry_.Finished()) return;
            if (entry_.Result() == CommandResult::Done) {
                step_ = Step::Command;
                return;
            }
            result_ = entry_.Result();
            StartClearing();
            return;
        case Step::Command:
            if (reply.Answered()) {
                result_ = CommandResult::Done;
            } else if (reply.outcome == Outcome::Exception) {
                // With a probe the password was already accepted, so a refusal means Locked;
                // without one the two cases cannot be told apart.
                result_ = options_.probe ? CommandResult::Locked : CommandResult::Refused;
            } else if (reply.outcome == Outcome::Cancelled) {
                result_ = CommandResult::Cancelled;
            } else {
                // For the restart command, silence, a bad frame or a lost link counts as done.
                result_ = IsRestart() ? CommandResult::Done : CommandResult::NoAnswer;
            }
            StartClearing();
            return;
        case Step::Clear:
            clearing_.Take(reply);
            // The command's result is settled only once the clearing has finished.
            if (clearing_.Finished()) Finish();
            return;
        case Step::Done:
            return;
    }
}

}  // namespace exchange
