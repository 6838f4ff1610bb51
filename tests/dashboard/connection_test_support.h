#pragma once
// Settings of a link to the simulator, the window thread, and waiting, for
// the connection tests.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dashboard/connection_manager.h"
#include "operation/local_queue.h"
#include "operation/runner.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "tests/wait_for.h"

namespace testing_support {

inline settings::ProgramSettings TcpSettings(uint16_t port,
                                             const std::u16string& password = u"pakto") {
    settings::ProgramSettings s = settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    settings::SetFieldText(s.portName, u"Modbus TCP");
    s.ipAddress = 0x7F000001;
    s.tcpPort = port;
    s.unitId = 1;
    s.archiveEnabled = 0;
    settings::SetFieldText(s.password, password);
    return s;
}

inline settings::ProgramSettings SerialSettings(const std::string& path, int32_t protocol) {
    settings::ProgramSettings s = settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    settings::SetFieldTextUtf8(s.portName, path);
    s.protocol = protocol;
    s.unitId = 1;
    s.archiveEnabled = 0;
    return s;
}

// The manager's window thread (the test's own) and its runner.
struct TestWindow {
    operation::LocalQueue queue;
    operation::Runner runner{queue};

    // A press of the connect button, and the window's events handled until
    // what it started has ended.
    void Toggle(dashboard::ConnectionManager& manager) {
        manager.ToggleConnection();
        WaitIdle();
    }
    void WaitIdle() {
        while (runner.Busy()) queue.HandleEvents();
    }
};

}  // namespace testing_support
