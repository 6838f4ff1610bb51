#pragma once
// Connecting, identifying and disconnecting the device for the dashboard, and
// starting and stopping the threads that read the live values while connected.
// Opening the link and identifying the device run as an operation of the
// window's runner, so the window answers meanwhile; pressing the connect
// button again cancels them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "dashboard/control_id.h"
#include "device/live_values.h"
#include "device/modbus_client.h"
#include "language/message_box.h"
#include "operation/runner.h"
#include "settings/program_settings.h"

namespace dashboard {

inline constexpr unsigned kRefreshPeriodTcpMs = 200;
inline constexpr unsigned kRefreshPeriodSerialMs = 100;

// The port name that selects Modbus TCP instead of a serial device (exact spelling).
inline constexpr char kTcpPortName[] = "Modbus TCP";

// Shortest time a disconnect waits, whatever the threads do.
inline constexpr unsigned kStopWaitMs = 500;

// What a running operation keeps disabled, its own control excepted: every
// control that starts device traffic, and the program settings, which a
// connection being made has read.
inline constexpr ControlId kOffWhileBusy[] = {ControlId::Connect,        ControlId::ProgramSettings,
                                              ControlId::DeviceSettings, ControlId::RelayOn,
                                              ControlId::RelayOff,       ControlId::Restart};

// Whether a control is enabled, given whether it would be without an
// operation and the control of the running operation (None: none runs). The
// busy control stays enabled: pressing it again cancels.
bool EnabledWhileBusy(ControlId id, bool wanted, ControlId busy);

// How the dashboard shows the link at one step of connecting or disconnecting.
// Texts are UTF-8.
struct ConnectionLook {
    // Empty: the title stays as it is.
    std::string title;
    std::string connectCaption;
    // The control whose operation runs (None when none runs): see EnabledWhileBusy.
    ControlId busy = ControlId::None;
    // The program settings and exit buttons.
    bool settingsEnabled = true;
    // Connected: the refresh timer's period; 0 stops the timer.
    unsigned refreshPeriodMs = 0;
    // The value fields emptied, the relay and restart buttons disabled.
    bool clearValues = false;
    // After polling stopped: the loss banner goes.
    bool hideBanner = false;
    bool waitCursor = false;
};

// What the manager and the device commands need of the dashboard window.
class ConnectionView {
public:
    virtual ~ConnectionView() = default;
    virtual void SetControlText(ControlId id, const std::string& text) = 0;
    // The control whose operation runs (None when none runs): see EnabledWhileBusy.
    virtual void SetBusyControl(ControlId id) = 0;
    virtual void ShowConnection(const ConnectionLook& look) = 0;
};

// The serial link the settings ask for.
struct SerialLine {
    device::SerialFraming framing;
    device::SerialSettings settings;
};
SerialLine MapSerialSettings(int32_t baudIndex, int32_t parity, int32_t stopBits, int32_t protocol);

// The message of a serial port that did not open: "MSG_CON_COM_ERR" with the
// port name, and on a line of its own the reason where the operator can act
// on it (no such port, the group to join, in use by another program, line
// settings refused).
std::u16string SerialOpenFailureText(const language::LanguageTable& texts,
                                     const std::string& portName, device::Status status);

// "a.b.c.d", first octet in the most significant byte.
std::string FormatIpv4(uint32_t address);

// Window titles of a connected dashboard; caption is the dialog's own title.
std::string TcpTitle(const std::string& caption, uint32_t address, uint32_t port,
                     uint16_t firmware);
std::string SerialTitle(const std::string& caption, const std::string& portName, uint16_t firmware);

// A worker thread routine that runs while values.running is non-zero.
using WorkerRoutine = std::function<int(device::LiveValues&)>;

class ConnectionManager {
public:
    // Connects `client` as the settings say, on `runner`'s worker, and shows
    // failures in `box` (error icon, OK) on the window's thread. archiveWriter
    // runs beside the poller when archiving is enabled; without it only the
    // poller runs.
    ConnectionManager(ConnectionView& view, language::MessageBox& box,
                      const language::LanguageTable& texts, device::ModbusClient& client,
                      device::LiveValues& values, const settings::ProgramSettings& settings,
                      operation::Runner& runner, WorkerRoutine archiveWriter = {});
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Not connected: starts connecting and returns; the connected or the
    // disconnected look follows when the operation ends. Connecting: cancels
    // (disconnected look, no message). Connected: disconnects (StopPolling).
    // While another operation runs, a disconnect included: nothing.
    void ToggleConnection();
    bool Connecting() const { return connecting_; }
    // Clears running and returns; an operation of the runner waits at least
    // kStopWaitMs and until both threads ended, while the window answers (a
    // box the archive writer shows meanwhile included). Then, on the window's
    // thread, the values are cleared, the link closed, the disconnected look
    // shown and `then` run. Nothing when another operation runs.
    void StopPolling(std::function<void()> then = {});
    ConnectionLook DisconnectedLook() const;

private:
    struct Worker {
        // The poller ends on its stop token, the archive writer on values.running.
        std::jthread thread;
        std::atomic<bool> ended{true};
    };

    // A connect: what the settings said when it began, and what the worker found.
    struct Attempt {
        bool tcp = false;
        std::string portName;
        uint32_t address = 0;
        uint32_t port = 0;
        uint32_t unit = 0;
        bool archive = false;
        std::u16string error;  // none: connected
        bool identified = false;
        uint16_t firmware = 0;
    };

    void Connect(bool tcp, const std::string& portName);
    void FinishConnect();
    void StartWorker(Worker& worker, WorkerRoutine routine);
    void JoinWorkers();

    ConnectionView& view_;
    language::MessageBox& box_;
    const language::LanguageTable& texts_;
    device::ModbusClient& client_;
    device::LiveValues& values_;
    const settings::ProgramSettings& settings_;
    operation::Runner& runner_;
    WorkerRoutine archiveWriter_;
    Attempt attempt_;
    bool connecting_ = false;
    Worker poller_;
    Worker writer_;
    bool stopping_ = false;
};

}  // namespace dashboard
