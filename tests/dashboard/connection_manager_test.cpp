#include "dashboard/connection_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "connection_test_support.h"
#include "device/identify.h"
#include "device/modbus_client.h"
#include "device/serial_port.h"
#include "fake_connection_view.h"
#include "sim/sim_server.h"
#include "tests/device/cancel_after.h"

namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

using dashboard::ConnectionManager;
using dashboard::ControlId;
using device::LiveValues;
using testing_support::FakeConnectionView;
using testing_support::WaitFor;

std::string PortText(uint16_t port) {
    return std::to_string(port);
}

// A loopback port with nothing listening on it.
uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void ExpectDisconnectedLook(const FakeConnectionView& view) {
    EXPECT_EQ(view.title, "IDD_VKR370_DIALOG");
    EXPECT_EQ(view.texts.at(ControlId::Connect), "IDC_BUT_CONN");
    EXPECT_TRUE(view.Enabled(ControlId::ProgramSettings));
    EXPECT_TRUE(view.Enabled(ControlId::Exit));
    EXPECT_FALSE(view.Enabled(ControlId::RelayOn));
    EXPECT_FALSE(view.Enabled(ControlId::RelayOff));
    EXPECT_FALSE(view.Enabled(ControlId::Restart));
    EXPECT_FALSE(view.TimerRunning(ControlId::RefreshTimer));
    EXPECT_GT(view.fieldsCleared, 0);
    EXPECT_EQ(view.waitCursor, 0) << "wait cursor removed";
    EXPECT_TRUE(view.errorBoxesAsShown) << "error icon, OK button";
}

class ConnectionTcp : public testing::Test {
protected:
    void SetUp() override { StartSim(sim::SimConfig{}); }
    void TearDown() override {
        manager_.reset();
        client_.Close();
    }
    void StartSim(const sim::SimConfig& cfg) {
        sim_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim_, nullptr);
        settings_ = testing_support::TcpSettings(sim_->Port());
    }
    ConnectionManager& Manager(dashboard::WorkerRoutine writer = {}) {
        manager_ = std::make_unique<ConnectionManager>(
            view_, view_, kNoTexts, client_, values_, settings_, window_.runner, std::move(writer));
        return *manager_;
    }

    std::unique_ptr<sim::SimServer> sim_;
    FakeConnectionView view_;
    device::ModbusClient client_;
    LiveValues values_;
    settings::ProgramSettings settings_ =
        settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    testing_support::TestWindow window_;
    std::unique_ptr<ConnectionManager> manager_;
};

TEST_F(ConnectionTcp, ConnectAndDisconnect) {
    ConnectionManager& m = Manager();
    window_.Toggle(m);
    ASSERT_TRUE(view_.errors.empty()) << view_.errors[0].text;
    EXPECT_EQ(view_.title, "IDD_VKR370_DIALOG [127.0.0.1:" + PortText(sim_->Port()) + " fw:2.3]");
    ASSERT_GE(view_.textHistory.size(), 2u);
    EXPECT_EQ(view_.textHistory.front(), "IDC_BUT_WAITCON");
    EXPECT_EQ(view_.texts.at(ControlId::Connect), "IDC_BUT_DISCONN");
    EXPECT_FALSE(view_.Enabled(ControlId::ProgramSettings));
    EXPECT_FALSE(view_.Enabled(ControlId::Exit));
    EXPECT_FALSE(view_.Enabled(ControlId::Restart)) << "on with the first values, not before";
    ASSERT_TRUE(view_.TimerRunning(ControlId::RefreshTimer));
    EXPECT_EQ(view_.timers.at(ControlId::RefreshTimer), 200u);
    EXPECT_EQ(view_.waitCursor, 0);
    EXPECT_EQ(values_.running, 1u);
    EXPECT_EQ(values_.firmwareWord, 0x0203u);
    EXPECT_TRUE(client_.IsOpen());
    ASSERT_TRUE(WaitFor([&] { return values_.readCount >= 5 && values_.mode == 2; }))
        << "the poller runs";

    // Pressing again disconnects without a question.
    window_.Toggle(m);
    EXPECT_EQ(values_.running, 0u);
    EXPECT_FALSE(client_.IsOpen());
    EXPECT_EQ(values_.knownBlocks, 0u) << "values forgotten";
    EXPECT_EQ(view_.bannerHidden, 1);
    EXPECT_TRUE(view_.errors.empty());
    ExpectDisconnectedLook(view_);
    EXPECT_EQ(view_.waitCursorShown, 2);

    // The poller has ended: nothing more is read.
    const size_t requests = sim_->RequestLog().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim_->RequestLog().size(), requests);

    // And a second connect works the same way.
    window_.Toggle(m);
    EXPECT_EQ(values_.running, 1u);
    EXPECT_TRUE(view_.errors.empty());
    window_.Toggle(m);
    EXPECT_EQ(values_.running, 0u);
}

TEST_F(ConnectionTcp, ClosedPortFails) {
    const uint16_t port = ClosedPort();
    settings_.tcpPort = port;
    window_.Toggle(Manager());
    ASSERT_EQ(view_.errors.size(), 1u);
    EXPECT_EQ(view_.errors[0].text, "MSG_CON_TCP_ERR 127.0.0.1:" + PortText(port) + ".");
    EXPECT_EQ(view_.errors[0].title, "MSG_TITLE_ERROR");
    EXPECT_EQ(values_.running, 0u);
    EXPECT_FALSE(client_.IsOpen());
    ExpectDisconnectedLook(view_);
}

// Another letter case of "Modbus TCP" is a serial port name.
TEST_F(ConnectionTcp, TcpNameIsCaseSensitive) {
    settings::SetFieldText(settings_.portName, u"modbus tcp");
    window_.Toggle(Manager());
    ASSERT_EQ(view_.errors.size(), 1u);
    EXPECT_EQ(view_.errors[0].text, "MSG_CON_COM_ERR modbus tcp.\nMSG_CON_COM_NOPORT");
    EXPECT_FALSE(client_.IsOpen());
    ExpectDisconnectedLook(view_);
}

TEST_F(ConnectionTcp, RefusedDevicesFailIdentification) {
    struct Case {
        const char* what;
        uint16_t type, firmware;
        uint16_t expected;
    };
    const Case cases[] = {
        {"type 23 answers but is refused", 23, 0x0203, 0},
        {"firmware 0 counts as unidentified", 22, 0, 0},
        {"type 27 accepted", 27, 0x0105, 0x0105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimConfig cfg;
        cfg.deviceType = c.type;
        cfg.firmware = c.firmware;
        StartSim(cfg);
        view_ = FakeConnectionView{};
        ConnectionManager& m = Manager();
        window_.Toggle(m);
        EXPECT_EQ(values_.firmwareWord, c.expected);
        if (c.expected == 0) {
            ASSERT_EQ(view_.errors.size(), 1u);
            EXPECT_EQ(view_.errors[0].text, "MSG_CON_IDENT_ERR");
            EXPECT_EQ(view_.errors[0].title, "MSG_TITLE_ERROR");
            EXPECT_EQ(values_.running, 0u);
            EXPECT_FALSE(client_.IsOpen());
            ExpectDisconnectedLook(view_);
        } else {
            EXPECT_TRUE(view_.errors.empty());
            EXPECT_EQ(values_.running, 1u);
            window_.Toggle(m);
        }
    }
}

// The unit address of the settings is the one asked, by the identification
// and the poller alike.
TEST_F(ConnectionTcp, TalksToTheSettingsUnit) {
    sim::SimConfig cfg;
    cfg.unitId = 7;
    StartSim(cfg);
    settings_.unitId = 7;
    ConnectionManager& m = Manager();
    window_.Toggle(m);
    ASSERT_TRUE(view_.errors.empty()) << view_.errors[0].text;
    EXPECT_EQ(values_.firmwareWord, 0x0203u);
    ASSERT_TRUE(WaitFor([&] { return values_.readCount >= 5; }));
    window_.Toggle(m);
    for (const sim::LogEntry& e : sim_->RequestLog()) EXPECT_TRUE(e.answered);
}

// Archive off: a writer is plugged in but only the poller runs.
TEST_F(ConnectionTcp, ArchiveWriterRunsOnlyWhenEnabled) {
    std::atomic<int> writerRuns{0};
    std::atomic<bool> sawRunning{false};
    auto writer = [&](LiveValues& v) {
        ++writerRuns;
        sawRunning = v.running != 0;
        while (v.running != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    ConnectionManager& m = Manager(writer);
    settings_.archiveEnabled = 0;
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    window_.Toggle(m);
    EXPECT_EQ(writerRuns, 0);

    settings_.archiveEnabled = 1;
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    ASSERT_TRUE(WaitFor([&] { return writerRuns == 1; }));
    EXPECT_TRUE(sawRunning) << "running is set before the threads start";
    window_.Toggle(m);
    EXPECT_EQ(writerRuns, 1);
}

// A writer that stays busy after running is cleared keeps StopPolling waiting,
// and the values are cleared only after it ended.
TEST_F(ConnectionTcp, StopPollingWaitsForBothThreads) {
    std::atomic<bool> writerEnded{false};
    auto writer = [&](LiveValues& v) {
        while (v.running != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        v.BlockRead(1);  // a late store that StopPolling's clearing must follow
        writerEnded = true;
        return 0;
    };
    settings_.archiveEnabled = 1;
    ConnectionManager& m = Manager(writer);
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    const auto start = std::chrono::steady_clock::now();
    m.StopPolling();
    // The window's thread is free meanwhile: what is posted to it runs during the wait.
    bool ranWhileStopping = false;
    window_.queue.Post([&] { ranWhileStopping = window_.runner.Busy() && !writerEnded; });
    window_.WaitIdle();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(writerEnded);
    EXPECT_TRUE(ranWhileStopping);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(values_.knownBlocks, 0u);
    EXPECT_EQ(values_.freshBlocks, 0u);
    EXPECT_EQ(values_.running, 0u);
    EXPECT_EQ(view_.bannerHidden, 1);
    EXPECT_FALSE(client_.IsOpen());
    ExpectDisconnectedLook(view_);
}

TEST_F(ConnectionTcp, StopPollingWaitsAtLeastHalfASecond) {
    ConnectionManager& m = Manager();
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    const auto start = std::chrono::steady_clock::now();
    bool thenRan = false;
    m.StopPolling([&] { thenRan = true; });
    window_.WaitIdle();
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(dashboard::kStopWaitMs));
    EXPECT_TRUE(thenRan);
}

// The archive writer's report box is posted to the window's thread and
// answered there; the disconnect leaves that thread free while it waits, so a
// writer stuck in its box cannot hold the disconnect forever.
TEST_F(ConnectionTcp, StopPollingAnswersTheWritersBox) {
    std::mutex mu;
    std::condition_variable cv;
    bool boxOpen = false, boxClosed = false, timedOut = false;
    auto writer = [&](LiveValues& v) {
        // The box as the window shows it: posted, and closed by the window's thread.
        window_.queue.Post([&] {
            std::lock_guard lock(mu);
            boxClosed = true;
            cv.notify_all();
        });
        {
            std::unique_lock lock(mu);
            boxOpen = true;
            cv.notify_all();
            // Only the window thread can close the box; give up after a long time
            // so a broken StopPolling fails the test instead of hanging it.
            timedOut = !cv.wait_for(lock, std::chrono::seconds(30), [&] { return boxClosed; });
        }
        while (v.running != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    settings_.archiveEnabled = 1;
    ConnectionManager& m = Manager(writer);
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return boxOpen; }));
    }
    window_.Toggle(m);
    std::lock_guard lock(mu);
    EXPECT_TRUE(boxClosed);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(values_.running, 0u);
    ExpectDisconnectedLook(view_);
}

// A click that reaches the manager while it waits for the threads (the window
// answers then) starts nothing; the button works afterwards.
TEST_F(ConnectionTcp, ClickWhileWaitingIsIgnored) {
    ConnectionManager& m = Manager();
    window_.Toggle(m);
    ASSERT_EQ(values_.running, 1u);
    int clicks = 0;
    m.ToggleConnection();
    EXPECT_EQ(view_.busy, ControlId::Connect);
    window_.queue.Post([&] {
        clicks += window_.runner.Busy() ? 1 : 0;
        m.ToggleConnection();
        m.StopPolling();
    });
    window_.WaitIdle();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(view_.waitCursorShown, 2) << "no second toggle ran";
    EXPECT_FALSE(client_.IsOpen());
    EXPECT_EQ(values_.running, 0u);
    ExpectDisconnectedLook(view_);

    window_.Toggle(m);
    EXPECT_EQ(values_.running, 1u);
    window_.Toggle(m);
    EXPECT_EQ(values_.running, 0u);
}

// A device that does not answer the identification: the window's thread is
// free meanwhile, and a second press of the button cancels within about two
// time-outs of the identification reads, with no request after it and no
// message; the dashboard is back as it was and the link closed.
TEST_F(ConnectionTcp, SecondPressCancelsConnecting) {
    sim::Faults silent;
    silent.silentBlocks = {0};
    sim_->SetFaults(silent);
    ConnectionManager& m = Manager();
    m.ToggleConnection();
    ASSERT_TRUE(m.Connecting());
    EXPECT_EQ(view_.busy, ControlId::Connect);
    EXPECT_EQ(view_.texts.at(ControlId::Connect), "IDC_BUT_WAITCON");
    EXPECT_FALSE(window_.queue.HandlePending()) << "nothing waits for the window's thread";

    testing_support::CancelAfter after(*sim_, 2,
                                       [&] { window_.queue.Post([&] { m.ToggleConnection(); }); });
    while (!after.Cancelled() || window_.runner.Busy()) window_.queue.HandleEvents();
    EXPECT_LE(after.SinceCancel(),
              std::chrono::milliseconds(2 * device::kIdentifyTimeoutMs + 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(after.After(*sim_).empty());
    EXPECT_FALSE(m.Connecting());
    EXPECT_TRUE(view_.errors.empty());
    EXPECT_EQ(view_.busyHistory, (std::vector<ControlId>{ControlId::Connect, ControlId::None}));
    EXPECT_EQ(values_.running, 0u);
    EXPECT_FALSE(client_.IsOpen());
    ExpectDisconnectedLook(view_);

    // The button works as before afterwards.
    sim_->ClearFaults();
    window_.Toggle(m);
    EXPECT_EQ(values_.running, 1u);
    window_.Toggle(m);
}

class ConnectionSerial : public testing::TestWithParam<sim::Transport> {};

// Odd settings map to 9600 baud, no parity, two stop bits; the device answers
// over the pty in RTU and ASCII alike.
TEST_P(ConnectionSerial, ConnectsOverPty) {
    const sim::Transport transport = GetParam();
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr);
    sim::SerialParams params;
    params.baud = 9600;
    params.parity = 'N';
    params.stopBits = 2;
    auto sim = sim::SimServer::StartSerial(sim::SimConfig{}, transport, pty->ServerPath(), params);
    ASSERT_NE(sim, nullptr);
    settings::ProgramSettings settings = testing_support::SerialSettings(
        pty->ClientPath(), transport == sim::Transport::Rtu ? 0 : 1);
    settings.baudIndex = 7;
    settings.parity = 5;
    settings.stopBits = 3;

    testing_support::TestWindow window;
    FakeConnectionView view;
    device::ModbusClient client;
    LiveValues values;
    ConnectionManager m(view, view, kNoTexts, client, values, settings, window.runner);
    window.Toggle(m);
    ASSERT_TRUE(view.errors.empty()) << view.errors[0].text;
    EXPECT_EQ(view.title, "IDD_VKR370_DIALOG [" + pty->ClientPath() + " fw:2.3]");
    EXPECT_EQ(view.timers.at(ControlId::RefreshTimer), 100u);
    EXPECT_TRUE(client.IsOpen());
    if (transport == sim::Transport::Rtu) {
        // The line settings belong to the tty, so another descriptor sees them.
        // (A pty refuses 7 data bits, so ASCII cannot be checked this way.)
        const int fd = ::open(pty->ClientPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ(::cfgetospeed(&tio), B9600);
        EXPECT_EQ(tio.c_cflag & PARENB, 0u);
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    }
    ASSERT_TRUE(WaitFor([&] { return values.readCount >= 5; }));
    window.Toggle(m);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(values.running, 0u);
    ExpectDisconnectedLook(view);
}

// Devices that answer but are refused do not connect; the device did answer,
// so one read is enough.
TEST_P(ConnectionSerial, RefusedDevicesDoNotConnect) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr);
    struct Case {
        const char* what;
        uint16_t type, firmware;
    };
    for (const Case& c : {Case{"type 23 answers but is refused", 23, 0x0203},
                          Case{"firmware 0 counts as unidentified", 22, 0}}) {
        SCOPED_TRACE(c.what);
        sim::SimConfig cfg;
        cfg.deviceType = c.type;
        cfg.firmware = c.firmware;
        auto sim = sim::SimServer::StartSerial(cfg, GetParam(), pty->ServerPath());
        ASSERT_NE(sim, nullptr);
        settings::ProgramSettings settings = testing_support::SerialSettings(
            pty->ClientPath(), GetParam() == sim::Transport::Rtu ? 0 : 1);
        testing_support::TestWindow window;
        FakeConnectionView view;
        device::ModbusClient client;
        LiveValues values;
        ConnectionManager manager(view, view, kNoTexts, client, values, settings, window.runner);
        window.Toggle(manager);
        ASSERT_EQ(view.errors.size(), 1u);
        EXPECT_EQ(view.errors[0].text, "MSG_CON_IDENT_ERR");
        EXPECT_EQ(view.errors[0].title, "MSG_TITLE_ERROR");
        EXPECT_EQ(values.firmwareWord, 0u);
        EXPECT_EQ(values.running, 0u);
        EXPECT_FALSE(client.IsOpen());
        ExpectDisconnectedLook(view);
        EXPECT_EQ(sim->RequestLog().size(), 1u);
        sim->Stop();
    }
}

// The same cancel over a serial line, where each unanswered try is followed by
// a wait for a quiet line: the cancel does not wait for that.
TEST_P(ConnectionSerial, SecondPressCancelsConnecting) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr);
    auto sim = sim::SimServer::StartSerial(sim::SimConfig{}, GetParam(), pty->ServerPath());
    ASSERT_NE(sim, nullptr);
    sim::Faults silent;
    silent.silentBlocks = {0};
    sim->SetFaults(silent);
    settings::ProgramSettings settings = testing_support::SerialSettings(
        pty->ClientPath(), GetParam() == sim::Transport::Rtu ? 0 : 1);
    testing_support::TestWindow window;
    FakeConnectionView view;
    device::ModbusClient client;
    LiveValues values;
    ConnectionManager m(view, view, kNoTexts, client, values, settings, window.runner);
    m.ToggleConnection();
    testing_support::CancelAfter after(*sim, 2,
                                       [&] { window.queue.Post([&] { m.ToggleConnection(); }); });
    while (!after.Cancelled() || window.runner.Busy()) window.queue.HandleEvents();
    EXPECT_LE(after.SinceCancel(),
              std::chrono::milliseconds(2 * device::kIdentifyTimeoutMs + 1000));
    EXPECT_TRUE(after.After(*sim).empty());
    EXPECT_TRUE(view.errors.empty());
    EXPECT_FALSE(client.IsOpen());
    ExpectDisconnectedLook(view);
    sim->Stop();
}

// A port that cannot be opened, by its reason: the message names the port and
// says what the operator can do about it.
TEST(ConnectionSerialFailure, PortThatDoesNotOpen) {
    const std::string notATty = testing::TempDir() + "kr370-not-a-tty";
    { std::ofstream(notATty) << ""; }
    // A port that another program (here another client) has open.
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr) << "socat pty pair";
    device::ModbusClient holder;
    ASSERT_TRUE(holder.OpenSerial(pty->ClientPath(), device::SerialFraming::Rtu, {}).Ok());
    struct Case {
        std::string port;
        std::string message;
    } const cases[] = {
        {"/nonexistent/tty-kr370", "MSG_CON_COM_ERR /nonexistent/tty-kr370.\nMSG_CON_COM_NOPORT"},
        {notATty, "MSG_CON_COM_ERR " + notATty + ".\nMSG_CON_COM_SETUP"},
        {pty->ClientPath(), "MSG_CON_COM_ERR " + pty->ClientPath() + ".\nMSG_CON_COM_INUSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        settings::ProgramSettings settings = testing_support::SerialSettings(c.port, 0);
        testing_support::TestWindow window;
        FakeConnectionView view;
        device::ModbusClient client;
        LiveValues values;
        ConnectionManager m(view, view, kNoTexts, client, values, settings, window.runner);
        window.Toggle(m);
        ASSERT_EQ(view.errors.size(), 1u);
        EXPECT_EQ(view.errors[0].text, c.message);
        EXPECT_FALSE(client.IsOpen());
        ExpectDisconnectedLook(view);
    }
    std::remove(notATty.c_str());
}

TEST(ConnectionSerialFailure, PermissionTextNamesTheGroup) {
    using dashboard::SerialOpenFailureText;
    EXPECT_EQ(language::ToUtf8(SerialOpenFailureText(kNoTexts, "/dev/kr370-no-such-port",
                                                     device::Status::PermissionDenied)),
              "MSG_CON_COM_ERR /dev/kr370-no-such-port.\nMSG_CON_COM_PERM dialout.");
    EXPECT_EQ(language::ToUtf8(SerialOpenFailureText(kNoTexts, "COM3", device::Status::OpenFailed)),
              "MSG_CON_COM_ERR COM3.");
}

// A port the user may not open, as the operator meets it: the group to join
// is the port's own.
TEST(ConnectionSerialFailure, PermissionDeniedReachesTheOperator) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens any port; the text is checked above";
    const std::string port = testing::TempDir() + "kr370-no-access";
    { std::ofstream(port) << ""; }
    ::chmod(port.c_str(), 0);
    settings::ProgramSettings settings = testing_support::SerialSettings(port, 0);
    testing_support::TestWindow window;
    FakeConnectionView view;
    device::ModbusClient client;
    LiveValues values;
    ConnectionManager m(view, view, kNoTexts, client, values, settings, window.runner);
    window.Toggle(m);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].text, "MSG_CON_COM_ERR " + port + ".\nMSG_CON_COM_PERM " +
                                       device::PortOwnerGroup(port) + ".");
    ExpectDisconnectedLook(view);
    std::remove(port.c_str());
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, ConnectionSerial,
                         testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) {
                             return info.param == sim::Transport::Rtu ? "Rtu" : "Ascii";
                         });

}  // namespace
