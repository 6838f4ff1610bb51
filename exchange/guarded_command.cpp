#include "exchange/guarded_command.h"

namespace exchange {

GuardedCommand::GuardedCommand(uint8_t unit, const device::PasswordRegisters& password,
                               uint16_t code, GuardedCommandOptions options)
    : unit_(unit), password_(password), code_(code), options_(options) {}

Request GuardedCommand::Write(uint16_t reg, uint16_t value, uint32_t timeoutMs,
                              uint32_t retries) const {
    Request r;
    r.unit = unit_;
    r.function = Function::WriteSingle;
    r.address = reg;
    r.value = value;
    r.timeoutMs = timeoutMs;
    r.retries = retries;
    return r;
}

std::optional<Request> GuardedCommand::Next() {
    if (cancelled_ && (step_ == Step::Password || step_ == Step::Probe || step_ == Step::Command)) {
        result_ = CommandResult::Cancelled;
        StartClearing();
    }
    switch (step_) {
        case Step::Password:
            return Write(static_cast<uint16_t>(device::kRegPasswordFirst + index_),
                         password_[static_cast<size_t>(index_)], device::kPasswordTimeoutMs,
                         device::kPasswordRetries);
        case Step::Probe:
            return Write(device::kRegCommand, device::kCmdProbe, device::kPasswordTimeoutMs,
                         device::kPasswordRetries);
        case Step::Command:
            return Write(device::kRegCommand, code_, options_.commandTimeoutMs,
                         options_.commandRetries);
        case Step::Clear: {
            const auto reg = static_cast<uint16_t>(device::kRegPasswordFirst + index_);
            // After a cancel the clearing is shortened, never skipped: one try
            // per register, past the cancel.
            if (cancelled_ || clearOnce_) {
                Request r = Write(reg, 0, device::kPasswordTimeoutMs, 0);
                r.cancellable = false;
                return r;
            }
            return Write(reg, 0, device::kPasswordTimeoutMs, device::kPasswordRetries);
        }
        case Step::Done:
            break;
    }
    return std::nullopt;
}

CommandResult GuardedCommand::Unanswered(const Reply& reply) {
    switch (reply.outcome) {
        case Outcome::Cancelled:
            return CommandResult::Cancelled;
        case Outcome::Exception:
            return CommandResult::Failed;
        default:
            return CommandResult::NoAnswer;
    }
}

void GuardedCommand::StartClearing() {
    // A password write that failed may still have reached the device; one
    // cancelled before it went out did not.
    step_ = anySent_ ? Step::Clear : Step::Done;
    index_ = 0;
}

void GuardedCommand::Take(const Reply& reply) {
    switch (step_) {
        case Step::Password:
            if (reply.outcome != Outcome::Cancelled) anySent_ = true;
            if (!reply.Answered()) {
                passwordWhole_ = false;
                if (options_.strict || reply.outcome == Outcome::Cancelled) {
                    result_ = Unanswered(reply);
                    StartClearing();
                    return;
                }
            }
            if (++index_ == device::kPasswordRegisters) {
                index_ = 0;
                step_ = options_.probe ? Step::Probe : Step::Command;
            }
            return;
        case Step::Probe:
            if (reply.Answered()) {
                probeTaken_ = true;
                step_ = Step::Command;
                return;
            }
            result_ =
                reply.outcome == Outcome::Exception ? CommandResult::Denied : Unanswered(reply);
            StartClearing();
            return;
        case Step::Command:
            if (reply.Answered()) {
                result_ = CommandResult::Done;
            } else if (reply.outcome == Outcome::Exception) {
                result_ = options_.probe ? CommandResult::Locked : CommandResult::Refused;
            } else if (reply.outcome == Outcome::Cancelled) {
                result_ = CommandResult::Cancelled;
            } else {
                result_ = IsRestart() ? CommandResult::Done : CommandResult::NoAnswer;
            }
            StartClearing();
            return;
        case Step::Clear:
            if (reply.outcome == Outcome::Cancelled) {
                clearOnce_ = true;  // the same register again, one try
                return;
            }
            clearOnce_ = false;
            if (!reply.Answered()) {
                cleared_ = false;
                if (options_.strict || cancelled_) step_ = Step::Done;
            }
            if (step_ == Step::Clear && ++index_ == device::kPasswordRegisters) step_ = Step::Done;
            if (step_ == Step::Done && result_ != CommandResult::Done && cancelled_)
                result_ = CommandResult::Cancelled;
            return;
        case Step::Done:
            return;
    }
}

}  // namespace exchange
