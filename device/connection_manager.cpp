#include "device/connection_manager.h"

#include <chrono>
#include <cstdio>

#include "device/command_codes.h"
#include "device/live_poller.h"
#include "device/mbus.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace device {
namespace {

using language::GetTextUtf8;

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

int Octet(uint32_t address, int index) {
    return static_cast<int>((address >> (24 - 8 * index)) & 0xFF);
}

}  // namespace

SerialSetup MapSerialSettings(int32_t baudIndex, int32_t parity, int32_t stopBits,
                              int32_t protocol) {
    SerialSetup s{};
    s.speed = (baudIndex >= 0 && baudIndex <= 5) ? static_cast<uint32_t>(baudIndex)
                                                 : uint32_t{MBUS_COM_SPEED_9600};
    s.parity = (parity == 1 || parity == 2) ? static_cast<uint32_t>(parity)
                                            : uint32_t{MBUS_COM_PARITY_NONE};
    s.stop = stopBits == 0 ? MBUS_COM_STOP_1 : MBUS_COM_STOP_2;
    if (protocol == 0) {
        s.protocol = MBUS_PROTOCOL_RTU;
        s.bits = MBUS_COM_BITS_8;
    } else {
        s.protocol = MBUS_PROTOCOL_ASCII;
        s.bits = MBUS_COM_BITS_7;
    }
    return s;
}

std::string FormatIpv4(uint32_t address) {
    return Format("%d.%d.%d.%d", Octet(address, 0), Octet(address, 1), Octet(address, 2),
                  Octet(address, 3));
}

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

uint16_t IdentifyDevice() {
    uint8_t buffer[kLiveBufferSize] = {};
    int32_t result = 0;
    for (int i = 0; i < kIdentifyTries && result <= 0; ++i) {
        result = Mbus_Read03(settings::g_settings.unitId, kRegDeviceType, 2, buffer,
                             kLiveBufferSize, kIdentifyTimeoutMs, kIdentifyRetries);
    }
    if (result <= 0) return 0;
    const uint32_t type = RegisterU16(buffer);
    if (type != kDeviceTypeKR370 && type != kDeviceTypeKR370Alt) return 0;
    return static_cast<uint16_t>(RegisterU16(buffer + 2));
}

ConnectionManager::ConnectionManager(ConnectionView& view, LiveValues& values,
                                     WorkerRoutine archiveWriter)
    : view_(view), values_(values), archiveWriter_(std::move(archiveWriter)) {}

ConnectionManager::~ConnectionManager() {
    // The window runs StopPolling before it goes; this only keeps a thread from
    // outliving the record it writes.
    values_.running = 0;
    JoinWorkers();
}

void ConnectionManager::ToggleConnection() {
    view_.SetWaitCursor(true);
    const std::string portName = settings::FieldTextUtf8(settings::g_settings.portName);
    const bool tcp = portName == kTcpPortName;
    const bool open = tcp ? Mbus_TcpIsOpen() != 0 : Mbus_ComIsOpen() != 0;
    if (open) {
        if (values_.running != 0) StopPolling();
        JoinWorkers();
        if (tcp) {
            Mbus_TcpClose();
        } else {
            Mbus_ComClose();
        }
        ShowDisconnected();
    } else {
        Connect(tcp, portName);
    }
    view_.SetWaitCursor(false);
}

void ConnectionManager::Connect(bool tcp, const std::string& portName) {
    const settings::ProgramSettings& s = settings::g_settings;
    view_.SetControlText(kCtrlConnect, GetTextUtf8(u"IDC_BUT_WAITCON"));

    std::string error;
    if (tcp) {
        const std::string address = FormatIpv4(s.ipAddress);
        if (Mbus_TcpOpen(address.c_str(), s.tcpPort) != 0) {
            error = Format("%s %d.%d.%d.%d:%d.", GetTextUtf8(u"MSG_CON_TCP_ERR").c_str(),
                           Octet(s.ipAddress, 0), Octet(s.ipAddress, 1), Octet(s.ipAddress, 2),
                           Octet(s.ipAddress, 3), static_cast<int>(s.tcpPort));
        }
    } else {
        const SerialSetup setup = MapSerialSettings(s.baudIndex, s.parity, s.stopBits, s.protocol);
        Mbus_SetProtocol(setup.protocol);
        if (Mbus_ComOpen(portName.c_str()) != 0) {
            error = Format("%s %s.", GetTextUtf8(u"MSG_CON_COM_ERR").c_str(), portName.c_str());
        } else {
            // A wrong setup shows up as a failed identification.
            Mbus_ComSetup(setup.speed, setup.bits, setup.parity, setup.stop);
        }
    }

    if (error.empty()) {
        values_.firmwareWord = IdentifyDevice();
        if (values_.firmwareWord == 0) error = GetTextUtf8(u"MSG_CON_IDENT_ERR");
    }

    if (!error.empty()) {
        values_.running = 0;
        view_.ShowError(error, GetTextUtf8(u"MSG_TITLE_ERROR"));
        ShowDisconnected();
        if (tcp) {
            Mbus_TcpClose();
        } else {
            Mbus_ComClose();
        }
        return;
    }

    JoinWorkers();
    values_.running = 1;
    StartWorker(poller_, LivePoller);
    if (s.archiveEnabled != 0 && archiveWriter_) StartWorker(writer_, archiveWriter_);

    const uint16_t firmware = static_cast<uint16_t>(values_.firmwareWord.load());
    const std::string caption = GetTextUtf8(u"IDD_VKR370_DIALOG");
    view_.SetTitle(tcp ? TcpTitle(caption, s.ipAddress, s.tcpPort, firmware)
                       : SerialTitle(caption, portName, firmware));
    view_.SetControlText(kCtrlConnect, GetTextUtf8(u"IDC_BUT_DISCONN"));
    view_.EnableControl(kCtrlSettings, false);
    view_.EnableControl(kCtrlExit, false);
    view_.EnableControl(kCtrlRestart, true);
    view_.StartTimer(kRefreshTimerId, tcp ? kRefreshPeriodTcpMs : kRefreshPeriodSerialMs);
}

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
    if (worker.thread.joinable()) worker.thread.join();
    worker.ended = false;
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
