/*
 * Opens and closes the link to the device from the connect button, and runs the worker threads
 * that fill the shared LiveValues record while connected. ToggleConnection either tears a live
 * session down (StopPolling, JoinWorkers, Close, ShowDisconnected) or calls Connect. Connect opens
 * TCP or serial from the global settings, identifies the device, and only then starts the poller
 * and the optional archive writer. The running flag in LiveValues is the one signal the workers
 * see: it is set to 1 only after old threads are joined, and to 0 before any wait or join. The
 * free functions build the serial settings, error texts and window titles used on the way.
 */
#include "device/connection_manager.h"

#include <chrono>
#include <cstdio>

#include "device/identify.h"
#include "device/live_poller.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace device {
namespace {

using language::GetTextUtf8;

// Formats into a fixed 1024-byte buffer; snprintf cuts longer output short, so a result holds at
// most 1023 characters.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Byte `index` of an IPv4 address, counted from the most significant: for 0xC0A80001, index 0
// gives 192 and index 3 gives 1.
int Octet(uint32_t address, int index) {
    return static_cast<int>((address >> (24 - 8 * index)) & 0xFF);
}

}  // namespace

// Maps the stored settings indexes to line settings. A baud index outside kSerialBauds falls back
// to 9600. Parity 1 is odd, 2 is even, and any other value is none. Stop bits 0 means one, and
// anything else means two.
SerialLine MapSerialSettings(int32_t baudIndex, int32_t parity, int32_t stopBits,
                             int32_t protocol) {
    SerialLine line{};
    line.settings.baud =
        (baudIndex >= 0 && baudIndex < static_cast<int32_t>(std::size(kSerialBauds)))
            ? kSerialBauds[baudIndex]
            : 9600;
    line.settings.parity = parity == 1 ? 'O' : parity == 2 ? 'E' : 'N';
    line.settings.stopBits = stopBits == 0 ? 1 : 2;
    // Protocol 0 is RTU with 8 data bits; every other value selects ASCII framing with 7 data
    // bits.
    if (protocol == 0) {
        line.framing = SerialFraming::Rtu;
        line.settings.dataBits = 8;
    } else {
        line.framing = SerialFraming::Ascii;
        line.settings.dataBits = 7;
    }
    return line;
}

// Gives a first line naming the port, then a second line with the reason for the three open
// results it knows; any other result gives the first line alone. A refused permission also names
// the group that gives access to the port.
std::string SerialOpenFailureText(const std::string& portName, int32_t result) {
    std::string text = Format("%s %s.", GetTextUtf8(u"MSG_CON_COM_ERR").c_str(), portName.c_str());
    switch (result) {
        case kNoSuchPort:
            return text + "\n" + GetTextUtf8(u"MSG_CON_COM_NOPORT");
        case kPermissionDenied:
            return text + "\n" + GetTextUtf8(u"MSG_CON_COM_PERM") + " " +
                   PortAccessGroup(portName) + ".";
        case kSetupFailed:
            return text + "\n" + GetTextUtf8(u"MSG_CON_COM_SETUP");
        default:
            return text;
    }
}

std::string FormatIpv4(uint32_t address) {
    return Format("%d.%d.%d.%d", Octet(address, 0), Octet(address, 1), Octet(address, 2),
                  Octet(address, 3));
}

// The firmware's high byte is the major and its low byte the minor version, so 0x0103 shows as
// fw:1.3.
std::string TcpTitle(const std::string& caption, uint32_t address, uint32_t port,
                     uint16_t firmware) {
    return Format("%s [%d.%d.%d.%d:%d fw:%d.%d]", caption.c_str(), Octet(address, 0),
                  Octet(address, 1), Octet(address, 2), Octet(address, 3), static_cast<int>(port),
                  firmware >> 8, firmware & 0xFF);
}

std::string SerialTitle(const std::string& caption, const std::string& portName,
                        uint16_t firmware) {
    return Format("%s [%s fw:%d.%d]", caption.c_str(), portName.c_str(), firmware >> 8,
                  firmware & 0xFF);
}

ConnectionManager::ConnectionManager(ConnectionView& view, ModbusClient& client, LiveValues& values,
                                     WorkerRoutine archiveWriter)
    : view_(view), client_(client), values_(values), archiveWriter_(std::move(archiveWriter)) {}

ConnectionManager::~ConnectionManager() {
    // The window runs StopPolling before it goes; this only keeps a thread from
    // outliving the record it writes.
    values_.running = 0;
    JoinWorkers();
}

// While open, polling is stopped only if workers still run, but threads are joined either way
// before the client closes, so none goes on using a closed link.
void ConnectionManager::ToggleConnection() {
    view_.SetWaitCursor(true);
    const std::string portName = settings::FieldTextUtf8(settings::g_settings.portName);
    const bool tcp = portName == kTcpPortName;
    if (client_.IsOpen()) {
        if (values_.running != 0) StopPolling();
        JoinWorkers();
        client_.Close();
        ShowDisconnected();
    } else {
        Connect(tcp, portName);
    }
    view_.SetWaitCursor(false);
}

// Each step runs only while `error` is still empty; the first failure decides the message and
// skips the rest.
void ConnectionManager::Connect(bool tcp, const std::string& portName) {
    const settings::ProgramSettings& s = settings::g_settings;
    view_.SetControlText(kCtrlConnect, GetTextUtf8(u"IDC_BUT_WAITCON"));

    std::string error;
    if (tcp) {
        const std::string address = FormatIpv4(s.ipAddress);
        // Any non-zero result of OpenTcp is a failure; the message repeats the address and port
        // that were tried.
        if (client_.OpenTcp(address, s.tcpPort) != 0) {
            error = Format("%s %d.%d.%d.%d:%d.", GetTextUtf8(u"MSG_CON_TCP_ERR").c_str(),
                           Octet(s.ipAddress, 0), Octet(s.ipAddress, 1), Octet(s.ipAddress, 2),
                           Octet(s.ipAddress, 3), static_cast<int>(s.tcpPort));
        }
    } else {
        const SerialLine line = MapSerialSettings(s.baudIndex, s.parity, s.stopBits, s.protocol);
        const int32_t result = client_.OpenSerial(portName, line.framing, line.settings);
        if (result != 0) error = SerialOpenFailureText(portName, result);
    }

    if (error.empty()) {
        // Every way identification fails (no answer, a refusal, another
        // device, a link failure) gets the same message.
        const Identity id = Identify(client_, s.unitId);
        // A failed identification leaves firmware 0 in the record.
        values_.firmwareWord = id.Identified() ? id.firmware : 0;
        if (!id.Identified()) error = GetTextUtf8(u"MSG_CON_IDENT_ERR");
    }

    // On any failure the running flag is cleared and the window is put back in its disconnected
    // state before the link closes.
    if (!error.empty()) {
        values_.running = 0;
        view_.ShowError(error, GetTextUtf8(u"MSG_TITLE_ERROR"));
        ShowDisconnected();
        client_.Close();
        return;
    }

    // Leftover threads of an earlier session are joined before running is set to 1, so no old
    // thread sees the new flag.
    JoinWorkers();
    values_.running = 1;
    const uint32_t unit = s.unitId;
    // The unit is copied into the poller lambda, so later changes to the settings do not reach the
    // running thread.
    StartWorker(poller_,
                [this, unit](LiveValues& values) { return LivePoller(client_, unit, values); });
    // The archive writer starts only when archiving is enabled and a routine was given.
    if (s.archiveEnabled != 0 && archiveWriter_) StartWorker(writer_, archiveWriter_);

    const uint16_t firmware = static_cast<uint16_t>(values_.firmwareWord.load());
    const std::string caption = GetTextUtf8(u"IDD_VKR370_DIALOG");
    view_.SetTitle(tcp ? TcpTitle(caption, s.ipAddress, s.tcpPort, firmware)
                       : SerialTitle(caption, portName, firmware));
    view_.SetControlText(kCtrlConnect, GetTextUtf8(u"IDC_BUT_DISCONN"));
    // Settings and exit stay disabled while connected; ShowDisconnected enables them again.
    view_.EnableControl(kCtrlSettings, false);
    view_.EnableControl(kCtrlExit, false);
    view_.EnableControl(kCtrlRestart, true);
    view_.StartTimer(kRefreshTimerId, tcp ? kRefreshPeriodTcpMs : kRefreshPeriodSerialMs);
}

// Waits at least kStopWaitMs and then until both workers report ended, handling window events
// every 10 ms; only then does it join, so the join itself does not block the window.
void ConnectionManager::StopPolling() {
    values_.running = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto least = std::chrono::milliseconds(kStopWaitMs);
    // The archive writer may be waiting on a report box; keep the window
    // answering so that box can close and the writer can see running = 0.
    while (std::chrono::steady_clock::now() - start < least || !poller_.ended || !writer_.ended) {
        view_.ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    JoinWorkers();
    // Clearing the block marks makes the fields stop counting as values until a new session reads
    // them.
    values_.ClearValues();
    view_.HideBanner();
}

void ConnectionManager::ShowDisconnected() {
    view_.SetTitle(GetTextUtf8(u"IDD_VKR370_DIALOG"));
    view_.SetControlText(kCtrlConnect, GetTextUtf8(u"IDC_BUT_CONN"));
    view_.EnableControl(kCtrlSettings, true);
    view_.EnableControl(kCtrlExit, true);
    view_.EnableControl(kCtrlRelayOff, false);
    view_.EnableControl(kCtrlRelayOn, false);
    view_.EnableControl(kCtrlRestart, false);
    view_.StopTimer(kRefreshTimerId);
    view_.ClearValueFields();
}

void ConnectionManager::StartWorker(Worker& worker, WorkerRoutine routine) {
    // Assigning to a std::thread that is still joinable terminates the program, so a previous run
    // of this worker is joined first.
    if (worker.thread.joinable()) worker.thread.join();
    // Cleared before the thread starts, so StopPolling waits for this run rather than seeing the
    // previous run's flag.
    worker.ended = false;
    // The worker is captured by reference, so it must outlive the thread; ended turns true only
    // after the routine returns.
    worker.thread = std::thread([&worker, routine = std::move(routine), this] {
        routine(values_);
        worker.ended = true;
    });
}

void ConnectionManager::JoinWorkers() {
    // Only threads that have ended or were told to end (running = 0) get here.
    if (poller_.thread.joinable()) poller_.thread.join();
    if (writer_.thread.joinable()) writer_.thread.join();
}

}  // namespace device
