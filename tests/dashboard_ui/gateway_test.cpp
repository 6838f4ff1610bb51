// The panel through a running kr370-gateway: the gateway polls and archives
// three simulated units on a pty line paced at 19200 8E1 and serves Modbus
// TCP; the panel, run as the program runs it with the desktop's own boxes
// answered by clicks, connects to the gateway's server with the unit of one
// device, identifies it, shows its values, switches its relay, reads, writes,
// checks and resets it in the parameters window and restarts it. The
// gateway's archive of every device has no gap over that work, and shows
// what the panel did to the device. A device that goes silent while the
// panel polls it holds up none of its neighbours.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "archive/archive_reader.h"
#include "controls/value_label.h"
#include "dashboard_ui/application.h"
#include "dashboard_ui/dashboard_window.h"
#include "device/command_codes.h"
#include "language/language_table.h"
#include "params/catalogue.h"
#include "params/param_items.h"
#include "params_ui/device_parameters_dialog.h"
#include "params_ui/property_grid.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "sim/device_model.h"
#include "sim/paced_line.h"
#include "sim/sim_server.h"
#include "tests/gateway/process_util.h"

using namespace std::chrono_literals;
using dashboard::ControlId;
using dashboard::DashboardWindow;

namespace {

constexpr int kBaud = 19200;
constexpr uint8_t kUnits[] = {1, 2, 3};
constexpr uint8_t kPanelUnit = 2;  // the device the operator works on

// Each unit's own voltage (hundredths of a volt) and upper threshold.
uint16_t VoltageOf(uint8_t unit) {
    return static_cast<uint16_t>(100 + unit);
}
uint16_t ThresholdOf(uint8_t unit) {
    return static_cast<uint16_t>(300 + unit);
}

QString Text(const language::LanguageTable& texts, language::Key key) {
    return QString::fromUtf16(texts.Text(key));
}

// A click as the user gives it: through the window system, so a window that
// a modal window blocks does not get it.
void ClickAsUser(QWidget* widget) {
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, widget->rect().center()));
}

bool RelayOn(const sim::SimUnit& unit) {
    const uint32_t status = static_cast<uint32_t>(unit.GetRegister(sim::kRegStatusHigh)) << 16 |
                            unit.GetRegister(sim::kRegStatusLow);
    return (status & sim::kStatusRelay) != 0;
}

bool PasswordCleared(const sim::SimUnit& unit) {
    for (uint16_t r = device::kRegPasswordFirst;
         r < device::kRegPasswordFirst + device::kPasswordRegisters; ++r)
        if (unit.GetRegister(r) != 0) return false;
    return true;
}

// Answers the desktop's real message boxes as the operator does, with a
// click inside the box's own event loop: Yes to a question, Ok to a result,
// Cancel to a Retry prompt (which no step here expects). While each box
// waits it looks at the device's password registers.
class BoxClicker {
public:
    struct Seen {
        QString text;
        bool passwordCleared;
    };

    explicit BoxClicker(const sim::SimUnit& unit) : unit_(unit) {
        timer_.callOnTimeout([this] { Look(); });
        timer_.start(10);
    }
    std::vector<Seen> seen;

    QString Last() const { return seen.empty() ? QString() : seen.back().text; }

private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
        if (box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) return;
        box->setProperty("answered", true);
        seen.push_back({box->text(), PasswordCleared(unit_)});
        QAbstractButton* button = box->button(QMessageBox::Yes);
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        if (button == nullptr) button = box->button(QMessageBox::Cancel);
        if (button == nullptr) button = box->buttons().value(0);
        if (button != nullptr) ClickAsUser(button);
    }

    const sim::SimUnit& unit_;
    QTimer timer_;
};

// Runs `script` once inside the modal run of the first window for which
// `match` holds, as soon as that window is shown.
class InModal {
public:
    InModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> script)
        : match_(std::move(match)), script_(std::move(script)) {
        timer_.callOnTimeout([this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !match_(modal) || !modal->isVisible()) return;
            if (modal->windowHandle() == nullptr || !modal->windowHandle()->isExposed()) return;
            timer_.stop();
            ran = true;
            script_(modal);
        });
        timer_.start(20);
    }
    bool ran = false;

private:
    std::function<bool(QWidget*)> match_;
    std::function<void(QWidget*)> script_;
    QTimer timer_;
};

params::ParamItem* FindByAddress(const params::ParameterGrid& grid, int32_t address) {
    params::ParamItem* found = nullptr;
    params::ForEachItem(grid, [&](params::ParamItem& item) {
        if (item.GetData()->Address == address) found = &item;
        return found == nullptr;
    });
    return found;
}

// Types a value into the item's grid editor as the operator does.
void TypeIntoGrid(params::DeviceParametersDialog& dlg, params::ParamItem& item, const char* text) {
    dlg.Grid()->EditItem(item);
    QApplication::processEvents();
    auto* editor = dlg.Grid()->Tree()->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

int SecondsOfDay() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000;
}

// A device's records from its day files, in order: the time (seconds from
// the first file's midnight) and whether the relay was on.
struct Record {
    int64_t time;
    bool relay;
};

std::vector<Record> ArchivedRecords(const QString& folder) {
    std::vector<Record> records;
    const QStringList days = QDir(folder).entryList({"*.acv"}, QDir::Files, QDir::Name);
    for (int day = 0; day < days.size(); ++day) {
        archive::ArchiveReader reader;
        if (reader.Open((folder + "/" + days[day]).toStdString()) != archive::ReaderError::None)
            continue;
        std::vector<archive::ArchiveRecord> got;
        reader.ReadRecords(0, reader.RecordCount(), &got);
        for (const archive::ArchiveRecord& r : got)
            records.push_back(
                {int64_t{day} * archive::kSecondsPerDay + r.timeOfDay, r.Flag(7) != 0});
    }
    return records;
}

}  // namespace

class GatewayTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // The panel's program folder.
    const settings::ProgramPaths paths_{folder_.path().toStdString() + "/"};
    language::LanguageTable texts_;
    gwtest::TempDir site_;
    std::unique_ptr<sim::PacedLine> line_;
    std::unique_ptr<sim::SimServer> sim_;
    std::unique_ptr<gwtest::Process> gateway_;
    uint16_t serverPort_ = 0;
    std::string archive_;  // the running gateway's archive root

    QString ProgramFolder() const { return folder_.path() + "/"; }
    QString ArchiveOf(uint8_t unit) const {
        return QString::fromStdString(archive_ + "/line-") + QString::number(unit);
    }
    std::string GatewayLog() const { return gwtest::ReadFile(site_ / "gateway.log"); }

    // A gateway of its own for each test, archiving into `root`; it returns
    // once every device has a few seconds of records.
    void StartGateway(const std::string& root) {
        archive_ = site_ / root;
        std::filesystem::create_directory(archive_);
        serverPort_ = gwtest::FreePort();
        std::string config =
            "[metrics]\nlisten = \"127.0.0.1:0\"\n"
            "[archive]\nroot = \"" +
            archive_ +
            "\"\nlanguage = \"" KR_DATA_DIR
            "/Language/english.lng\"\n"
            "[modbus_server]\nlisten = \"127.0.0.1:" +
            std::to_string(serverPort_) +
            "\"\n"
            "[[link]]\nserial = \"" +
            line_->ClientPath() + "\"\nbaud = 19200\nparity = \"even\"\n";
        for (uint8_t unit : kUnits) {
            config += "[[link.device]]\nname = \"line-" + std::to_string(unit) +
                      "\"\nunit = " + std::to_string(unit) +
                      "\nperiod_ms = 1000\npassword = \"pakto\"\n";
        }
        gwtest::WriteFile(site_ / "gw.toml", config);
        gateway_ = std::make_unique<gwtest::Process>();
        QVERIFY(
            gateway_->Start({KR370_GATEWAY_PATH, site_ / "gw.toml"}, "", site_ / "gateway.log"));
        QVERIFY2(gwtest::WaitFor([&] { return gwtest::Accepts(serverPort_); }, 10s),
                 GatewayLog().c_str());
        for (uint8_t unit : kUnits) {
            QVERIFY2(
                gwtest::WaitFor([&] { return ArchivedRecords(ArchiveOf(unit)).size() >= 3; }, 20s),
                GatewayLog().c_str());
        }
    }

    void StopGateway() {
        if (!gateway_) return;
        gateway_->Signal(SIGTERM);
        QVERIFY(gateway_->Wait(5s));
        gateway_.reset();
    }

    // The panel's settings: Modbus TCP to the gateway's server, the device's unit.
    void PointPanelAt(uint8_t unit) {
        settings::ProgramSettings s = settings::DefaultSettings(paths_);
        settings::SetFieldText(s.languageFile, u"english.lng");
        settings::SetFieldText(s.portName, u"Modbus TCP");
        s.ipAddress = 0x7F000001;
        s.tcpPort = serverPort_;
        s.unitId = unit;
        settings::SetFieldText(s.password, u"pakto");
        s.archiveEnabled = 0;
        QVERIFY(s.Save(paths_));
    }

    // The unit's records cover [from, to] without a gap.
    void ExpectNoGap(uint8_t unit, int from, int to) {
        const std::vector<Record> records = ArchivedRecords(ArchiveOf(unit));
        QVERIFY(!records.empty());
        // The day files' midnight aside, which these tests do not span.
        QVERIFY2(records.front().time < from && records.back().time > to,
                 qPrintable(QString("unit %1: %2..%3, work %4..%5")
                                .arg(unit)
                                .arg(records.front().time)
                                .arg(records.back().time)
                                .arg(from)
                                .arg(to)));
        for (size_t i = 1; i < records.size(); ++i) {
            QVERIFY2(records[i].time - records[i - 1].time <= archive::kGapSeconds + 1,
                     qPrintable(QString("unit %1: no record from %2 to %3")
                                    .arg(unit)
                                    .arg(records[i - 1].time)
                                    .arg(records[i].time)));
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        QVERIFY(QDir(folder_.path()).mkpath("Language"));
        QVERIFY(QFile::copy(KR_DATA_DIR "/Language/english.lng",
                            ProgramFolder() + "Language/english.lng"));
        // The panel's language, for the texts it is expected to show.
        QVERIFY(texts_.Load((ProgramFolder() + "Language/english.lng").toStdString()));

        line_ = sim::PacedLine::Create(sim::PacedLine::CharTime(kBaud, 8, 'E', 1));
        QVERIFY(line_);
        std::vector<sim::SimConfig> units;
        for (uint8_t unit : kUnits) {
            sim::SimConfig cfg;
            cfg.unitId = unit;
            cfg.animate = false;
            units.push_back(cfg);
        }
        sim_ = sim::SimServer::StartSerial(units, sim::Transport::Rtu, line_->ServerPath(),
                                           {kBaud, 'E', 1});
        QVERIFY(sim_);
        for (uint8_t unit : kUnits) {
            sim_->Unit(unit)->SetRegister(sim::kRegAnalog, VoltageOf(unit));
            sim_->Unit(unit)->SetRegister(104, ThresholdOf(unit));
            sim_->Unit(unit)->SetRegister(sim::kRegPulsesLow, 55);
        }
    }

    void cleanup() {
        if (gateway_) StopGateway();
        for (uint8_t unit : kUnits) sim_->Unit(unit)->SetPowered(true);
    }

    void cleanupTestCase() {
        if (sim_) sim_->Stop();
    }

    // Identification, live values, relay command, the parameters window's
    // read, write, check and pulse reset, and restart, all through the
    // gateway's server while it polls and archives the line.
    void panelWorksOnADeviceBehindTheGateway() {
        StartGateway("arc-work");
        if (QTest::currentTestFailed()) return;
        sim::SimUnit& unit = *sim_->Unit(kPanelUnit);
        PointPanelAt(kPanelUnit);
        for (uint8_t u : kUnits) sim_->Unit(u)->ClearLog();

        dashboard::DesktopPlatform platform(
            QString("kr370-gateway-test-%1").arg(QCoreApplication::applicationPid()));
        BoxClicker boxes(unit);
        int workStart = -1, relayClick = -1, restartDone = -1, workEnd = -1;
        bool paramsDone = false, scriptDone = false;
        QStringList expected;

        // The parameters window, run by the dashboard's button as the program runs it.
        InModal paramsScript(
            [](QWidget* w) { return dynamic_cast<params::DeviceParametersDialog*>(w) != nullptr; },
            [&](QWidget* w) {
                auto& dlg = *static_cast<params::DeviceParametersDialog*>(w);
                struct Close {
                    params::DeviceParametersDialog& dlg;
                    ~Close() {
                        if (dlg.isVisible()) ClickAsUser(dlg.Control(1211));
                    }
                } close{dlg};

                // The initial read gives the device's own values.
                expected << Text(texts_, language::key::MSG_LOADFROMDEVICE_OK);
                QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
                auto* up = static_cast<params::ParamInt*>(FindByAddress(*dlg.Grid(), 104));
                auto* down = static_cast<params::ParamInt*>(FindByAddress(*dlg.Grid(), 105));
                QVERIFY(up && down);
                QCOMPARE(up->Value(), int(ThresholdOf(kPanelUnit)));

                // Write: asked, written, stored and checked.
                TypeIntoGrid(dlg, *up, "1200");
                QVERIFY(dlg.Grid()->ShownBold(*up));
                ClickAsUser(dlg.Control(1215));
                expected << Text(texts_, language::key::MSG_SAVETODEVICE)
                         << Text(texts_, language::key::MSG_SAVETODEVICE_OK);
                QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
                QCOMPARE(unit.GetRegister(104), uint16_t{1200});
                QCOMPARE(unit.SavedCount(), 1);
                QVERIFY(!dlg.Grid()->ShownBold(*up));

                // The check finds a value the device did not keep.
                sim::Faults keepsItsOwn;
                keepsItsOwn.unstoredRegisters = {105};
                unit.SetFaults(keepsItsOwn);
                TypeIntoGrid(dlg, *down, "7");
                ClickAsUser(dlg.Control(1215));
                expected << Text(texts_, language::key::MSG_SAVETODEVICE)
                         << Text(texts_, language::key::MSG_SAVETODEVICE_CHK);
                QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
                unit.ClearFaults();
                QCOMPARE(unit.GetRegister(105), uint16_t{0});
                QCOMPARE(down->Value(), 0);
                QVERIFY(dlg.Grid()->ShownBold(*down));

                // Pulse reset.
                QCOMPARE(unit.GetRegister(sim::kRegPulsesLow), uint16_t{55});
                ClickAsUser(dlg.Control(1088));
                expected << Text(texts_, language::key::MSG_RESETPULS_WARN)
                         << Text(texts_, language::key::MSG_RESETPULS_OK);
                QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
                QCOMPARE(unit.GetRegister(sim::kRegPulsesLow), uint16_t{0});

                // Read again: what the device holds now.
                ClickAsUser(dlg.Control(1213));
                expected << Text(texts_, language::key::MSG_LOADFROMDEVICE_OK);
                QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
                QTRY_VERIFY_WITH_TIMEOUT(!dlg.Busy(), 20000);
                QCOMPARE(up->Value(), 1200);
                QCOMPARE(down->Value(), 0);
                paramsDone = true;
            });

        QTimer::singleShot(0, [&] {
            DashboardWindow* dash = nullptr;
            // However the script ends, the dashboard is left disconnected and
            // closes, so that the program's exec() returns.
            struct Finish {
                DashboardWindow*& dash;
                ~Finish() {
                    if (!dash) return;
                    if (dash->Values().running.load() != 0)
                        ClickAsUser(dash->Control(ControlId::Connect));
                    if (!QTest::qWaitFor([&] { return !dash->Busy(); }, 20000)) return;
                    dash->close();
                }
            } finish{dash};
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<DashboardWindow*>(w)) dash = d;
            QVERIFY(dash);
            QVERIFY(QTest::qWaitForWindowExposed(dash));
            QVERIFY(dash->isModal());

            // Connect and identify through the gateway: the device's firmware
            // and its own values.
            workStart = SecondsOfDay();
            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QCOMPARE(dash->Values().running.load(), 1u);
            QCOMPARE(dash->windowTitle(), Text(texts_, language::key::IDD_VKR370_DIALOG) +
                                              QString(" [127.0.0.1:%1 fw:2.3]").arg(serverPort_));
            QTRY_COMPARE_WITH_TIMEOUT(dash->Field(ControlId::Voltage)->GetLabelText(),
                                      QString("1.02"), 10000);

            // The relay, switched on by the panel, shows in its live values.
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::RelayOn)->isEnabled(), 10000);
            relayClick = SecondsOfDay();
            ClickAsUser(dash->Control(ControlId::RelayOn));
            expected << Text(texts_, language::key::MSG_LOADON_CONF)
                     << Text(texts_, language::key::MSG_LOADON_OK);
            QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QVERIFY(RelayOn(unit));
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::RelayOff)->isEnabled(), 10000);
            QCOMPARE(dash->Field(ControlId::RelayState)->GetLabelText(),
                     Text(texts_, language::key::TEXT_RELAY_ON));

            ClickAsUser(dash->Control(ControlId::DeviceSettings));
            QVERIFY(paramsScript.ran);
            QVERIFY(paramsDone);

            // Restart: the device forgets its relay state, the values come back.
            QTRY_VERIFY_WITH_TIMEOUT(dash->Control(ControlId::Restart)->isEnabled(), 10000);
            ClickAsUser(dash->Control(ControlId::Restart));
            expected << Text(texts_, language::key::MSG_RESTART_CONF)
                     << Text(texts_, language::key::MSG_RESTART_OK);
            QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), size_t(expected.size()), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(unit.RestartCount(), 1, 10000);
            restartDone = SecondsOfDay();
            QTRY_COMPARE_WITH_TIMEOUT(dash->Field(ControlId::RelayState)->GetLabelText(),
                                      Text(texts_, language::key::TEXT_RELAY_OFF), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(dash->Field(ControlId::Voltage)->GetLabelText(),
                                      QString("1.02"), 10000);

            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QCOMPARE(dash->Values().running.load(), 0u);
            workEnd = SecondsOfDay();
            scriptDone = true;
        });
        dashboard::Application(platform, paths_).Run();
        QVERIFY(scriptDone);

        // Every box the operator met, each while the device was locked again.
        QCOMPARE(int(boxes.seen.size()), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const auto& seen = boxes.seen[size_t(i)];
            QVERIFY2(seen.text.startsWith(expected[i]), qPrintable(seen.text));
            QVERIFY2(seen.passwordCleared, qPrintable(seen.text));
        }
        QVERIFY(PasswordCleared(unit));
        // The neighbours on the line were only read.
        for (uint8_t other : {uint8_t{1}, uint8_t{3}}) {
            for (const sim::LogEntry& e : sim_->Unit(other)->RequestLog())
                QVERIFY2(e.function == 3, qPrintable(QString("unit %1 got function %2 on %3")
                                                         .arg(other)
                                                         .arg(e.function)
                                                         .arg(e.reg)));
            QCOMPARE(sim_->Unit(other)->GetRegister(104), ThresholdOf(other));
        }

        // A few more seconds of records after the work, then the archives.
        QTest::qWait(3000);
        StopGateway();
        for (uint8_t u : kUnits) {
            ExpectNoGap(u, workStart, workEnd);
            if (QTest::currentTestFailed()) return;
            const std::vector<Record> records = ArchivedRecords(ArchiveOf(u));
            // The archive followed the device: the relay on only between the
            // panel's command and its restart, and only for that unit.
            bool relaySeen = false;
            for (const Record& r : records) {
                if (!r.relay) continue;
                relaySeen = true;
                QVERIFY(u == kPanelUnit);
                QVERIFY2(r.time >= relayClick && r.time <= restartDone + 2,
                         qPrintable(QString("relay on at %1").arg(r.time)));
            }
            QCOMPARE(relaySeen, u == kPanelUnit);
        }
    }

    // The panel's device loses its power while the panel polls it through
    // the gateway: the panel shows the lost connection and, with the power
    // back, the values again; meanwhile its neighbours on the line are polled
    // and archived without a gap, the silent device costing the line no more
    // than the gateway's own probes.
    void silentDeviceHoldsNoNeighbourUp() {
        StartGateway("arc-silent");
        if (QTest::currentTestFailed()) return;
        constexpr uint8_t kSilent = 3;
        PointPanelAt(kSilent);
        dashboard::DesktopPlatform platform(
            QString("kr370-gateway-test-%1").arg(QCoreApplication::applicationPid()));
        BoxClicker boxes(*sim_->Unit(kSilent));
        int workStart = -1, workEnd = -1;
        bool scriptDone = false;
        QTimer::singleShot(0, [&] {
            DashboardWindow* dash = nullptr;
            struct Finish {
                DashboardWindow*& dash;
                ~Finish() {
                    if (!dash) return;
                    if (dash->Values().running.load() != 0)
                        ClickAsUser(dash->Control(ControlId::Connect));
                    if (!QTest::qWaitFor([&] { return !dash->Busy(); }, 20000)) return;
                    dash->close();
                }
            } finish{dash};
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<DashboardWindow*>(w)) dash = d;
            QVERIFY(dash);
            QVERIFY(QTest::qWaitForWindowExposed(dash));
            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            QCOMPARE(dash->Values().running.load(), 1u);
            QTRY_COMPARE_WITH_TIMEOUT(dash->Field(ControlId::Voltage)->GetLabelText(),
                                      QString("1.03"), 10000);

            workStart = SecondsOfDay();
            sim_->Unit(kSilent)->SetPowered(false);
            QTRY_VERIFY_WITH_TIMEOUT(dash->Field(ControlId::Banner)->isVisible(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(dash->Field(ControlId::Voltage)->GetLabelText().isEmpty(),
                                     5000);
            QTest::qWait(8000);
            sim_->Unit(kSilent)->SetPowered(true);
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Field(ControlId::Banner)->isVisible(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(dash->Field(ControlId::Voltage)->GetLabelText(),
                                      QString("1.03"), 10000);
            workEnd = SecondsOfDay();

            ClickAsUser(dash->Control(ControlId::Connect));
            QTRY_VERIFY_WITH_TIMEOUT(!dash->Busy(), 20000);
            scriptDone = true;
        });
        dashboard::Application(platform, paths_).Run();
        QVERIFY(scriptDone);
        QVERIFY(boxes.seen.empty());

        QTest::qWait(3000);
        StopGateway();
        for (uint8_t u : {uint8_t{1}, uint8_t{2}}) {
            ExpectNoGap(u, workStart, workEnd);
            if (QTest::currentTestFailed()) return;
        }
    }
};

QTEST_MAIN(GatewayTest)
#include "gateway_test.moc"
