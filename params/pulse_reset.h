#pragma once
// The parameters window's pulse-counter reset: question, guarded access,
// the reset code repeated at the operator's request, password cleared.

#include "params/transfer.h"
#include "params/ui_ports.h"

namespace params {

enum class PulseResetOutcome { NotConfirmed, Denied, NoAnswer, GaveUp, Done, Cancelled };

// Without a link (a null client) nothing is asked or sent. After a cancel
// (device.cancel) nothing is sent but the password clearing, nothing shown.
PulseResetOutcome ResetPulseCounter(const DeviceAccess& device, MessageBox& box,
                                    const language::LanguageTable& texts);

}  // namespace params
