/*
 * Drives the real SettingsDialog against FakePlatform, which answers the dialog's platform calls
 * from its public fields and records the folders opened and the warnings shown. Controls are
 * fetched by their numeric id through Control. The dialog writes into s_ as fields change, so the
 * tests read the results back from s_. init points the program folder at a temporary directory and
 * deletes settings.bin, so a test can see whether saving wrote the file.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/program_settings.h"
#include "settings/settings_dialog.h"
#include "settings/text_field.h"

using namespace settings;

namespace {

// Each test sets the answers it needs before building the dialog.
class FakePlatform : public SettingsDialogPlatform {
public:
    std::vector<std::string> ports{"/dev/ttyS2", "/dev/ttyUSB0"};
    std::vector<std::string> languages{"english.lng", "russian.lng"};
    // PathExists answers true only for paths listed here.
    std::vector<std::string> existing;
    // An empty answer acts as a cancelled folder choice.
    QString folderAnswer;
    QStringList warnings;
    QStringList opened;

    std::vector<std::string> SerialPorts() override { return ports; }
    bool PathExists(const std::string& p) override {
        return std::find(existing.begin(), existing.end(), p) != existing.end();
    }
    std::vector<std::string> LanguageFiles() override { return languages; }
    QString ChooseFolder(QWidget*, const QString&) override { return folderAnswer; }
    void OpenFolder(const QString& f) override { opened << f; }
    void Warn(QWidget*, const QString& text) override { warnings << text; }
};

// qobject_cast gives null both when the id is missing and when the control has another type;
// qFatal then ends the whole run.
template <typename T>
T* Get(SettingsDialog& dlg, int id) {
    auto* w = qobject_cast<T*>(dlg.Control(id));
    if (!w) qFatal("control %d missing", id);
    return w;
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Shared by every test and reset to its defaults in init.
    ProgramSettings s_{};

private slots:
    void init() {
        SetProgramFolder(dir_.path().toStdString() + "/");
        QFile::remove(dir_.filePath("settings.bin"));
        s_.SetDefaults();
    }

    // The stored "/dev/ttyUSB" is a prefix of "/dev/ttyUSB0", which is selected and written back
    // at construction. The list has three entries: two ports plus TCP. The baud index 7 leaves the
    // box without a selection and is not overwritten.
    void storedPortAndListsAreSelected() {
        SetFieldTextUtf8(s_.portName, "/dev/ttyUSB");
        s_.baudIndex = 7;  // outside the list: no selection
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        auto* conn = Get<QComboBox>(dlg, 1003);
        QCOMPARE(conn->count(), 3);
        QCOMPARE(conn->currentText(), QString("/dev/ttyUSB0"));
        // Opening the window alone stores the matching entry.
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.portName)), QString("/dev/ttyUSB0"));
        QCOMPARE(Get<QComboBox>(dlg, 1004)->currentIndex(), -1);
        QCOMPARE(s_.baudIndex, 7);
        QCOMPARE(Get<QComboBox>(dlg, 1010)->currentText(), QString("russian.lng"));
        QVERIFY(p.warnings.isEmpty());
    }

    // With TCP, the controls 1004, 1005, 1006 and 1017 are disabled and 1007, 1008, 1009 and 1011
    // are enabled. Choosing a serial port stores it and swaps the first group back on.
    void tcpChoiceSwitchesEnabledFields() {
        SetFieldTextUtf8(s_.portName, "Modbus TCP");
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        for (int id : {1004, 1005, 1006, 1017}) QVERIFY(!dlg.Control(id)->isEnabled());
        for (int id : {1007, 1008, 1009, 1011}) QVERIFY(dlg.Control(id)->isEnabled());
        Get<QComboBox>(dlg, 1003)->setCurrentIndex(0);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.portName)), QString("/dev/ttyS2"));
        for (int id : {1004, 1005, 1006, 1017}) QVERIFY(dlg.Control(id)->isEnabled());
        for (int id : {1007, 1008}) QVERIFY(!dlg.Control(id)->isEnabled());
    }

    // A path that is not in the port listing is still offered while PathExists reports it.
    void aPtyThatExistsIsOffered() {
        SetFieldTextUtf8(s_.portName, "/tmp/link/a");
        FakePlatform p;
        p.existing = {"/tmp/link/a"};
        SettingsDialog dlg(s_, p);
        QCOMPARE(Get<QComboBox>(dlg, 1003)->currentText(), QString("/tmp/link/a"));
    }

    // Each invalid edit raises exactly one warning with its limits and leaves the stored value
    // unchanged.
    void invalidEditsWarnAndKeepTheOldValue() {
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        Get<QLineEdit>(dlg, 1008)->setText("0");
        QCOMPARE(p.warnings.size(), 1);
        QVERIFY(p.warnings.last().contains("1 and 65535"));
        QCOMPARE(s_.tcpPort, 502u);
        Get<QLineEdit>(dlg, 1008)->setText("1502");
        QCOMPARE(s_.tcpPort, 1502u);

        Get<QLineEdit>(dlg, 1009)->setText("");
        QVERIFY(p.warnings.last().contains("whole number"));
        QCOMPARE(s_.unitId, 1u);
        // The window cannot be closed while a field is invalid.
        dlg.show();
        // close() returns false while the unit id field is empty.
        QVERIFY(!dlg.close());
        Get<QLineEdit>(dlg, 1009)->setText("12");
        QCOMPARE(s_.unitId, 12u);
    }

    // Text that is set is stored at once. Of 17 typed characters only the first 15 are kept.
    void passwordTakesFifteenCharacters() {
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        auto* pw = Get<QLineEdit>(dlg, 1011);
        QCOMPARE(pw->echoMode(), QLineEdit::Password);
        pw->setText("abcdefghijkl");
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.password)), QString("abcdefghijkl"));
        pw->clear();
        QTest::keyClicks(pw, "0123456789ABCDEFG");
        QCOMPARE(pw->text(), QString("0123456789ABCDE"));
    }

    // The password field takes exactly the characters the device password
    // can hold, as the parameter grid's password editor does.
    void passwordTakesOnlyWhatTheDeviceCanHold_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Russian letters and digits") << "пароль12"
                                                    << "пароль12";
        QTest::newRow("Latin and the ends of both alphabets") << "ZzАЯая"
                                                              << "ZzАЯая";
        QTest::newRow("space and sign") << " !"
                                        << "";
        QTest::newRow("yo") << "ёЁ"
                            << "";
        QTest::newRow("Latin-1 letters") << "éÀ"
                                         << "";
        QTest::newRow("beyond both") << "€中"
                                     << "";
        QTest::newRow("mixed") << "aéb"
                               << "ab";
    }
    // Besides the field's text, the stored password must equal the expected text. The paste of
    // "x€" is refused whole and leaves the text unchanged.
    void passwordTakesOnlyWhatTheDeviceCanHold() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* pw = Get<QLineEdit>(dlg, 1011);
        pw->clear();
        for (QChar c : typed) QTest::sendKeyEvent(QTest::Click, pw, Qt::Key_unknown, c, {});
        QCOMPARE(pw->text(), shown);
        QCOMPARE(QString::fromStdU16String(FieldText(s_.password)), shown);
        QApplication::clipboard()->setText("x€");
        pw->paste();
        QCOMPARE(pw->text(), shown);
    }

    // Ticking the box with an empty folder fills in the default and shows it in field 1013.
    void archiveBoxAndFolderChoice() {
        s_.archiveFolder[0] = u'\0';
        s_.archiveEnabled = 0;
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        Get<QCheckBox>(dlg, 1015)->click();
        QCOMPARE(s_.archiveEnabled, 1);
        QCOMPARE(FieldText(s_.archiveFolder), DefaultArchiveFolder());
        QCOMPARE(Get<QLineEdit>(dlg, 1013)->text(),
                 QString::fromStdU16String(DefaultArchiveFolder()));

        // Browsing appends the separator to the chosen folder. An empty answer keeps the previous
        // folder.
        p.folderAnswer = "/srv/archive";
        Get<QPushButton>(dlg, 1014)->click();
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.archiveFolder)), QString("/srv/archive/"));
        p.folderAnswer.clear();
        Get<QPushButton>(dlg, 1014)->click();
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.archiveFolder)), QString("/srv/archive/"));

        // Button 1016 opens the folder currently stored.
        Get<QPushButton>(dlg, 1016)->click();
        QCOMPARE(p.opened, QStringList{"/srv/archive/"});
    }

    // Closing with close() keeps the edit in s_ but writes no file. Only button 1012 accepts the
    // dialog and writes settings.bin, which is then read into a fresh record.
    void closeButtonSavesTitleBarCloseDoesNot() {
        {
            FakePlatform p;
            SettingsDialog dlg(s_, p);
            dlg.show();
            Get<QLineEdit>(dlg, 1009)->setText("33");
            QVERIFY(dlg.close());
        }
        QVERIFY(!QFile::exists(dir_.filePath("settings.bin")));
        QCOMPARE(s_.unitId, 33u);
        {
            FakePlatform p;
            SettingsDialog dlg(s_, p);
            dlg.show();
            Get<QComboBox>(dlg, 1010)->setCurrentIndex(0);
            QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.languageFile)),
                     QString("english.lng"));
            Get<QPushButton>(dlg, 1012)->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        ProgramSettings loaded{};
        loaded.SetDefaults();
        SetProgramFolder(dir_.path().toStdString() + "/");
        QVERIFY(QFile::exists(dir_.filePath("settings.bin")));
        // Load() reads into the record it is called on.
        QVERIFY(loaded.Load());
        QCOMPARE(loaded.unitId, 33u);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(loaded.languageFile)),
                 QString("english.lng"));
    }

    // Neither Escape nor Return closes the dialog.
    void escapeAndEnterDoNothing() {
        FakePlatform p;
        SettingsDialog dlg(s_, p);
        dlg.show();
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
