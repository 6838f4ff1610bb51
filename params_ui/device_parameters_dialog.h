#pragma once
// The device parameters window: the parameter grid, device read and write,
// parameter files, factory reset of the grid and the pulse-counter reset.

#include <QDialog>
#include <memory>

#include "controls/qt_window_thread.h"
#include "operation/runner.h"
#include "operation/window_box.h"
#include "params/transfer.h"
#include "params/ui_ports.h"
#include "settings/program_settings.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace params {

class PropertyGrid;

class DeviceParametersDialog : public QDialog {
public:
    // `client` is the open link to the device, null while not connected.
    // Message boxes and file dialogs default to the desktop's; tests pass fakes.
    DeviceParametersDialog(QWidget* parent, const settings::ProgramSettings& settings,
                           const settings::ProgramPaths& paths,
                           const language::LanguageTable& texts, uint32_t firmwareWord,
                           device::ModbusClient* client, MessageBox* box = nullptr,
                           FileDialogs* files = nullptr);
    ~DeviceParametersDialog() override;

    PropertyGrid* Grid() const { return grid_; }
    QWidget* Control(int id) const;
    bool WriteOnlyChanged() const { return transfer_->WriteOnlyChanged(); }
    // While a device command runs (the initial read included).
    bool Busy() const { return runner_.Busy(); }

    // The commands of the window's buttons. The device commands (read, write,
    // pulse reset) run on a worker while the window answers: their button
    // shows "IDC_BUT_WAITCMD" and cancels them when pressed again, the
    // buttons and the grid that would touch the device or the grid are off
    // meanwhile. Closing the window cancels them.
    void ReadAll();
    void WriteAll();
    void SaveFile();
    void LoadFile();
    void FactoryReset();
    void ResetPulses();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildGrid();
    void ReleaseGrid();
    void OnInitialReadTick();
    // The link with the unit address and password the settings hold now.
    DeviceAccess Access() const;
    // Starts a device command of `button` on the worker, or cancels the
    // running one when `button` is its own.
    void RunDeviceCommand(int button, std::function<void(const DeviceAccess&)> command);
    // The look while `button`'s command runs; 0: none runs.
    void ShowBusy(int button);

    const settings::ProgramSettings& settings_;
    const settings::ProgramPaths& paths_;
    const language::LanguageTable& texts_;
    device::ModbusClient* client_;
    std::unique_ptr<MessageBox> ownBox_;
    std::unique_ptr<FileDialogs> ownFiles_;
    MessageBox* box_;
    FileDialogs* files_;
    controls::QtWindowThread windowThread_;
    operation::Runner runner_{windowThread_};
    std::unique_ptr<operation::WindowBox> commandBox_;
    int twoLineHeight_ = 0;
    int busyButton_ = 0;
    QString busyCaption_;
    bool closing_ = false;
    QRect gridRect_;
    PropertyGrid* grid_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    std::unique_ptr<ProgressBar> progress_;
    std::unique_ptr<ParameterTransfer> transfer_;
    QTimer* initialRead_ = nullptr;
};

}  // namespace params
