/*
 * Qt Test suite that builds SettingsDialog on a fake platform and a recording message box, then
 * drives its controls by id and checks what lands in the shared ProgramSettings record and in
 * settings.bin. Every edit is written into s_ at once, and invalid input raises a warning and
 * leaves the old value. Only the button with id 1012 writes the file; close() alone does not.
 * initTestCase loads a small language table once, and its texts are compared word for word. init()
 * resets s_ to defaults and deletes settings.bin before each test, so no test sees another's
 * changes.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include "language/language_table.h"
#include "language/message_box.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "settings_ui/settings_dialog.h"

using namespace settings;

namespace {

// Key=value lines loaded as the language table. "%1" and "%2" take the limits, so "from %1 to %2"
// turns into "from 1 to 65535" for the TCP port. A "\\n" here is a backslash and n in the file,
// and the shown message has a line break there.
const char kLanguage[] =
    "IDD_VKR370_DIALOG=Panel title\n"
    "MSG_TITLE_ERROR=Error\n"
    "MSG_TITLE_INFO=Information\n"
    "MSG_SETTINGS_NUMBER=Enter a whole number.\n"
    "MSG_SETTINGS_RANGE=Enter a whole number from %1 to %2.\n"
    "MSG_PASSWORD_CHAR=No \"%1\" in a device password.\n"
    "MSG_SETTINGS_SAVE_ERR=Not saved:\\n\n"
    "MSG_SETTINGS_FOLDER=The folder is:\\n\n"
    "IDC_SETTINGS_FILE=Settings file:\n";

// One recorded message: its text, title and icon, all checked by the tests.
struct Box {
    QString text, title;
    language::BoxIcon icon;
};

// Records each message instead of showing it and answers Ok, so no test waits on a modal box.
class FakeBox : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon icon, language::BoxButtons) override {
        boxes.push_back({QString::fromStdU16String(text), QString::fromStdU16String(title), icon});
        return language::BoxAnswer::Ok;
    }
    // Only the texts, in the order shown, so a test can compare the whole sequence at once.
    QStringList Texts() const {
        QStringList t;
        for (const Box& b : boxes) t << b.text;
        return t;
    }
    std::vector<Box> boxes;
};

// The tests set these fields before building the dialog. ports is what SerialPorts lists. existing
// holds the paths PathExists accepts. folderAnswer is what ChooseFolder returns, and empty acts as
// a cancel. fileManager is OpenFolder's result, and opened records each folder it was asked to
// open.
class FakePlatform : public SettingsDialogPlatform {
public:
    std::vector<std::string> ports{"/dev/ttyS2", "/dev/ttyUSB0"};
    std::vector<std::string> languages{"english.lng", "russian.lng"};
    std::vector<std::string> existing;
    QString folderAnswer;
    bool fileManager = true;
    QStringList opened;

    std::vector<std::string> SerialPorts() override { return ports; }
    bool PathExists(const std::string& p) override {
        return std::find(existing.begin(), existing.end(), p) != existing.end();
    }
    std::vector<std::string> LanguageFiles() override { return languages; }
    std::u16string LanguageName(const std::string& file) override {
        // Only russian.lng has a display name here; every other file gets an empty one.
        return file == "russian.lng" ? u"Русский" : u"";
    }
    QString ChooseFolder(QWidget*, const QString&) override { return folderAnswer; }
    bool OpenFolder(const QString& f) override {
        opened << f;
        return fileManager;
    }
};

// Whether a label shows its whole text in its rectangle.
bool TextFits(const QLabel& label) {
    // contentsRect leaves out frame and margins. boundingRect, given the label's wrap and
    // alignment flags, gives the size the text needs inside that width, so overflow in either
    // direction counts as a cut.
    const QRect room = label.contentsRect();
    const int flags = (label.wordWrap() ? Qt::TextWordWrap : 0) | int(label.alignment());
    const QRect need = label.fontMetrics().boundingRect(room, flags, label.text());
    return need.width() <= room.width() && need.height() <= room.height();
}

// Whether a closed drop-down list shows the whole text of each item.
QStringList ItemsCut(const QComboBox& list) {
    // The style's edit-field rectangle is the room a closed combo box has for its text. Any item
    // wider than that is returned, so an empty list means every item fits.
    QStyleOptionComboBox opt;
    opt.initFrom(&list);
    const QRect field = list.style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                     QStyle::SC_ComboBoxEditField, &list);
    QStringList cut;
    for (int i = 0; i < list.count(); ++i)
        if (list.fontMetrics().horizontalAdvance(list.itemText(i)) > field.width())
            cut << list.itemText(i);
    return cut;
}

void WriteText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // qFatal ends the whole test run, because nothing later can work without the file.
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

template <typename T>
T* Get(SettingsDialog& dlg, int id) {
    // qobject_cast yields null both for a missing id and for a control of another type. Either
    // case aborts the run with the id, so no test goes on with a null pointer.
    auto* w = qobject_cast<T*>(dlg.Control(id));
    if (!w) qFatal("control %d missing", id);
    return w;
}

}  // namespace

// dir_ holds a temporary program folder for the whole run. paths_ points into it, and s_ is the
// record every dialog edits in place. All of them are shared by every test.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_, so dir_ already exists when its path is read. The trailing slash makes
    // the settings file dir_/settings.bin.
    const ProgramPaths paths_{dir_.path().toStdString() + "/"};
    ProgramSettings s_{};
    FakeBox box_;
    language::LanguageTable texts_;

private slots:
    void initTestCase() {
        const QString lng = dir_.filePath("test.lng");
        QFile f(lng);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kLanguage);
        f.close();
        // All later tests read their message texts through texts_, so a failed load here breaks
        // them all.
        QVERIFY(texts_.Load(lng.toStdString()));
    }

    void init() {
        box_.boxes.clear();
        QFile::remove(dir_.filePath("settings.bin"));
        s_.SetDefaults(paths_);
    }

    // The stored port is not one of the fake's names, yet the dialog selects /dev/ttyUSB0 and
    // writes it back. A baud index of 7 selects nothing and stays 7. The language list shows
    // russian.lng by its name.
    void storedPortAndListsAreSelected() {
        SetFieldTextUtf8(s_.portName, "/dev/ttyUSB");
        s_.baudIndex = 7;  // outside the list: no selection
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        auto* conn = Get<QComboBox>(dlg, 1003);
        QCOMPARE(conn->count(), 3);
        QCOMPARE(conn->currentText(), QString("/dev/ttyUSB0"));
        // Opening the window alone stores the matching entry.
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.portName)), QString("/dev/ttyUSB0"));
        QCOMPARE(Get<QComboBox>(dlg, 1004)->currentIndex(), -1);
        QCOMPARE(s_.baudIndex, 7);
        QCOMPARE(Get<QComboBox>(dlg, 1010)->currentText(), QString("Русский"));
        QVERIFY(box_.boxes.empty());
    }

    // With TCP chosen, 1004–1006 and 1017 are off and 1007–1009 and 1011 are on. Picking index 0
    // stores that serial port and turns the two groups around.
    void tcpChoiceSwitchesEnabledFields() {
        SetFieldTextUtf8(s_.portName, "Modbus TCP");
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        for (int id : {1004, 1005, 1006, 1017}) QVERIFY(!dlg.Control(id)->isEnabled());
        for (int id : {1007, 1008, 1009, 1011}) QVERIFY(dlg.Control(id)->isEnabled());
        Get<QComboBox>(dlg, 1003)->setCurrentIndex(0);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.portName)), QString("/dev/ttyS2"));
        for (int id : {1004, 1005, 1006, 1017}) QVERIFY(dlg.Control(id)->isEnabled());
        for (int id : {1007, 1008}) QVERIFY(!dlg.Control(id)->isEnabled());
    }

    // A port not in SerialPorts but found by PathExists is still listed and selected.
    void aPtyThatExistsIsOffered() {
        SetFieldTextUtf8(s_.portName, "/tmp/link/a");
        FakePlatform p;
        p.existing = {"/tmp/link/a"};
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        QCOMPARE(Get<QComboBox>(dlg, 1003)->currentText(), QString("/tmp/link/a"));
    }

    void invalidEditsWarnAndKeepTheOldValue() {
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        // Port 0 is below the lower limit, so one warning comes and tcpPort keeps its default of
        // 502.
        Get<QLineEdit>(dlg, 1008)->setText("0");
        QCOMPARE(box_.boxes.size(), size_t{1});
        // The language's text with the limits, titled with the program's title.
        QCOMPARE(box_.boxes[0].text, QString("Enter a whole number from 1 to 65535."));
        QCOMPARE(box_.boxes[0].title, QString("Panel title"));
        QCOMPARE(box_.boxes[0].icon, language::BoxIcon::Warning);
        QCOMPARE(s_.tcpPort, 502u);
        Get<QLineEdit>(dlg, 1008)->setText("1502");
        QCOMPARE(s_.tcpPort, 1502u);

        // Empty text is not a number, so the shorter message comes and unitId keeps 1.
        Get<QLineEdit>(dlg, 1009)->setText("");
        QCOMPARE(box_.boxes.back().text, QString("Enter a whole number."));
        QCOMPARE(s_.unitId, 1u);
        // The window cannot be closed while a field is invalid.
        dlg.show();
        // close() returns false while field 1009 is invalid. Setting 12 makes it valid.
        QVERIFY(!dlg.close());
        Get<QLineEdit>(dlg, 1009)->setText("12");
        QCOMPARE(s_.unitId, 12u);
    }

    void passwordTakesFifteenCharacters() {
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        auto* pw = Get<QLineEdit>(dlg, 1011);
        QCOMPARE(pw->echoMode(), QLineEdit::Password);
        // Twelve characters are stored in full. The 17 typed keys below stop at fifteen, so "FG"
        // is dropped.
        pw->setText("abcdefghijkl");
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.password)), QString("abcdefghijkl"));
        pw->clear();
        QTest::keyClicks(pw, "0123456789ABCDEFG");
        QCOMPARE(pw->text(), QString("0123456789ABCDE"));
    }

    // A character the device password cannot hold is refused as it is typed,
    // with the reason; the settings keep the password typed before it, and
    // the window stays open until the field is mended.
    void passwordRefusesWhatTheDeviceCannotHold_data() {
        // kept is what s_.password must hold after typing. An empty refused means every character
        // was accepted with no message.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("refused");
        QTest::newRow("punctuation") << "pa-kto!"
                                     << "pa-kto!"
                                     << "";
        QTest::newRow("space, Russian letters, digits") << "па роль1"
                                                        << "па роль1"
                                                        << "";
        QTest::newRow("every ASCII sign") << "~`{|}\\\""
                                          << "~`{|}\\\""
                                          << "";
        QTest::newRow("yo") << "abЁ"
                            << "ab"
                            << "Ё";
        QTest::newRow("Latin-1 letter") << "caf\u00e9"
                                        << "caf"
                                        << "\u00e9";
        QTest::newRow("beyond both") << "x\u20ac"
                                     << "x"
                                     << "\u20ac";
    }
    // The window must be exposed for the focus check. The field is cleared and the boxes emptied
    // after building, so only messages from the typing itself are counted.
    void passwordRefusesWhatTheDeviceCannotHold() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, refused);
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* pw = Get<QLineEdit>(dlg, 1011);
        pw->clear();
        box_.boxes.clear();
        // Each character is sent as a key event with Key_unknown, so it goes through the field's
        // typing path and not through setText.
        for (QChar c : typed) QTest::sendKeyEvent(QTest::Click, pw, Qt::Key_unknown, c, {});
        QCOMPARE(QString::fromStdU16String(FieldText(s_.password)), kept);
        if (refused.isEmpty()) {
            QVERIFY(box_.boxes.empty());
            QCOMPARE(pw->text(), typed);
            return;
        }
        QCOMPARE(box_.Texts(), QStringList{"No \"" + refused + "\" in a device password."});
        QCOMPARE(box_.boxes[0].icon, language::BoxIcon::Warning);
        QVERIFY(pw->hasFocus());
        QVERIFY(!dlg.close());
        // Putting back the accepted text mends the field, and then close() succeeds.
        pw->setText(kept);
        QVERIFY(dlg.close());
    }

    void archiveBoxAndFolderChoice() {
        // An empty folder with the archive off. Checking 1015 fills in DefaultArchiveFolder both
        // in s_ and in field 1013.
        s_.archiveFolder[0] = u'\0';
        s_.archiveEnabled = 0;
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        Get<QCheckBox>(dlg, 1015)->click();
        QCOMPARE(s_.archiveEnabled, 1);
        QCOMPARE(FieldText(s_.archiveFolder), DefaultArchiveFolder(paths_));
        QCOMPARE(Get<QLineEdit>(dlg, 1013)->text(),
                 QString::fromStdU16String(DefaultArchiveFolder(paths_)));

        // The chosen folder gets a trailing slash added. An empty answer, as from a cancel, leaves
        // the stored folder as it was.
        p.folderAnswer = "/srv/archive";
        Get<QPushButton>(dlg, 1014)->click();
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.archiveFolder)), QString("/srv/archive/"));
        p.folderAnswer.clear();
        Get<QPushButton>(dlg, 1014)->click();
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.archiveFolder)), QString("/srv/archive/"));

        // 1016 asks the platform to open the stored folder. When OpenFolder fails, the path goes
        // in an information box instead.
        Get<QPushButton>(dlg, 1016)->click();
        QCOMPARE(p.opened, QStringList{"/srv/archive/"});
        QVERIFY(box_.boxes.empty());
        // Without a file manager the window says where the folder is.
        p.fileManager = false;
        Get<QPushButton>(dlg, 1016)->click();
        QCOMPARE(box_.boxes.size(), size_t{1});
        QCOMPARE(box_.boxes[0].text, QString("The folder is:\n/srv/archive/"));
        QCOMPARE(box_.boxes[0].icon, language::BoxIcon::Information);
    }

    // The desktop's way: a file manager service on the session bus, else the
    // desktop's handler for folders; with neither there, false.
    void desktopOpenFolderWithoutAFileManager() {
        // PATH is put back before QVERIFY, which returns early on failure, so a failed check
        // cannot leave it changed. DBUS_SESSION_BUS_ADDRESS and DISPLAY stay unset.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir_.path().toUtf8());  // no xdg-open
        // No session bus (and none started for the test's sake).
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        const auto desktop = MakeDesktopSettingsPlatform(paths_);
        const bool opened = desktop->OpenFolder(dir_.path());
        qputenv("PATH", path);
        QVERIFY(!opened);
    }

    void showsTheSettingsFileInUse() {
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        // 1088 carries the full settings path as its tool tip, and 1087 takes its caption from the
        // language table.
        auto* label = Get<QLabel>(dlg, 1088);
        QCOMPARE(label->toolTip(), dir_.filePath("settings.bin"));
        QCOMPARE(Get<QLabel>(dlg, 1087)->text(), QString("Settings file:"));
    }

    void failedSaveIsReported() {
        // A folder where settings.bin belongs: nothing can be written.
        QVERIFY(QDir(dir_.path()).mkdir("settings.bin"));
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        dlg.show();
        Get<QLineEdit>(dlg, 1009)->setText("34");
        Get<QPushButton>(dlg, 1012)->click();
        // Removed before the checks, so an early QCOMPARE return cannot leave the directory in
        // place.
        QVERIFY(QDir(dir_.path()).rmdir("settings.bin"));
        QCOMPARE(box_.boxes.size(), size_t{1});
        QCOMPARE(box_.boxes[0].text, "Not saved:\n" + dir_.filePath("settings.bin"));
        QCOMPARE(box_.boxes[0].title, QString("Error"));
        QCOMPARE(box_.boxes[0].icon, language::BoxIcon::Error);
        // The change holds for this run and the window closes as usual.
        QCOMPARE(s_.unitId, 34u);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    // The first block closes like the title bar: s_ keeps 33 but no file is written. The second
    // presses 1012, which saves the file and accepts the dialog. A fresh load then shows both
    // changes.
    void closeButtonSavesTitleBarCloseDoesNot() {
        {
            FakePlatform p;
            SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
            dlg.show();
            Get<QLineEdit>(dlg, 1009)->setText("33");
            QVERIFY(dlg.close());
        }
        QVERIFY(!QFile::exists(dir_.filePath("settings.bin")));
        QCOMPARE(s_.unitId, 33u);
        {
            FakePlatform p;
            SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
            dlg.show();
            Get<QComboBox>(dlg, 1010)->setCurrentIndex(0);
            QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.languageFile)),
                     QString("english.lng"));
            Get<QPushButton>(dlg, 1012)->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        ProgramSettings loaded{};
        loaded.SetDefaults(paths_);
        QVERIFY(QFile::exists(dir_.filePath("settings.bin")));
        // Load() reads into the record it is called on.
        QVERIFY(loaded.Load(paths_));
        QCOMPARE(loaded.unitId, 33u);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(loaded.languageFile)),
                 QString("english.lng"));
    }

    // The window as each language file shows it: every label whole, the
    // parity list in the language.
    void textsFitInEachLanguage_data() {
        // Each row names a shipped language file and the parity texts it must show, in stored
        // order.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("parity");
        QTest::newRow("russian") << "russian.lng" << QStringList{"Нет", "Нечет", "Чет"};
        QTest::newRow("english") << "english.lng" << QStringList{"None", "Odd", "Even"};
    }
    void textsFitInEachLanguage() {
        QFETCH(QString, file);
        QFETCH(QStringList, parity);
        language::LanguageTable texts;
        // KR_DATA_DIR is a string literal, so it joins "/Language/" at compile time before being
        // added to the file name.
        QVERIFY(texts.Load(KR_DATA_DIR "/Language/" + file.toStdString()));
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts, p, nullptr, &box_);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // When KR_SHOT_DIR is set, a screenshot of each language's window is saved there for
        // inspection.
        if (const QByteArray dir = qgetenv("KR_SHOT_DIR"); !dir.isEmpty())
            dlg.grab().save(QString::fromLocal8Bit(dir) + "/settings-" + file + ".png");
        const QList<QLabel*> labels = dlg.findChildren<QLabel*>();
        // Requiring more than ten labels stops the loop below from passing on an empty list.
        QVERIFY(labels.size() > 10);
        for (const QLabel* label : labels)
            QVERIFY2(label->text().isEmpty() || TextFits(*label), qPrintable(label->text()));
        // The password label holds one of the longest texts.
        QVERIFY(TextFits(*Get<QLabel>(dlg, 1027)));

        auto* list = Get<QComboBox>(dlg, 1005);
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
        QCOMPARE(items, parity);
        QCOMPARE(ItemsCut(*list), QStringList());
        // The choice is stored by position, whatever the language calls it.
        list->setCurrentIndex(2);
        QCOMPARE(s_.parity, 2);
    }

    // The program's own listing reads each language file's "NAME".
    void languageListShowsEachLanguagesName() {
        // A separate program folder with its own Language directory. The files test a byte-order
        // mark, spaces around "=", CRLF, a missing NAME (its file name is shown) and a file
        // without the .lng ending, which is left out.
        QTemporaryDir program;
        const ProgramPaths programPaths(program.path().toStdString() + "/");
        QVERIFY(QDir(program.path()).mkpath("Language"));
        const QString lang = program.filePath("Language/");
        WriteText(lang + "english.lng", "# comment\nNAME=English\nHLP=en.html\n");
        WriteText(lang + "russian.lng", "\xEF\xBB\xBFNAME = Русский\r\n");
        WriteText(lang + "plain.lng", "HLP=plain.html\n");
        WriteText(lang + "notes.txt", "NAME=Not a language\n");
        SetFieldTextUtf8(s_.languageFile, "plain.lng");
        const auto desktop = MakeDesktopSettingsPlatform(programPaths);
        SettingsDialog dlg(s_, programPaths, texts_, *desktop, nullptr, &box_);
        auto* list = Get<QComboBox>(dlg, 1010);
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
        QCOMPARE(shown, (QStringList{"English", "plain.lng", "Русский"}));
        QCOMPARE(list->currentText(), QString("plain.lng"));
        // Picking a language stores its file.
        list->setCurrentIndex(2);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.languageFile)), QString("russian.lng"));
        list->setCurrentIndex(0);
        QCOMPARE(QString::fromStdString(FieldTextUtf8(s_.languageFile)), QString("english.lng"));
    }

    // Escape and Return, which would close a QDialog by default, leave this window open.
    void escapeAndEnterDoNothing() {
        FakePlatform p;
        SettingsDialog dlg(s_, paths_, texts_, p, nullptr, &box_);
        dlg.show();
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
    }
};

// QTEST_MAIN supplies main() with a QApplication. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
