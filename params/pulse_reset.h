#pragma once
// The parameters window's pulse-counter reset: question, guarded access,
// the reset code repeated at the operator's request, password cleared.

#include "params/ui_ports.h"

namespace params {

enum class PulseResetOutcome { NotConfirmed, Denied, GaveUp, Done };

PulseResetOutcome ResetPulseCounter(MessageBox& box);

}  // namespace params
