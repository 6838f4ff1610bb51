/*
 * Builds the settings window in dialog units and fills its controls from the ProgramSettings
 * record. Each later change is written back to the record at once, mostly through
 * settings_dialog_logic helpers. Validate runs on most changes, hands the result to ApplyValidated
 * and, on failure, shows one warning box and focuses the failing edit. The flag initialising_
 * keeps the constructor's own filling from validating until all controls exist. DesktopPlatform
 * answers the window's questions about serial ports, language files, folder choice and opening a
 * folder. Close attempts to save settings.bin, then shuts the window only when validation passes.
 */
#include "settings_ui/settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

#include "controls/dialog_units.h"
#include "controls/drawing.h"
#include "controls/group_frame.h"
#include "controls/help_window.h"
#include "controls/qt_message_box.h"
#include "device/serial_port.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/settings_dialog_logic.h"
#include "settings/text_field.h"

namespace settings {
namespace {

// Ids given to each placed widget as the "controlId" property and as the object name "c<id>",
// which Control() searches for.
enum ControlId {
    kGroupConnection = 1018,
    kGroupArchive = 1028,
    kConnection = 1003,
    kSpeed = 1004,
    kParity = 1005,
    kStop = 1006,
    kFraming = 1017,
    kIp = 1007,
    kPort = 1008,
    kUnitId = 1009,
    kPassword = 1011,
    kArchive = 1015,
    kFolder = 1013,
    kChooseFolder = 1014,
    kOpenFolder = 1016,
    kLanguage = 1010,
    kClose = 1012,
    kSettingsFileLabel = 1087,
    kSettingsFile = 1088,
};

// Limits the blocking D-Bus call; a file manager silent for longer counts as no answer and the
// xdg-open path is tried.
constexpr int kFileManagerTimeoutMs = 5000;

// Wraps the table's UTF-16 text for a key in a QString.
QString Text(const language::LanguageTable& texts, language::Key key) {
    return QString::fromUtf16(texts.Text(key));
}

// Stops at the first NUL inside the field, or at its width when there is none.
QString FromField(const char16_t* field, size_t width) {
    return QString::fromStdU16String(FieldText(field, width));
}

// Answers from the serial device list, the filesystem and the "Language/" subfolder of the program
// folder.
class DesktopPlatform : public SettingsDialogPlatform {
public:
    explicit DesktopPlatform(const ProgramPaths& paths)
        : languageFolder_(paths.Folder() + "Language/") {}

    std::vector<std::string> SerialPorts() override { return device::ListSerialDevices(); }
    bool PathExists(const std::string& path) override {
        return QFileInfo::exists(QString::fromStdString(path));
    }
    // Only regular files matching *.lng, sorted by name.
    std::vector<std::string> LanguageFiles() override {
        QDir dir(QString::fromStdString(languageFolder_));
        std::vector<std::string> names;
        for (const QString& name : dir.entryList({"*.lng"}, QDir::Files, QDir::Name))
            names.push_back(name.toStdString());
        return names;
    }
    std::u16string LanguageName(const std::string& fileName) override {
        return language::FileText(languageFolder_ + fileName, language::key::NAME);
    }
    QString ChooseFolder(QWidget* parent, const QString& start) override {
        return QFileDialog::getExistingDirectory(parent, QString(), start);
    }
    // Returns true only when the file manager service replies normally. An error reply or timeout
    // falls through to the desktop's URL handler. That handler is used only when xdg-open is on
    // the PATH; otherwise the caller gets false and shows the path in a box instead.
    bool OpenFolder(const QString& folder) override {
        const QUrl url = QUrl::fromLocalFile(folder);
        // The desktop's file manager by its own service, then the desktop's
        // handler for folders; never a browser or other guess.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
            // ShowFolders takes a list of URIs and a startup id, sent here as an empty string.
            call << QStringList{url.toString()} << QString();
            if (bus.call(call, QDBus::Block, kFileManagerTimeoutMs).type() ==
                QDBusMessage::ReplyMessage)
                return true;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
        return QDesktopServices::openUrl(url);
    }

private:
    std::string languageFolder_;
};

// Four octet fields standing in for the platform's address control.
class Ipv4Field : public QWidget {
public:
    explicit Ipv4Field(QWidget* parent) : QWidget(parent) {}

    // Splits the width into four equal fields and three 6-pixel dots. For 160 pixels each field is
    // (160 − 18) / 4 = 35, so fields start at 0, 41, 82 and 123; the pixel left over by the
    // division stays empty.
    void Build(const QRect& r) {
        setGeometry(r);
        const int dotWidth = 6;
        const int fieldWidth = (r.width() - 3 * dotWidth) / 4;
        for (int i = 0; i < 4; ++i) {
            auto* edit = new QLineEdit(this);
            edit->setAlignment(Qt::AlignCenter);
            // The validator accepts only whole numbers from 0 to 255. The three-character limit
            // keeps the text to three digits.
            edit->setValidator(new QIntValidator(0, 255, edit));
            edit->setMaxLength(3);
            edit->setGeometry(i * (fieldWidth + dotWidth), 0, fieldWidth, r.height());
            octets_[i] = edit;
            if (i < 3) {
                auto* dot = new QLabel(".", this);
                dot->setAlignment(Qt::AlignCenter);
                dot->setGeometry(i * (fieldWidth + dotWidth) + fieldWidth, 0, dotWidth, r.height());
            }
        }
    }

    // The most significant byte goes to the first field, so 0xC0A80001 shows as 192, 168, 0, 1.
    void SetAddress(uint32_t a) {
        for (int i = 0; i < 4; ++i)
            octets_[i]->setText(QString::number((a >> (24 - 8 * i)) & 0xFF));
    }

    // An empty octet counts as 0; a value past 255 as 255.
    uint32_t Address() const {
        uint32_t a = 0;
        for (int i = 0; i < 4; ++i) {
            // toUInt gives 0 for empty or unparsable text.
            const uint32_t v = std::min(octets_[i]->text().toUInt(), 255u);
            a = a << 8 | v;
        }
        return a;
    }

    // Index must be 0–3; used to connect each octet's edit signal.
    QLineEdit* Octet(int i) const { return octets_[i]; }

private:
    QLineEdit* octets_[4] = {};
};

}  // namespace

std::unique_ptr<SettingsDialogPlatform> MakeDesktopSettingsPlatform(const ProgramPaths& paths) {
    return std::make_unique<DesktopPlatform>(paths);
}

SettingsDialog::SettingsDialog(ProgramSettings& settings, const ProgramPaths& paths,
                               const language::LanguageTable& texts,
                               SettingsDialogPlatform& platform, QWidget* parent,
                               language::MessageBox* box)
    : QDialog(parent), settings_(settings), paths_(paths), texts_(texts), platform_(platform) {
    // A QtMessageBox parented to this window is made and owned only when the caller passed no box.
    if (box == nullptr) ownBox_ = std::make_unique<controls::QtMessageBox>(this);
    box_ = box != nullptr ? box : ownBox_.get();
    const controls::DialogBaseUnits base = controls::ShellDlgBaseUnits(logicalDpiX());
    // Converts a rectangle in dialog units to pixels with base units taken from the window's
    // logical DPI. It tags the widget so Control(id) can find it.
    auto place = [&](QWidget* w, int x, int y, int cx, int cy, int id) {
        const controls::Rect r = controls::DialogRectToPixels(x, y, cx, cy, base);
        w->setGeometry(r.left, r.top, r.Width(), r.Height());
        w->setProperty("controlId", id);
        w->setObjectName(QStringLiteral("c%1").arg(id));
        return w;
    };
    auto label = [&](int id, int x, int y, int cx, int cy, language::Key key) {
        auto* l = new QLabel(Text(texts_, key), this);
        // Labels taller than one line of 8 units wrap their text.
        l->setWordWrap(cy > 10);
        place(l, x, y, cx, cy, id);
    };
    auto combo = [&](int id, int x, int y, int cx) {
        auto* c = new QComboBox(this);
        c->setEditable(false);
        // Drop-down lists: the design height includes the open list, the field is one line.
        place(c, x, y, cx, 13, id);
        return c;
    };
    auto edit = [&](int id, int x, int y, int cx, int cy) {
        auto* e = new QLineEdit(this);
        place(e, x, y, cx, cy, id);
        return e;
    };

    // The client area is fixed at 365 × 185 dialog units; the window cannot be resized.
    const controls::Rect client = controls::DialogRectToPixels(0, 0, 365, 185, base);
    setFixedSize(client.Width(), client.Height());
    setFont(controls::TemplateFont());
    setWindowTitle(Text(texts_, language::key::IDD_VKR370_SETTING_DIALOG));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, controls::ColorFromRef(settings_.backColor));
    pal.setColor(QPalette::WindowText, controls::ColorFromRef(settings_.textColor));
    pal.setColor(QPalette::Base, controls::ColorFromRef(settings_.backColor));
    pal.setColor(QPalette::Text, controls::ColorFromRef(settings_.textColor));
    setPalette(pal);
    setAutoFillBackground(true);

    // Frames are lowered so the controls drawn inside them stay on top.
    for (auto [id, x, y, cx, cy, key] :
         {std::tuple{kGroupConnection, 7, 7, 141, 171, language::key::IDC_SETTINGS_GROUP_CON},
          std::tuple{kGroupArchive, 155, 7, 203, 83, language::key::IDC_SETTINGS_DB_GROUP}}) {
        auto* frame = new controls::GroupFrame(this);
        frame->SetText(Text(texts_, key));
        frame->SetBkColor(controls::ColorFromRef(settings_.backColor));
        place(frame, x, y, cx, cy, id);
        frame->lower();
    }

    label(1019, 15, 22, 58, 8, language::key::IDC_SETTINGS_FROM);
    connection_ = combo(kConnection, 78, 20, 60);
    label(1020, 17, 37, 68, 8, language::key::IDC_SETTINGS_SPEED);
    speed_ = combo(kSpeed, 96, 35, 42);
    label(1021, 17, 52, 68, 8, language::key::IDC_SETTINGS_PARITY);
    parity_ = combo(kParity, 96, 50, 42);
    label(1022, 17, 67, 68, 8, language::key::IDC_SETTINGS_STOP);
    stop_ = combo(kStop, 96, 65, 42);
    label(1023, 17, 82, 68, 8, language::key::IDC_SETTINGS_PROTOCOL);
    framing_ = combo(kFraming, 96, 80, 42);
    label(1024, 14, 99, 16, 8, language::key::IDC_SETTINGS_IP);
    // The IP field sets its own geometry in Build, so it is converted and tagged here by hand in
    // the same way as place().
    auto* ip = new Ipv4Field(this);
    {
        const controls::Rect r = controls::DialogRectToPixels(38, 96, 100, 15, base);
        ip->Build(QRect(r.left, r.top, r.Width(), r.Height()));
        ip->setProperty("controlId", static_cast<int>(kIp));
        ip->setObjectName(QStringLiteral("c%1").arg(kIp));
    }
    label(1025, 19, 116, 66, 8, language::key::IDC_SETTINGS_IP_PORT);
    port_ = edit(kPort, 96, 114, 42, 14);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The separator has no control of its own; id -1 gives it the name "c-1".
    place(line, 14, 132, 129, 1, -1);
    // The password label needs two lines of 70 units; the template's 51 cut it
    // to three. Both edits give way, keeping their right edge.
    label(1026, 16, 142, 51, 8, language::key::IDC_SETTINGS_UID);
    unitId_ = edit(kUnitId, 86, 139, 52, 14);
    unitId_->setAlignment(Qt::AlignCenter);
    label(1027, 14, 155, 70, 19, language::key::IDC_SETTINGS_MDBPASW);
    password_ = edit(kPassword, 86, 157, 52, 14);
    password_->setAlignment(Qt::AlignCenter);
    password_->setEchoMode(QLineEdit::Password);

    archive_ = new QCheckBox(this);
    place(archive_, 169, 20, 10, 10, kArchive);
    label(1086, 181, 20, 159, 8, language::key::IDC_STC_SETTINGS_ENABLEDB_CHECK);
    label(1029, 172, 34, 168, 8, language::key::IDC_SETTINGS_DB_PATH);
    folder_ = edit(kFolder, 160, 46, 172, 14);
    folder_->setReadOnly(true);
    chooseFolder_ = new QPushButton("...", this);
    place(chooseFolder_, 334, 46, 17, 14, kChooseFolder);
    openFolder_ = new QPushButton(Text(texts_, language::key::IDC_SETTINGS_OPEN_DB_BUT), this);
    place(openFolder_, 199, 66, 91, 14, kOpenFolder);
    label(1030, 161, 96, 131, 8, language::key::IDC_SETTINGS_LANG);
    language_ = combo(kLanguage, 160, 107, 172);
    // Which settings.bin the Close button writes: beside the program or the user's own.
    label(kSettingsFileLabel, 160, 123, 190, 8, language::key::IDC_SETTINGS_FILE);
    settingsFile_ = new QLabel(this);
    place(settingsFile_, 160, 132, 190, 9, kSettingsFile);
    {
        // The path is elided in the middle to the label's pixel width; the tooltip keeps the full
        // text.
        const QString path = QString::fromStdString(SettingsFilePath(paths_));
        settingsFile_->setText(
            settingsFile_->fontMetrics().elidedText(path, Qt::ElideMiddle, settingsFile_->width()));
        settingsFile_->setToolTip(path);
        settingsFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    close_ = new QPushButton(Text(texts_, language::key::IDC_SETTINGS_CLOSE_BUT), this);
    place(close_, 210, 147, 69, 14, kClose);
    // With autoDefault off no button becomes the default, so Return presses none of them.
    // keyPressEvent also swallows Return and Escape.
    close_->setAutoDefault(false);
    chooseFolder_->setAutoDefault(false);
    openFolder_->setAutoDefault(false);

    // Lists and values, in the order the window fills them.
    const std::string storedPort = FieldTextUtf8(settings_.portName);
    // The stored port and whether it exists on disk go into the list. SelectByPrefix picks the
    // entry matching the stored name.
    std::vector<std::string> connections =
        BuildConnectionList(platform_.SerialPorts(), storedPort, platform_.PathExists(storedPort));
    for (const auto& c : connections) connection_->addItem(QString::fromStdString(c));
    connection_->setCurrentIndex(SelectByPrefix(connections, storedPort));

    for (const char* s : {"1200", "2400", "4800", "9600", "14400", "19200"}) speed_->addItem(s);
    for (language::Key key :
         {language::key::IDC_SETTINGS_PARITY_NONE, language::key::IDC_SETTINGS_PARITY_ODD,
          language::key::IDC_SETTINGS_PARITY_EVEN})
        parity_->addItem(Text(texts_, key));
    for (const char* s : {"1", "2"}) stop_->addItem(s);
    for (const char* s : {"RTU", "ASCII"}) framing_->addItem(s);
    // An index outside a list leaves it without a selection.
    speed_->setCurrentIndex(
        settings_.baudIndex >= 0 && settings_.baudIndex < 6 ? settings_.baudIndex : -1);
    parity_->setCurrentIndex(settings_.parity >= 0 && settings_.parity < 3 ? settings_.parity : -1);
    stop_->setCurrentIndex(settings_.stopBits >= 0 && settings_.stopBits < 2 ? settings_.stopBits
                                                                             : -1);
    framing_->setCurrentIndex(settings_.protocol >= 0 && settings_.protocol < 2 ? settings_.protocol
                                                                                : -1);
    ip->SetAddress(settings_.ipAddress);

    port_->setText(QString::number(settings_.tcpPort));
    unitId_->setText(QString::number(settings_.unitId));
    password_->setText(FromField(settings_.password, kPasswordUnits));
    archive_->setChecked(settings_.archiveEnabled != 0);
    folder_->setText(FromField(settings_.archiveFolder, kArchiveFolderUnits));

    const std::vector<LanguageChoice> languages =
        LanguageChoices(platform_.LanguageFiles(),
                        [this](const std::string& f) { return platform_.LanguageName(f); });
    std::vector<std::string> languageFiles;
    for (const auto& l : languages) {
        // The shown text is the language name; the item data keeps the file name that is stored in
        // the record.
        language_->addItem(QString::fromStdU16String(l.shown), QString::fromStdString(l.file));
        languageFiles.push_back(l.file);
    }
    language_->setCurrentIndex(
        SelectByPrefix(languageFiles, FieldTextUtf8(settings_.languageFile)));
    // Qt cuts text already in the edit to this new limit.
    password_->setMaxLength(kPasswordMaxChars);

    // With initialising_ still true this applies the connection choice and sets which controls are
    // enabled, without validating. Validate then runs once on the filled fields.
    OnConnectionChanged();
    Validate();
    // The selected language file is written to the record even when the operator changes nothing.
    if (language_->currentIndex() >= 0)
        SetLanguageFile(language_->currentData().toString().toStdString(), settings_);
    // From here on every change validates.
    initialising_ = false;

    connect(connection_, &QComboBox::currentIndexChanged, this, [this] { OnConnectionChanged(); });
    // Pairs each serial-parameter list with the record field its index goes into, through a
    // pointer to member.
    const std::pair<QComboBox*, int32_t ProgramSettings::*> indexLists[] = {
        {speed_, &ProgramSettings::baudIndex},
        {parity_, &ProgramSettings::parity},
        {stop_, &ProgramSettings::stopBits},
        {framing_, &ProgramSettings::protocol}};
    for (auto [box, field] : indexLists) {
        // The structured bindings are copied into init-captures because a lambda cannot capture
        // them directly.
        connect(box, &QComboBox::currentIndexChanged, this, [this, box = box, field = field] {
            Validate();
            // A cleared selection (-1) leaves the record field as it was.
            if (box->currentIndex() >= 0) settings_.*field = box->currentIndex();
        });
    }
    for (int i = 0; i < 4; ++i)
        connect(ip->Octet(i), &QLineEdit::textEdited, this, [this, ip] {
            Validate();
            settings_.ipAddress = ip->Address();
        });
    for (QLineEdit* e : {port_, unitId_, password_})
        connect(e, &QLineEdit::textChanged, this, [this] { OnEditChanged(); });
    connect(archive_, &QCheckBox::clicked, this, [this] { OnArchiveClicked(); });
    connect(chooseFolder_, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    connect(openFolder_, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    connect(language_, &QComboBox::currentIndexChanged, this, [this] {
        Validate();
        if (language_->currentIndex() >= 0)
            SetLanguageFile(language_->currentData().toString().toStdString(), settings_);
    });
    connect(close_, &QPushButton::clicked, this, [this] { OnClose(); });
    // The help file path is worked out from paths_ and texts_ each time help is asked for.
    controls::InstallHelpKey(
        this, texts_, [this] { return QString::fromStdString(HelpFilePath(paths_, texts_)); },
        "settings");
}

SettingsDialog::~SettingsDialog() = default;

// Returns nullptr when no child carries the name "c<id>".
QWidget* SettingsDialog::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("c%1").arg(id));
}

bool SettingsDialog::Validate() {
    // While the warning box is open, focus and edit signals can call back in here. They get false
    // instead of opening a second box.
    if (warning_) return false;
    FieldTexts texts;
    texts.tcpPort = port_->text().toStdString();
    texts.unitId = unitId_->text().toStdString();
    texts.password = password_->text().toStdU16String();
    texts.archiveChecked = archive_->isChecked();
    texts.archiveFolder = folder_->text().toStdU16String();
    const Validation v = ValidateFields(texts);
    // The result goes to the record before any box is shown, whether or not it passed.
    ApplyValidated(v, settings_);
    if (!v.ok()) ShowFailure(v);
    return v.ok();
}

void SettingsDialog::ShowFailure(const Validation& v) {
    QLineEdit* field = nullptr;
    switch (v.failedField) {
        case Field::TcpPort:
            field = port_;
            break;
        case Field::UnitId:
            field = unitId_;
            break;
        case Field::Password:
            field = password_;
            break;
        case Field::ArchiveFolder:
            field = folder_;
            break;
        default:
            break;
    }
    warning_ = true;
    Tell(ValidationMessage(v, texts_), kProgramTitleKey, language::BoxIcon::Warning);
    warning_ = false;
    // Focus and selection go to the failing edit so typing replaces its text. A failure in any
    // other field leaves focus where it was.
    if (field) {
        field->setFocus();
        field->selectAll();
    }
}

void SettingsDialog::OnConnectionChanged() {
    if (!initialising_) Validate();
    // With no connection chosen, nothing is applied and the enabled states stay as they were.
    if (connection_->currentIndex() < 0) return;
    // The helper stores the choice and reports whether it is a TCP connection. TCP disables the
    // four serial lists and enables the address and port.
    const bool tcp = ApplyConnectionChoice(connection_->currentText().toStdString(), settings_);
    for (QWidget* w : {static_cast<QWidget*>(speed_), static_cast<QWidget*>(parity_),
                       static_cast<QWidget*>(stop_), static_cast<QWidget*>(framing_)})
        w->setEnabled(!tcp);
    Control(kIp)->setEnabled(tcp);
    port_->setEnabled(tcp);
}

void SettingsDialog::OnEditChanged() {
    if (!initialising_) Validate();
}

void SettingsDialog::OnArchiveClicked() {
    // Validate already sees the box's new state. Only when it passes does ApplyArchiveCheck update
    // the record, and the edit then shows the folder the record now holds.
    if (!Validate()) return;
    ApplyArchiveCheck(archive_->isChecked(), paths_, settings_);
    folder_->setText(FromField(settings_.archiveFolder, kArchiveFolderUnits));
}

void SettingsDialog::OnChooseFolder() {
    const QString chosen = platform_.ChooseFolder(this, folder_->text());
    // A cancelled dialog returns an empty string. When the helper gives no folder, neither the
    // edit nor the record changes.
    const auto folder = FolderFromChosenFolder(chosen.toStdU16String());
    if (!folder) return;
    folder_->setText(QString::fromStdU16String(*folder));
    // The record keeps at most the field's width minus one units.
    SetFieldText(settings_.archiveFolder, *folder);
}

void SettingsDialog::OnOpenFolder() {
    const QString folder = folder_->text();
    if (platform_.OpenFolder(folder)) return;
    // The message text is followed by the folder, so the operator can open it by hand.
    Tell(texts_.Text(language::key::MSG_SETTINGS_FOLDER) + folder.toStdU16String(),
         language::key::MSG_TITLE_INFO, language::BoxIcon::Information);
}

void SettingsDialog::OnClose() {
    // The changes stay in effect for this run either way; the operator learns
    // that they will not survive it.
    if (!settings_.Save(paths_)) {
        Tell(texts_.Text(language::key::MSG_SETTINGS_SAVE_ERR) +
                 language::ToUtf16(SettingsFilePath(paths_)),
             language::key::MSG_TITLE_ERROR, language::BoxIcon::Error);
    }
    // The save is attempted first; the window closes only when validation then passes.
    if (Validate()) accept();
}

void SettingsDialog::Tell(const std::u16string& text, language::Key titleKey,
                          language::BoxIcon icon) {
    box_->Show(text, texts_.Text(titleKey), icon, language::BoxButtons::Ok);
}

// Closing from the title bar is refused in the same way while a field is invalid.
void SettingsDialog::closeEvent(QCloseEvent* event) {
    if (Validate())
        event->accept();
    else
        event->ignore();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape do nothing in this window.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter)
        return;
    // All other keys get the dialog's normal handling.
    QDialog::keyPressEvent(event);
}

}  // namespace settings
