#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "device/command_codes.h"
#include "device/modbus_client.h"
#include "language/language_table.h"
#include "params/catalogue.h"
#include "params_ui/device_parameters_dialog.h"
#include "params_ui/property_grid.h"
#include "settings/program_settings.h"
#include "sim/sim_server.h"
#include "tests/controls/paint_counter.h"
#include "tests/params/ui_fakes.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>

using namespace params;
using params_test::FakeDialogs;
using params_test::FakeMessages;

namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

ParamItem* FindByAddress(const ParameterGrid& grid, int32_t address) {
    ParamItem* found = nullptr;
    ForEachItem(grid, [&](ParamItem& item) {
        if (item.GetData()->Address == address) found = &item;
        return found == nullptr;
    });
    return found;
}

int CountModified(const ParameterGrid& grid) {
    int n = 0;
    ForEachItem(grid, [&](ParamItem& item) {
        n += item.IsModified() ? 1 : 0;
        return true;
    });
    return n;
}

size_t CountRequests(const sim::SimServer& server) {
    return server.RequestLog().size();
}

// Types a value into the item's grid editor as the operator does.
void TypeIntoGrid(DeviceParametersDialog& dlg, ParamItem& item, const char* text) {
    dlg.Grid()->EditItem(item);
    QApplication::processEvents();
    auto* editor = dlg.Grid()->Tree()->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

// Every item is marked exactly where its value differs from the accepted one,
// and the grid shows the mark.
void MarksFollowValues(DeviceParametersDialog& dlg) {
    QStringList wrong;
    ForEachItem(*dlg.Grid(), [&](ParamItem& item) {
        const bool differs = item.IsValueChanged();
        if (item.IsModified() != differs || dlg.Grid()->ShownBold(item) != differs)
            wrong << QString::fromStdU16String(item.GetName());
        return true;
    });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
}

// A device command runs while the window answers: the window's events until it ended.
void WaitIdle(DeviceParametersDialog& dlg) {
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
}

// Shown connected: the device's values are read and accepted.
void OpenConnected(DeviceParametersDialog& dlg, FakeMessages& box) {
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTRY_VERIFY_WITH_TIMEOUT(!box.shown.empty(), 5000);
    WaitIdle(dlg);
    QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_LOADFROMDEVICE_OK));
    QCOMPARE(CountModified(*dlg.Grid()), 0);
}

using testing_support::PaintCounter;

// The writes the device saw from the `from`th request on.
std::vector<sim::LogEntry> WritesFrom(const sim::SimServer& server, size_t from) {
    std::vector<sim::LogEntry> out;
    const auto log = server.RequestLog();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].function == 6) out.push_back(log[i]);
    return out;
}

// Only the clearing of the password registers.
void ExpectOnlyClearing(const std::vector<sim::LogEntry>& writes) {
    for (const sim::LogEntry& e : writes) {
        QVERIFY2(e.reg >= 51 && e.reg <= 58 && e.value == 0,
                 qPrintable(QString("%1=%2").arg(e.reg).arg(e.value)));
    }
}

// Answers the window's real message boxes as the operator does, one step per
// box, after a look at the device's password registers while the box waits.
class BoxAnswerer {
public:
    struct Step {
        QMessageBox::StandardButton button;
        std::function<void()> before;  // done while the box waits, before the click
    };
    struct Seen {
        QString text;
        bool passwordCleared;
    };

    explicit BoxAnswerer(const sim::SimServer& server) : server_(server) {
        timer_.callOnTimeout([this] { Look(); });
        timer_.start(10);
    }
    std::deque<Step> steps;
    std::vector<Seen> seen;

    QStringList Texts() const {
        QStringList t;
        for (const Seen& s : seen) t << s.text;
        return t;
    }

private:
    // Runs inside the box's own event loop.
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        bool cleared = true;
        for (uint16_t r = 51; r <= 58; ++r) cleared = cleared && server_.GetRegister(r) == 0;
        seen.push_back({box->text(), cleared});
        if (steps.empty()) {
            box->button(box->standardButtons() & QMessageBox::Ok ? QMessageBox::Ok
                                                                 : QMessageBox::No)
                ->click();
            return;
        }
        const Step step = steps.front();
        steps.pop_front();
        if (step.before) step.before();
        box->button(step.button)->click();
    }

    const sim::SimServer& server_;
    QTimer timer_;
};

QString Text(language::Key key) {
    return QString::fromUtf16(kNoTexts.Text(key));
}

}  // namespace

class DeviceParametersDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<sim::SimServer> server_;
    device::ModbusClient client_;
    const settings::ProgramPaths paths_ = settings::ProgramPaths::OfExecutable();
    settings::ProgramSettings settings_ = settings::DefaultSettings(paths_);

private slots:
    void init() {
        sim::SimConfig cfg;
        cfg.animate = false;
        server_ = sim::SimServer::StartTcp(cfg);
        QVERIFY(server_);
        QVERIFY(client_.OpenTcp("127.0.0.1", server_->Port()).Ok());
        settings_.SetDefaults(paths_);
    }
    void cleanup() {
        client_.Close();
        server_->Stop();
        server_.reset();
    }

    void withoutConnectionOnlyGridAndFiles() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, nullptr, &box,
                                   &files);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::qWait(300);
        for (int id : {1217, 1215, 1213, 1088, 1142}) QVERIFY(!dlg.Control(id)->isEnabled());
        for (int id : {1204, 1206, 1179, 1138, 1220, 1211}) QVERIFY(dlg.Control(id)->isEnabled());
        QCOMPARE(CountRequests(*server_), size_t{0});
        QCOMPARE(TotalItemCount(*dlg.Grid()), 18);
        QCOMPARE(CountModified(*dlg.Grid()), 0);
        // Enter and Escape leave the window open.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
    }

    void withConnectionReadsOnceAndAccepts() {
        server_->SetRegister(104, 1234);
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        QTest::qWait(250);
        QCOMPARE(CountRequests(*server_), size_t{0});  // nothing before the window shows
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*server_) > 18, 5000);
        WaitIdle(dlg);
        QTest::qWait(300);
        const size_t afterRead = CountRequests(*server_);
        QTest::qWait(300);
        QCOMPARE(CountRequests(*server_), afterRead);  // one read only
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        QCOMPARE(up->Value(), 1234);
        QCOMPARE(CountModified(*dlg.Grid()), 0);
        QCOMPARE(dlg.Grid()->ShownValue(*up), QString("1234"));
    }

    void factoryResetAskedNoKeepsAndYesRestores() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, nullptr, &box,
                                   &files);
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        up->LoadValue(999);
        QCOMPARE(CountModified(*dlg.Grid()), 1);
        box.answers = {BoxAnswer::No};
        dlg.FactoryReset();
        QCOMPARE(static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104))->Value(), 999);
        box.answers = {BoxAnswer::Yes};
        dlg.FactoryReset();
        QCOMPARE(static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104))->Value(), 250);
        QCOMPARE(CountModified(*dlg.Grid()), 0);
    }

    // Saving a file keeps the marks: an edit saved to a file is still written
    // by the write of changed parameters.
    void savedEditIsStillWritten() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        OpenConnected(dlg, box);
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        TypeIntoGrid(dlg, *up, "1200");
        QVERIFY(dlg.Grid()->ShownBold(*up));

        QTemporaryDir dir;
        files.paths = {dir.filePath("set.kr370").toStdString()};
        static_cast<QPushButton*>(dlg.Control(1204))->click();
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETOFILE_OK));
        QVERIFY(dlg.Grid()->ShownBold(*up));
        QCOMPARE(CountModified(*dlg.Grid()), 1);

        box.answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg.Control(1215))->click();
        WaitIdle(dlg);
        QCOMPARE(server_->GetRegister(104), uint16_t{1200});
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETODEVICE_OK));
        QCOMPARE(up->Value(), 1200);
        QCOMPARE(CountModified(*dlg.Grid()), 0);
    }

    // The factory reset loads the catalogue defaults as changed values, marked
    // where they differ from the device's; nothing is sent before the write,
    // which then sends exactly those.
    void factoryResetIsWrittenWithTheChangedOnes() {
        server_->SetRegister(104, 300);   // the catalogue default is 250
        server_->SetRegister(108, 8000);  // the default already
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        OpenConnected(dlg, box);
        auto* down = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 105));
        TypeIntoGrid(dlg, *down, "7");  // an edit the reset takes back to the device's 0
        QVERIFY(down->IsModified());

        const size_t before = CountRequests(*server_);
        box.answers = {BoxAnswer::Yes};
        dlg.FactoryReset();
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_RESETSETTINGS));
        QCOMPARE(CountRequests(*server_), before);
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        QCOMPARE(up->Value(), 250);
        QVERIFY(dlg.Grid()->ShownBold(*up));
        QCOMPARE(down->Value(), 0);
        QVERIFY(!down->IsModified());
        QVERIFY(!FindByAddress(*dlg.Grid(), 108)->IsModified());
        MarksFollowValues(dlg);
        const int marked = CountModified(*dlg.Grid());
        QVERIFY(marked >= 2);  // 104 and the simulator's mode 2 against the default 1

        server_->ClearLog();
        box.answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg.Control(1215))->click();
        WaitIdle(dlg);
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETODEVICE_OK));
        QCOMPARE(server_->GetRegister(104), uint16_t{250});
        QCOMPARE(server_->GetRegister(100), uint16_t{1});
        int parameterWrites = 0;
        for (const sim::LogEntry& e : server_->RequestLog())
            parameterWrites += e.function == 6 && e.reg >= 100;
        QCOMPARE(parameterWrites, marked);
        QCOMPARE(CountModified(*dlg.Grid()), 0);
    }

    // The checking read compares the device with what was written: a value
    // the device did not keep is reported and shown marked.
    void checkReadFindsWhatTheDeviceDidNotKeep() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        OpenConnected(dlg, box);
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        auto* down = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 105));
        TypeIntoGrid(dlg, *up, "1200");
        TypeIntoGrid(dlg, *down, "7");
        sim::Faults keepsItsOwn;
        keepsItsOwn.unstoredRegisters = {104};
        server_->SetFaults(keepsItsOwn);

        box.answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg.Control(1215))->click();
        WaitIdle(dlg);
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETODEVICE_CHK));
        QCOMPARE(server_->GetRegister(104), uint16_t{250});
        QCOMPARE(up->Value(), 250);
        QVERIFY(dlg.Grid()->ShownBold(*up));
        QCOMPARE(down->Value(), 7);
        QVERIFY(!dlg.Grid()->ShownBold(*down));
        QCOMPARE(CountModified(*dlg.Grid()), 1);
    }

    void checkBoxTakesEffectAtOnce() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        QVERIFY(dlg.WriteOnlyChanged());
        static_cast<QCheckBox*>(dlg.Control(1217))->click();
        QVERIFY(!dlg.WriteOnlyChanged());
    }

    void pulseResetWithRefusedProbeStillClearsPassword() {
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        server_->SetRegister(4, 0);
        server_->SetRegister(5, 77);
        // Answered No: nothing is sent.
        box.answers = {BoxAnswer::No};
        dlg.ResetPulses();
        WaitIdle(dlg);
        QCOMPARE(CountRequests(*server_), size_t{0});

        // A wrong password: access denied, registers 51..58 cleared afterwards.
        settings_.password[0] = u'X';
        box.answers = {BoxAnswer::Yes};
        dlg.ResetPulses();
        WaitIdle(dlg);
        QVERIFY(box.Texts().back() == kNoTexts.TextUtf8(language::key::MSG_ACCESSDENIED));
        for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
        QCOMPARE(server_->GetRegister(5), uint16_t{77});

        // A device that does not answer the probe: the connection text, not a wrong password.
        settings_.SetDefaults(paths_);
        sim::Faults silent;
        silent.silentWrites = {50};
        server_->SetFaults(silent);
        box.answers = {BoxAnswer::Yes};
        dlg.ResetPulses();
        WaitIdle(dlg);
        QVERIFY(box.Texts().back() == kNoTexts.TextUtf8(language::key::MSG_CON_NOANSWER));
        for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
        QCOMPARE(server_->GetRegister(5), uint16_t{77});
        server_->ClearFaults();

        // The right password resets the counter.
        settings_.SetDefaults(paths_);
        box.answers = {BoxAnswer::Yes};
        dlg.ResetPulses();
        WaitIdle(dlg);
        QVERIFY(box.Texts().back() == kNoTexts.TextUtf8(language::key::MSG_RESETPULS_OK));
        QCOMPARE(server_->GetRegister(5), uint16_t{0});
        for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
    }

    // Every box of the window waits with registers 51..58 cleared, so no
    // other master on the line finds the device unlocked meanwhile: the read
    // and write results, the Retry/Cancel prompt, the repeat questions and the
    // pulse reset's results, with the desktop's real boxes. After Retry or Yes
    // the command enters again: the save and reset codes that follow need the
    // password.
    void everyBoxWaitsWithThePasswordCleared() {
        server_->SetRegister(5, 55);
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, nullptr,
                                   &files);
        BoxAnswerer answerer(*server_);
        answerer.steps = {{QMessageBox::Ok, {}}};
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), size_t{1}, 5000);
        WaitIdle(dlg);

        // Read: a request refused, Retry; then refused again, Cancel, and No
        // to the repeat question.
        sim::Faults refusedRead;
        refusedRead.refusedReads = {104};
        server_->SetFaults(refusedRead);
        answerer.steps = {
            {QMessageBox::Retry, {}}, {QMessageBox::Cancel, {}}, {QMessageBox::No, {}}};
        QTest::mouseClick(dlg.Control(1213), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), size_t{4}, 5000);
        WaitIdle(dlg);
        server_->ClearFaults();

        // Write: the question, a refused write answered Retry once the device
        // takes it again, the result.
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        TypeIntoGrid(dlg, *up, "1200");
        sim::Faults refusedWrite;
        refusedWrite.refusedRegisters = {104};
        server_->SetFaults(refusedWrite);
        answerer.steps = {{QMessageBox::Yes, {}},
                          {QMessageBox::Retry, [this] { server_->ClearFaults(); }},
                          {QMessageBox::Ok, {}}};
        QTest::mouseClick(dlg.Control(1215), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), size_t{7}, 10000);
        WaitIdle(dlg);
        QCOMPARE(server_->GetRegister(104), uint16_t{1200});
        QCOMPARE(server_->SavedCount(), 1);

        // Pulse reset: the question, the reset code refused (writes 1..8 are
        // the password, 9 the probe, 10 the code), Yes, the result.
        sim::Faults refusedReset;
        refusedReset.refuseNthWrite = 10;
        server_->SetFaults(refusedReset);
        answerer.steps = {{QMessageBox::Yes, {}}, {QMessageBox::Yes, {}}, {QMessageBox::Ok, {}}};
        QTest::mouseClick(dlg.Control(1088), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), size_t{10}, 10000);
        WaitIdle(dlg);
        QCOMPARE(server_->GetRegister(5), uint16_t{0});

        const QStringList texts = answerer.Texts();
        const QStringList expected = {
            Text(language::key::MSG_LOADFROMDEVICE_OK),
            Text(language::key::MSG_READDATAFROMADDR_ERR),
            Text(language::key::MSG_READDATAFROMADDR_ERR),
            Text(language::key::MSG_LOADFROMDEVICE_ERR),
            Text(language::key::MSG_SAVETODEVICE),
            Text(language::key::MSG_WRITEDATATOADDR_ERR),
            Text(language::key::MSG_SAVETODEVICE_OK),
            Text(language::key::MSG_RESETPULS_WARN),
            Text(language::key::MSG_RESETPULS_ERR),
            Text(language::key::MSG_RESETPULS_OK),
        };
        QCOMPARE(texts.size(), expected.size());
        for (int i = 0; i < texts.size(); ++i) {
            QVERIFY2(texts[i].startsWith(expected[i]), qPrintable(texts[i]));
            QVERIFY2(answerer.seen[static_cast<size_t>(i)].passwordCleared, qPrintable(texts[i]));
        }
        for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
    }

    // The operator's road: the device's values read on opening, a threshold
    // edited in the grid (bold), written (the device holds it and it is no
    // longer bold), saved to a file and loaded back, the pulse counter reset.
    void roadOfOneParameterChange() {
        server_->SetRegister(104, 300);
        server_->SetRegister(5, 55);
        FakeMessages box;
        FakeDialogs files;
        QWidget dashboard;
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::blue);
        dashboard.setWindowIcon(QIcon(pixmap));
        DeviceParametersDialog dlg(&dashboard, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        QCOMPARE(dlg.windowIcon().cacheKey(), dashboard.windowIcon().cacheKey());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* up = static_cast<ParamInt*>(FindByAddress(*dlg.Grid(), 104));
        QTRY_COMPARE_WITH_TIMEOUT(up->Value(), 300, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!box.shown.empty(), 5000);
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_LOADFROMDEVICE_OK));
        WaitIdle(dlg);

        dlg.Grid()->EditItem(*up);
        QApplication::processEvents();
        auto* editor = dlg.Grid()->Tree()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "1200");
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        QCOMPARE(up->Value(), 1200);
        QVERIFY(dlg.Grid()->ShownBold(*up));

        box.answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg.Control(1215))->click();
        WaitIdle(dlg);
        QCOMPARE(server_->GetRegister(104), uint16_t{1200});
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETODEVICE_OK));
        QVERIFY(!dlg.Grid()->ShownBold(*up));
        QCOMPARE(CountModified(*dlg.Grid()), 0);

        QTemporaryDir dir;
        const std::string path = dir.filePath("set.kr370").toStdString();
        files.paths = {path};
        static_cast<QPushButton*>(dlg.Control(1204))->click();
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_SAVETOFILE_OK));
        up->LoadValue(5);
        up->AcceptValue();
        files.paths = {path};
        static_cast<QPushButton*>(dlg.Control(1206))->click();
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_LOADFROMFILE_OK));
        QCOMPARE(up->Value(), 1200);
        QVERIFY(dlg.Grid()->ShownBold(*up));

        box.answers = {};  // Yes is the default of the question
        static_cast<QPushButton*>(dlg.Control(1088))->click();
        WaitIdle(dlg);
        QCOMPARE(box.Texts().back(), kNoTexts.TextUtf8(language::key::MSG_RESETPULS_OK));
        QCOMPARE(server_->GetRegister(5), uint16_t{0});
        for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
        dlg.close();
    }

    // The initial read of a device that does not take the password: the
    // window answers meanwhile (a timer fires, a repaint is done, a collapse
    // click is taken), the read button says it waits and the commands that
    // would touch the device or the grid are off, the grid takes no edit; a
    // press of the read button cancels within about two time-outs, and only
    // the password clearing goes out after it, with no box.
    void initialReadOfASilentDeviceCanBeCancelled() {
        sim::Faults silent;
        silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        server_->SetFaults(silent);
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, kNoTexts, 0x0203, &client_, &box,
                                   &files);
        const QString readCaption = static_cast<QPushButton*>(dlg.Control(1213))->text();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Busy(), 5000);
        QCOMPARE(static_cast<QPushButton*>(dlg.Control(1213))->text().remove('\n'),
                 QString("IDC_BUT_WAITCMD"));
        QVERIFY(dlg.Control(1213)->isEnabled());
        for (int id : {1215, 1088, 1217, 1204, 1206, 1220}) QVERIFY(!dlg.Control(id)->isEnabled());
        QVERIFY(!dlg.Grid()->Editable());

        bool fired = false;
        QTimer::singleShot(20, &dlg, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
        PaintCounter counter(&dlg);
        dlg.update();
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 2000);
        QTreeWidgetItem* group = dlg.Grid()->Tree()->topLevelItem(0);
        dlg.Grid()->ExpandAll();
        QVERIFY(group->isExpanded());
        QTest::mouseClick(dlg.Control(1138), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!group->isExpanded(), 2000);
        QVERIFY(dlg.Busy());

        const size_t sent = CountRequests(*server_);
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*server_) > sent, 5000);
        QElapsedTimer clock;
        clock.start();
        const size_t atCancel = CountRequests(*server_);
        QTest::mouseClick(dlg.Control(1213), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 5000);
        QVERIFY2(clock.elapsed() <= 2 * 300 + 1000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(300);
        ExpectOnlyClearing(WritesFrom(*server_, atCancel));
        QVERIFY(box.shown.empty());
        QCOMPARE(static_cast<QPushButton*>(dlg.Control(1213))->text(), readCaption);
        for (int id : {1213, 1215, 1088, 1217, 1204, 1206, 1220})
            QVERIFY(dlg.Control(id)->isEnabled());
        QVERIFY(dlg.Grid()->Editable());
        QCOMPARE(dlg.Grid()->Tree()->editTriggers() & QAbstractItemView::DoubleClicked,
                 QAbstractItemView::DoubleClicked);
    }

    // Closing the window during its initial read cancels the read and closes
    // within about two time-outs, whether the device stopped answering before
    // the password or during the parameter reads; the password registers are
    // cleared where the device answers.
    void closeDuringInitialReadEndsCleanly_data() {
        QTest::addColumn<bool>("passwordAnswered");
        QTest::newRow("no answer to the password") << false;
        QTest::newRow("no answer to the first parameter") << true;
    }
    void closeDuringInitialReadEndsCleanly() {
        QFETCH(bool, passwordAnswered);
        sim::Faults silent;
        if (passwordAnswered) {
            silent.silentBlocks = {100};
        } else {
            silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        }
        server_->SetFaults(silent);
        FakeMessages box;
        FakeDialogs files;
        auto dlg = std::make_unique<DeviceParametersDialog>(nullptr, settings_, paths_, kNoTexts,
                                                            0x0203, &client_, &box, &files);
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // The first unanswered request is out.
        QTRY_VERIFY_WITH_TIMEOUT(CountRequests(*server_) >= (passwordAnswered ? 10u : 1u), 5000);
        QVERIFY(dlg->Busy());
        QElapsedTimer clock;
        clock.start();
        const size_t atClose = CountRequests(*server_);
        dlg->close();
        // The window answers while the command ends, and closes then.
        QVERIFY(dlg->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        QVERIFY2(clock.elapsed() <= 2 * 300 + 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!dlg->Busy());
        dlg.reset();
        QTest::qWait(300);
        ExpectOnlyClearing(WritesFrom(*server_, atClose));
        if (passwordAnswered) {
            QCOMPARE(WritesFrom(*server_, atClose).size(), size_t{8});
            for (uint16_t r = 51; r <= 58; ++r) QCOMPARE(server_->GetRegister(r), uint16_t{0});
        }
        QVERIFY(box.shown.empty());
    }

    // The waiting caption of a busy button fits it, in the shipped languages
    // (the read button holds two lines, the pulse reset one).
    void busyCaptionsFit_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("russian") << "russian.lng";
        QTest::newRow("english") << "english.lng";
    }
    void busyCaptionsFit() {
        QFETCH(QString, file);
        const QString path = QStringLiteral(KR_DATA_DIR "/Language/") + file;
        if (!QFile::exists(path)) QSKIP("no shipped language file");
        language::LanguageTable texts;
        QVERIFY(texts.Load(path.toStdString()));
        sim::Faults silent;
        silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        server_->SetFaults(silent);
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, texts, 0x0203, &client_, &box,
                                   &files);
        auto fits = [&texts](QWidget* w, int maxLines) {
            auto* button = qobject_cast<QPushButton*>(w);
            QVERIFY(button);
            QVERIFY(button->text().contains(
                QString::fromUtf16(texts.Text(language::key::IDC_BUT_WAITCMD)).left(4)));
            const QStringList lines = button->text().split('\n');
            QVERIFY2(lines.size() <= maxLines, qPrintable(button->text()));
            for (const QString& line : lines) {
                QVERIFY2(button->fontMetrics().horizontalAdvance(line) < button->width() - 4,
                         qPrintable(line));
            }
        };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Busy(), 5000);
        fits(dlg.Control(1213), 2);
        QTest::mouseClick(dlg.Control(1213), Qt::LeftButton);
        WaitIdle(dlg);
        QTest::mouseClick(dlg.Control(1088), Qt::LeftButton);  // Yes is the question's default
        QVERIFY(dlg.Busy());
        fits(dlg.Control(1088), 1);
        dlg.close();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 5000);
        QVERIFY(!dlg.isVisible());
    }

    // The description pane shows an item's whole text: a long one scrolls to
    // its last line, a short one needs no scrolling.
    void descriptionPaneShowsLongTextsWhole_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("russian") << "russian.lng";
        QTest::newRow("english") << "english.lng";
    }
    void descriptionPaneShowsLongTextsWhole() {
        QFETCH(QString, file);
        const QString path = QStringLiteral(KR_DATA_DIR "/Language/") + file;
        if (!QFile::exists(path)) QSKIP("no shipped language file");
        language::LanguageTable texts;
        QVERIFY(texts.Load(path.toStdString()));
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, texts, 0x0203, nullptr, &box,
                                   &files);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        PropertyGrid& grid = *dlg.Grid();
        auto* pane = qobject_cast<QScrollArea*>(grid.Description());
        QVERIFY(pane);
        QWidget* text = pane->widget();
        QVERIFY(text);
        // Rows of the text widget that hold description-coloured pixels.
        auto inkRows = [&] {
            QImage image(text->size(), QImage::Format_RGB32);
            text->render(&image);
            std::vector<int> rows;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (QColor(image.pixel(x, y)) == grid.Colours().descriptionText) {
                        rows.push_back(y);
                        break;
                    }
            return rows;
        };

        // The upper threshold has the longest description of the catalogue.
        ParamItem* longest = nullptr;
        ForEachItem(grid, [&](ParamItem& item) {
            if (item.GetData()->Address == 104) longest = &item;
            return longest == nullptr;
        });
        QVERIFY(longest);
        grid.Select(*longest);
        const int shown = pane->viewport()->height();
        QVERIFY2(text->height() > shown, "the text is no taller than the pane");
        QCOMPARE(pane->verticalScrollBar()->maximum(), text->height() - shown);
        QTRY_VERIFY(pane->verticalScrollBar()->isVisible());
        QVERIFY(text->width() <= pane->viewport()->width());
        const std::vector<int> rows = inkRows();
        QVERIFY(!rows.empty());
        // Text goes on below the visible part and ends inside the widget.
        QVERIFY(rows.back() >= shown);
        QVERIFY(rows.back() < text->height() - 1);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        if (const QByteArray dir = qgetenv("KR_SHOT_DIR"); !dir.isEmpty()) {
            QApplication::processEvents();
            dlg.grab().save(QString::fromLocal8Bit(dir) + "/params-description-" + file + ".png");
        }

        // Another item starts at the top; a short text does not scroll.
        ParamItem* shortest = nullptr;
        size_t shortestLength = SIZE_MAX;
        ForEachItem(grid, [&](ParamItem& item) {
            if (item.GetDescription().size() < shortestLength) {
                shortestLength = item.GetDescription().size();
                shortest = &item;
            }
            return true;
        });
        grid.Select(*shortest);
        QCOMPARE(pane->verticalScrollBar()->value(), 0);
        QCOMPARE(pane->verticalScrollBar()->maximum(), 0);
        QVERIFY(!inkRows().empty());
    }

    // The shipped language files' captions fit the template layout: the
    // two-line buttons break long captions, the rest fit on one line.
    void shippedCaptionsFitTheirControls_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("russian") << "russian.lng";
        QTest::newRow("english") << "english.lng";
    }
    void shippedCaptionsFitTheirControls() {
        QFETCH(QString, file);
        const QString path = QStringLiteral(KR_DATA_DIR "/Language/") + file;
        if (!QFile::exists(path)) QSKIP("no shipped language file");
        language::LanguageTable texts;
        QVERIFY(texts.Load(path.toStdString()));
        FakeMessages box;
        FakeDialogs files;
        DeviceParametersDialog dlg(nullptr, settings_, paths_, texts, 0x0203, nullptr, &box,
                                   &files);
        const std::pair<int, int> buttons[] = {{1179, 1}, {1138, 1}, {1220, 1},
                                               {1204, 2}, {1206, 2}, {1215, 2},
                                               {1213, 2}, {1088, 1}, {1211, 1}};
        for (auto [id, maxLines] : buttons) {
            auto* button = qobject_cast<QPushButton*>(dlg.Control(id));
            QVERIFY(button);
            const QStringList lines = button->text().split('\n');
            QVERIFY2(lines.size() <= maxLines, qPrintable(button->text()));
            for (const QString& line : lines) {
                QVERIFY2(button->fontMetrics().horizontalAdvance(line) < button->width() - 4,
                         qPrintable(line));
            }
        }
        for (int id : {1081, 1087}) {
            auto* label = qobject_cast<QLabel*>(dlg.Control(id));
            QVERIFY(label);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
        }
    }
};

QTEST_MAIN(DeviceParametersDialogTest)
#include "device_parameters_dialog_test.moc"
