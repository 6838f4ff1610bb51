/*
 * Builds the fixed-size device parameters window from dialog-unit geometry: a property grid, file
 * and device command buttons, a write-only-changed check box and a progress bar. Each widget is
 * found again through its object name "c<id>". Device commands (read, write, pulse reset) run on
 * runner_ with a cancel flag, showing their boxes through commandBox_. While one runs, ShowBusy
 * disables the other commands and turns the pressed button into its cancel button until the runner
 * reports the end. File commands and the factory reset run directly and are refused while a
 * command is busy. With a client, a timer starts an accepting read once the window is visible.
 * Closing while busy cancels and closes when idle.
 */
#include "params_ui/device_parameters_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "controls/dialog_units.h"
#include "controls/drawing.h"
#include "controls/group_frame.h"
#include "controls/help_window.h"
#include "controls/qt_message_box.h"
#include "language/language_table.h"
#include "params/catalogue.h"
#include "params/param_file.h"
#include "params/pulse_reset.h"
#include "params_ui/property_grid.h"
#include "params_ui/qt_ports.h"
#include "settings/program_settings.h"

namespace params {
namespace {

// Interval at which the timer checks whether the window is visible yet.
constexpr int kInitialReadTimerMs = 100;

QString Text(const language::LanguageTable& texts, language::Key key) {
    return QString::fromUtf16(texts.Text(key));
}

// "\r\n" in a caption breaks the button's text.
QString ButtonText(const language::LanguageTable& texts, language::Key key) {
    return Text(texts, key).replace("\r\n", "\n");
}

// What a device command keeps from the operator, its own button excepted:
// the other device commands, the check box it reads, and the commands that
// change the grid it works on.
constexpr int kOffWhileBusy[] = {1213, 1215, 1088, 1217, 1204, 1206, 1220};

}  // namespace

DeviceParametersDialog::DeviceParametersDialog(QWidget* parent,
                                               const settings::ProgramSettings& settings,
                                               const settings::ProgramPaths& paths,
                                               const language::LanguageTable& texts, uint32_t,
                                               device::ModbusClient* client, MessageBox* box,
                                               FileDialogs* files)
    : QDialog(parent), settings_(settings), paths_(paths), texts_(texts), client_(client) {
    // A box or file dialogs passed in are used but not owned; otherwise Qt versions are created
    // here and owned by the dialog.
    if (!box) ownBox_ = std::make_unique<controls::QtMessageBox>(this);
    if (!files) ownFiles_ = std::make_unique<QtFileDialogs>(this);
    box_ = box ? box : ownBox_.get();
    files_ = files ? files : ownFiles_.get();
    // Device commands show their boxes through commandBox_, built on box_ and runner_. File
    // commands and the factory reset use box_ directly.
    commandBox_ = std::make_unique<operation::WindowBox>(*box_, runner_);

    // Geometry is given in dialog units and converted to pixels with base units for the window's
    // horizontal logical DPI.
    const controls::DialogBaseUnits base = controls::ShellDlgBaseUnits(logicalDpiX());
    auto rect = [&](int x, int y, int cx, int cy) {
        const controls::Rect r = controls::DialogRectToPixels(x, y, cx, cy, base);
        return QRect(r.left, r.top, r.Width(), r.Height());
    };
    auto tag = [](QWidget* w, int id) {
        // Control later looks widgets up by this "c<id>" name, so each id must be unique among the
        // dialog's children.
        w->setObjectName(QStringLiteral("c%1").arg(id));
        return w;
    };
    const QRect clientArea = rect(0, 0, 398, 425);
    setFixedSize(clientArea.size());
    setFont(controls::TemplateFont());
    if (parent) setWindowIcon(parent->windowIcon());
    setWindowTitle(Text(texts_, language::key::IDD_SETT_DEV_DIALOG));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, controls::ColorFromRef(settings_.backColor));
    pal.setColor(QPalette::WindowText, controls::ColorFromRef(settings_.textColor));
    setPalette(pal);
    setAutoFillBackground(true);

    auto frame = [&](int id, QRect r, language::Key key) {
        auto* f = new controls::GroupFrame(this);
        f->SetText(Text(texts_, key));
        f->SetBkColor(controls::ColorFromRef(settings_.backColor));
        f->setGeometry(r);
        tag(f, id);
    };
    // This is the pixel height of a 26-unit button, passed to SetButtonCaption for captions that
    // may need two lines.
    twoLineHeight_ = rect(0, 0, 0, 26).height();
    auto button = [&](int id, QRect r, language::Key key, void (DeviceParametersDialog::*cmd)()) {
        auto* b = new QPushButton(this);
        b->setGeometry(r);
        controls::SetButtonCaption(b, ButtonText(texts_, key), twoLineHeight_);
        b->setAutoDefault(false);
        tag(b, id);
        // Buttons given nullptr get their click connection after the grid and transfer_ exist.
        if (cmd) connect(b, &QPushButton::clicked, this, [this, cmd] { (this->*cmd)(); });
        return b;
    };

    // Created in the window's keyboard order.
    frame(1080, rect(3, 334, 122, 73), language::key::IDC_GRP_SAV_FIL);
    frame(1082, rect(130, 334, 263, 56), language::key::IDC_GROUP_RW);
    button(1204, rect(11, 346, 109, 26), language::key::IDC_DEV_WRITETOFILE,
           &DeviceParametersDialog::SaveFile);
    button(1206, rect(11, 376, 109, 26), language::key::IDC_DEV_READFROMFILE,
           &DeviceParametersDialog::LoadFile);
    // The grid is not created here; BuildGrid later uses the kept rectangle.
    gridRect_ = rect(3, 4, 390, 304);
    button(1211, rect(316, 393, 58, 16), language::key::IDC_DEV_CLOSE, nullptr);
    button(1213, rect(269, 359, 105, 26), language::key::IDC_DEV_READALL,
           &DeviceParametersDialog::ReadAll);
    button(1215, rect(144, 359, 105, 26), language::key::IDC_DEV_WRITEALL,
           &DeviceParametersDialog::WriteAll);
    auto* check = new QCheckBox(this);
    check->setGeometry(rect(138, 343, 11, 14));
    // Starting checked matches writeOnlyChanged_'s default in ParameterTransfer.
    check->setChecked(true);
    tag(check, 1217);
    button(1220, rect(201, 309, 186, 14), language::key::IDC_DEV_SET_DEFAULT_BUTTON,
           &DeviceParametersDialog::FactoryReset);
    progressBar_ = new QProgressBar(this);
    progressBar_->setGeometry(rect(98, 412, 294, 9));
    progressBar_->setTextVisible(false);
    tag(progressBar_, 1142);
    button(1179, rect(16, 309, 70, 14), language::key::IDC_BUT_EXPAND, nullptr);
    button(1138, rect(94, 309, 75, 14), language::key::IDC_BUT_ROLL, nullptr);
    auto* vline = new QFrame(this);
    vline->setFrameShape(QFrame::VLine);
    vline->setFrameShadow(QFrame::Sunken);
    vline->setGeometry(rect(184, 308, 1, 16));
    auto* hline = new QFrame(this);
    hline->setFrameShape(QFrame::HLine);
    hline->setFrameShadow(QFrame::Sunken);
    hline->setGeometry(rect(3, 327, 394, 1));
    auto* progressLabel = new QLabel(Text(texts_, language::key::IDC_PROGRESS_RW), this);
    progressLabel->setGeometry(rect(5, 412, 88, 8));
    tag(progressLabel, 1081);
    auto* checkLabel = new QLabel(Text(texts_, language::key::IDC_STC_DEV_WRITETYPE), this);
    checkLabel->setGeometry(rect(154, 346, 229, 8));
    tag(checkLabel, 1087);
    button(1088, rect(144, 393, 105, 16), language::key::IDC_BUT_RESET_PULSE,
           &DeviceParametersDialog::ResetPulses);

    progress_ = std::make_unique<QtProgressBar>(progressBar_);
    progress_->SetRange(0, 100);
    progress_->SetPos(0);
    // The grid must exist before transfer_ is constructed with it. BuildGrid's own SetGrid call
    // does nothing here because transfer_ is still null.
    BuildGrid();
    transfer_ = std::make_unique<ParameterTransfer>(grid_, Access(), *commandBox_, texts_,
                                                    *progress_, &runner_);

    // The check box is in kOffWhileBusy, so the write mode cannot change while a command runs.
    connect(check, &QCheckBox::clicked, this,
            [this](bool on) { transfer_->SetWriteOnlyChanged(on); });
    connect(static_cast<QPushButton*>(Control(1211)), &QPushButton::clicked, this,
            [this] { close(); });
    connect(static_cast<QPushButton*>(Control(1179)), &QPushButton::clicked, this,
            [this] { grid_->ExpandAll(); });
    connect(static_cast<QPushButton*>(Control(1138)), &QPushButton::clicked, this,
            [this] { grid_->CollapseAll(); });
    controls::InstallHelpKey(
        this, texts_,
        [this] { return QString::fromStdString(settings::HelpFilePath(paths_, texts_)); },
        "params");

    // Without a client, the read, write and pulse-reset buttons, the check box and the progress
    // bar are disabled, and no read is scheduled.
    if (client_) {
        initialRead_ = new QTimer(this);
        initialRead_->setInterval(kInitialReadTimerMs);
        connect(initialRead_, &QTimer::timeout, this, [this] { OnInitialReadTick(); });
        initialRead_->start();
    } else {
        for (int id : {1217, 1215, 1213, 1088, 1142}) Control(id)->setEnabled(false);
    }
}

DeviceParametersDialog::~DeviceParametersDialog() {
    // The command works on the grid.
    runner_.CancelAndWait();
    // The wait must come before this, so a running command never touches the deleted grid.
    ReleaseGrid();
}

QWidget* DeviceParametersDialog::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("c%1").arg(id));
}

void DeviceParametersDialog::BuildGrid() {
    grid_ = new PropertyGrid(texts_, this);
    grid_->setGeometry(gridRect_);
    BuildParameterGrid(*grid_, texts_);
    grid_->show();
    // On a rebuild, transfer_ is pointed at the new grid.
    if (transfer_) transfer_->SetGrid(grid_);
}

void DeviceParametersDialog::ReleaseGrid() {
    if (!grid_) return;
    ReleaseParameterGrid(*grid_);
    delete grid_;
    grid_ = nullptr;
    // With a null grid, transfer_'s Usable() turns false, so its passes do nothing.
    if (transfer_) transfer_->SetGrid(nullptr);
}

DeviceAccess DeviceParametersDialog::Access() const {
    const settings::ProgramSettings& s = settings_;
    // A password the device cannot hold goes as zeros, what clearing writes:
    // the access probe then fails and nothing else is sent.
    return {client_, s.unitId,
            device::EncodePassword({s.password, settings::kPasswordUnits})
                .value_or(device::PasswordRegisters{})};
}

void DeviceParametersDialog::RunDeviceCommand(int button,
                                              std::function<void(const DeviceAccess&)> command) {
    // Pressing the busy command's own button cancels it. Any other device button pressed while
    // busy is ignored.
    if (runner_.Busy()) {
        if (button == busyButton_) runner_.Cancel();
        return;
    }
    // No new command starts while a close waits for the running one.
    if (closing_) return;
    ShowBusy(button);
    // Access() is read on the window thread when the command starts, and the worker adds the
    // runner's cancel flag to it. The end callback clears the busy state.
    runner_.Start(
        [access = Access(), command = std::move(command)](const operation::CancelFlag& cancel) {
            DeviceAccess withCancel = access;
            withCancel.cancel = &cancel;
            command(withCancel);
        },
        [this] { ShowBusy(0); });
}

void DeviceParametersDialog::ShowBusy(int button) {
    // The previously busy button gets back the caption saved when it became busy.
    if (busyButton_ != 0) static_cast<QPushButton*>(Control(busyButton_))->setText(busyCaption_);
    busyButton_ = button;
    // Button 0 enables every listed control. Otherwise only the busy button among them stays
    // enabled: ShowBusy(1215) disables read, pulse reset, the check box, the file buttons and the
    // factory reset, but leaves write enabled as its cancel.
    for (int id : kOffWhileBusy) Control(id)->setEnabled(button == 0 || id == button);
    grid_->SetEditable(button == 0);
    if (button == 0) return;
    auto* b = static_cast<QPushButton*>(Control(button));
    // The caption is saved before it is replaced with the wait text.
    busyCaption_ = b->text();
    controls::SetButtonCaption(b, ButtonText(texts_, language::key::IDC_BUT_WAITCMD),
                               twoLineHeight_);
}

void DeviceParametersDialog::OnInitialReadTick() {
    // The tick repeats until the window is shown and then stops, so the initial read is attempted
    // at most once.
    if (!isVisible()) return;
    initialRead_->stop();
    RunDeviceCommand(1213, [this](const DeviceAccess& access) {
        // transfer_ receives this command's access, with its cancel flag, before each sequence.
        transfer_->SetDevice(access);
        // With accept true the values read become the accepted ones; ReadAll reads without
        // accepting.
        transfer_->ReadSequence(true);
    });
}

void DeviceParametersDialog::ReadAll() {
    RunDeviceCommand(1213, [this](const DeviceAccess& access) {
        transfer_->SetDevice(access);
        transfer_->ReadSequence(false);
    });
}

void DeviceParametersDialog::WriteAll() {
    RunDeviceCommand(1215, [this](const DeviceAccess& access) {
        transfer_->SetDevice(access);
        transfer_->WriteSequence();
    });
}

void DeviceParametersDialog::SaveFile() {
    // File commands run on the window thread and are refused while a device command runs.
    if (Busy()) return;
    RunFileCommand(FileCommand::Save, *grid_, *files_, *box_, texts_, *progress_);
}

void DeviceParametersDialog::LoadFile() {
    if (Busy()) return;
    RunFileCommand(FileCommand::Load, *grid_, *files_, *box_, texts_, *progress_);
}

void DeviceParametersDialog::FactoryReset() {
    if (Busy()) return;
    if (ShowKeyed(*box_, texts_, language::key::MSG_RESETSETTINGS, language::key::MSG_TITLE_WARNING,
                  BoxIcon::Warning, BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes)
        return;
    // Runs only after a confirmation whose default answer is No.
    ResetToDefaults(*grid_);
}

void DeviceParametersDialog::ResetPulses() {
    RunDeviceCommand(1088, [this](const DeviceAccess& access) {
        // The pulse reset bypasses transfer_ and uses its own guarded access with the command box.
        ResetPulseCounter(access, *commandBox_, texts_);
    });
}

void DeviceParametersDialog::closeEvent(QCloseEvent* e) {
    // Stopping the timer keeps a pending initial read from starting once closing has begun.
    if (initialRead_) initialRead_->stop();
    if (!runner_.Busy()) {
        // closing_ is reset on a real close, so the dialog can run commands again if shown again.
        closing_ = false;
        QDialog::closeEvent(e);
        return;
    }
    // A command still runs: it is cancelled and the window closes once it has
    // ended, answering meanwhile. A second close while the first waits: the first closes.
    e->ignore();
    if (closing_) return;
    closing_ = true;
    runner_.Cancel();
    // Once the runner is idle, close() re-enters closeEvent, which now finds nothing busy and lets
    // the window close.
    runner_.WhenIdle([this] { close(); });
}

void DeviceParametersDialog::keyPressEvent(QKeyEvent* e) {
    // Enter and Escape do not close this window.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    // All other keys get the default dialog handling.
    QDialog::keyPressEvent(e);
}

}  // namespace params
