/*
 * Runs the restart and relay commands. Press looks up the button in kCommands, asks the question,
 * encodes the settings' password and starts a guarded command on the runner. Finish restores the
 * button and shows the outcome on the window's thread. running_ and result_ are written before the
 * runner's end step reads them.
 */
#include "dashboard/device_commands.h"

#include <optional>

#include "device/command_codes.h"
#include "device/command_protocol.h"
#include "device/password_codec.h"
#include "exchange/blocking_driver.h"
#include "language/language_table.h"
#include "settings/program_settings.h"

namespace dashboard {
namespace {

using language::BoxAnswer;
using language::BoxButtons;
using language::BoxIcon;

// One row per command button; FindDeviceCommand gives null for any other control, so Press ignores
// it.
constexpr DeviceCommand kCommands[] = {
    {ControlId::Restart, language::key::IDC_BUT_RESTART, language::key::MSG_RESTART_CONF,
     device::kCmdRestart, language::key::MSG_RESTART_OK},
    {ControlId::RelayOn, language::key::IDC_BUT_REL_ON, language::key::MSG_LOADON_CONF,
     device::kCmdLoadOn, language::key::MSG_LOADON_OK},
    {ControlId::RelayOff, language::key::IDC_BUT_REL_OFF, language::key::MSG_LOADOFF_CONF,
     device::kCmdLoadOff, language::key::MSG_LOADOFF_OK},
};

}  // namespace

language::Key FailureText(std::optional<exchange::CommandResult> result) {
    // No result means the password never went out; Denied gives MSG_ACCESSDENIED, and any result
    // without a case, such as a refusal, gives MSG_COMMAND_ERR.
    if (!result) return language::key::MSG_COMMAND_NOTSENT;
    switch (*result) {
        case exchange::CommandResult::Denied:
            return language::key::MSG_ACCESSDENIED;
        case exchange::CommandResult::NoAnswer:
            return language::key::MSG_CON_NOANSWER;
        default:
            return language::key::MSG_COMMAND_ERR;
    }
}

const DeviceCommand* FindDeviceCommand(ControlId button) {
    for (const DeviceCommand& c : kCommands) {
        if (c.button == button) return &c;
    }
    return nullptr;
}

void DeviceCommands::Press(ControlId button) {
    if (runner_.Busy()) {
        // The runner is the window's, shared with connecting, so a press of another button, or
        // during a connect, is ignored.
        if (button == running_) runner_.Cancel();
        return;
    }
    const DeviceCommand* command = FindDeviceCommand(button);
    if (command == nullptr) return;
    if (language::ShowKeyed(box_, texts_, command->question, language::key::MSG_TITLE_INFO,
                            BoxIcon::Information, BoxButtons::YesNoDefaultYes) != BoxAnswer::Yes) {
        return;
    }
    const settings::ProgramSettings& s = settings_;
    // A password the device cannot hold is not sent at all.
    const auto password = device::EncodePassword({s.password, settings::kPasswordUnits});
    const uint32_t unit = s.unitId;
    running_ = button;
    // Cleared so a command stopped before it ran cannot report the previous command's result.
    result_.reset();
    view_.SetBusyControl(button);
    view_.SetControlText(button, texts_.TextUtf8(language::key::IDC_BUT_WAITCMD));
    runner_.Start(
        [this, command, password, unit](const operation::CancelFlag& cancel) {
            // With no encodable password the worker sends nothing and result_ stays empty, which
            // Finish shows as MSG_COMMAND_NOTSENT.
            if (!password) return;
            // Strict, probed, and done only once the clearing was answered.
            exchange::GuardedCommand guarded(
                static_cast<uint8_t>(unit), *password, command->code,
                {.strict = true, .probe = true, .clearingCounts = true});
            exchange::RunBlocking(client_, guarded, &cancel);
            result_ = guarded.Result();
        },
        [this, command] { Finish(*command); });
}

void DeviceCommands::Finish(const DeviceCommand& command) {
    running_ = ControlId::None;
    view_.SetControlText(command.button, texts_.TextUtf8(command.caption));
    view_.SetBusyControl(ControlId::None);
    // A cancel from the runner, or one the command saw itself, shows no box; the button is
    // restored before this check either way.
    if (runner_.Cancelled() || result_ == exchange::CommandResult::Cancelled) return;
    if (result_ == exchange::CommandResult::Done) {
        language::ShowKeyed(box_, texts_, command.done, language::key::MSG_TITLE_INFO,
                            BoxIcon::Information, BoxButtons::Ok);
        return;
    }
    language::ShowKeyed(box_, texts_, FailureText(result_), language::key::MSG_TITLE_ERROR,
                        BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace dashboard
