#pragma once
// Connecting, identifying and disconnecting the device for the dashboard, and
// starting and stopping the threads that read the live values while connected.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "dashboard/control_id.h"
#include "device/live_values.h"
#include "device/modbus_client.h"
#include "language/message_box.h"

namespace dashboard {

inline constexpr unsigned kRefreshPeriodTcpMs = 200;
inline constexpr unsigned kRefreshPeriodSerialMs = 100;

// The port name that selects Modbus TCP instead of a serial device (exact spelling).
inline constexpr char kTcpPortName[] = "Modbus TCP";

// Shortest time StopPolling waits, whatever the threads do.
inline constexpr unsigned kStopWaitMs = 500;

// What the manager needs of the dashboard window. Texts are UTF-8.
class ConnectionView {
public:
    virtual ~ConnectionView() = default;
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetControlText(ControlId id, const std::string& text) = 0;
    virtual void EnableControl(ControlId id, bool enable) = 0;
    virtual void StartTimer(ControlId id, unsigned periodMs) = 0;
    virtual void StopTimer(ControlId id) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // Handles pending window events, user input included: StopPolling calls it
    // while it waits, so that a box a worker thread shows through the window
    // can still be answered. A click that reaches the manager meanwhile is
    // ignored (ToggleConnection and StopPolling do nothing while one of them
    // runs); the window keeps its other commands from starting meanwhile.
    virtual void ProcessEvents() = 0;
    virtual void HideBanner() = 0;
    virtual void ClearValueFields() = 0;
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
std::u16string SerialOpenFailureText(const std::string& portName, int32_t result);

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
    // Connects `client` as the settings say and shows failures in `box` (error
    // icon, OK). archiveWriter runs beside the poller when archiving is
    // enabled; without it only the poller runs.
    ConnectionManager(ConnectionView& view, language::MessageBox& box, device::ModbusClient& client,
                      device::LiveValues& values, WorkerRoutine archiveWriter = {});
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void ToggleConnection();
    // Clears running, waits at least kStopWaitMs and until both threads ended,
    // then clears the values and hides the banner.
    void StopPolling();
    void ShowDisconnected();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> ended{true};
    };

    void Connect(bool tcp, const std::string& portName);
    void StopThreads();
    void StartWorker(Worker& worker, WorkerRoutine routine);
    void JoinWorkers();

    ConnectionView& view_;
    language::MessageBox& box_;
    device::ModbusClient& client_;
    device::LiveValues& values_;
    WorkerRoutine archiveWriter_;
    Worker poller_;
    Worker writer_;
    // Set while ToggleConnection or StopPolling runs; events they let through
    // must not start another.
    bool busy_ = false;
};

}  // namespace dashboard
