/*
 * Runs the dashboard as a modal Qt dialog. The constructor builds one widget per layout entry, and
 * SetUp then relabels and styles them from the language table and settings. After that, a refresh
 * timer ticks the loss monitor, presents the live values and copies the result onto the value
 * labels and the relay and restart buttons. Buttons dispatch by id to the connection manager, the
 * device commands, the settings and device dialogs, the archive viewer or the close sequence. A
 * button's enabled state combines its wanted value in wanted_ with the current busy control.
 * ReportBoxBridge lets the archive writer thread show a box on the window thread and wait for it.
 */
#include "dashboard_ui/dashboard_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "archive/archive_writer.h"
#include "controls/dialog_units.h"
#include "controls/drawing.h"
#include "controls/group_frame.h"
#include "controls/help_window.h"
#include "controls/value_label.h"
#include "dashboard/layout.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace dashboard {

namespace {

using controls::GroupFrame;
using controls::ValueLabel;

constexpr int kValueFontHeight = 18;
constexpr int kBannerFontHeight = 28;
const QColor kBannerTextColor(200, 10, 10);
// Bottom-row buttons are 24 units high and take two lines of caption.
constexpr int kMultiLineButtonDlu = 24;

QString Q(const char16_t* text) {
    return QString::fromUtf16(text);
}
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
QString Text(const language::LanguageTable& texts, language::Key key) {
    return Q(texts.Text(key));
}

// A steady clock, so changing the wall-clock time does not move the loss monitor's deadline.
uint64_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The window icon: the device's initials on the panel's colours.
QIcon WindowIcon() {
    QIcon icon;
    // Three pixmap sizes. At 48 pixels the corners round by 8 pixels and the letters are 24 pixels
    // high.
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(51, 51, 55));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        font.setPixelSize(size / 2);
        painter.setFont(font);
        painter.setPen(QColor(57, 135, 214));
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("KR"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// One writer's wait for its box. It ends when the box closes, when the post
// that would show it is dropped (the window went away), or on Release.
struct ReportBoxBridge::Wait {
    // The flag is set under the mutex before notifying, so a waiter checking it cannot miss the
    // end.
    void Finish() {
        std::lock_guard lock(mutex);
        over = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
};

namespace {

// Finishes the wait once whatever holds it (the post, then the box) is gone.
struct WaitEnd {
    explicit WaitEnd(std::function<void()> finish) : finish(std::move(finish)) {}
    // The destructor is the only trigger, so whoever drops the last shared pointer to this object
    // ends the wait.
    ~WaitEnd() { finish(); }
    WaitEnd(const WaitEnd&) = delete;
    WaitEnd& operator=(const WaitEnd&) = delete;
    std::function<void()> finish;
};

}  // namespace

// The icon and buttons arguments are not used: every box is a critical one with a single Ok
// button, so the answer is always Ok.
language::BoxAnswer ReportBoxBridge::Show(const std::u16string& text, const std::u16string& caption,
                                          language::BoxIcon, language::BoxButtons) {
    auto makeBox = [text, caption] {
        auto* box = new QMessageBox(QMessageBox::Critical, Q(caption), Q(text), QMessageBox::Ok);
        // The dashboard runs modally, and so may a window above it: a box of no
        // modality would be blocked by them and never take an answer. Shown
        // modal, it is the newest modal window and blocks them instead, until
        // it is answered.
        box->setWindowModality(Qt::ApplicationModal);  // resets the window flags: set them after
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        return box;
    };
    // On the window thread the box runs its own event loop and is deleted on return.
    if (std::this_thread::get_id() == windowThread_) {
        std::unique_ptr<QMessageBox> box(makeBox());
        box->exec();
        return language::BoxAnswer::Ok;
    }
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mutex_);
        // After Release no box is shown and the caller goes on at once.
        if (released_) return language::BoxAnswer::Ok;
        waiting_.push_back(wait);
    }
    // Finishing goes through the shared WaitEnd rather than directly, so it runs only when the
    // last holder lets go.
    auto end = std::make_shared<WaitEnd>([wait] { wait->Finish(); });
    // The posted task holds a copy of end. If the task is dropped unrun, that copy ends the wait.
    // If it runs, the connection to destroyed takes another copy, which Qt frees when the box is
    // deleted on close.
    window_.Post([makeBox, end] {
        QMessageBox* box = makeBox();
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The box holds the wait from here on: it ends when the box is gone.
        QObject::connect(box, &QObject::destroyed, [end] {});
        box->show();
    });
    // Dropping this thread's own reference leaves the post and the box as the only holders.
    // Without this, the wait could never end.
    end.reset();
    {
        std::unique_lock lock(wait->mutex);
        wait->changed.wait(lock, [&] { return wait->over; });
    }
    std::lock_guard lock(mutex_);
    // Ended waits are removed, so the list holds only waits still in progress.
    std::erase(waiting_, wait);
    return language::BoxAnswer::Ok;
}

// Marks the bridge released so later calls return at once, and ends every wait in progress so
// blocked writer threads go on.
void ReportBoxBridge::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (const auto& wait : waiting_) wait->Finish();
}

DashboardWindow::DashboardWindow(DashboardPlatform& platform, settings::ProgramSettings& settings,
                                 const settings::ProgramPaths& paths,
                                 const language::LanguageTable& texts, LossMonitor& monitor,
                                 QWidget* parent)
    : QDialog(parent),
      platform_(platform),
      settings_(settings),
      paths_(paths),
      texts_(texts),
      box_(platform, this),
      monitor_(monitor) {
    // Title, system menu, minimize and close buttons only, with no maximize or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("KR-370"));
    setFont(controls::TemplateFont());

    // Window and Base take the background colour from the settings, and Text and WindowText take
    // the text colour.
    QPalette pal = palette();
    const QColor back = controls::ColorFromRef(settings_.backColor);
    const QColor text = controls::ColorFromRef(settings_.textColor);
    pal.setColor(QPalette::Window, back);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, back);
    pal.setColor(QPalette::Text, text);
    setPalette(pal);
    setAutoFillBackground(true);

    // The widgets must exist before SetUp, which fetches them by id with at() and would throw on a
    // missing one.
    CreateControls();
    // The settings cannot change while connected: the folder read at the start holds.
    auto writer = [this](device::LiveValues& values) {
        return archive::ArchiveWriterThread(values, settings::FieldText(settings_.archiveFolder),
                                            reports_, texts_);
    };
    connection_ = std::make_unique<ConnectionManager>(*this, box_, texts_, client_, values_,
                                                      settings_, runner_, writer);
    commands_ = std::make_unique<DeviceCommands>(*this, box_, texts_, client_, settings_, runner_);
    // Each timeout refreshes with the refresh timer's id, the only id RefreshDashboard acts on.
    connect(&refreshTimer_, &QTimer::timeout, this,
            [this] { RefreshDashboard(ControlId::RefreshTimer); });
    SetUp();
    controls::InstallHelpKey(this, texts_, [this] { return HelpPath(); });
}

// The timer stops first so no refresh runs during teardown. Then the runner is cancelled and
// waited for, and the values are marked not running. SetWaitCursor(false) restores any override
// cursor this window still holds. The command and connection objects, which hold references to
// this window, go last.
DashboardWindow::~DashboardWindow() {
    refreshTimer_.stop();
    runner_.CancelAndWait();
    values_.running = 0;
    // No box of the archive writer can be answered any more: it must not hold the join.
    reports_.Release();
    SetWaitCursor(false);
    commands_.reset();
    connection_.reset();
}

// Dialog units become pixels through the template font's base units at the screen's logical DPI.
// The fixed size is 507 by 277 units, converted the same way.
void DashboardWindow::CreateControls() {
    const controls::DialogBaseUnits base{controls::ShellDlgBaseUnits(logicalDpiX()).x,
                                         controls::ShellDlgBaseUnits(logicalDpiY()).y};
    const controls::Rect size =
        controls::DialogRectToPixels(0, 0, kDialogWidthDlu, kDialogHeightDlu, base);
    setFixedSize(size.Width(), size.Height());

    // Widgets are made in table order, and Qt draws later siblings above earlier ones, so frames
    // end up below their contents.
    for (const ControlLayout& control : DashboardControls()) {
        const controls::Rect r =
            controls::DialogRectToPixels(control.x, control.y, control.width, control.height, base);
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::GroupFrame: {
                auto* group = new GroupFrame(this);
                group->SetText(Q(control.templateCaption));
                groups_[control.id] = group;
                widget = group;
                break;
            }
            case ControlKind::RightText: {
                auto* label = new QLabel(Q(control.templateCaption), this);
                label->setAlignment(Qt::AlignRight | Qt::AlignTop);
                label->setTextFormat(Qt::PlainText);
                widget = label;
                break;
            }
            case ControlKind::ValueField: {
                auto* field = new ValueLabel(this);
                fields_[control.id] = field;
                widget = field;
                break;
            }
            case ControlKind::Banner:
                banner_ = new ValueLabel(this);
                widget = banner_;
                break;
            case ControlKind::Button: {
                auto* button = new QPushButton(this);
                // No auto-default, so no button becomes the dialog's default.
                button->setAutoDefault(false);
                button->setEnabled(control.initiallyEnabled);
                // The table's initial state is the first wanted state, which ApplyEnabled later
                // combines with the busy control.
                wanted_[control.id] = control.initiallyEnabled;
                widget = button;
                const ControlId id = control.id;
                connect(button, &QPushButton::clicked, this, [this, id] {
                    switch (id) {
                        case ControlId::Connect:
                            OnToggleConnection();
                            break;
                        case ControlId::ProgramSettings:
                            OnProgramSettings();
                            break;
                        case ControlId::DeviceSettings:
                            OnDeviceSettings();
                            break;
                        case ControlId::ArchiveViewer:
                            OnArchiveViewer();
                            break;
                        case ControlId::Exit:
                            // Exit is ignored while a close or a nested device dialog is in
                            // progress.
                            if (!busy_) CloseDashboard();
                            break;
                        default:
                            // The relay and restart buttons have no case of their own and go to
                            // the device commands.
                            OnDeviceCommand(id);
                            break;
                    }
                });
                break;
            }
            case ControlKind::EtchedLine: {
                auto* line = new QFrame(this);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                widget = line;
                break;
            }
        }
        widget->setGeometry(r.left, r.top, r.Width(), r.Height());
        // The etched line has id None and is not registered; every other widget can be found by
        // id.
        if (control.id != ControlId::None) controls_[control.id] = widget;
        if (control.kind == ControlKind::Button) {
            // Button captions are fitted to the two-line height even before a language is applied.
            SetButtonCaption(static_cast<QPushButton*>(widget), Q(control.templateCaption));
        }
    }
}

void DashboardWindow::SetUp() {
    setWindowIcon(WindowIcon());
    setWindowTitle(Text(texts_, kTitleKey));
    for (const ControlLayout& control : DashboardControls()) {
        // An entry without a key keeps its template caption.
        if (!control.key) continue;
        const QString caption = Text(texts_, control.key);
        QWidget* widget = controls_.at(control.id);
        switch (control.kind) {
            case ControlKind::RightText:
                static_cast<QLabel*>(widget)->setText(caption);
                break;
            case ControlKind::Button:
                SetButtonCaption(static_cast<QPushButton*>(widget), caption);
                break;
            default:
                break;
        }
    }

    banner_->hide();
    banner_->SetLabelFont(controls::CellHeightFont("Arial", kBannerFontHeight, true, true));
    banner_->SetTextColor(kBannerTextColor);
    banner_->SetBkColor(Qt::black);
    banner_->SetText(Text(texts_, kBannerKey));

    const QColor back = controls::ColorFromRef(settings_.backColor);
    for (const auto& [id, group] : groups_) {
        // FindControl finds every id here, because each id in groups_ came from the table.
        group->SetText(Text(texts_, FindControl(id)->key));
        group->SetBkColor(back);
    }

    const QFont valueFont = controls::CellHeightFont("Arial", kValueFontHeight, true, true);
    const QColor valueColor = controls::ColorFromRef(settings_.valueColor);
    for (const auto& [id, field] : fields_) {
        const language::Key unitKey = FixedUnitKey(id);
        // Fields without a fixed unit start with an empty unit text.
        field->SetUnitText(unitKey ? Text(texts_, unitKey) : QString());
        field->SetLabelFont(valueFont);
        field->SetTextColor(valueColor);
        field->SetBkColor(back);
    }

    // Starts with no device values and empty fields, so nothing shows before the device answers.
    values_.ClearValues();
    ClearValueFields();
    update();
}

void DashboardWindow::SetButtonCaption(QPushButton* button, const QString& text) {
    // The caption is fitted to 24 dialog units converted to pixels, whatever the button's own
    // height, so it may take two lines.
    const controls::Rect pixels =
        controls::DialogRectToPixels(0, 0, 0, kMultiLineButtonDlu,
                                     {controls::ShellDlgBaseUnits(logicalDpiX()).x,
                                      controls::ShellDlgBaseUnits(logicalDpiY()).y});
    controls::SetButtonCaption(button, text, pixels.Height());
}

QWidget* DashboardWindow::Control(ControlId id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

controls::ValueLabel* DashboardWindow::Field(ControlId id) const {
    // The banner is not in fields_, so it is resolved on its own.
    if (id == ControlId::Banner) return banner_;
    const auto it = fields_.find(id);
    return it == fields_.end() ? nullptr : it->second;
}

void DashboardWindow::RefreshDashboard(ControlId timer) {
    // Ticks carrying any other id are ignored.
    if (timer != ControlId::RefreshTimer) return;
    // The monitor runs before the snapshot is taken, so a loss found in this tick already shows in
    // this refresh.
    monitor_.Tick(TickCountMs(), values_);
    ApplyBanner();

    const DashboardView view =
        PresentLiveValues(TakeSnapshot(values_), settings_.valueColor, texts_);
    for (const FieldView& f : view.fields) {
        // Every id of kValueFields is a value field in the table, so at() finds it.
        ValueLabel* field = fields_.at(f.id);
        // Text is always replaced; unit and colour only when the view sets them.
        field->SetText(Q(f.text));
        if (f.unit) field->SetUnitText(Q(*f.unit));
        if (f.color) field->SetTextColor(controls::ColorFromRef(*f.color));
    }
    // A button is touched only when its wanted state changes, so an unchanged view leaves the
    // buttons alone.
    if (wanted_[ControlId::RelayOn] != view.relayOnEnabled)
        EnableControl(ControlId::RelayOn, view.relayOnEnabled);
    if (wanted_[ControlId::RelayOff] != view.relayOffEnabled)
        EnableControl(ControlId::RelayOff, view.relayOffEnabled);
    if (wanted_[ControlId::Restart] != view.restartEnabled)
        EnableControl(ControlId::Restart, view.restartEnabled);
}

void DashboardWindow::ApplyBanner() {
    const BannerState& state = monitor_.Banner();
    // Empty text during the off half of the blink.
    banner_->SetText(state.textShown ? Text(texts_, kBannerKey) : QString());
    banner_->setVisible(state.visible);
}

void DashboardWindow::ShowConnection(const ConnectionLook& look) {
    // An empty title keeps the current one.
    if (!look.title.empty()) setWindowTitle(QString::fromStdString(look.title));
    SetControlText(ControlId::Connect, look.connectCaption);
    EnableControl(ControlId::ProgramSettings, look.settingsEnabled);
    // Exit follows the settings button's state.
    EnableControl(ControlId::Exit, look.settingsEnabled);
    if (look.clearValues) {
        EnableControl(ControlId::RelayOff, false);
        EnableControl(ControlId::RelayOn, false);
        EnableControl(ControlId::Restart, false);
    }
    // A period of zero stops the refresh timer.
    if (look.refreshPeriodMs != 0) {
        StartTimer(ControlId::RefreshTimer, look.refreshPeriodMs);
    } else {
        StopTimer(ControlId::RefreshTimer);
    }
    if (look.clearValues) ClearValueFields();
    if (look.hideBanner) HideBanner();
    SetWaitCursor(look.waitCursor);
    SetBusyControl(look.busy);
}

void DashboardWindow::ClearValueFields() {
    for (const auto& [id, field] : fields_) field->SetText(QString());
}

void DashboardWindow::HideBanner() {
    monitor_.HideBanner();
    ApplyBanner();
}

void DashboardWindow::SetControlText(ControlId id, const std::string& text) {
    QWidget* widget = Control(id);
    // Buttons get a fitted caption and labels plain text. Any other widget, or an unknown id, is
    // left alone.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        SetButtonCaption(button, QString::fromStdString(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(QString::fromStdString(text));
    }
}

void DashboardWindow::EnableControl(ControlId id, bool enable) {
    wanted_[id] = enable;
    ApplyEnabled(id);
}

void DashboardWindow::SetBusyControl(ControlId id) {
    busyControl_ = id;
    // The busy control affects every button, so all wanted states are applied again.
    for (const auto& [control, wanted] : wanted_) ApplyEnabled(control);
}

void DashboardWindow::ApplyEnabled(ControlId id) {
    if (QWidget* widget = Control(id)) {
        // The widget shows EnabledWhileBusy of its wanted state and the busy control. Ids without
        // a widget are skipped.
        widget->setEnabled(EnabledWhileBusy(id, wanted_[id], busyControl_));
    }
}

void DashboardWindow::StartTimer(ControlId id, unsigned periodMs) {
    // Only the refresh timer exists; other ids are ignored.
    if (id == ControlId::RefreshTimer) refreshTimer_.start(static_cast<int>(periodMs));
}

void DashboardWindow::StopTimer(ControlId id) {
    if (id == ControlId::RefreshTimer) refreshTimer_.stop();
}

void DashboardWindow::SetWaitCursor(bool on) {
    // Qt's override cursors stack, and this guard keeps each set matched by exactly one restore.
    if (on == waitCursor_) return;
    waitCursor_ = on;
    if (on) {
        // The window still answers: the cursor that says so.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

BoxAnswer DashboardWindow::Ask(language::Key textKey, language::Key titleKey, BoxIcon icon) {
    return language::ShowKeyed(box_, texts_, textKey, titleKey, icon, BoxButtons::YesNoDefaultYes);
}

void DashboardWindow::Tell(language::Key textKey, language::Key titleKey, BoxIcon icon,
                           const std::u16string& detail) {
    // detail is appended to the text, as the folder path is when the archive folder is missing.
    box_.Show(texts_.Text(textKey) + detail, texts_.Text(titleKey), icon, BoxButtons::Ok);
}

void DashboardWindow::OnToggleConnection() {
    if (busy_) return;
    connection_->ToggleConnection();
}

void DashboardWindow::OnDeviceCommand(ControlId button) {
    if (busy_) return;
    commands_->Press(button);
}

void DashboardWindow::OnProgramSettings() {
    // Also ignored while a connect or a command is still running.
    if (busy_ || runner_.Busy()) return;
    const std::u16string before = settings::FieldText(settings_.languageFile);
    platform_.RunSettingsDialog(this, settings_, paths_, texts_);
    // Only a changed language file leads further.
    if (settings::FieldText(settings_.languageFile) == before) return;
    if (Ask(language::key::MSG_LANG_CHANGE, language::key::MSG_TITLE_WARNING, BoxIcon::Warning) !=
        BoxAnswer::Yes)
        return;
    // The program replaces itself once this window is gone (RunProgram).
    restartRequested_ = CloseDashboard();
}

void DashboardWindow::OnDeviceSettings() {
    if (busy_ || runner_.Busy()) return;
    // busy_ holds other buttons and closing off while the device dialog runs its own event loop.
    busy_ = true;
    platform_.RunDeviceDialog(this, settings_, paths_, texts_, values_.firmwareWord,
                              values_.running, client_);
    busy_ = false;
}

void DashboardWindow::OnArchiveViewer() {
    if (busy_) return;
    // The viewer runs in a working folder of its own: the folder it gets is absolute.
    const std::u16string folderText =
        settings::AbsoluteArchiveFolder(paths_, settings::FieldText(settings_.archiveFolder));
    const QString folder = Q(folderText);
    // A missing folder is reported with its path, and nothing is started.
    if (!QFileInfo(folder).isDir()) {
        Tell(language::key::MSG_NODBFOLDER, language::key::MSG_TITLE_ERROR, BoxIcon::Error,
             folderText);
        return;
    }
    // A running viewer that answers ok takes the folder. Only otherwise is a new viewer started.
    if (platform_.RaiseViewer(folder)) return;
    const QString program = QString::fromStdString(paths_.Folder()) + "ArcLog/ArcLog";
    // The new viewer gets the folder both as its argument and as its working folder.
    if (!platform_.StartProgram(program, {folder}, folder)) {
        Tell(language::key::MSG_NOFILEARCLOG, language::key::MSG_TITLE_ERROR, BoxIcon::Error);
    }
}

QString DashboardWindow::HelpPath() const {
    return QString::fromStdString(settings::HelpFilePath(paths_, texts_));
}

bool DashboardWindow::CloseDashboard() {
    // Declining the question while connected leaves everything as it was and returns false.
    if (values_.running != 0 && Ask(language::key::MSG_CON_ISACTIVE, language::key::MSG_TITLE_ERROR,
                                    BoxIcon::Warning) != BoxAnswer::Yes) {
        return false;
    }
    // busy_ stops further clicks and close requests while the close sequence runs.
    busy_ = true;
    // A connect or a command ends first; a cancelled connect leaves nothing running.
    runner_.Cancel();
    // FinishClose runs only after the runner is idle and, when connected, after polling has
    // stopped.
    runner_.WhenIdle([this] {
        if (values_.running != 0) {
            connection_->StopPolling([this] { FinishClose(); });
        } else {
            FinishClose();
        }
    });
    // true means the close has started, not that the window is gone.
    return true;
}

void DashboardWindow::FinishClose() {
    busy_ = false;
    StopTimer(ControlId::RefreshTimer);
    ClearValueFields();
    // closed_ makes later close events do nothing.
    closed_ = true;
    // done ends the exec loop that Application::Run is waiting in.
    QDialog::done(0);
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    // The system close never closes directly. It starts the same sequence as Exit, which ends with
    // done, and does nothing while busy or already closed.
    event->ignore();
    if (!busy_ && !closed_) CloseDashboard();
}

void DashboardWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        // QDialog would press the default button on Return or Enter and reject on Escape, closing
        // the window without the close sequence, so all three keys are swallowed.
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace dashboard
