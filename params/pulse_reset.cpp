#include "params/pulse_reset.h"

#include "device/command_codes.h"
#include "device/command_protocol.h"
#include "language/language.h"

namespace params {

PulseResetOutcome ResetPulseCounter(IMessageBox& box) {
    if (ShowKeyed(box, u"MSG_RESETPULS_WARN", u"MSG_TITLE_WARNING", MsgIcon::Warning,
                  MsgButtons::YesNoDefaultYes) != MsgResult::Yes)
        return PulseResetOutcome::NotConfirmed;

    device::WritePasswordRegisters(false);
    PulseResetOutcome outcome = PulseResetOutcome::Denied;
    if (!device::ProbeAccess()) {
        ShowKeyed(box, u"MSG_ACCESSDENIED", u"MSG_TITLE_ERROR", MsgIcon::Error, MsgButtons::Ok);
    } else {
        outcome = PulseResetOutcome::GaveUp;
        while (true) {
            if (device::WriteCommand(device::kCmdResetPulseCounter, device::kResetPulsesTimeoutMs,
                                     device::kResetPulsesRetries) > 0) {
                ShowKeyed(box, u"MSG_RESETPULS_OK", u"MSG_TITLE_INFO", MsgIcon::Information,
                          MsgButtons::Ok);
                outcome = PulseResetOutcome::Done;
                break;
            }
            if (ShowKeyed(box, u"MSG_RESETPULS_ERR", u"MSG_TITLE_ERROR", MsgIcon::Error,
                          MsgButtons::YesNoDefaultNo) != MsgResult::Yes)
                break;
        }
    }
    device::ClearPasswordRegisters(false);
    return outcome;
}

}  // namespace params
