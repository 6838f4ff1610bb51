/*
 * Runs guarded work on the blocking driver. GuardedSession tracks whether access is held and
 * whether a password write went out since the last clearing, so Leave clears only when needed.
 * RunGuarded calls Leave after the entry and the work in every case.
 */
#include "exchange/guarded_session.h"

#include "exchange/blocking_driver.h"
#include "exchange/guarded_command.h"

namespace exchange {

bool GuardedSession::Enter() {
    if (held_) return true;
    // Not strict, with the probe, so the probe's answer alone decides whether access is held.
    PasswordEntry entry(unit_, password_, false, true);
    RunBlocking(client_, entry, cancel_);
    // Combined with OR, so writes from an earlier entry still count until Leave clears them.
    written_ = written_ || entry.AnySent();
    held_ = entry.Result() == CommandResult::Done;
    lastEntry_ = held_                                     ? AccessResult::Done
                 : entry.Result() == CommandResult::Denied ? AccessResult::Denied
                                                           : AccessResult::NoAnswer;
    return held_;
}

void GuardedSession::Leave() {
    if (written_) {
        PasswordClearing clearing(unit_, false);
        RunBlocking(client_, clearing, cancel_);
    }
    written_ = false;
    held_ = false;
}

AccessResult RunGuarded(device::ModbusClient& client, uint8_t unit,
                        const device::PasswordRegisters& password,
                        const std::function<bool(GuardedSession&)>& work,
                        const device::CancelFlag* cancel) {
    GuardedSession session(client, unit, password, cancel);
    AccessResult outcome;
    if (!session.Enter()) {
        outcome = session.LastEntry();
    } else if (work(session)) {
        outcome = AccessResult::Done;
    } else {
        // A work that failed because a re-entry inside it failed keeps that entry's Denied or
        // NoAnswer.
        outcome =
            session.LastEntry() != AccessResult::Done ? session.LastEntry() : AccessResult::Failed;
    }
    session.Leave();
    // A cancel seen after leaving turns any result but Done into Cancelled.
    if (outcome != AccessResult::Done && cancel != nullptr && cancel->load())
        outcome = AccessResult::Cancelled;
    return outcome;
}

}  // namespace exchange
