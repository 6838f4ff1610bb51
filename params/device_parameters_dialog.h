#pragma once
// The device parameters window: the parameter grid, device read and write,
// parameter files, factory reset of the grid and the pulse-counter reset.

#include <QDialog>
#include <memory>

#include "params/transfer.h"
#include "params/ui_ports.h"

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
    DeviceParametersDialog(QWidget* parent, uint32_t firmwareWord, device::ModbusClient* client,
                           MessageBox* box = nullptr, FileDialogs* files = nullptr);
    ~DeviceParametersDialog() override;

    PropertyGrid* Grid() const { return grid_; }
    QWidget* Control(int id) const;
    bool WriteOnlyChanged() const { return transfer_->WriteOnlyChanged(); }

    // The commands of the window's buttons.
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

    device::ModbusClient* client_;
    std::unique_ptr<MessageBox> ownBox_;
    std::unique_ptr<FileDialogs> ownFiles_;
    MessageBox* box_;
    FileDialogs* files_;
    QRect gridRect_;
    PropertyGrid* grid_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    std::unique_ptr<ProgressBar> progress_;
    std::unique_ptr<ParameterTransfer> transfer_;
    QTimer* initialRead_ = nullptr;
};

}  // namespace params
