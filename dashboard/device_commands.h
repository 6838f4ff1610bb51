#pragma once
// The dashboard's relay and restart buttons: the question, then the password-
// guarded command on the window's runner while the window answers (the
// button shows "IDC_BUT_WAITCMD" and cancels when pressed again), then the
// message.

#include <cstdint>
#include <optional>

#include "dashboard/connection_manager.h"
#include "dashboard/control_id.h"
#include "device/modbus_client.h"
#include "exchange/guarded_command.h"
#include "language/message_box.h"
#include "operation/runner.h"
#include "settings/program_settings.h"

namespace dashboard {

struct DeviceCommand {
    ControlId button;
    language::Key caption;   // the button's own caption key
    language::Key question;  // Yes/No, Yes the default
    uint16_t code;
    language::Key done;  // shown when the device took it
};

// The message key of a command that was not done: "MSG_COMMAND_NOTSENT" when
// the settings' password cannot go to the device (nothing was sent), the
// parameters window's "MSG_ACCESSDENIED" and "MSG_CON_NOANSWER" for a wrong
// password and a device that does not answer, "MSG_COMMAND_ERR" when the
// device refused the command itself (remote control locked, a password
// register refused).
language::Key FailureText(std::optional<exchange::CommandResult> result);

// The command of a button; null for another control.
const DeviceCommand* FindDeviceCommand(ControlId button);

class DeviceCommands {
public:
    // Boxes go to `box` on the window's thread; the commands talk to the
    // settings' unit on `client`.
    DeviceCommands(ConnectionView& view, language::MessageBox& box,
                   const language::LanguageTable& texts, device::ModbusClient& client,
                   const settings::ProgramSettings& settings, operation::Runner& runner)
        : view_(view),
          box_(box),
          texts_(texts),
          client_(client),
          settings_(settings),
          runner_(runner) {}
    // The end of a command touches this object.
    ~DeviceCommands() {
        if (running_ != ControlId::None) runner_.CancelAndWait();
    }
    DeviceCommands(const DeviceCommands&) = delete;
    DeviceCommands& operator=(const DeviceCommands&) = delete;

    // A press of a command's button: asks, then starts the command. While one
    // runs, a press of its own button cancels it (no message follows) and
    // other presses do nothing.
    void Press(ControlId button);

private:
    void Finish(const DeviceCommand& command);

    ConnectionView& view_;
    language::MessageBox& box_;
    const language::LanguageTable& texts_;
    device::ModbusClient& client_;
    const settings::ProgramSettings& settings_;
    operation::Runner& runner_;
    ControlId running_ = ControlId::None;
    // Nothing when the command was not sent.
    std::optional<exchange::CommandResult> result_;
};

}  // namespace dashboard
