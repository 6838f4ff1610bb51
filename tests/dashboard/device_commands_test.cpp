// The dashboard's relay and restart commands against the simulator over
// loopback TCP, with the test as the window's thread.

#include "dashboard/device_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connection_test_support.h"
#include "device/modbus_client.h"
#include "fake_connection_view.h"
#include "sim/sim_server.h"
#include "tests/device/cancel_after.h"

namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

using dashboard::ControlId;
using language::BoxAnswer;
using testing_support::FakeConnectionView;

// The question's answers in order, every box recorded.
class ScriptedBox : public language::MessageBox {
public:
    BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                   language::BoxButtons buttons) override {
        shown.push_back(language::ToUtf8(text));
        if (buttons == language::BoxButtons::Ok || answers.empty()) return BoxAnswer::Ok;
        const BoxAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<std::string> shown;
    std::vector<BoxAnswer> answers;
};

bool RelayOn(const sim::SimServer& sim) {
    return (sim.GetRegister(2) & 0x0008) != 0;
}

class DeviceCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        cfg.animate = false;
        sim_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim_, nullptr);
        settings_ = testing_support::TcpSettings(sim_->Port());
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
    }
    // A press, and the window's events until what it started has ended.
    void Press(ControlId button) {
        commands_.Press(button);
        while (window_.runner.Busy()) window_.queue.HandleEvents();
    }

    std::unique_ptr<sim::SimServer> sim_;
    device::ModbusClient client_;
    FakeConnectionView view_;
    ScriptedBox box_;
    settings::ProgramSettings settings_ =
        settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    testing_support::TestWindow window_;
    dashboard::DeviceCommands commands_{view_, box_, kNoTexts, client_, settings_, window_.runner};
};

// Question, command, message, as the operator meets them; while the command
// runs its button shows the waiting caption, and afterwards its own again.
TEST_F(DeviceCommandsTest, QuestionCommandMessage) {
    struct Case {
        const char* what;
        ControlId button;
        BoxAnswer answer;
        std::vector<uint16_t> refused;
        std::vector<std::string> boxes;
        bool relayAfter;
    };
    const Case cases[] = {
        {"load on answered No", ControlId::RelayOn, BoxAnswer::No, {}, {"MSG_LOADON_CONF"}, false},
        {"load on",
         ControlId::RelayOn,
         BoxAnswer::Yes,
         {},
         {"MSG_LOADON_CONF", "MSG_LOADON_OK"},
         true},
        {"load off with a password write refused",
         ControlId::RelayOff,
         BoxAnswer::Yes,
         {53},
         {"MSG_LOADOFF_CONF", "MSG_COMMAND_ERR"},
         true},
        {"load off",
         ControlId::RelayOff,
         BoxAnswer::Yes,
         {},
         {"MSG_LOADOFF_CONF", "MSG_LOADOFF_OK"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Faults f;
        f.refusedRegisters = c.refused;
        sim_->SetFaults(f);
        sim_->ClearLog();
        box_.shown.clear();
        box_.answers = {c.answer};
        view_.textHistory.clear();
        view_.busyHistory.clear();
        Press(c.button);
        EXPECT_EQ(box_.shown, c.boxes);
        EXPECT_EQ(RelayOn(*sim_), c.relayAfter);
        if (c.answer == BoxAnswer::No) {
            EXPECT_TRUE(sim_->RequestLog().empty());
            EXPECT_TRUE(view_.busyHistory.empty());
            continue;
        }
        const char* caption = c.button == ControlId::RelayOn ? "IDC_BUT_REL_ON" : "IDC_BUT_REL_OFF";
        EXPECT_EQ(view_.textHistory, (std::vector<std::string>{"IDC_BUT_WAITCMD", caption}));
        EXPECT_EQ(view_.busyHistory, (std::vector<ControlId>{c.button, ControlId::None}));
        for (uint16_t r = 51; r <= 58; ++r) EXPECT_EQ(sim_->GetRegister(r), 0) << r;
    }
}

// A password with ASCII punctuation opens the device like any other, and
// every way a command can fail has its own message: the parameters window's
// texts for a wrong password and a device that does not answer, the refusal
// of the command itself, and a password the device cannot hold, which is
// never sent.
TEST_F(DeviceCommandsTest, PunctuationPasswordAndFailuresToldApart) {
    struct Case {
        const char* what;
        std::u16string settingsPassword;
        std::string devicePassword;
        uint16_t remoteLock;
        std::vector<uint16_t> silent;
        const char* message;
        bool relayAfter;
    };
    const Case cases[] = {
        {"punctuation", u"pa-kto", "pa-kto", 0, {}, "MSG_LOADON_OK", true},
        {"space and signs", u"a b!~", "a b!~", 0, {}, "MSG_LOADON_OK", true},
        {"wrong password", u"pa-kto", "pakto", 0, {}, "MSG_ACCESSDENIED", false},
        {"remote control locked", u"pakto", "pakto", 1, {}, "MSG_COMMAND_ERR", false},
        {"no answer to the command", u"pakto", "pakto", 0, {50}, "MSG_CON_NOANSWER", false},
        {"a character the device cannot hold",
         u"pa\u00E9kto",
         "pakto",
         0,
         {},
         "MSG_COMMAND_NOTSENT",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client_.OpenTcp("127.0.0.1", sim_->Port()).Ok());
        settings_ = testing_support::TcpSettings(sim_->Port(), c.settingsPassword);
        for (int i = 0; i < 8; ++i) {
            sim_->SetRegister(static_cast<uint16_t>(117 + i),
                              i < static_cast<int>(c.devicePassword.size())
                                  ? static_cast<uint16_t>(c.devicePassword[i])
                                  : 0);
        }
        sim_->SetRegister(2, 0);  // relay off
        sim_->SetRegister(103, c.remoteLock);
        sim::Faults f;
        f.silentWrites = c.silent;
        sim_->SetFaults(f);
        sim_->ClearLog();
        box_.shown.clear();
        box_.answers = {BoxAnswer::Yes};
        Press(ControlId::RelayOn);
        EXPECT_EQ(box_.shown, (std::vector<std::string>{"MSG_LOADON_CONF", c.message}));
        EXPECT_EQ(RelayOn(*sim_), c.relayAfter);
        EXPECT_EQ(sim_->RequestLog().empty(), std::string(c.message) == "MSG_COMMAND_NOTSENT");
        sim_->ClearFaults();
        for (uint16_t r = 51; r <= 58; ++r) EXPECT_EQ(sim_->GetRegister(r), 0) << r;
    }
}

// Against a device that stops answering: a second press of the busy button
// cancels within about two time-outs, nothing goes out after it but the
// password clearing, and no message follows. A press of another command's
// button meanwhile does nothing.
TEST_F(DeviceCommandsTest, SecondPressCancels) {
    sim::Faults silent;
    silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
    sim_->SetFaults(silent);
    box_.answers = {BoxAnswer::Yes};
    commands_.Press(ControlId::RelayOn);
    ASSERT_TRUE(window_.runner.Busy());
    EXPECT_EQ(view_.busy, ControlId::RelayOn);
    commands_.Press(ControlId::Restart);  // asks nothing, starts nothing
    EXPECT_EQ(box_.shown, std::vector<std::string>{"MSG_LOADON_CONF"});

    testing_support::CancelAfter after(
        *sim_, 1, [&] { window_.queue.Post([&] { commands_.Press(ControlId::RelayOn); }); });
    while (!after.Cancelled() || window_.runner.Busy()) window_.queue.HandleEvents();
    EXPECT_LE(after.SinceCancel(), std::chrono::milliseconds(2 * 300 + 1000));
    const std::vector<sim::LogEntry> later = after.After(*sim_);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].reg, 51);
    EXPECT_EQ(later[0].value, 0);
    EXPECT_EQ(box_.shown, std::vector<std::string>{"MSG_LOADON_CONF"});
    EXPECT_EQ(view_.texts.at(ControlId::RelayOn), "IDC_BUT_REL_ON");
    EXPECT_EQ(view_.busy, ControlId::None);
    EXPECT_FALSE(RelayOn(*sim_));
}

TEST(EnabledWhileBusy, OnlyTheBusyControlOfTheLockedOnes) {
    using dashboard::EnabledWhileBusy;
    struct Case {
        ControlId id;
        bool wanted;
        ControlId busy;
        bool enabled;
    };
    const Case cases[] = {
        {ControlId::RelayOn, true, ControlId::None, true},
        {ControlId::RelayOn, false, ControlId::None, false},
        {ControlId::RelayOn, false, ControlId::RelayOn, true},  // pressed again, it cancels
        {ControlId::RelayOff, true, ControlId::RelayOn, false},
        {ControlId::Restart, true, ControlId::RelayOn, false},
        {ControlId::Connect, true, ControlId::RelayOn, false},
        {ControlId::DeviceSettings, true, ControlId::Connect, false},
        {ControlId::ProgramSettings, true, ControlId::Connect, false},
        {ControlId::Connect, true, ControlId::Connect, true},
        {ControlId::ArchiveViewer, true, ControlId::Connect, true},
        {ControlId::Exit, true, ControlId::Connect, true},
        {ControlId::Exit, false, ControlId::RelayOn, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EnabledWhileBusy(c.id, c.wanted, c.busy), c.enabled)
            << static_cast<int>(c.id) << " busy " << static_cast<int>(c.busy);
    }
}

}  // namespace
