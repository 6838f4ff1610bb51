// Device transfer against the simulator over loopback TCP through the real
// Modbus client layer.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "device/command_codes.h"
#include "device/modbus_client.h"
#include "operation/local_queue.h"
#include "operation/runner.h"
#include "operation/window_box.h"
#include "params/catalogue.h"
#include "params/transfer.h"
#include "sim/sim_server.h"
#include "tests/device/cancel_after.h"
#include "tests/params/ui_fakes.h"

using namespace params;
using params_test::FakeMessages;
using params_test::FakeProgress;

namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

// (function, register, value or count) of a logged request.
using Req = std::tuple<int, int, int>;

// The log form of a read request: function 3, the start register and the register count, as the
// simulator records it.
Req R(int reg, int count) {
    return {3, reg, count};
}
// A write request, function 6. The value is masked to 16 bits, so a negative value such as -1
// compares equal to the 0xFFFF the server logs.
Req W(int reg, int value) {
    return {6, reg, value & 0xFFFF};
}

// Appends the eight writes to registers 51..58 that carry a password: one character per register,
// then zeros. An empty password gives eight zero writes, which is how every command is expected to
// clear the password.
void AppendPassword(std::vector<Req>& v, const std::string& password) {
    for (int i = 0; i < 8; ++i) {
        v.push_back(W(51 + i, i < static_cast<int>(password.size()) ? password[i] : 0));
    }
}

// One read per catalogue entry, in catalogue order. Entries with format 4 are read as eight
// registers at once and every other entry as one.
std::vector<Req> CatalogueReads() {
    std::vector<Req> v;
    for (const CatalogueEntry& e : Catalogue()) v.push_back(R(e.address, e.format == 4 ? 8 : 1));
    return v;
}

// Each test gets a fresh simulator on a loopback port, a client connected to it, and a grid built
// from the catalogue for the transfer to work on.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        cfg.animate = false;
        server = sim::SimServer::StartTcp(cfg);
        // A failed assertion in SetUp stops the test before its body can use a null server.
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(client.OpenTcp("127.0.0.1", server->Port()).Ok());
        // The transfer enters with "pakto", which the simulator accepts in these tests. Tests that
        // need another password call UsePassword again.
        UsePassword(u"pakto");
        BuildParameterGrid(grid, kNoTexts);
    }
    void TearDown() override {
        ReleaseParameterGrid(grid);
        client.Close();
        server->Stop();
    }
    // Access for the fixture's client at unit 1 with the encoded "pakto". EncodePassword's result
    // is dereferenced, so the password must be encodable.
    DeviceAccess Device() { return {&client, 1, *device::EncodePassword(u"pakto")}; }
    // Replaces the transfer's device access. The new password is used by every later entry the
    // transfer makes.
    void UsePassword(const std::u16string& password) {
        transfer.SetDevice({&client, 1, *device::EncodePassword(password)});
    }
    // The simulator's request log as (function, register, value) tuples, so it compares directly
    // with R and W entries.
    std::vector<Req> Log() const {
        std::vector<Req> v;
        for (const sim::LogEntry& e : server->RequestLog())
            v.emplace_back(e.function, e.reg, e.value);
        return v;
    }
    // Counts only writes to registers 100 and above. The password entry at 51..58 and the probe at
    // 50 are left out.
    int ParameterWrites() const {
        int n = 0;
        for (const auto& [fn, reg, value] : Log()) n += fn == 6 && reg >= 100;
        return n;
    }
    // Sets the password the simulator holds in 117..124, zero-padded to eight registers.
    void SetDevicePassword(const std::string& text) {
        for (int i = 0; i < 8; ++i) {
            server->SetRegister(static_cast<uint16_t>(117 + i),
                                i < static_cast<int>(text.size()) ? text[i] : 0);
        }
    }
    // Fetches item i of group g. A dynamic_cast to a reference throws std::bad_cast on a type
    // mismatch, which fails the test instead of reading the wrong item.
    template <typename T>
    T& Item(int g, int i) {
        return dynamic_cast<T&>(*grid.GetItem(g, i));
    }
    // Held in register 104, as the expected logs show.
    ParamInt& UpTresh() { return Item<ParamInt>(0, 4); }
    // Held in register 105.
    ParamInt& DownTresh() { return Item<ParamInt>(0, 5); }
    // Written to 117..124, with each character mirrored to 51..58.
    ParamPassword& Password() { return Item<ParamPassword>(1, 5); }
    // Drives an item the way the grid's in-place editor would: open the edit, type, take the
    // value, close.
    void Edit(ParamItem& item, const std::u16string& text) {
        struct Editor : InPlaceEditor {
            std::u16string t;
            std::u16string GetText() const override { return t; }
            void SetText(const std::u16string& s) override { t = s; }
        } editor;
        item.OnEdit(&editor);
        // Set after OnEdit, so whatever OnEdit put into the editor is replaced by the typed text.
        editor.t = text;
        item.OnUpdateValue();
        item.EndEdit();
    }
    // The initial read of the dialog; afterwards the log is empty.
    void InitialRead() {
        // An accepting read, so every item starts unchanged.
        ASSERT_EQ(transfer.ReadSequence(true), TransferOutcome::Done);
        // Log and boxes are emptied so each test checks only its own command.
        server->ClearLog();
        box.shown.clear();
    }

    // Declared first, so it is destroyed after the client and transfer that use it.
    std::unique_ptr<sim::SimServer> server;
    device::ModbusClient client;
    ParameterList grid;
    FakeMessages box;
    FakeProgress progress;
    // Declared after grid, box and progress, which it refers to, so they are constructed before
    // it. It starts with empty device access until SetUp calls UsePassword.
    ParameterTransfer transfer{&grid, {}, box, kNoTexts, progress};
};

}  // namespace

// Registers are read high byte first: 0xFE0C is -500 signed and 0xFE0C unsigned. Two registers
// give 0xFE0C9C40 either way, returned as int32. Counts of 3 and 0 both give 0.
TEST(TransferCoding, DecodeHelpers) {
    const uint8_t b[] = {0xFE, 0x0C, 0x9C, 0x40};
    EXPECT_EQ(DecodeSigned(b, 1), -500);
    EXPECT_EQ(DecodeUnsigned(b, 1), 0xFE0C);
    EXPECT_EQ(DecodeSigned(b, 2), static_cast<int32_t>(0xFE0C9C40u));
    EXPECT_EQ(DecodeUnsigned(b, 2), static_cast<int32_t>(0xFE0C9C40u));
    EXPECT_EQ(DecodeSigned(b, 3), 0);
    EXPECT_EQ(DecodeUnsigned(b, 0), 0);
    // The low byte of each register; 0xC0..0xFF are the Russian letters.
    const uint8_t text[] = {0, 'a', 0x12, 'b', 0, 0xE9, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    // The six low bytes 'a', 'b', 0xE9, 0, 0xC0 and 0xFF decode to a, b, U+0439, a zero character,
    // U+0410 and U+044F. High bytes such as 0x12 are ignored, and the zero is kept rather than
    // ending the text.
    EXPECT_EQ(DecodeText(text, 6), std::u16string(u"ab\u0439\0\u0410\u044F", 6));
}

TEST(TransferCoding, WritesOfEachKind) {
    ParamRegister wide(ValueKind::Double, 2, 200);
    ParamDecimal d(u"n", -0.2, -100, 100, 0.1, u"d", &wide);
    // -0.2 in steps of 0.1 is -2, written as 32 bits over 200 and 201, high word first.
    EXPECT_EQ(EncodeWrites(d, wide),
              (std::vector<RegisterWrite>{{200, -1}, {201, 0xFFFE}}));  // 0xFFFF, 0xFFFE
    ParamRegister narrow(ValueKind::Double, 0, 102);
    ParamDecimal n(u"n", -1.5, -9.9, 9.9, 0.1, u"d", &narrow);
    // -1.5 is -15 tenths, which is 0xFFF1 in one register.
    EXPECT_EQ(EncodeWrites(n, narrow), (std::vector<RegisterWrite>{{102, 0xFFF1}}));

    ParamRegister pr(ValueKind::Ascii, 4, 117);
    ParamPassword pw(u"n", u"aЯя", 8, u"d", &pr);
    // The characters go out in pairs, to 117+i and to the matching password register 51+i, padded
    // with zeros to eight. Я becomes 0xDF and я becomes 0xFF.
    const std::vector<RegisterWrite> expected = {
        {117, 'a'}, {51, 'a'}, {118, 0xDF}, {52, 0xDF}, {119, 0xFF}, {53, 0xFF}, {120, 0}, {54, 0},
        {121, 0},   {55, 0},   {122, 0},    {56, 0},    {123, 0},    {57, 0},    {124, 0}, {58, 0}};
    EXPECT_EQ(EncodeWrites(pw, pr), expected);
    // A password with a character the device cannot hold is not written at all.
    ParamPassword foreign(u"n", u"aé€", 8, u"d", &pr);
    EXPECT_TRUE(EncodeWrites(foreign, pr).empty());

    // A kind that EncodeWrites does not handle yields no writes.
    ParamRegister odd(static_cast<ValueKind>(5), 1, 300);
    ParamInt i(u"n", 1, 0, 9, u"d", &odd);
    EXPECT_TRUE(EncodeWrites(i, odd).empty());
    // The failure text is the key, then the descriptor's register:count, then the error code.
    EXPECT_EQ(language::ToUtf8(
                  RequestFailedText(kNoTexts, language::key::MSG_READDATAFROMADDR_ERR, pr, -2)),
              "MSG_READDATAFROMADDR_ERR 117:8 [err:-2].");
}

TEST_F(Transfer, InitialReadLoadsDecodesAndAccepts) {
    UsePassword(u"abc");
    SetDevicePassword("abc");
    server->SetRegister(104, 0xFE0C);  // -500
    server->SetRegister(108, 40000);   // read unsigned
    server->SetRegister(102, 0xFFF1);  // -15 tenths
    server->SetRegister(111, 5);
    server->ClearLog();

    // An accepting read shows only the success box.
    EXPECT_EQ(transfer.ReadSequence(true), TransferOutcome::Done);
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"MSG_LOADFROMDEVICE_OK"});
    EXPECT_EQ(UpTresh().Value(), -500);
    EXPECT_EQ(Item<ParamInt>(0, 8).Value(), 40000);
    EXPECT_EQ(Item<ParamDecimal>(0, 2).FormatProperty(), u"-1.5");
    EXPECT_EQ(Item<ParamList>(1, 2).Value(), 5);
    // The value keeps all eight characters, trailing zeros included.
    EXPECT_EQ(Password().GetValueText(), std::u16string(u"abc\0\0\0\0\0", 8));
    ForEachItem(grid, [](ParamItem& item) {
        EXPECT_FALSE(item.IsModified()) << language::ToUtf8(item.GetName());
        return true;
    });

    // Expected traffic: enter with "abc", send the probe with 0 to register 50, read each
    // catalogue entry, then clear the password.
    std::vector<Req> expected;
    AppendPassword(expected, "abc");
    expected.push_back(W(50, 0));
    for (const Req& r : CatalogueReads()) expected.push_back(r);
    AppendPassword(expected, "");
    EXPECT_EQ(Log(), expected);
    // One step per group (33, 66, 100) for the three groups, then a reset to 0.
    EXPECT_EQ(progress.history, (std::vector<int>{33, 66, 100, 0}));
    // After the command, the device's password registers hold zeros again.
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
}

TEST_F(Transfer, ReadWithoutAcceptMarksDifferingItems) {
    InitialRead();
    server->SetRegister(105, 33);
    // A read without accept loads 33 but keeps the accepted value 0, so the item is marked as
    // differing.
    EXPECT_EQ(transfer.ReadSequence(false), TransferOutcome::Done);
    EXPECT_EQ(DownTresh().Value(), 33);
    EXPECT_TRUE(DownTresh().IsModified());
    EXPECT_EQ(DownTresh().AcceptedValue(), 0);
    EXPECT_FALSE(UpTresh().IsModified());
}

TEST_F(Transfer, WriteSendsChangedItemsSaveCodeAndCheckRead) {
    InitialRead();
    // InitialRead does not touch the progress history, so it is cleared here.
    progress.history.clear();
    Edit(UpTresh(), u"1200");
    Edit(Password(), u"xy");
    ASSERT_TRUE(UpTresh().IsModified());
    // Yes answers the confirmation box, whose default is No.
    box.answers = {BoxAnswer::Yes};

    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE", "MSG_SAVETODEVICE_OK"}));
    EXPECT_EQ(box.shown[0].buttons, BoxButtons::YesNoDefaultNo);

    // Expected traffic: entry, probe, the one changed threshold, the password item as 117+i/51+i
    // pairs, the save command, the checking read, then clearing.
    std::vector<Req> expected;
    AppendPassword(expected, "pakto");
    expected.push_back(W(50, 0));
    expected.push_back(W(104, 1200));
    for (int i = 0; i < 8; ++i) {
        const int c = i == 0 ? 'x' : i == 1 ? 'y' : 0;
        expected.push_back(W(117 + i, c));
        expected.push_back(W(51 + i, c));
    }
    expected.push_back(W(50, device::kCmdSaveParameters));
    for (const Req& r : CatalogueReads()) expected.push_back(r);
    AppendPassword(expected, "");
    EXPECT_EQ(Log(), expected);

    // Write pass, then the checking read, each with its group steps.
    EXPECT_EQ(progress.history, (std::vector<int>{33, 66, 100, 33, 66, 100, 0}));
    // Register 104 holds the new value, 117 holds 'x', and the padding reached 119.
    EXPECT_EQ(server->GetRegister(104), 1200);
    EXPECT_EQ(server->GetRegister(117), 'x');
    EXPECT_EQ(server->GetRegister(119), 0);
    // The checking read brings the password back padded with zeros: still unchanged.
    EXPECT_EQ(Password().GetValueText(), std::u16string(u"xy\0\0\0\0\0\0", 8));
    ForEachItem(grid, [](ParamItem& item) {
        EXPECT_FALSE(item.IsModified()) << language::ToUtf8(item.GetName());
        return true;
    });
    EXPECT_EQ(progress.pos, 0);
}

TEST_F(Transfer, NothingChangedStillSavesAndChecks) {
    InitialRead();
    box.answers = {BoxAnswer::Yes};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    // With "only changed" on and nothing changed, no parameter register is written, yet the save
    // command and the checking read still go out.
    EXPECT_EQ(ParameterWrites(), 0);
    const std::vector<Req> log = Log();
    // 8 entry writes + probe + save + 18 reads + 8 clearing writes = 36.
    ASSERT_EQ(log.size(), 8u + 1 + 1 + 18 + 8);
    // Index 9 falls right after the eight entry writes (0..7) and the probe (8).
    EXPECT_EQ(log[9], W(50, device::kCmdSaveParameters));
}

TEST_F(Transfer, WriteAllSendsEveryItem) {
    InitialRead();
    transfer.SetWriteOnlyChanged(false);
    box.answers = {BoxAnswer::Yes};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    // Parameter-register writes: 17 items plus 8 to 117..124 for the password item.
    EXPECT_EQ(ParameterWrites(), 17 + 8);  // the password item's other 8 go to 51..58
    // Entry 8, probe 1, 17 items, 16 password-item writes, save 1, checking read 18, clearing 8.
    EXPECT_EQ(Log().size(), 8u + 1 + 17 + 16 + 1 + 18 + 8);
}

TEST_F(Transfer, DeclinedWriteSendsNothing) {
    InitialRead();
    Edit(UpTresh(), u"1200");
    // The answer queue is empty, so the confirmation gets its default, No. The command stops
    // before even the password entry.
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::NotStarted);  // No is the default
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(UpTresh().IsModified());
}

TEST_F(Transfer, FailedItemStaysChangedAndIsSentAgain) {
    InitialRead();
    Edit(UpTresh(), u"1200");
    Edit(DownTresh(), u"7");
    sim::Faults f;
    // Only writes to register 104 are refused.
    f.refusedRegisters = {104};
    server->SetFaults(f);
    // Yes confirms, Cancel answers the retry prompt, and No answers the box that follows.
    box.answers = {BoxAnswer::Yes, BoxAnswer::Cancel, BoxAnswer::No};

    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Failed);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE",
                                                     "MSG_WRITEDATATOADDR_ERR 104:1 [err:-258].",
                                                     "MSG_SAVETODEVICE_ERR"}));
    EXPECT_EQ(box.shown[1].buttons, BoxButtons::RetryCancel);
    EXPECT_EQ(box.shown[1].caption, "MSG_TITLE_ERROR");
    // The refused item keeps the operator's value, still marked; nothing was saved.
    EXPECT_EQ(UpTresh().Value(), 1200);
    EXPECT_TRUE(UpTresh().IsModified());
    EXPECT_TRUE(DownTresh().IsModified());
    // No save command was sent after the failed pass.
    for (const Req& r : Log()) EXPECT_NE(r, W(50, device::kCmdSaveParameters));
    // The password registers were cleared even though the command failed.
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);

    // The next write with "only changed" sends both.
    server->ClearFaults();
    server->ClearLog();
    box.shown.clear();
    box.answers = {BoxAnswer::Yes};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    EXPECT_EQ(server->GetRegister(104), 1200);
    EXPECT_EQ(server->GetRegister(105), 7);
    EXPECT_FALSE(UpTresh().IsModified());
    EXPECT_EQ(box.Texts().back(), "MSG_SAVETODEVICE_OK");
}

TEST_F(Transfer, RepeatedPassWithinOneCommandResendsFailedItem) {
    InitialRead();
    Edit(UpTresh(), u"1200");
    Edit(DownTresh(), u"7");
    // Writes 1..8 are the password, 9 the probe, 10 the first parameter.
    sim::Faults f;
    // The tenth write is the first parameter write, to 104. Only that one attempt is refused.
    f.refuseNthWrite = 10;
    server->SetFaults(f);
    // Cancel at the retry prompt, then Yes to the next box, which runs the pass again within the
    // same command.
    box.answers = {BoxAnswer::Yes, BoxAnswer::Cancel, BoxAnswer::Yes};

    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    EXPECT_EQ(box.Texts().back(), "MSG_SAVETODEVICE_OK");
    int writes104 = 0;
    for (const Req& r : Log()) writes104 += r == W(104, 1200);
    // 104 was sent once in the failed pass and once in the repeated pass.
    EXPECT_EQ(writes104, 2);
    EXPECT_EQ(server->GetRegister(104), 1200);
    EXPECT_EQ(server->GetRegister(105), 7);
}

TEST_F(Transfer, RetryRepeatsTheFailedRequest) {
    InitialRead();
    Edit(UpTresh(), u"1200");
    sim::Faults f;
    f.refuseNthWrite = 10;
    server->SetFaults(f);
    // Retry at the prompt repeats the failed request after entering again.
    box.answers = {BoxAnswer::Yes, BoxAnswer::Retry};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE",
                                                     "MSG_WRITEDATATOADDR_ERR 104:1 [err:-260].",
                                                     "MSG_SAVETODEVICE_OK"}));
    EXPECT_EQ(server->GetRegister(104), 1200);

    // The prompt waits with the password cleared; Retry enters again first.
    std::vector<Req> expected;
    AppendPassword(expected, "pakto");
    expected.push_back(W(50, 0));
    expected.push_back(W(104, 1200));
    // While the prompt waits, the password registers are cleared; Retry sends the entry and probe
    // again, then 104 alone, then the save.
    AppendPassword(expected, "");
    AppendPassword(expected, "pakto");
    expected.push_back(W(50, 0));
    expected.push_back(W(104, 1200));
    expected.push_back(W(50, device::kCmdSaveParameters));
    for (const Req& r : CatalogueReads()) expected.push_back(r);
    AppendPassword(expected, "");
    EXPECT_EQ(Log(), expected);
}

// The password item written by the pass is the device's password from then
// on, so an entry after a later prompt uses it. A device that lets the
// command in no more after a prompt ends it as denied, with no more boxes.
TEST_F(Transfer, EntryAfterAPromptUsesTheNewPasswordOrEndsDenied) {
    InitialRead();
    Edit(Password(), u"n-w!");
    // Register 113 gets 1, so the pass has a second item to write.
    Item<ParamList>(2, 0).LoadValue(1);  // 113, after the password item
    sim::Faults f;
    f.refusedRegisters = {113};
    server->SetFaults(f);
    // Installs an onShow hook that runs action only when the write-error prompt opens.
    const auto atPrompt = [&](const std::function<void()>& action) {
        // action is copied into the hook because the lambda passed in is a temporary that is gone
        // once atPrompt returns.
        box.onShow = [&, action](const FakeMessages::Shown& shown) {
            if (shown.text.rfind("MSG_WRITEDATATOADDR_ERR", 0) == 0) action();
        };
    };
    // The device accepts 113 again while the prompt is up; Retry then enters with the password the
    // pass has just written.
    atPrompt([&] { server->ClearFaults(); });
    box.answers = {BoxAnswer::Yes, BoxAnswer::Retry};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Done);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE",
                                                     "MSG_WRITEDATATOADDR_ERR 113:1 [err:-258].",
                                                     "MSG_SAVETODEVICE_OK"}));
    // 113 was written, 120 holds '!' (the fourth character of "n-w!"), and the device saved once.
    EXPECT_EQ(server->GetRegister(113), 1);
    EXPECT_EQ(server->GetRegister(120), '!');
    EXPECT_EQ(server->SavedCount(), 1);

    UsePassword(u"n-w!");
    InitialRead();
    Edit(UpTresh(), u"1200");
    // f is reused, and only its refused registers are replaced.
    f.refusedRegisters = {104};
    server->SetFaults(f);
    // At the prompt, the device also gets a different password, so the entry after Retry is
    // refused.
    atPrompt([&] {
        server->ClearFaults();
        SetDevicePassword("other");
    });
    box.answers = {BoxAnswer::Yes, BoxAnswer::Retry};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Denied);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETODEVICE",
                                                     "MSG_WRITEDATATOADDR_ERR 104:1 [err:-258].",
                                                     "MSG_ACCESSDENIED"}));
    // 104 keeps 250, its value before the command, and no second save happened.
    EXPECT_EQ(server->GetRegister(104), 250);
    EXPECT_EQ(server->SavedCount(), 1);
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
}

TEST_F(Transfer, ShortAnswersPromptAndRetryReadsOn) {
    // Only the password item, read with eight registers.
    ParameterList one;
    // An eight-register text descriptor at 117 for the only item.
    auto* reg = new ParamRegister(ValueKind::Ascii, 4, 117);
    one.AddItem(one.AddGroup(u"G"), std::make_unique<ParamPassword>(u"n", u"", 8, u"d", reg));
    ParameterTransfer single(&one, Device(), box, kNoTexts, progress);
    sim::Faults f;
    // Every answer carries only 2 bytes, too few for an eight-register read.
    f.shortReadBytes = 2;
    server->SetFaults(f);
    // The fault is lifted when the read-error prompt opens, so the read after Retry succeeds.
    box.onShow = [&](const FakeMessages::Shown& s) {
        if (s.text.rfind("MSG_READDATAFROMADDR_ERR", 0) == 0) server->ClearFaults();
    };
    box.answers = {BoxAnswer::Retry};
    EXPECT_EQ(single.ReadSequence(true), TransferOutcome::Done);
    ASSERT_EQ(box.Texts().size(), 2u);
    // Only the prefix is checked; the error code itself is not compared.
    EXPECT_EQ(box.Texts()[0].rfind("MSG_READDATAFROMADDR_ERR 117:8 [err:", 0), 0u)
        << box.Texts()[0];
    EXPECT_EQ(box.Texts()[1], "MSG_LOADFROMDEVICE_OK");
    // The item reads back what 117..124 hold, zero-padded to eight characters.
    EXPECT_EQ(dynamic_cast<ParamPassword&>(*one.GetItem(0, 0)).GetValueText(),
              std::u16string(u"pakto\0\0\0", 8));
    ReleaseParameterGrid(one);
}

TEST_F(Transfer, ShortAnswersCancelledReportReadFailure) {
    sim::Faults f;
    f.shortReadBytes = 2;
    server->SetFaults(f);
    // With no scripted answers, the retry prompt defaults to Cancel, so the read fails and a
    // failure box follows.
    EXPECT_EQ(transfer.ReadSequence(false), TransferOutcome::Failed);
    EXPECT_EQ(box.Texts().size(), 2u);
    // The first item read is register 100.
    EXPECT_EQ(box.Texts()[0].rfind("MSG_READDATAFROMADDR_ERR 100:1 [err:", 0), 0u);
    EXPECT_EQ(box.Texts()[1], "MSG_LOADFROMDEVICE_ERR");
    const std::vector<Req> log = Log();
    ASSERT_GE(log.size(), 8u);
    // The last eight requests clear the password.
    EXPECT_EQ(std::vector<Req>(log.end() - 8, log.end()),
              std::vector<Req>({W(51, 0), W(52, 0), W(53, 0), W(54, 0), W(55, 0), W(56, 0),
                                W(57, 0), W(58, 0)}));
    EXPECT_EQ(progress.pos, 0);
}

TEST_F(Transfer, FailedCheckReadReportedAsUnchecked) {
    InitialRead();
    Edit(UpTresh(), u"1200");
    sim::Faults f;
    f.shortReadBytes = 1;  // reads fail, writes do not
    server->SetFaults(f);
    box.answers = {BoxAnswer::Yes};
    // The write went out but the checking read failed, so the outcome is Unchecked, not Failed.
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Unchecked);
    EXPECT_EQ(box.Texts().back(), "MSG_SAVETODEVICE_CHK");
    EXPECT_EQ(server->GetRegister(104), 1200);
    // The item counts as written even though the checking read failed.
    EXPECT_FALSE(UpTresh().IsModified());
}

TEST_F(Transfer, RefusedProbeTouchesNoParameter) {
    // No initial read here, so the log holds both commands. The probe refuses this password.
    UsePassword(u"wrong");
    Edit(UpTresh(), u"1200");
    EXPECT_EQ(transfer.ReadSequence(true), TransferOutcome::Denied);
    box.answers = {BoxAnswer::Yes};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::Denied);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_ACCESSDENIED", "MSG_SAVETODEVICE",
                                                     "MSG_ACCESSDENIED"}));
    EXPECT_EQ(box.shown[0].icon, BoxIcon::Error);
    // Every request was a write at register 58 or below: entry, probe and clearing only, with no
    // parameter read or write.
    for (const auto& [fn, reg, value] : Log()) {
        EXPECT_EQ(fn, 6);
        EXPECT_LE(reg, 58);
    }
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
    EXPECT_TRUE(UpTresh().IsModified());
    // 250 is the value register 104 holds in the simulator before any write.
    EXPECT_EQ(server->GetRegister(104), 250);
}

// A probe without an answer is a link failure, not a wrong password: the
// operator is told the device does not answer, no parameter is touched, and
// the password registers are cleared. The same with the link down.
TEST_F(Transfer, UnansweredProbeSaysTheDeviceDoesNotAnswer) {
    Edit(UpTresh(), u"1200");
    sim::Faults silent;
    // Writes to register 50, the probe, get no answer.
    silent.silentWrites = {50};
    server->SetFaults(silent);
    EXPECT_EQ(transfer.ReadSequence(true), TransferOutcome::NoAnswer);
    box.answers = {BoxAnswer::Yes};
    EXPECT_EQ(transfer.WriteSequence(), TransferOutcome::NoAnswer);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_CON_NOANSWER", "MSG_SAVETODEVICE",
                                                     "MSG_CON_NOANSWER"}));
    EXPECT_EQ(box.shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(box.shown[0].caption, "MSG_TITLE_ERROR");
    for (const auto& [fn, reg, value] : Log()) {
        EXPECT_EQ(fn, 6);
        EXPECT_LE(reg, 58);
    }
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
    EXPECT_TRUE(UpTresh().IsModified());

    box.shown.clear();
    // With the server gone, a read gives the same outcome and a single box.
    server->Stop();
    EXPECT_EQ(transfer.ReadSequence(true), TransferOutcome::NoAnswer);
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"MSG_CON_NOANSWER"});
}

TEST_F(Transfer, NoConnectionOrGridRefusesAtOnce) {
    // Empty device access: there is no client to talk to.
    ParameterTransfer offline(&grid, {}, box, kNoTexts, progress);
    EXPECT_FALSE(offline.ReadAllParameters(true));
    EXPECT_FALSE(offline.WriteParameters());
    // No grid to read into.
    ParameterTransfer gridless(nullptr, Device(), box, kNoTexts, progress);
    EXPECT_FALSE(gridless.ReadAllParameters(false));
    // Neither transfer touched the link.
    EXPECT_TRUE(Log().empty());
}

TEST_F(Transfer, ItemWithoutDescriptorOrUnknownKindEndsThePass) {
    // A kind value the transfer does not handle.
    ParamRegister odd(static_cast<ValueKind>(4), 1, 104);
    ParameterList unknown;
    unknown.AddItem(unknown.AddGroup(u"G"), std::make_unique<ParamInt>(u"n", 1, 0, 9, u"d", &odd));
    ParameterTransfer t1(&unknown, Device(), box, kNoTexts, progress);
    EXPECT_FALSE(t1.ReadAllParameters(true));
    t1.SetWriteOnlyChanged(false);
    EXPECT_FALSE(t1.WriteParameters());
    // Neither the read nor the write reached a parameter register.
    EXPECT_EQ(ParameterWrites(), 0);

    ParameterList bare;
    bare.AddItem(bare.AddGroup(u"G"), std::make_unique<ParamInt>(u"n", 1, 0, 9, u"d", nullptr));
    ParameterTransfer t2(&bare, Device(), box, kNoTexts, progress);
    // An item with no descriptor stops the read before anything is sent, not even the password
    // entry.
    server->ClearLog();
    EXPECT_FALSE(t2.ReadAllParameters(true));
    EXPECT_TRUE(Log().empty());
}

// A cancelled command sends nothing after the cancel but the password
// clearing, asks and shows nothing more, keeps the items it did not finish as
// they were, and ends within about two time-outs against a device that stops
// answering.
TEST_F(Transfer, CancelledCommandsClearThePasswordAndSayNothingMore) {
    struct Case {
        const char* what;
        bool write;
        sim::Faults faults;
        std::vector<std::string> boxes;
    };
    sim::Faults silentRead;
    // Reads starting at register 100 get no answer.
    silentRead.silentBlocks = {100};
    sim::Faults silentWrite;
    // Writes to register 104 get no answer.
    silentWrite.silentWrites = {104};
    const Case cases[] = {
        {"read, first item unanswered", false, silentRead, {}},
        {"write, the changed item unanswered", true, silentWrite, {"MSG_SAVETODEVICE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InitialRead();
        Edit(UpTresh(), u"1200");
        server->SetFaults(c.faults);
        device::CancelFlag cancel{false};
        DeviceAccess access = Device();
        // The access carries this iteration's cancel flag, which the transfer checks.
        access.cancel = &cancel;
        transfer.SetDevice(access);
        box.answers = {BoxAnswer::Yes};
        // The password, the probe, then the first unanswered request.
        testing_support::CancelAfter after(*server, 10, cancel);
        const TransferOutcome outcome =
            c.write ? transfer.WriteSequence() : transfer.ReadSequence(false);
        EXPECT_EQ(outcome, TransferOutcome::Cancelled);
        // The command must end within two parameter time-outs plus a second after the cancel.
        EXPECT_LE(after.SinceCancel(), std::chrono::milliseconds(2 * kParamTimeoutMs + 1000));
        std::vector<Req> cleared;
        // Only the requests logged after the cancel are collected.
        for (const sim::LogEntry& e : after.After(*server))
            cleared.emplace_back(e.function, e.reg, e.value);
        std::vector<Req> expected;
        AppendPassword(expected, "");
        EXPECT_EQ(cleared, expected);
        EXPECT_EQ(box.Texts(), c.boxes);
        EXPECT_EQ(progress.pos, 0);
        EXPECT_EQ(UpTresh().Value(), 1200);
        EXPECT_TRUE(UpTresh().IsModified());
        EXPECT_EQ(server->GetRegister(104), 250);
        server->ClearFaults();
        // The access points at cancel, a local of this iteration, so it is replaced before cancel
        // goes out of scope.
        transfer.SetDevice(Device());
    }
}

// Where the row is redrawn: a grid host that notes the thread of each call.
struct ThreadNotingHost : PropertyGridHost {
    void OnPropertyChanged(ParamItem&) override { Note(); }
    void RepaintItem(ParamItem&) override { Note(); }
    void Note() {
        // Locked because these calls may come from different threads.
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

struct ThreadNotingProgress : ProgressBar {
    void SetRange(int, int) override { threads.push_back(std::this_thread::get_id()); }
    void SetPos(int p) override {
        threads.push_back(std::this_thread::get_id());
        history.push_back(p);
    }
    std::vector<std::thread::id> threads;
    std::vector<int> history;
};

// Run on a worker, the commands change the grid and the progress bar and show
// their boxes only on the window's thread, and do what they do on one thread:
// the same requests, values and messages.
TEST_F(Transfer, CommandsOnAWorkerTouchTheWindowOnlyFromItsThread) {
    // The window thread's event queue, pumped by this thread while a command runs.
    operation::LocalQueue window;
    // Runs the commands on a worker, with work for the window posted to the window queue.
    operation::Runner runner(window);
    operation::WindowBox windowBox(box, runner);
    ThreadNotingHost host;
    ThreadNotingProgress bar;
    // Every item reports to host, so each redraw records its thread.
    ForEachItem(grid, [&](ParamItem& item) {
        item.SetHost(&host);
        return true;
    });
    // Given the runner, the transfer does its window work through the window queue.
    ParameterTransfer worked(&grid, Device(), windowBox, kNoTexts, bar, &runner);
    worked.SetWriteOnlyChanged(false);
    server->SetRegister(104, 0xFE0C);
    server->ClearLog();
    // This thread plays the window's thread.
    const auto self = std::this_thread::get_id();

    TransferOutcome read = TransferOutcome::NotStarted, written = TransferOutcome::NotStarted;
    // Ok answers the load-success box and Yes answers the confirmation.
    box.answers = {BoxAnswer::Ok, BoxAnswer::Yes};
    runner.Start([&](const operation::CancelFlag&) { read = worked.ReadSequence(true); });
    while (runner.Busy()) window.HandleEvents();
    // The edit happens on this thread, while no command is running.
    Edit(DownTresh(), u"7");  // the operator, between the commands
    runner.Start([&](const operation::CancelFlag&) { written = worked.WriteSequence(); });
    while (runner.Busy()) window.HandleEvents();

    EXPECT_EQ(read, TransferOutcome::Done);
    EXPECT_EQ(written, TransferOutcome::Done);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_LOADFROMDEVICE_OK", "MSG_SAVETODEVICE",
                                                     "MSG_SAVETODEVICE_OK"}));
    EXPECT_EQ(UpTresh().Value(), -500);
    EXPECT_EQ(server->GetRegister(105), 7);
    EXPECT_FALSE(DownTresh().IsModified());
    // Read: entry, probe, 18 reads, clearing. Write-all: entry, probe, 17 items, 16 password-item
    // writes, save, 18 checking reads, clearing.
    EXPECT_EQ(Log().size(), (8u + 1 + 18 + 8) + (8u + 1 + 17 + 16 + 1 + 18 + 8));
    // The read's three steps and reset, then the write's three steps, the checking read's three
    // steps, and a reset.
    EXPECT_EQ(bar.history, (std::vector<int>{33, 66, 100, 0, 33, 66, 100, 33, 66, 100, 0}));
    ASSERT_FALSE(host.threads.empty());
    for (const auto& t : host.threads) EXPECT_EQ(t, self);
    for (const auto& t : bar.threads) EXPECT_EQ(t, self);
    // The items outlive host until TearDown, so they are detached before host is destroyed.
    ForEachItem(grid, [&](ParamItem& item) {
        item.SetHost(nullptr);
        return true;
    });
}
