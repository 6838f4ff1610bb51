/*
 * Asks the operator to confirm, then sends the reset-pulse-counter command inside a
 * password-guarded access, repeating it while the operator answers Yes to the error box. Every box
 * inside the access is shown after session.Leave, and a retry first re-enters with session.Enter.
 * The access result then becomes a PulseResetOutcome, and ShowAccessFailure reports a refused or
 * unanswered probe.
 */
#include "params/pulse_reset.h"

#include "device/command_codes.h"

namespace params {

PulseResetOutcome ResetPulseCounter(const DeviceAccess& device, MessageBox& box,
                                    const language::LanguageTable& texts) {
    if (device.client == nullptr) return PulseResetOutcome::NotConfirmed;
    if (ShowKeyed(box, texts, language::key::MSG_RESETPULS_WARN, language::key::MSG_TITLE_WARNING,
                  BoxIcon::Warning, BoxButtons::YesNoDefaultYes) != BoxAnswer::Yes)
        return PulseResetOutcome::NotConfirmed;

    const exchange::AccessResult access = exchange::RunGuarded(
        *device.client, static_cast<uint8_t>(device.unit), device.password,
        [&](exchange::GuardedSession& session) {
            // Every box waits with the password registers cleared.
            while (true) {
                // On success the access is left before the confirmation box, so that box also
                // waits with the password registers cleared.
                if (device::WriteCommand(*device.client, device.unit, device::kCmdResetPulseCounter,
                                         device::kResetPulsesTimeoutMs, device::kResetPulsesRetries,
                                         device.cancel)
                        .Ok()) {
                    session.Leave();
                    ShowKeyed(box, texts, language::key::MSG_RESETPULS_OK,
                              language::key::MSG_TITLE_INFO, BoxIcon::Information, BoxButtons::Ok);
                    return true;
                }
                // A cancel ends the loop before any further try and before any box.
                if (device.cancel != nullptr && device.cancel->load()) return false;
                session.Leave();
                // A retry happens only on Yes and only if Enter gets the access again. No, or a
                // refused entry, ends the work with false.
                if (ShowKeyed(box, texts, language::key::MSG_RESETPULS_ERR,
                              language::key::MSG_TITLE_ERROR, BoxIcon::Error,
                              BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes ||
                    !session.Enter())
                    return false;
            }
        },
        device.cancel);
    // Only Denied and NoAnswer get a box here. The other results had their boxes inside the work,
    // or none after a cancel.
    ShowAccessFailure(box, texts, access);
    switch (access) {
        case exchange::AccessResult::Denied:
            return PulseResetOutcome::Denied;
        case exchange::AccessResult::NoAnswer:
            return PulseResetOutcome::NoAnswer;
        case exchange::AccessResult::Failed:
            return PulseResetOutcome::GaveUp;
        case exchange::AccessResult::Cancelled:
            return PulseResetOutcome::Cancelled;
        case exchange::AccessResult::Done:
            break;
    }
    return PulseResetOutcome::Done;
}

}  // namespace params
