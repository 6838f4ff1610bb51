// The dashboard window against the in-process simulator over loopback TCP.

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "controls/dialog_units.h"
#include "controls/group_frame.h"
#include "controls/help_window.h"
#include "controls/value_label.h"
#include "dashboard/layout.h"
#include "dashboard_ui/application.h"
#include "dashboard_ui/dashboard_window.h"
#include "language/language_table.h"
#include "params_ui/device_parameters_dialog.h"
#include "params_ui/property_grid.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "sim/device_model.h"
#include "sim/sim_server.h"
#include "tests/controls/paint_counter.h"

using dashboard::BoxAnswer;
using dashboard::BoxButtons;
using dashboard::BoxIcon;
using dashboard::ControlId;
using dashboard::DashboardWindow;
using dashboard::LossMonitor;

namespace {

// Language table written to Language/test.lng for every test, one key=value line each. Keys
// missing from it, such as IDC_BUT_EXIT, TEXT_MODE_3 or MSG_RESTART_CONF, appear as the bare key,
// and several checks below depend on that. The tests expect the escaped \n in MSG_NODBFOLDER to
// come out as a real line break in the message.
const char kLanguage[] =
    "IDD_VKR370_DIALOG=Panel\n"
    "IDC_BUT_CONN=Connect to the device\n"
    "IDC_BUT_DISCONN=Disconnect\n"
    "IDC_BUT_WAITCON=Wait\n"
    "IDC_BUT_REL_ON=Load on\n"
    "IDC_GROUP_ANALOG=ANALOG SENSORS\n"
    "IDC_STATIC_PULSE_ANAL=Pulse counter:\n"
    "TEXT_BANNER_NOCON=NO CONNECTION\n"
    "TEXT_MODE_2=Voltage\n"
    "PREFIX_VOLTAGE=V\n"
    "PREFIX_MAMPER=mA\n"
    "MSG_TITLE_INFO=Information\n"
    "MSG_TITLE_ERROR=Error\n"
    "MSG_LOADON_CONF=Switch the load on?\n"
    "MSG_LOADON_OK=Load switched on.\n"
    "MSG_COMMAND_ERR=The device did not take the command.\n"
    "MSG_ACCESSDENIED=Access denied.\n"
    "MSG_CON_ISACTIVE=Still connected. Close?\n"
    "MSG_NOFILEARCLOG=No viewer.\n"
    "MSG_NODBFOLDER=No folder:\\n\n"
    "MSG_DBCREATE_ERR=Cannot create:\n"
    "HLP=help_en.html\n";

// One message box call as FakePlatform saw it, kept so a test can check the text, title, icon and
// buttons after the event.
struct Message {
    QString text, title;
    BoxIcon icon;
    BoxButtons buttons;
};

// Real viewer launch on a test socket name; boxes and the other windows faked.
class FakePlatform : public dashboard::DesktopPlatform {
public:
    // The socket name goes to the real platform, which the archive viewer button uses to reach a
    // viewer that is already running. The tests pass a per-process name so no real viewer answers.
    explicit FakePlatform(const QString& socket) : DesktopPlatform(socket) {}

    // Every box is recorded. An Ok-only box answers Ok without using the queue. Any other box
    // takes the front of answers, or gets No when the queue is empty. So a close while connected
    // with nothing queued leaves the window open.
    BoxAnswer ShowMessage(QWidget*, const std::u16string& text, const std::u16string& title,
                          BoxIcon icon, BoxButtons buttons) override {
        messages.push_back(
            {QString::fromStdU16String(text), QString::fromStdU16String(title), icon, buttons});
        if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
        if (answers.empty()) return BoxAnswer::No;
        const BoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Counts the runs and shows the real settings window only when realDialogs is set. onSettings
    // then runs after it, so a test can change the settings the way a user's choice would.
    void RunSettingsDialog(QWidget* parent, settings::ProgramSettings& settings,
                           const settings::ProgramPaths& paths,
                           const language::LanguageTable& texts) override {
        ++settingsRuns;
        if (realDialogs) DesktopPlatform::RunSettingsDialog(parent, settings, paths, texts);
        if (onSettings) onSettings(settings);
    }
    // Never starts this test program again; other programs really start.
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& folder) override {
        started.push_back({program, arguments});
        if (program == QCoreApplication::applicationFilePath()) return true;
        return DesktopPlatform::StartProgram(program, arguments, folder);
    }
    // Keeps the firmware word and the running flag the dashboard passes, then shows the real
    // parameters window only when realDialogs is set.
    void RunDeviceDialog(QWidget* parent, const settings::ProgramSettings& settings,
                         const settings::ProgramPaths& paths, const language::LanguageTable& texts,
                         uint32_t firmware, uint32_t running,
                         device::ModbusClient& client) override {
        deviceDialogs.push_back({firmware, running});
        if (realDialogs)
            DesktopPlatform::RunDeviceDialog(parent, settings, paths, texts, firmware, running,
                                             client);
    }

    // Boxes in the order they were shown. Tests clear this before each step they check.
    std::vector<Message> messages;
    // Answers for questions, used front first. A test fills it before the click that will ask.
    std::deque<BoxAnswer> answers;
    int settingsRuns = 0;
    // Empty by default, in which case the settings run changes nothing.
    std::function<void(settings::ProgramSettings&)> onSettings;
    // False gives headless runs. The F1 test sets it to reach the real settings and parameters
    // windows.
    bool realDialogs = false;
    // Program and arguments of every StartProgram call, including ones that did not really start.
    std::vector<std::pair<QString, QStringList>> started;
    std::vector<std::pair<uint32_t, uint32_t>> deviceDialogs;  // firmware word, running
};

// Text the value label shows now. It is empty while the dashboard has no value from the device.
QString FieldText(DashboardWindow& dlg, ControlId id) {
    return dlg.Field(id)->GetLabelText();
}

// Unchecked cast, so only use it with ids of push buttons.
QString ButtonText(DashboardWindow& dlg, ControlId id) {
    return static_cast<QPushButton*>(dlg.Control(id))->text();
}

// Joins the two 16-bit status registers, high word shifted up by 16. For example, high 0x0001 and
// low 0x0004 give 0x00010004.
uint32_t SimStatus(sim::SimServer& sim) {
    return (static_cast<uint32_t>(sim.GetRegister(sim::kRegStatusHigh)) << 16) |
           sim.GetRegister(sim::kRegStatusLow);
}

// A click as the user gives it: through the window system, so a window that
// another modal window blocks does not get it.
void ClickAsUser(QWidget* widget) {
    // The point is the widget's centre mapped into its top-level window. The click goes to the
    // QWindow, so Qt's modality rules decide who gets it, as they would for a real mouse.
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, widget->rect().center()));
}

// A connect or a command runs while the window answers: its events until it ended.
void WaitIdle(DashboardWindow& dlg) {
    // QTRY keeps processing events while it polls, so the operation running inside the window can
    // move forward and end.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
}

using testing_support::PaintCounter;

// While an operation runs, the window takes its events: a timer fires, a
// repaint is done, and a click on the archive viewer's button gets its answer
// (the folder is missing: a message). Generous bounds: a window that does not
// take events meets none of them.
void ExpectAnswering(DashboardWindow& dlg, FakePlatform& platform) {
    // A 20 ms timer shows the event loop is running during the operation.
    bool fired = false;
    QTimer::singleShot(20, &dlg, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
    // Counts paint events on the dashboard. update() alone must lead to a repaint within the
    // bound.
    PaintCounter counter(&dlg);
    dlg.update();
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 2000);
    // Callers point the archive folder at a folder that does not exist, so a click that is handled
    // adds exactly one "No folder:" message.
    const size_t before = platform.messages.size();
    ClickAsUser(dlg.Control(ControlId::ArchiveViewer));
    QTRY_COMPARE_WITH_TIMEOUT(platform.messages.size(), before + 1, 2000);
    QVERIFY(platform.messages.back().text.startsWith("No folder:"));
    // The click was handled while the operation was still running.
    QVERIFY(dlg.Busy());
}

// First visible QMessageBox among top-level widgets, or null. A closed box that is not deleted yet
// is skipped because it is hidden.
QMessageBox* OpenMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
    }
    return nullptr;
}

// Records in the archive folder's one day file.
qint64 ArchivedRecords(const QString& folder) {
    // Counts only when the folder holds exactly one .acv file. Zero or several files give 0, so a
    // removed day file reads as no records.
    const QStringList files = QDir(folder).entryList({"*.acv"}, QDir::Files);
    if (files.size() != 1) return 0;
    // folder must end with a slash, because the name is joined by plain concatenation. The header
    // takes kDataOffset bytes, so a file of kDataOffset + 3 * kRecordSize bytes counts as 3
    // records, and a file shorter than the header counts as 0.
    const qint64 size = QFileInfo(folder + files[0]).size();
    return size < qint64(archive::kDataOffset)
               ? 0
               : (size - qint64(archive::kDataOffset)) / qint64(archive::kRecordSize);
}

// Boxes of the device parameters window: every question answered Yes.
struct YesBox : language::MessageBox {
    // Records each text. Ok-only boxes get Ok and every question gets Yes, so a test reads
    // box.texts.last() to see the result of a read or write.
    BoxAnswer Show(const std::u16string& text, const std::u16string&, BoxIcon,
                   BoxButtons buttons) override {
        texts.push_back(QString::fromStdU16String(text));
        return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes;
    }
    QStringList texts;
};

// The callback returns true every time. After the first password item is found, later items leave
// found unchanged.
params::ParamPassword* PasswordItem(params::PropertyGrid& grid) {
    params::ParamPassword* found = nullptr;
    params::ForEachItem(grid, [&](params::ParamItem& item) {
        // dynamic_cast gives null for other item types, so only a ParamPassword is kept.
        if (!found) found = dynamic_cast<params::ParamPassword*>(&item);
        return true;
    });
    return found;
}

// The write result is not checked. If the open fails, QVERIFY records the failure and returns from
// this helper only.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

// Each test gets a fresh FakePlatform and default settings from init. The simulator lives only as
// long as one test, because cleanup stops it.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // The program folder for the whole run. It is declared first because paths_ and settings_
    // below are built from it, in declaration order.
    QTemporaryDir folder_;
    // Null until UseSimulator runs. Some tests replace it to simulate a device that went away and
    // came back.
    std::unique_ptr<sim::SimServer> sim_;
    // Recreated in init, so recorded messages, answers and starts begin empty in every test.
    std::unique_ptr<FakePlatform> platform_;
    // As the program's: one for every window the run opens.
    LossMonitor lossMonitor_;
    // The program folder of every test.
    const settings::ProgramPaths paths_{folder_.path().toStdString() + "/"};
    // Made from paths_, so it must come after paths_. Tests change it in place and save it when
    // Application must read the same values from settings.bin.
    settings::ProgramSettings settings_ = settings::DefaultSettings(paths_);
    // The language of every test's windows: test.lng unless the test loads another.
    language::LanguageTable texts_;
    // Includes the process id, so parallel test runs do not answer each other's viewer
    // connections.
    QString socketName_;

    // Ends with a slash, since callers append names directly.
    QString ProgramFolder() const { return folder_.path() + "/"; }
    QString ViewerRecord() const { return ProgramFolder() + "viewer-args.txt"; }

    // A stand-in viewer records its arguments and working folder.
    void WriteStandInViewer() {
        // The dashboard looks for the viewer at ArcLog/ArcLog under the program folder.
        QVERIFY(QDir(folder_.path()).mkpath("ArcLog"));
        const QString program = ProgramFolder() + "ArcLog/ArcLog";
        // The script writes the argument count, the first argument and its working folder,
        // separated by |. For example, "1|<folder>/DB Files/|<canonical folder>". The record path
        // is filled in by arg().
        WriteFile(program, QString("#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$PWD\" > '%1'\n")
                               .arg(ViewerRecord())
                               .toUtf8());
        // Without the owner execute bit the start would fail, and the test would see no record.
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Each call starts a new TCP simulator on a free port and points the settings at it.
    // 0x7F000001 is 127.0.0.1. Archiving is off unless a test turns it back on. "pakto" is the
    // password the simulator's commands accept, as the access-denied check shows.
    void UseSimulator() {
        sim_ = sim::SimServer::StartTcp(sim::SimConfig{});
        QVERIFY(sim_ != nullptr);
        settings::ProgramSettings& s = settings_;
        settings::SetFieldText(s.portName, u"Modbus TCP");
        s.ipAddress = 0x7F000001;
        s.tcpPort = sim_->Port();
        s.unitId = 1;
        s.archiveEnabled = 0;
        settings::SetFieldText(s.password, u"pakto");
    }

    // Returns null when the connect does not end within 20 s or ends without a running session.
    // Callers check with QVERIFY(dlg).
    std::unique_ptr<DashboardWindow> OpenConnected() {
        auto dlg =
            std::make_unique<DashboardWindow>(*platform_, settings_, paths_, texts_, lossMonitor_);
        dlg->show();
        // click() is called directly, bypassing the window system. The window is shown, not
        // exec'd.
        static_cast<QPushButton*>(dlg->Control(ControlId::Connect))->click();
        if (!QTest::qWaitFor([&] { return !dlg->Busy(); }, 20000)) return nullptr;
        if (dlg->Values().running.load() == 0) return nullptr;
        return dlg;
    }

    void SaveShot(QWidget& widget, const char* name) {
        // Screenshots for a look at the layout: KR_SHOT_DIR=/tmp ctest ...
        const QByteArray dir = qgetenv("KR_SHOT_DIR");
        // Screenshots are saved only when KR_SHOT_DIR is set. Otherwise nothing is written.
        if (!dir.isEmpty()) widget.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }

private slots:
    // Runs once before all tests. empty.lng has no entries at all, for the tests of captions that
    // show their keys.
    void initTestCase() {
        QVERIFY(folder_.isValid());
        QVERIFY(QDir(folder_.path()).mkpath("Language"));
        WriteFile(ProgramFolder() + "Language/test.lng", kLanguage);
        WriteFile(ProgramFolder() + "Language/empty.lng", "");
        socketName_ = QString("kr370-dash-test-%1").arg(QCoreApplication::applicationPid());
    }

    // Runs before each test. Settings go back to defaults with test.lng and are saved, because
    // Application reads settings.bin rather than settings_. texts_ is reloaded because some tests
    // load other language files into it.
    void init() {
        settings_.SetDefaults(paths_);
        settings::SetFieldText(settings_.languageFile, u"test.lng");
        QVERIFY(settings_.Save(paths_));
        platform_ = std::make_unique<FakePlatform>(socketName_);
        QVERIFY(texts_.Load((ProgramFolder() + "Language/test.lng").toStdString()));
    }

    // Stops a simulator a test left running. reset() runs even when sim_ is already null.
    void cleanup() {
        if (sim_) sim_->Stop();
        sim_.reset();
    }

    void startUpReportsBadSettingsAndMissingLanguage() {
        // Application reads settings.bin and the language itself, reporting through the fake
        // platform's boxes.
        dashboard::Application app(*platform_, paths_);
        // A good settings file and language: nothing to say.
        app.LoadSettingsAndLanguage();
        QCOMPARE(platform_->messages.size(), size_t{0});

        // A damaged file is reset to defaults, which name the default language file.
        WriteFile(ProgramFolder() + "settings.bin", "garbage");
        // After a damaged settings.bin, the defaults name a language file that was never written
        // into the temporary Language folder. That gives the second message.
        app.LoadSettingsAndLanguage();
        QCOMPARE(platform_->messages.size(), size_t{2});
        QCOMPARE(platform_->messages[0].text, QString("settings.bin ERROR.\r\nReset to default."));
        QCOMPARE(platform_->messages[0].title, QString("ERROR"));
        QCOMPARE(platform_->messages[0].icon, BoxIcon::Error);
        const QString defaultLanguage =
            QString::fromStdU16String(settings::FieldText(app.Settings().languageFile));
        QCOMPARE(platform_->messages[1].text, defaultLanguage + " ERROR.");
        // Loading rewrites settings.bin with defaults at this fixed size, replacing the 7-byte
        // garbage.
        QCOMPARE(QFile(ProgramFolder() + "settings.bin").size(), qint64(1487));

        // No settings file at all: created quietly.
        platform_->messages.clear();
        QVERIFY(QFile::remove(ProgramFolder() + "settings.bin"));
        // This change is in memory only. Reloading without settings.bin uses defaults again, so
        // the one message is about the default language, not absent.lng.
        settings::SetFieldText(app.Settings().languageFile, u"absent.lng");
        app.LoadSettingsAndLanguage();
        QVERIFY(QFile::exists(ProgramFolder() + "settings.bin"));
        QCOMPARE(platform_->messages.size(), size_t{1});  // the default language is absent here
    }

    void setUpTakesCaptionsFromLanguage() {
        // The colour is stored as 0x00BBGGRR. Here 0x33 is red, 0x2B green and 0x37 blue, so the
        // group frame must show QColor(0x33, 0x2B, 0x37).
        settings_.backColor = 0x00372B33;
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        QCOMPARE(dlg.windowTitle(), QString("Panel"));
        // Line breaks are removed because the caption can be wrapped onto two lines of the button.
        QCOMPARE(ButtonText(dlg, ControlId::Connect).remove('\n'),
                 QString("Connect to the device"));
        QCOMPARE(ButtonText(dlg, ControlId::RelayOn), QString("Load on"));
        QCOMPARE(static_cast<QLabel*>(dlg.Control(ControlId::PulseCountCaption))->text(),
                 QString("Pulse counter:"));
        QCOMPARE(static_cast<controls::GroupFrame*>(dlg.Control(ControlId::AnalogGroup))->Caption(),
                 QString("ANALOG SENSORS"));
        QCOMPARE(static_cast<controls::GroupFrame*>(dlg.Control(ControlId::AnalogGroup))->BkColor(),
                 QColor(0x33, 0x2B, 0x37));
        // Keys missing from the file show as themselves; IO2 keeps its template text.
        QCOMPARE(ButtonText(dlg, ControlId::Exit), QString("IDC_BUT_EXIT"));
        QCOMPARE(static_cast<QLabel*>(dlg.Control(ControlId::Io2Caption))->text(),
                 QString("Вход IO2:"));

        // Relay and restart commands need a connection, so they start disabled. The buttons that
        // start a session or open other windows start enabled.
        for (ControlId id : {ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
            QVERIFY(!dlg.Control(id)->isEnabled());
        for (ControlId id : {ControlId::Connect, ControlId::ProgramSettings,
                             ControlId::DeviceSettings, ControlId::ArchiveViewer, ControlId::Exit})
            QVERIFY(dlg.Control(id)->isEnabled());
        // The banner is hidden but already holds its text and colours, so showing it later needs
        // nothing else.
        QVERIFY(!dlg.Field(ControlId::Banner)->isVisibleTo(&dlg));
        QCOMPARE(dlg.Field(ControlId::Banner)->GetLabelText(), QString("NO CONNECTION"));
        QCOMPARE(dlg.Field(ControlId::Banner)->TextColor(), QColor(200, 10, 10));
        QCOMPARE(dlg.Field(ControlId::Banner)->BkColor(), QColor(Qt::black));
        QCOMPARE(dlg.Field(ControlId::Voltage)->UnitText(), QString("V"));
        QCOMPARE(dlg.Field(ControlId::SupplyVoltage)->UnitText(), QString("V"));
        QCOMPARE(dlg.Field(ControlId::Current)->UnitText(), QString("mA"));
        QCOMPARE(dlg.Field(ControlId::Humidity)->UnitText(), QString("PREFIX_HUMI"));
        QCOMPARE(dlg.Field(ControlId::Mode)->UnitText(), QString());
        // Every value field starts empty, in the same blue, until the device has given a value.
        for (ControlId id : dashboard::kValueFields) {
            QVERIFY(dlg.Field(id)->GetLabelText().isEmpty());
            QCOMPARE(dlg.Field(id)->TextColor(), QColor(57, 135, 214));
        }
        // Counts the layout entries that have a language key. The expected 28 catches entries
        // added or dropped without a key.
        int keyed = 0;
        for (const dashboard::ControlLayout& control : dashboard::DashboardControls())
            keyed += static_cast<bool>(control.key);
        QCOMPARE(keyed, 28);
    }

    void captionsAreKeysWithoutLanguage() {
        // After this load, every caption falls back to its key.
        QVERIFY(texts_.Load((ProgramFolder() + "Language/empty.lng").toStdString()));
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        QCOMPARE(dlg.windowTitle(), QString("IDD_VKR370_DIALOG"));
        QCOMPARE(ButtonText(dlg, ControlId::Connect), QString("IDC_BUT_CONN"));
        QCOMPARE(static_cast<controls::GroupFrame*>(dlg.Control(ControlId::StatusGroup))->Caption(),
                 QString("IDC_GROUP_STATUS"));
    }

    void layoutInDialogUnits() {
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        // The pixel checks below hold only at 96 dpi.
        QCOMPARE(dlg.logicalDpiX(), 96);
        // The window has a fixed size: minimum equals maximum and there is no maximize button.
        QCOMPARE(dlg.size(), QSize(761, 450));
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
        for (const dashboard::ControlLayout& control : dashboard::DashboardControls()) {
            if (control.id == ControlId::None) continue;
            // Each control's geometry must equal its dialog-unit rectangle converted with a base
            // of 6 by 13.
            const controls::Rect r = controls::DialogRectToPixels(
                control.x, control.y, control.width, control.height, {6, 13});
            QCOMPARE(dlg.Control(control.id)->geometry(),
                     QRect(r.left, r.top, r.Width(), r.Height()));
        }
        // One fixed pixel rectangle as well, so a change to the conversion cannot pass just
        // because the layout moved with it.
        QCOMPARE(dlg.Control(ControlId::PulseCount)->geometry(), QRect(170, 29, 195, 21));
    }

    void enterAndEscapeDoNothing() {
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.Control(ControlId::Connect)->setFocus();
        // Escape must not close the dashboard, and neither Enter key may act as a default button.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        QTest::keyClick(&dlg, Qt::Key_Enter);
        // A short wait lets any queued close or click happen before the checks.
        QTest::qWait(50);
        QVERIFY(dlg.isVisible());
        QVERIFY(platform_->messages.empty());  // Enter did not press the connect button
    }

    void connectShowsLiveValuesAndDisconnects() {
        UseSimulator();
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        // The title adds the address, the port and the firmware. The firmware word 0x0203 is shown
        // as 2.3.
        const QString title = QString("Panel [127.0.0.1:%1 fw:2.3]").arg(sim_->Port());
        QCOMPARE(dlg->windowTitle(), title);
        QCOMPARE(ButtonText(*dlg, ControlId::Connect), QString("Disconnect"));
        // While connected, program settings and exit are disabled.
        QVERIFY(!dlg->Control(ControlId::ProgramSettings)->isEnabled());
        QVERIFY(!dlg->Control(ControlId::Exit)->isEnabled());
        // The refresh timer runs only while connected. The disconnect check below expects it
        // stopped.
        QVERIFY(dlg->RefreshTimerActive());

        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);
        QVERIFY(dlg->Control(ControlId::Restart)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!FieldText(*dlg, ControlId::Voltage).isEmpty(), 10000);
        // The pulse counter stays empty in this mode.
        QVERIFY(FieldText(*dlg, ControlId::PulseCount).isEmpty());
        // The threshold unit follows the mode: V here, mA in mode 3.
        QCOMPARE(dlg->Field(ControlId::ThresholdHigh)->UnitText(), QString("V"));
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOn)->isEnabled(), 10000);
        QVERIFY(!dlg->Field(ControlId::Banner)->isVisible());
        // Values follow the device.
        sim_->SetAnimate(false);
        sim_->SetRegister(sim::kRegAnalog, 1234);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Voltage), QString("12.34"), 10000);
        SaveShot(*dlg, "dash_connected");

        static_cast<QPushButton*>(dlg->Control(ControlId::Connect))->click();
        // The disconnect waits for the threads while the window answers.
        QVERIFY(dlg->Busy());
        QVERIFY(!dlg->Control(ControlId::ProgramSettings)->isEnabled());
        WaitIdle(*dlg);
        QCOMPARE(dlg->Values().running.load(), 0u);
        QCOMPARE(dlg->windowTitle(), QString("Panel"));
        QCOMPARE(ButtonText(*dlg, ControlId::Connect).remove('\n'),
                 QString("Connect to the device"));
        QVERIFY(!dlg->RefreshTimerActive());
        QVERIFY(dlg->Control(ControlId::ProgramSettings)->isEnabled());
        for (ControlId id : {ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
            QVERIFY(!dlg->Control(id)->isEnabled());
        // After a disconnect, every value field is empty again and no box has been shown.
        for (ControlId id : dashboard::kValueFields) QVERIFY(FieldText(*dlg, id).isEmpty());
        QVERIFY(platform_->messages.empty());
    }

    void silentDeviceShowsBannerAndRecovers() {
        UseSimulator();
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);

        sim::Faults silent;
        // These blocks get no answers from the simulator, so polling stops getting data while the
        // connection stays up.
        silent.silentBlocks = {2, 4, 11, 100, 103};
        sim_->SetFaults(silent);
        // Started but never read.
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Field(ControlId::Banner)->isVisible(), 15000);
        // Values forgotten: nothing is shown that the device did not say.
        QTRY_VERIFY_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode).isEmpty(), 5000);
        for (ControlId id : dashboard::kValueFields) QVERIFY(FieldText(*dlg, id).isEmpty());
        SaveShot(*dlg, "dash_banner");
        // It blinks: the text goes empty and comes back.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Field(ControlId::Banner)->GetLabelText().isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(dlg->Field(ControlId::Banner)->GetLabelText(),
                                  QString("NO CONNECTION"), 5000);

        sim_->ClearFaults();
        // Recovery needs no user action, and the session stays the same one (running is still 1).
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->Field(ControlId::Banner)->isVisible(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);
        QCOMPARE(dlg->Values().running.load(), 1u);
        // Closing while connected asks first, so Yes is queued for that question.
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    void restartedSimulatorIsPickedUpAgain() {
        UseSimulator();
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);
        // Kept so the new simulator can listen where the dashboard still connects.
        const uint16_t port = sim_->Port();

        sim_->Stop();
        sim_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Field(ControlId::Banner)->isVisible(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode).isEmpty(), 5000);

        sim::SimConfig config;
        config.mode = 3;
        // Mode 3 has no TEXT_MODE_3 entry in test.lng, so its key is what the mode field shows
        // once values come back.
        sim_ = sim::SimServer::StartTcp(config, port);
        QVERIFY(sim_ != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->Field(ControlId::Banner)->isVisible(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("TEXT_MODE_3"), 10000);
        QCOMPARE(dlg->Field(ControlId::ThresholdLow)->UnitText(), QString("mA"));
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    // The simulator stopped in the middle of a session, the dashboard run as the
    // program runs it: the banner shows, every value field is empty and the
    // relay and restart buttons are off until the device is back; the day file
    // has a gap where it was gone, and no record of values it did not give.
    void outageLeavesEmptyFieldsOffCommandsAndAGap() {
        UseSimulator();
        // A steady register value keeps every archived voltage the same and above zero.
        sim_->SetAnimate(false);
        sim_->SetRegister(sim::kRegAnalog, 1234);
        const uint16_t port = sim_->Port();
        const QString archive = ProgramFolder() + "outage-archive/";
        QDir(archive).removeRecursively();
        QVERIFY(QDir().mkpath(archive));
        // Saved to settings.bin because Application::Run loads settings from the file, not from
        // settings_.
        settings_.archiveEnabled = 1;
        settings::SetFieldText(settings_.archiveFolder, archive.toStdU16String());
        QVERIFY(settings_.Save(paths_));

        bool scriptDone = false;
        qint64 outageMs = 0;
        // Run below blocks in its own event loop. This zero-delay timer runs the script inside
        // that loop, with the dashboard already open.
        QTimer::singleShot(0, [&] {
            DashboardWindow* dash = nullptr;
            // The destructor runs however the lambda ends, including an early return from a failed
            // QVERIFY. It closes the dashboard with Yes queued, so Run returns and the test does
            // not hang.
            struct Finish {
                DashboardWindow*& dash;
                FakePlatform& platform;
                ~Finish() {
                    if (!dash) return;
                    platform.answers = {BoxAnswer::Yes};
                    dash->close();
                }
            } finish{dash, *platform_};
            // Finds the dashboard that Run opened. The script has no other handle to it.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = dynamic_cast<DashboardWindow*>(w)) dash = d;
            }
            QVERIFY(dash);
            QVERIFY(QTest::qWaitForWindowExposed(dash));
            // Clicked through the window system, as the dashboard runs modally here.
            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dash, ControlId::Voltage), QString("12.34"),
                                      10000);
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::RelayOn)->isEnabled(), 10000);
            QVERIFY(dash->Control(ControlId::Restart)->isEnabled());
            // At least two records before the outage give the gap a record on its near side.
            QTRY_VERIFY_WITH_TIMEOUT(ArchivedRecords(archive) >= 2, 10000);

            // The simulator stops entirely, so the connection is lost, not just silent.
            sim_->Stop();
            sim_.reset();
            QElapsedTimer outage;
            outage.start();
            QTRY_VERIFY_WITH_TIMEOUT(dash->Field(ControlId::Banner)->isVisible(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(FieldText(*dash, ControlId::Voltage).isEmpty(), 5000);
            // Taken once the fields are empty. The archive must not grow past this count while the
            // device is gone.
            const qint64 recordsInOutage = ArchivedRecords(archive);
            SaveShot(*dash, "dash_outage");
            // Two looks 2.5 s apart show the state holds, not just for an instant.
            for (int look = 0; look < 2; ++look) {
                for (ControlId id : dashboard::kValueFields)
                    QVERIFY2(FieldText(*dash, id).isEmpty(), qPrintable(FieldText(*dash, id)));
                for (ControlId id : {ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
                    QVERIFY(!dash->Control(id)->isEnabled());
                QVERIFY(dash->Control(ControlId::Connect)->isEnabled());
                // A click on a command that is off asks nothing.
                ClickAsUser(dash->Control(ControlId::RelayOn));
                ClickAsUser(dash->Control(ControlId::Restart));
                QVERIFY(platform_->messages.empty());
                QTest::qWait(2500);
            }
            QCOMPARE(ArchivedRecords(archive), recordsInOutage);

            sim_ = sim::SimServer::StartTcp(sim::SimConfig{}, port);
            QVERIFY(sim_ != nullptr);
            // The outage length is measured from stop to restart. Noticing the loss and picking
            // the device up again add to it.
            outageMs = outage.elapsed();
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Field(ControlId::Banner)->isVisible(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dash, ControlId::Mode), QString("Voltage"), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::Restart)->isEnabled(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::RelayOn)->isEnabled(), 5000);
            // Two more records after recovery give the gap a record on its far side.
            QTRY_VERIFY_WITH_TIMEOUT(ArchivedRecords(archive) >= recordsInOutage + 2, 10000);
            // Disconnect before the script ends, so Finish only has to close an idle window.
            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 10000);
            QCOMPARE(dash->Values().running.load(), 0u);
            scriptDone = true;
        });
        dashboard::Application(*platform_, paths_).Run();
        QVERIFY(scriptDone);
        settings_.archiveEnabled = 0;

        const QStringList files = QDir(archive).entryList({"*.acv"}, QDir::Files);
        QCOMPARE(files.size(), qsizetype(1));
        archive::ArchiveReader reader;
        QCOMPARE(reader.Open((archive + files[0]).toStdString()), archive::ReaderError::None);
        std::vector<archive::ArchiveRecord> records;
        // Reads from record 0 up to SIZE_MAX, so every record in the file.
        QCOMPARE(reader.ReadRecords(0, SIZE_MAX, &records), archive::ReaderError::None);
        QVERIFY(records.size() >= 4);
        // One gap, at least as long as the device was gone less the 1.2..2.4 s
        // in which the loss is noticed; in it no record, not even of the
        // values last read (the dashboard's older behaviour).
        int gaps = 0;
        for (size_t i = 1; i < records.size(); ++i) {
            // timeOfDay is compared in seconds. Back-to-back records give 0, and records at 100
            // and 104 give 3 missing. Up to 2 missing is treated as timing jitter, not a gap.
            const uint32_t missing = records[i].timeOfDay - records[i - 1].timeOfDay - 1;
            if (missing <= 2) continue;
            ++gaps;
            // With outageMs 9500 the gap must be at least 9500 / 1000 - 1 = 8 s. The integer
            // division drops the fraction.
            QVERIFY2(missing >= outageMs / 1000 - 1,
                     qPrintable(QString("%1 s missing, %2 ms outage").arg(missing).arg(outageMs)));
        }
        QCOMPARE(gaps, 1);
        for (const archive::ArchiveRecord& r : records) {
            QVERIFY(r.Float(1) > 0.0f);  // the voltage of mode 2, never a zero made up
            QVERIFY(r.Float(8) > 0.0f);  // the supply voltage
        }
    }

    void relayButtonsSwitchTheDevice() {
        UseSimulator();
        sim_->SetAnimate(false);
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOn)->isEnabled(), 10000);
        // The relay starts off in the simulator, so the first switch-on is a real change.
        QVERIFY(!(SimStatus(*sim_) & sim::kStatusRelay));

        // No keeps the relay as it is.
        platform_->answers = {BoxAnswer::No};
        static_cast<QPushButton*>(dlg->Control(ControlId::RelayOn))->click();
        WaitIdle(*dlg);
        // After No, only the question was shown: no result box, and the relay is unchanged.
        QCOMPARE(platform_->messages.size(), size_t{1});
        QCOMPARE(platform_->messages[0].text, QString("Switch the load on?"));
        QCOMPARE(platform_->messages[0].title, QString("Information"));
        // The question defaults to Yes, which the tests check through the buttons value.
        QCOMPARE(platform_->messages[0].buttons, BoxButtons::YesNoDefaultYes);
        QVERIFY(!(SimStatus(*sim_) & sim::kStatusRelay));

        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg->Control(ControlId::RelayOn))->click();
        WaitIdle(*dlg);
        QVERIFY(SimStatus(*sim_) & sim::kStatusRelay);
        // After Yes there are two boxes: the question and then the result.
        QCOMPARE(platform_->messages.size(), size_t{2});
        QCOMPARE(platform_->messages[1].text, QString("Load switched on."));
        QCOMPARE(platform_->messages[1].icon, BoxIcon::Information);
        // The live state follows: relay on, so only "off" is offered.
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOff)->isEnabled(), 10000);
        QVERIFY(!dlg->Control(ControlId::RelayOn)->isEnabled());
        QCOMPARE(FieldText(*dlg, ControlId::RelayState), QString("TEXT_RELAY_ON"));

        // A password write the device refuses: the failure message, not the success one.
        sim::Faults refuse;
        // The simulator refuses writes to register 52, which the comment above calls the password
        // write.
        refuse.refusedRegisters = {52};
        sim_->SetFaults(refuse);
        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg->Control(ControlId::RelayOff))->click();
        WaitIdle(*dlg);
        QCOMPARE(platform_->messages.size(), size_t{2});
        QCOMPARE(platform_->messages[1].text, QString("The device did not take the command."));
        QCOMPARE(platform_->messages[1].title, QString("Error"));
        QCOMPARE(platform_->messages[1].icon, BoxIcon::Error);
        // The refused command leaves the relay on.
        QVERIFY(SimStatus(*sim_) & sim::kStatusRelay);
        sim_->ClearFaults();

        // A password the device does not take: access denied, not a refusal.
        settings::SetFieldText(settings_.password, u"pa-kto");
        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg->Control(ControlId::RelayOff))->click();
        WaitIdle(*dlg);
        QCOMPARE(platform_->messages.size(), size_t{2});
        QCOMPARE(platform_->messages[1].text, QString("Access denied."));
        QCOMPARE(platform_->messages[1].icon, BoxIcon::Error);
        QVERIFY(SimStatus(*sim_) & sim::kStatusRelay);
        settings::SetFieldText(settings_.password, u"pakto");

        // Restart: the device forgets the relay state and the values come back.
        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg->Control(ControlId::Restart))->click();
        WaitIdle(*dlg);
        QCOMPARE(platform_->messages.size(), size_t{2});
        // Both restart texts are missing from test.lng, so the box shows their keys.
        QCOMPARE(platform_->messages[0].text, QString("MSG_RESTART_CONF"));
        QCOMPARE(platform_->messages[1].text, QString("MSG_RESTART_OK"));
        // After a restart the simulator's relay bit clears, and polling brings the mode back.
        QTRY_VERIFY_WITH_TIMEOUT(!(SimStatus(*sim_) & sim::kStatusRelay), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::RelayState), QString("TEXT_RELAY_OFF"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);

        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    // A password of Russian letters typed into the parameter grid reaches the
    // device as its single-byte codes, reads back as typed, and, set in the
    // program settings, opens the device for the dashboard's relay command.
    void russianPasswordFromGridToRelayCommand() {
        UseSimulator();
        sim_->SetAnimate(false);
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOn)->isEnabled(), 10000);

        YesBox box;
        // The parameters window shares the dashboard's open client and is given firmware 0x0203.
        // YesBox answers its boxes.
        auto params = std::make_unique<params::DeviceParametersDialog>(
            dlg.get(), settings_, paths_, texts_, 0x0203, &dlg->Client(), &box);
        params->show();
        // The first box text comes from the read the window makes on opening. Busy is then awaited
        // before editing.
        QTRY_COMPARE_WITH_TIMEOUT(box.texts.size(), qsizetype(1), 10000);  // the initial read
        QTRY_VERIFY_WITH_TIMEOUT(!params->Busy(), 20000);
        params::ParamPassword* item = PasswordItem(*params->Grid());
        QVERIFY(item);
        // EditItem and processEvents open an inline QLineEdit in the tree's viewport, which
        // findChild then picks up.
        params->Grid()->EditItem(*item);
        QApplication::processEvents();
        auto* editor = params->Grid()->Tree()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->clear();
        // Each character goes as key text with Key_unknown, so letters outside the keyboard layout
        // still reach the editor.
        for (QChar c : QString("пароль12"))
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, c, {});
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        QVERIFY(item->IsModified());

        // The comment names the button: write.
        static_cast<QPushButton*>(params->Control(1215))->click();  // write
        QTRY_VERIFY_WITH_TIMEOUT(!params->Busy(), 20000);
        QCOMPARE(box.texts.last(), QString("MSG_SAVETODEVICE_OK"));
        // After the write, the eight registers from 117 must hold these listed values, one per
        // character of the typed password.
        const uint16_t bytes[] = {0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, '1', '2'};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(sim_->GetRegister(static_cast<uint16_t>(117 + i)), bytes[i]);
        // A successful write clears the item's modified flag.
        QVERIFY(!item->IsModified());

        // The device now wants the new password, typed as the operator does.
        settings::SetFieldText(settings_.password, u"пароль12");
        // The comment names the button: read back.
        static_cast<QPushButton*>(params->Control(1213))->click();  // read back
        QTRY_VERIFY_WITH_TIMEOUT(!params->Busy(), 20000);
        QCOMPARE(box.texts.last(), QString("MSG_LOADFROMDEVICE_OK"));
        // The value text can contain NUL characters, which are removed before comparing with the
        // typed password.
        QCOMPARE(QString::fromStdU16String(item->GetValueText()).remove(QChar(0)),
                 QString("пароль12"));
        QVERIFY(!item->IsModified());
        params->close();
        params.reset();

        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        // The relay command now uses the new password from settings_, and the device accepts it.
        static_cast<QPushButton*>(dlg->Control(ControlId::RelayOn))->click();
        WaitIdle(*dlg);
        QCOMPARE(platform_->messages.size(), size_t{2});
        QCOMPARE(platform_->messages[1].text, QString("Load switched on."));
        QVERIFY(SimStatus(*sim_) & sim::kStatusRelay);
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    void closeWhileConnectedAsksFirst() {
        UseSimulator();
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(*dlg, ControlId::Mode), QString("Voltage"), 10000);

        // No keeps the session: the window stays visible, polling goes on and the values stay.
        platform_->answers = {BoxAnswer::No};
        dlg->close();
        QCOMPARE(platform_->messages.back().text, QString("Still connected. Close?"));
        QCOMPARE(platform_->messages.back().icon, BoxIcon::Warning);
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->Values().running.load(), 1u);
        QVERIFY(dlg->RefreshTimerActive());
        QCOMPARE(FieldText(*dlg, ControlId::Mode), QString("Voltage"));

        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
        // It closes once polling has stopped; the window answers meanwhile.
        QVERIFY(dlg->Busy());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        QCOMPARE(dlg->Values().running.load(), 0u);
        QVERIFY(!dlg->RefreshTimerActive());
        for (ControlId id : dashboard::kValueFields) QVERIFY(FieldText(*dlg, id).isEmpty());
    }

    void viewerStartsOrIsRaised() {
        // The space in the folder name checks that the path reaches the viewer as one argument.
        const QString archive = ProgramFolder() + "DB Files/";
        QVERIFY(QDir().mkpath(archive));
        settings::SetFieldText(settings_.archiveFolder, archive.toStdU16String());
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);

        // No viewer program yet: the message.
        static_cast<QPushButton*>(dlg.Control(ControlId::ArchiveViewer))->click();
        // No ArcLog program exists yet, so the click gives the No-viewer message and starts
        // nothing.
        QCOMPARE(platform_->messages.size(), size_t{1});
        QCOMPARE(platform_->messages[0].text, QString("No viewer."));

        WriteStandInViewer();
        const QString record = ViewerRecord();
        platform_->messages.clear();
        static_cast<QPushButton*>(dlg.Control(ControlId::ArchiveViewer))->click();
        QVERIFY(platform_->messages.empty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile(record).size() > 0, 10000);
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The viewer runs in the archive folder, whose canonical path is what $PWD shows.
        const QString expectedFolder = QDir(archive).canonicalPath();
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QString("1|%1|%2").arg(archive, expectedFolder));
        // Removed so the file's absence later proves that no second viewer started.
        QVERIFY(QFile::remove(record));

        // A running viewer gets the folder instead of a second start. It answers
        // from its own thread, as the button waits for the answer.
        QString received;
        std::atomic<bool> listening{false};
        // The button waits for the running viewer's answer on the GUI thread. The fake viewer
        // therefore answers from its own thread and blocks on its socket there.
        std::unique_ptr<QThread> viewer(QThread::create([&] {
            QLocalServer server;
            if (!server.listen(socketName_)) return;
            listening = true;
            if (!server.waitForNewConnection(10000)) return;
            QLocalSocket* socket = server.nextPendingConnection();
            while (!socket->canReadLine() && socket->waitForReadyRead(10000)) {
            }
            // One line is read: the folder the dashboard sends. chopped(1) drops the newline.
            received = QString::fromUtf8(socket->readLine()).chopped(1);
            // The reply line ends the dashboard's wait.
            socket->write("ok\n");
            socket->waitForBytesWritten(10000);
            socket->waitForDisconnected(10000);
        }));
        viewer->start();
        QTRY_VERIFY_WITH_TIMEOUT(listening.load(), 10000);
        static_cast<QPushButton*>(dlg.Control(ControlId::ArchiveViewer))->click();
        QVERIFY(viewer->wait(20000));
        QCOMPARE(received, archive);
        QTest::qWait(300);
        QVERIFY(!QFile::exists(record));
        QVERIFY(platform_->messages.empty());
    }

    // A missing archive folder, or a file in its place, is named as such;
    // nothing is started.
    void viewerWithoutItsFolderSaysSo() {
        // An empty regular file, whose path with a trailing slash must count as a missing folder.
        WriteFile(ProgramFolder() + "a file", "");
        for (const QString& archive : {ProgramFolder() + "gone/", ProgramFolder() + "a file/"}) {
            platform_->messages.clear();
            settings::SetFieldText(settings_.archiveFolder, archive.toStdU16String());
            DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
            static_cast<QPushButton*>(dlg.Control(ControlId::ArchiveViewer))->click();
            QCOMPARE(platform_->messages.size(), size_t{1});
            // The message is the language's prefix, with its line break, followed by the folder
            // exactly as set.
            QCOMPARE(platform_->messages[0].text, "No folder:\n" + archive);
            QCOMPARE(platform_->messages[0].icon, BoxIcon::Error);
            QVERIFY(platform_->started.empty());
        }
    }

    // A relative folder stored in settings.bin reaches the viewer joined to
    // the program folder, whatever the working folder.
    void viewerGetsAnAbsoluteFolder() {
        // A relative folder must reach the viewer joined to the program folder, not to the working
        // folder.
        WriteStandInViewer();
        QVERIFY(QDir(folder_.path()).mkpath("rel db"));
        settings::SetFieldText(settings_.archiveFolder, u"rel db/");
        QVERIFY(settings_.Save(paths_));
        const QString cwd = QDir::currentPath();
        // The working folder is moved to / so any resolution against it would give a different
        // path.
        QVERIFY(QDir::setCurrent("/"));
        dashboard::Application app(*platform_, paths_);
        app.LoadSettingsAndLanguage();
        const QString archive = ProgramFolder() + "rel db/";
        QCOMPARE(QString::fromStdU16String(settings::FieldText(app.Settings().archiveFolder)),
                 archive);
        DashboardWindow dlg(*platform_, app.Settings(), app.Paths(), app.Texts(), lossMonitor_);
        static_cast<QPushButton*>(dlg.Control(ControlId::ArchiveViewer))->click();
        // Restored before the checks, so a failing check does not leave later tests in /.
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(platform_->started.size(), size_t{1});
        // The one argument is the absolute folder with its trailing slash.
        QCOMPARE(platform_->started[0].second, QStringList{archive});
        QTRY_VERIFY_WITH_TIMEOUT(QFile(ViewerRecord()).size() > 0, 10000);
        QFile file(ViewerRecord());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QString("1|%1|%2").arg(archive, QDir(archive).canonicalPath()));
        QVERIFY(QFile::remove(ViewerRecord()));
    }

    // The shipped language files' captions fit the fixed layout.
    void shippedCaptionsFitTheirControls_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("russian") << "russian.lng";
        QTest::newRow("english") << "english.lng";
    }
    void shippedCaptionsFitTheirControls() {
        QFETCH(QString, file);
        // KR_DATA_DIR is a build-time macro pointing at the shipped data. Without the file the row
        // is skipped, not failed.
        const QString path = QStringLiteral(KR_DATA_DIR "/Language/") + file;
        if (!QFile::exists(path)) QSKIP("no shipped language file");
        QVERIFY(texts_.Load(path.toStdString()));
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        // A button taller than 30 px may wrap to two lines, a shorter one may not. Each line must
        // stay more than 4 px narrower than the button.
        auto fits = [](QPushButton* button) {
            const QStringList lines = button->text().split('\n');
            QVERIFY2(lines.size() <= (button->height() > 30 ? 2 : 1), qPrintable(button->text()));
            for (const QString& line : lines) {
                QVERIFY2(button->fontMetrics().horizontalAdvance(line) < button->width() - 4,
                         qPrintable(line));
            }
        };
        for (const dashboard::ControlLayout& control : dashboard::DashboardControls()) {
            QWidget* w = dlg.Control(control.id);
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->text()));
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                fits(button);
            } else if (auto* group = dynamic_cast<controls::GroupFrame*>(w)) {
                const QFontMetrics fm(controls::GroupFrame::CaptionFont());
                QVERIFY2(fm.horizontalAdvance(group->Caption()) + 20 < group->width(),
                         qPrintable(group->Caption()));
            }
        }
        // The captions of a busy button.
        dlg.SetControlText(ControlId::Connect, texts_.TextUtf8(language::key::IDC_BUT_WAITCON));
        for (ControlId id : {ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
            dlg.SetControlText(id, texts_.TextUtf8(language::key::IDC_BUT_WAITCMD));
        for (ControlId id :
             {ControlId::Connect, ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
            fits(static_cast<QPushButton*>(dlg.Control(id)));
        dlg.Field(ControlId::Banner)->show();
        // The banner is shown with its text set again, so the screenshot shows it as during an
        // outage.
        dlg.Field(ControlId::Banner)->SetText(dlg.Field(ControlId::Banner)->GetLabelText());
        SaveShot(dlg, qPrintable("dash_" + file));
    }

    // Connecting to a device that does not answer: the window answers
    // meanwhile, the button says it waits, the controls that would start
    // traffic are off, and a second press cancels within about two time-outs
    // of the identification, with no request after it and no message.
    void connectToASilentDeviceCanBeCancelled() {
        UseSimulator();
        // This folder does not exist, so the click inside ExpectAnswering gives a "No folder:"
        // message.
        settings::SetFieldText(settings_.archiveFolder,
                               (ProgramFolder() + "nowhere/").toStdU16String());
        sim::Faults silent;
        // The simulator does not answer block 0, so the connect keeps waiting for the
        // identification read.
        silent.silentBlocks = {0};
        sim_->SetFaults(silent);
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        ClickAsUser(dlg.Control(ControlId::Connect));
        QVERIFY(dlg.Busy());
        // The connect button shows the wait caption and stays enabled, because a second press
        // cancels.
        QCOMPARE(ButtonText(dlg, ControlId::Connect), QString("Wait"));
        QVERIFY(dlg.Control(ControlId::Connect)->isEnabled());
        for (ControlId id : {ControlId::ProgramSettings, ControlId::DeviceSettings,
                             ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
            QVERIFY(!dlg.Control(id)->isEnabled());
        ExpectAnswering(dlg, *platform_);

        // Pressed again just after an identification read went out.
        const size_t sent = sim_->RequestLog().size();
        QTRY_VERIFY_WITH_TIMEOUT(sim_->RequestLog().size() > sent, 5000);
        QElapsedTimer clock;
        clock.start();
        const size_t atCancel = sim_->RequestLog().size();
        ClickAsUser(dlg.Control(ControlId::Connect));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 5000);
        // The bound is two 250 ms time-outs plus a second of slack, 1500 ms in all.
        QVERIFY2(clock.elapsed() <= 2 * 250 + 1000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(300);
        // No request may go out after the cancel. The 300 ms wait gives any late one time to
        // appear.
        QCOMPARE(sim_->RequestLog().size(), atCancel);
        QCOMPARE(platform_->messages.size(), size_t{1});  // the viewer's, no connect failure
        QCOMPARE(ButtonText(dlg, ControlId::Connect).remove('\n'),
                 QString("Connect to the device"));
        QVERIFY(dlg.Control(ControlId::ProgramSettings)->isEnabled());
        QVERIFY(dlg.Control(ControlId::DeviceSettings)->isEnabled());
        QCOMPARE(dlg.Values().running.load(), 0u);
        // After the cancel the client is closed and nothing is running.
        QVERIFY(!dlg.Client().IsOpen());
    }

    // A relay command to a device that has stopped taking writes: the window
    // answers meanwhile, the other commands and the connect button are off, and a second press
    // cancels within about two time-outs; after it only the password clearing goes out, and no
    // message follows.
    void commandToASilentDeviceCanBeCancelled() {
        UseSimulator();
        sim_->SetAnimate(false);
        settings::SetFieldText(settings_.archiveFolder,
                               (ProgramFolder() + "nowhere/").toStdU16String());
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOn)->isEnabled(), 10000);
        sim::Faults silent;
        // The simulator gives no answer to writes of registers 50 to 58, so the relay command
        // hangs on its writes.
        silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        sim_->SetFaults(silent);
        platform_->messages.clear();
        platform_->answers = {BoxAnswer::Yes};
        ClickAsUser(dlg->Control(ControlId::RelayOn));
        QVERIFY(dlg->Busy());
        // The command's caption is the wait key, missing from test.lng. The button stays enabled
        // so it can cancel.
        QCOMPARE(ButtonText(*dlg, ControlId::RelayOn), QString("IDC_BUT_WAITCMD"));
        QVERIFY(dlg->Control(ControlId::RelayOn)->isEnabled());
        for (ControlId id : {ControlId::Connect, ControlId::DeviceSettings, ControlId::Restart,
                             ControlId::RelayOff})
            QVERIFY(!dlg->Control(id)->isEnabled());
        ExpectAnswering(*dlg, *platform_);

        auto writes = [this] {
            std::vector<sim::LogEntry> w;
            // Function 6 is the Modbus single-register write. Reads and other requests are left
            // out.
            for (const sim::LogEntry& e : sim_->RequestLog())
                if (e.function == 6) w.push_back(e);
            return w;
        };
        const size_t sent = writes().size();
        QTRY_VERIFY_WITH_TIMEOUT(writes().size() > sent, 5000);
        QElapsedTimer clock;
        clock.start();
        const size_t atCancel = writes().size();
        ClickAsUser(dlg->Control(ControlId::RelayOn));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->Busy(), 5000);
        // The bound is two 300 ms time-outs plus a second, 1600 ms in all.
        QVERIFY2(clock.elapsed() <= 2 * 300 + 1000, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(300);
        const auto after = writes();
        // Writes after the cancel may only be zeros to registers 51 to 58, which the comment above
        // calls the password clearing.
        for (size_t i = atCancel; i < after.size(); ++i) {
            QVERIFY(after[i].reg >= 51 && after[i].reg <= 58);
            QCOMPARE(after[i].value, uint16_t{0});
        }
        QCOMPARE(platform_->messages.size(), size_t{2});  // the question, the viewer's message
        QCOMPARE(platform_->messages[0].text, QString("Switch the load on?"));
        QCOMPARE(ButtonText(*dlg, ControlId::RelayOn), QString("Load on"));
        QVERIFY(dlg->Control(ControlId::Connect)->isEnabled());
        QVERIFY(dlg->Control(ControlId::Restart)->isEnabled());
        // The cancelled command leaves the relay off in the simulator.
        QVERIFY(!(SimStatus(*sim_) & sim::kStatusRelay));
        sim_->ClearFaults();
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    // Closing the window while it connects, or while a command waits for a
    // silent device, cancels the operation, waits for it and closes.
    void closingDuringAnOperationEndsCleanly_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connecting") << false;
        QTest::newRow("relay command") << true;
    }
    void closingDuringAnOperationEndsCleanly() {
        QFETCH(bool, connected);
        UseSimulator();
        std::unique_ptr<DashboardWindow> dlg;
        // The relay row hangs a command on silent writes. The other row hangs the connect on an
        // unanswered block 0.
        if (connected) {
            dlg = OpenConnected();
            QVERIFY(dlg);
            QTRY_VERIFY_WITH_TIMEOUT(dlg->Control(ControlId::RelayOn)->isEnabled(), 10000);
            sim::Faults silent;
            silent.silentWrites = {50, 51, 52, 53, 54, 55, 56, 57, 58};
            sim_->SetFaults(silent);
            platform_->answers = {BoxAnswer::Yes};
            ClickAsUser(dlg->Control(ControlId::RelayOn));
        } else {
            sim::Faults silent;
            silent.silentBlocks = {0};
            sim_->SetFaults(silent);
            dlg = std::make_unique<DashboardWindow>(*platform_, settings_, paths_, texts_,
                                                    lossMonitor_);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            ClickAsUser(dlg->Control(ControlId::Connect));
        }
        QVERIFY(dlg->Busy());
        // After 400 ms the operation is surely still waiting, so the close lands in the middle of
        // it.
        QTest::qWait(400);
        QVERIFY(dlg->Busy());
        platform_->answers = {BoxAnswer::Yes};  // still connected: close all the same
        QElapsedTimer clock;
        clock.start();
        dlg->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 10000);
        // Two time-outs, and the half second a disconnect waits for its threads.
        QVERIFY2(clock.elapsed() <= 2 * 300 + 500 + 1500,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!dlg->Busy());
        QCOMPARE(dlg->Values().running.load(), 0u);
        // The window is destroyed only after it has closed and nothing is running.
        dlg.reset();
    }

    void deviceSettingsGetFirmwareAndRunning() {
        DashboardWindow idle(*platform_, settings_, paths_, texts_, lossMonitor_);
        static_cast<QPushButton*>(idle.Control(ControlId::DeviceSettings))->click();
        QCOMPARE(platform_->deviceDialogs.size(), size_t{1});
        // A window that never connected passes firmware 0 and running 0.
        QCOMPARE(platform_->deviceDialogs[0], std::make_pair(0u, 0u));

        UseSimulator();
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        static_cast<QPushButton*>(dlg->Control(ControlId::DeviceSettings))->click();
        QCOMPARE(platform_->deviceDialogs.size(), size_t{2});
        // When connected, the device's firmware word 0x0203 and running 1 are passed.
        QCOMPARE(platform_->deviceDialogs[1], std::make_pair(0x0203u, 1u));
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
    }

    void languageChangeRestartsTheProgram() {
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        dlg.show();
        // The same file chosen again: no question.
        platform_->onSettings = [](settings::ProgramSettings& s) {
            settings::SetFieldText(s.languageFile, u"test.lng");
        };
        static_cast<QPushButton*>(dlg.Control(ControlId::ProgramSettings))->click();
        QCOMPARE(platform_->settingsRuns, 1);
        QVERIFY(platform_->messages.empty());

        // Another file, answered No: the window stays.
        platform_->onSettings = [](settings::ProgramSettings& s) {
            settings::SetFieldText(s.languageFile, u"english.lng");
        };
        platform_->answers = {BoxAnswer::No};
        static_cast<QPushButton*>(dlg.Control(ControlId::ProgramSettings))->click();
        QCOMPARE(platform_->messages.size(), size_t{1});
        // A different file asks whether to restart. The text is a key missing from test.lng.
        QCOMPARE(platform_->messages[0].text, QString("MSG_LANG_CHANGE"));
        QCOMPARE(platform_->messages[0].icon, BoxIcon::Warning);
        QCOMPARE(platform_->messages[0].buttons, BoxButtons::YesNoDefaultYes);
        QVERIFY(dlg.isVisible());
        // After No, no restart is asked for.
        QVERIFY(!dlg.RestartRequested());

        // Yes: this window closes for the program to replace itself; nothing
        // else is started.
        platform_->onSettings = [](settings::ProgramSettings& s) {
            settings::SetFieldText(s.languageFile, u"test.lng");
        };
        platform_->answers = {BoxAnswer::Yes};
        static_cast<QPushButton*>(dlg.Control(ControlId::ProgramSettings))->click();
        // After Yes the window hides itself, and RestartRequested tells the caller to start the
        // program again. The fake platform recorded no start.
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.RestartRequested());
        QVERIFY(platform_->started.empty());
    }

    void helpPathFollowsTheLanguage() {
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);
        // The help page is Help/ under the program folder plus the HLP entry of the language.
        QCOMPARE(dlg.HelpPath(), ProgramFolder() + "Help/help_en.html");
        // Without an "HLP" entry the key itself names the file.
        QVERIFY(texts_.Load((ProgramFolder() + "Language/empty.lng").toStdString()));
        // The window reads texts_ when asked, so loading another table changes the path without a
        // new window.
        QCOMPARE(dlg.HelpPath(), ProgramFolder() + "Help/HLP");
    }

    // The program runs the dashboard modally. A report of the archive writer
    // must take the operator's answer all the same, here with the dashboard
    // alone and with another modal window above it, and the writer go on.
    void archiveReportTakesInputWhileDashboardIsModal_data() {
        QTest::addColumn<bool>("windowAbove");
        QTest::newRow("dashboard") << false;
        QTest::newRow("modal window above") << true;
    }
    void archiveReportTakesInputWhileDashboardIsModal() {
        QFETCH(bool, windowAbove);
        UseSimulator();
        const QString archive = ProgramFolder() + "modal-archive/";
        QDir(archive).removeRecursively();
        QVERIFY(QDir().mkpath(archive));
        // Saved because Run loads settings.bin itself. The folder exists, so the writer creates
        // its day file there.
        settings_.archiveEnabled = 1;
        settings::SetFieldText(settings_.archiveFolder, archive.toStdU16String());
        QVERIFY(settings_.Save(paths_));

        bool scriptDone = false;
        QTimer::singleShot(0, [&] {
            DashboardWindow* dash = nullptr;
            // A second modal dialog parented to the dashboard. It is deleted when the script
            // lambda returns.
            std::unique_ptr<QDialog> above;
            // However the script ends, the boxes and the dashboard close, so
            // that the writer ends and the program's exec() returns.
            struct Finish {
                DashboardWindow*& dash;
                FakePlatform& platform;
                ~Finish() {
                    while (QMessageBox* b = OpenMessageBox()) b->done(QMessageBox::Ok);
                    if (!dash) return;
                    platform.answers = {BoxAnswer::Yes};
                    dash->close();
                }
            } finish{dash, *platform_};

            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = dynamic_cast<DashboardWindow*>(w)) dash = d;
            }
            QVERIFY(dash);
            QVERIFY(QTest::qWaitForWindowExposed(dash));
            // Application runs the dashboard modally, which this test depends on.
            QVERIFY(dash->isModal());
            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QCOMPARE(dash->Values().running.load(), 1u);
            QTRY_VERIFY_WITH_TIMEOUT(ArchivedRecords(archive) >= 1, 10000);
            if (windowAbove) {
                above = std::make_unique<QDialog>(dash);
                // Application-modal on top of the modal dashboard, so the report box must take
                // input past two modal windows.
                above->setWindowModality(Qt::ApplicationModal);
                above->show();
                QVERIFY(QTest::qWaitForWindowExposed(above.get()));
            }

            // The day file removed: the writer reports and waits for the box.
            // Once answered by a click it starts the file again and records.
            for (const QString& name : QDir(archive).entryList({"*.acv"}, QDir::Files))
                QVERIFY(QFile::remove(archive + name));
            QTRY_VERIFY_WITH_TIMEOUT(OpenMessageBox() != nullptr, 10000);
            // The QPointer clears when the box is deleted. Waiting for it to clear shows the box
            // really went away after the answer.
            QPointer<QMessageBox> box = OpenMessageBox();
            QVERIFY(QTest::qWaitForWindowExposed(box.data()));
            // Clicked through the window system, so modality could block the click as it would
            // block the user.
            ClickAsUser(box->button(QMessageBox::Ok));
            QTRY_VERIFY_WITH_TIMEOUT(!box, 3000);
            QTRY_VERIFY_WITH_TIMEOUT(ArchivedRecords(archive) >= 1, 10000);

            // The same answered with the Return key.
            for (const QString& name : QDir(archive).entryList({"*.acv"}, QDir::Files))
                QVERIFY(QFile::remove(archive + name));
            QTRY_VERIFY_WITH_TIMEOUT(OpenMessageBox() != nullptr, 10000);
            box = OpenMessageBox();
            QVERIFY(QTest::qWaitForWindowExposed(box.data()));
            // The key goes to the box's QWindow, so it reaches the box through the window system
            // as well.
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!box, 3000);
            // After the answer the writer starts a new day file and records again.
            QTRY_VERIFY_WITH_TIMEOUT(ArchivedRecords(archive) >= 1, 10000);
            scriptDone = true;
        });
        dashboard::Application(*platform_, paths_).Run();
        QVERIFY(scriptDone);
    }

    // F1 in the dashboard, the settings window and the parameters window, each
    // run modally as the program runs them: the help window opens on the
    // language's page, at the window's own section, and takes input (Escape
    // closes it) despite the modality.
    void f1OpensHelpInEveryWindow() {
        QVERIFY(QDir(folder_.path()).mkpath("Help"));
        const QString page = ProgramFolder() + "Help/help_en.html";
        WriteFile(page, "<html><head><title>Panel help</title></head><body>help</body></html>");
        // Real settings and parameters windows are needed to press F1 inside them.
        platform_->realDialogs = true;
        DashboardWindow dlg(*platform_, settings_, paths_, texts_, lossMonitor_);

        QStringList helped;
        // F1 must open a HelpWindow as a direct child, on the page file with any section. Escape
        // must then close it. Each success appends the window title and the section. Any failed
        // step returns without appending, so the final comparison fails.
        auto helpIn = [&](QWidget* window) {
            if (window == nullptr || !QTest::qWaitForWindowActive(window)) return;
            QTest::keyClick(window->windowHandle(), Qt::Key_F1);
            auto* help =
                window->findChild<controls::HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
            if (help == nullptr || !help->isVisible() ||
                help->Browser()->source().adjusted(QUrl::RemoveFragment) !=
                    QUrl::fromLocalFile(page))
                return;
            if (!QTest::qWaitForWindowActive(help)) return;
            QTest::keyClick(help->windowHandle(), Qt::Key_Escape);
            if (help->isVisible()) return;  // blocked by a modal window
            helped << window->windowTitle() + "#" + help->Browser()->source().fragment();
            window->activateWindow();
        };
        // Acts inside the modal run of the window a button opens, then closes it.
        auto inNextModal = [&](std::function<void(QWidget*)> close) {
            QTimer::singleShot(0, &dlg, [&, close] {
                QWidget* modal = QApplication::activeModalWidget();
                // If the active modal widget is still the dashboard, no new window opened, and
                // nothing is done.
                if (modal == &dlg) return;
                helpIn(modal);
                close(modal);
            });
        };
        // Runs inside the dashboard's exec loop below: the dashboard first, then the settings
        // window, then the parameters window, then the close that ends exec.
        QTimer::singleShot(0, &dlg, [&] {
            helpIn(&dlg);
            inNextModal([](QWidget* w) { w->close(); });
            static_cast<QPushButton*>(dlg.Control(ControlId::ProgramSettings))->click();
            // The parameters window is closed through its button with object name c1211.
            inNextModal([](QWidget* w) { w->findChild<QPushButton*>("c1211")->click(); });
            static_cast<QPushButton*>(dlg.Control(ControlId::DeviceSettings))->click();
            dlg.close();
        });
        dlg.exec();
        // The dashboard's help has no section, and each other window opens its own.
        QCOMPARE(helped, (QStringList{"Panel#", "IDD_VKR370_SETTING_DIALOG#settings",
                                      "IDD_SETT_DEV_DIALOG#params"}));
        QCOMPARE(platform_->settingsRuns, 1);
        QCOMPARE(platform_->deviceDialogs.size(), size_t{1});

        // A missing help file shows nothing.
        QVERIFY(QFile::remove(page));
        DashboardWindow other(*platform_, settings_, paths_, texts_, lossMonitor_);
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTest::keyClick(other.windowHandle(), Qt::Key_F1);
        // A missing help file opens no help window at all.
        QVERIFY(other.findChild<controls::HelpWindow*>() == nullptr);
    }

    // Started with the Russian language file, Qt's own buttons speak Russian;
    // with a language that names no locale they are English again.
    void russianStartUpGivesRussianStandardButtons() {
        const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm";
        // The Qt base translation is a system file, and without it the row is skipped.
        if (!QFile::exists(qm))
            QSKIP("no qtbase_ru.qm: the Debian package qt6-translations-l10n is not installed");
        const QString russian = ProgramFolder() + "Language/russian.lng";
        // Copied in only for this load and removed just after, so later tests never find
        // russian.lng in the Language folder.
        QVERIFY(QFile::copy(KR_DATA_DIR "/Language/russian.lng", russian));
        auto buttonTexts = [this] {
            QStringList texts;
            // Runs inside the box's modal loop. It reads the Yes and No captions and presses No,
            // so ShowMessage returns.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                texts << box->button(QMessageBox::Yes)->text()
                      << box->button(QMessageBox::No)->text();
                box->button(QMessageBox::No)->click();
            });
            // A real DesktopPlatform, so the box is a real QMessageBox and Qt's translator sets
            // its button texts.
            dashboard::DesktopPlatform desktop(socketName_);
            const BoxAnswer answer = desktop.ShowMessage(nullptr, u"?", u"KR-370", BoxIcon::Warning,
                                                         BoxButtons::YesNoDefaultNo);
            // The marker added when the answer is not No makes the comparison fail.
            if (answer != BoxAnswer::No) texts << "answer was not No";
            return texts;
        };
        dashboard::Application app(*platform_, paths_);

        settings::SetFieldText(settings_.languageFile, u"russian.lng");
        QVERIFY(settings_.Save(paths_));
        app.LoadSettingsAndLanguage();
        QVERIFY(QFile::remove(russian));
        QCOMPARE(buttonTexts(), (QStringList{"&Да", "&Нет"}));
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The translation affects any Qt standard button, not only the dashboard's boxes.
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("Отмена"));

        settings::SetFieldText(settings_.languageFile, u"test.lng");
        QVERIFY(settings_.Save(paths_));
        // Loading a language that names no locale must put Qt's English texts back.
        app.LoadSettingsAndLanguage();
        QCOMPARE(buttonTexts(), (QStringList{"&Yes", "&No"}));
        QVERIFY(platform_->messages.empty());
    }

    // A window that goes while the archive writer waits for its report box
    // (no close first) does not wait for an answer no one can give: the writer
    // takes the box as closed and ends.
    void windowGoneWhileTheWriterWaitsForItsBox() {
        UseSimulator();
        settings_.archiveEnabled = 1;
        // The folder does not exist, so the archive writer reports and waits for its box.
        settings::SetFieldText(settings_.archiveFolder,
                               (ProgramFolder() + "missing/").toStdU16String());
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        struct CloseBoxes {
            // Runs when the test ends, even after a failure. It closes any report box and lets the
            // writer see it closed.
            ~CloseBoxes() {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* b = qobject_cast<QMessageBox*>(w)) b->done(QMessageBox::Ok);
                }
                QCoreApplication::processEvents();
            }
        } closeBoxes;
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return true;
                }
                return false;
            }(),
            10000);
        QElapsedTimer clock;
        clock.start();
        // The window is destroyed without close(). Destruction must not wait for the unanswered
        // box, so it has to finish within 3 s.
        dlg.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void archiveReportWhileDisconnecting() {
        UseSimulator();
        settings_.archiveEnabled = 1;
        settings::SetFieldText(settings_.archiveFolder,
                               (ProgramFolder() + "missing/").toStdU16String());
        auto dlg = OpenConnected();
        QVERIFY(dlg);
        // Should a check fail, close the boxes so the writer and the window can end.
        struct CloseBoxes {
            ~CloseBoxes() {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* b = qobject_cast<QMessageBox*>(w)) b->done(QMessageBox::Ok);
                }
                QCoreApplication::processEvents();
            }
        } closeBoxes;

        // The writer cannot create its file and waits on its report box.
        auto openBox = [] {
            QMessageBox* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            }
            return box;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openBox() != nullptr, 10000);
        QMessageBox* box = openBox();
        // The report names the folder right after the prefix, with no line break between them.
        QVERIFY2(box->text().startsWith("Cannot create:" + ProgramFolder() + "missing/"),
                 qPrintable(box->text()));
        QCOMPARE(box->windowTitle(), QString("Error"));
        // The box is stays-on-top and has no parent, so it does not depend on any window being
        // open.
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(box->parent() == nullptr);

        // Disconnect while it is open: the window keeps answering, and once the box
        // is closed the writer ends and the disconnect completes.
        QPointer<QMessageBox> open(box);
        // The box is answered 700 ms later, from the event loop that runs while the disconnect
        // waits.
        QTimer::singleShot(700, [open] {
            if (open) open->button(QMessageBox::Ok)->click();
        });
        static_cast<QPushButton*>(dlg->Control(ControlId::Connect))->click();
        // Right after the click the box is still open, so the disconnect is waiting for it.
        QVERIFY(open);
        WaitIdle(*dlg);
        // The disconnect ended only after the box was answered and deleted.
        QVERIFY(!open);
        QCOMPARE(dlg->Values().running.load(), 0u);
        QCOMPARE(ButtonText(*dlg, ControlId::Connect).remove('\n'),
                 QString("Connect to the device"));

        // The same with the window closed while a box is open.
        static_cast<QPushButton*>(dlg->Control(ControlId::Connect))->click();
        WaitIdle(*dlg);
        QCOMPARE(dlg->Values().running.load(), 1u);
        QTRY_VERIFY_WITH_TIMEOUT(openBox() != nullptr, 10000);
        open = openBox();
        QTimer::singleShot(700, [open] {
            if (open) open->button(QMessageBox::Ok)->click();
        });
        // The window is still connected, so its close asks first, and Yes is queued.
        platform_->answers = {BoxAnswer::Yes};
        dlg->close();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 10000);
        // Hiding the window waited for the box to be answered.
        QVERIFY(!open);
        QCOMPARE(dlg->Values().running.load(), 0u);
    }
};

// QTEST_MAIN creates the QApplication and runs the private slots in order, with init and cleanup
// around each test. The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
