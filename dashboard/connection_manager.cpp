/*
 * Drives the device link for the dashboard. ToggleConnection chooses between connecting,
 * cancelling and disconnecting. A connect copies the settings into attempt_, then opens and
 * identifies on the runner's worker. FinishConnect then runs on the window's thread and either
 * reports and closes, or starts the poller and, with archiving on, the archive writer. StopPolling
 * stops both threads, waits for them on the runner, then clears, closes and shows the disconnected
 * look; connecting_ and stopping_ tell the destructor the running operation is its own.
 */
#include "dashboard/connection_manager.h"

#include <chrono>
#include <cstdio>

#include "device/identify.h"
#include "device/serial_port.h"
#include "exchange/live_poll.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace dashboard {
namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Byte `index` of the address counting from the most significant one: for 0xC0A80001, index 0
// shifts by 24 and gives 192, index 3 shifts by 0 and gives 1.
int Octet(uint32_t address, int index) {
    return static_cast<int>((address >> (24 - 8 * index)) & 0xFF);
}

}  // namespace

// With busy = Connect: Connect itself stays enabled, RelayOn is off whatever `wanted` says, and
// Exit keeps `wanted` because kOffWhileBusy does not list it.
bool EnabledWhileBusy(ControlId id, bool wanted, ControlId busy) {
    if (busy == ControlId::None) return wanted;
    if (id == busy) return true;
    for (ControlId off : kOffWhileBusy) {
        if (id == off) return false;
    }
    return wanted;
}

SerialLine MapSerialSettings(int32_t baudIndex, int32_t parity, int32_t stopBits,
                             int32_t protocol) {
    SerialLine line{};
    // An index outside kSerialBauds, negative included, falls back to 9600 baud.
    line.settings.baud =
        (baudIndex >= 0 && baudIndex < static_cast<int32_t>(std::size(device::kSerialBauds)))
            ? device::kSerialBauds[baudIndex]
            : 9600;
    // Parity 1 is odd, 2 even, any other value none; stop bits 0 means one, any other value two.
    line.settings.parity = parity == 1 ? 'O' : parity == 2 ? 'E' : 'N';
    line.settings.stopBits = stopBits == 0 ? 1 : 2;
    // Protocol 0 is RTU with 8 data bits; any other value is ASCII with 7.
    if (protocol == 0) {
        line.framing = device::SerialFraming::Rtu;
        line.settings.dataBits = 8;
    } else {
        line.framing = device::SerialFraming::Ascii;
        line.settings.dataBits = 7;
    }
    return line;
}

std::u16string SerialOpenFailureText(const language::LanguageTable& texts,
                                     const std::string& portName, device::Status status) {
    std::u16string text =
        texts.Text(language::key::MSG_CON_COM_ERR) + (u" " + language::ToUtf16(portName) + u".");
    // Other statuses leave just the first line: the error text, a space, the port name and a full
    // stop.
    switch (status) {
        case device::Status::NoSuchPort:
            return text + u"\n" + texts.Text(language::key::MSG_CON_COM_NOPORT);
        case device::Status::PermissionDenied:
            return text + u"\n" + texts.Text(language::key::MSG_CON_COM_PERM) + u" " +
                   language::ToUtf16(device::PortAccessGroup(portName)) + u".";
        case device::Status::SetupFailed:
            return text + u"\n" + texts.Text(language::key::MSG_CON_COM_SETUP);
        case device::Status::PortInUse:
            return text + u"\n" + texts.Text(language::key::MSG_CON_COM_INUSE);
        default:
            return text;
    }
}

std::string FormatIpv4(uint32_t address) {
    return Format("%d.%d.%d.%d", Octet(address, 0), Octet(address, 1), Octet(address, 2),
                  Octet(address, 3));
}

std::string TcpTitle(const std::string& caption, uint32_t address, uint32_t port,
                     uint16_t firmware) {
    // The firmware word's high byte is the major and its low byte the minor number: 0x0203 shows
    // as "fw:2.3".
    return Format("%s [%s:%d fw:%d.%d]", caption.c_str(), FormatIpv4(address).c_str(),
                  static_cast<int>(port), firmware >> 8, firmware & 0xFF);
}

std::string SerialTitle(const std::string& caption, const std::string& portName,
                        uint16_t firmware) {
    return Format("%s [%s fw:%d.%d]", caption.c_str(), portName.c_str(), firmware >> 8,
                  firmware & 0xFF);
}

ConnectionManager::ConnectionManager(ConnectionView& view, language::MessageBox& box,
                                     const language::LanguageTable& texts,
                                     device::ModbusClient& client, device::LiveValues& values,
                                     const settings::ProgramSettings& settings,
                                     operation::Runner& runner, WorkerRoutine archiveWriter)
    : view_(view),
      box_(box),
      texts_(texts),
      client_(client),
      values_(values),
      settings_(settings),
      runner_(runner),
      archiveWriter_(std::move(archiveWriter)) {}

ConnectionManager::~ConnectionManager() {
    // The end of a connect or a disconnect touches this object.
    if (connecting_ || stopping_) runner_.CancelAndWait();
    // The window runs StopPolling before it goes; this only keeps a thread from
    // outliving the record it writes.
    values_.running = 0;
    // Both threads are signalled before joining; without this JoinWorkers would wait on threads
    // still running.
    poller_.thread.request_stop();
    JoinWorkers();
}

void ConnectionManager::ToggleConnection() {
    // Only a connect in progress is cancelled here; during a disconnect or a device command the
    // press does nothing.
    if (runner_.Busy()) {
        if (connecting_) runner_.Cancel();
        return;
    }
    if (client_.IsOpen()) {
        StopPolling();
        return;
    }
    // Exactly kTcpPortName means TCP; any other port name is taken as a serial device.
    const std::string portName = settings::FieldTextUtf8(settings_.portName);
    Connect(portName == kTcpPortName, portName);
}

void ConnectionManager::Connect(bool tcp, const std::string& portName) {
    const settings::ProgramSettings& s = settings_;
    ConnectionLook look;
    look.connectCaption = texts_.TextUtf8(language::key::IDC_BUT_WAITCON);
    look.busy = ControlId::Connect;
    look.waitCursor = true;
    view_.ShowConnection(look);
    connecting_ = true;
    // Cleared so an earlier attempt's error, firmware or identified flag cannot carry over into
    // this one.
    attempt_ = Attempt{};
    attempt_.tcp = tcp;
    attempt_.portName = portName;
    attempt_.address = s.ipAddress;
    attempt_.port = s.tcpPort;
    attempt_.unit = s.unitId;
    attempt_.archive = s.archiveEnabled != 0;
    // Worked out on the window's thread and captured by value, so the worker never reads the
    // settings.
    const SerialLine line = MapSerialSettings(s.baudIndex, s.parity, s.stopBits, s.protocol);

    // The worker alone touches attempt_ until the end runs on this thread.
    runner_.Start(
        [this, line](const operation::CancelFlag& cancel) {
            Attempt& a = attempt_;
            if (a.tcp) {
                const std::string address = FormatIpv4(a.address);
                if (!client_.OpenTcp(address, a.port).Ok()) {
                    a.error = texts_.Text(language::key::MSG_CON_TCP_ERR) +
                              language::ToUtf16(
                                  Format(" %s:%d.", address.c_str(), static_cast<int>(a.port)));
                }
            } else {
                const device::Result result =
                    client_.OpenSerial(a.portName, line.framing, line.settings);
                if (!result.Ok())
                    a.error = SerialOpenFailureText(texts_, a.portName, result.status);
            }
            // A failed open or a cancel ends the worker before identification; FinishConnect tells
            // the two apart through the runner.
            if (!a.error.empty() || cancel) return;
            // Every way identification fails (no answer, a refusal, another
            // device, a link failure) gets the same message.
            const device::Identification id = device::Identify(client_, a.unit, &cancel);
            // Marks that identification ran, so FinishConnect stores the firmware word, zero when
            // it failed, even on a failed connect.
            a.identified = true;
            a.firmware = id.Identified() ? id.firmware : 0;
            if (!id.Identified()) a.error = texts_.Text(language::key::MSG_CON_IDENT_ERR);
        },
        [this] { FinishConnect(); });
}

void ConnectionManager::FinishConnect() {
    connecting_ = false;
    // Only an attempt that reached identification overwrites the shared firmware word.
    if (attempt_.identified) values_.firmwareWord = attempt_.firmware;

    // A cancel wins over an error: nothing is shown, but the look is reset and the link closed
    // either way.
    if (runner_.Cancelled() || !attempt_.error.empty()) {
        values_.running = 0;
        // A cancel is the operator's own doing: nothing to report.
        if (!runner_.Cancelled()) {
            box_.Show(attempt_.error, texts_.Text(language::key::MSG_TITLE_ERROR),
                      language::BoxIcon::Error, language::BoxButtons::Ok);
        }
        view_.ShowConnection(DisconnectedLook());
        client_.Close();
        return;
    }

    // Threads of an earlier connection have been told to end; joining them first keeps the new
    // jthread from replacing one still running.
    JoinWorkers();
    values_.running = 1;
    const uint32_t unit = attempt_.unit;
    // Set before the thread starts, so a StopPolling right after connecting waits for this thread
    // rather than seeing the default true.
    poller_.ended = false;
    poller_.thread = std::jthread([this, unit](std::stop_token stop) {
        exchange::PollLive(client_, static_cast<uint8_t>(unit), values_, stop);
        poller_.ended = true;
    });
    // With archiving off or no writer given, writer_.ended stays true and StopPolling does not
    // wait for it.
    if (attempt_.archive && archiveWriter_) StartWorker(writer_, archiveWriter_);

    const uint16_t firmware = static_cast<uint16_t>(values_.firmwareWord.load());
    const std::string caption = texts_.TextUtf8(language::key::IDD_VKR370_DIALOG);
    ConnectionLook look;
    look.title = attempt_.tcp ? TcpTitle(caption, attempt_.address, attempt_.port, firmware)
                              : SerialTitle(caption, attempt_.portName, firmware);
    look.connectCaption = texts_.TextUtf8(language::key::IDC_BUT_DISCONN);
    look.settingsEnabled = false;
    // Restart and the relay buttons come with the first values (the refresh).
    look.refreshPeriodMs = attempt_.tcp ? kRefreshPeriodTcpMs : kRefreshPeriodSerialMs;
    view_.ShowConnection(look);
}

void ConnectionManager::StopPolling(std::function<void()> then) {
    if (runner_.Busy()) return;
    // Threads that ended of themselves leave nothing to wait for or clear.
    const bool wasRunning = values_.running != 0;
    values_.running = 0;
    poller_.thread.request_stop();
    stopping_ = true;
    ConnectionLook look;
    look.connectCaption = texts_.TextUtf8(language::key::IDC_BUT_DISCONN);
    look.busy = ControlId::Connect;
    look.settingsEnabled = false;
    look.waitCursor = true;
    view_.ShowConnection(look);
    // The archive writer may wait for an answer to its report box meanwhile:
    // the window's thread stays free to show it and take the answer.
    runner_.Start(
        [this, wasRunning](const operation::CancelFlag&) {
            const auto start = std::chrono::steady_clock::now();
            // E.g. running was 1: the loop sleeps in 10 ms steps for at least 500 ms, longer while
            // either ended flag is false; running was 0: it leaves once both flags are true.
            const auto least = std::chrono::milliseconds(wasRunning ? kStopWaitMs : 0);
            while (std::chrono::steady_clock::now() - start < least || !poller_.ended ||
                   !writer_.ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        },
        [this, wasRunning, then = std::move(then)] {
            stopping_ = false;
            JoinWorkers();
            // By now both ended flags are set, so JoinWorkers returns at once.
            if (wasRunning) values_.ClearValues();
            client_.Close();
            ConnectionLook look = DisconnectedLook();
            // The banner is hidden only after a real stop, not after threads that had ended on
            // their own.
            look.hideBanner = wasRunning;
            view_.ShowConnection(look);
            if (then) then();
        });
}

// The look after a disconnect or a failed connect: the dialog's plain title, the connect caption,
// values cleared, settings enabled and no busy control by the struct's defaults.
ConnectionLook ConnectionManager::DisconnectedLook() const {
    ConnectionLook look;
    look.title = texts_.TextUtf8(language::key::IDD_VKR370_DIALOG);
    look.connectCaption = texts_.TextUtf8(language::key::IDC_BUT_CONN);
    look.clearValues = true;
    return look;
}

void ConnectionManager::StartWorker(Worker& worker, WorkerRoutine routine) {
    // Waits for a previous run of the same worker before reusing its slot; ended is cleared before
    // the new thread can set it.
    if (worker.thread.joinable()) worker.thread.join();
    worker.ended = false;
    worker.thread = std::jthread([&worker, routine = std::move(routine), this] {
        routine(values_);
        worker.ended = true;
    });
}

void ConnectionManager::JoinWorkers() {
    // Only threads that have ended or were told to end get here.
    if (poller_.thread.joinable()) poller_.thread.join();
    if (writer_.thread.joinable()) writer_.thread.join();
}

}  // namespace dashboard
