#pragma once
// The dashboard: the program's main window. It shows the live values, connects
// and disconnects, sends the relay and restart commands, opens the other
// windows and launches the archive viewer.

#include <QDialog>
#include <QTimer>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_platform.h"
#include "controls/qt_window_thread.h"
#include "dashboard/connection_manager.h"
#include "dashboard/control_id.h"
#include "dashboard/device_commands.h"
#include "dashboard/presentation.h"
#include "dashboard_ui/platform.h"
#include "device/live_values.h"
#include "device/modbus_client.h"
#include "operation/runner.h"

class QLabel;
class QPushButton;

namespace controls {
class GroupFrame;
class ValueLabel;
}  // namespace controls

namespace dashboard {

// Archive writer reports: posted to the window's thread like an operation's
// result and shown there in a box of their own (no owner, on top, modal, error
// icon) while the writer thread waits for it to close.
class ReportBoxBridge : public language::MessageBox {
public:
    // Made on the window's thread.
    explicit ReportBoxBridge(operation::WindowThread& window)
        : window_(window), windowThread_(std::this_thread::get_id()) {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& caption,
                             language::BoxIcon icon, language::BoxButtons buttons) override;
    // The window goes: every box still waited for, and every later one, is
    // answered as closed at once.
    void Release();

private:
    struct Wait;
    operation::WindowThread& window_;
    const std::thread::id windowThread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Wait>> waiting_;
    bool released_ = false;
};

// The platform's modal boxes, owned by one window.
class PlatformBox : public language::MessageBox {
public:
    PlatformBox(DashboardPlatform& platform, QWidget* owner) : platform_(platform), owner_(owner) {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon icon, language::BoxButtons buttons) override {
        return platform_.ShowMessage(owner_, text, title, icon, buttons);
    }

private:
    DashboardPlatform& platform_;
    QWidget* owner_;
};

class DashboardWindow : public QDialog, public ConnectionView {
public:
    // The settings are the program's: the settings dialog changes them. The
    // loss monitor outlives the window (see LossMonitor).
    DashboardWindow(DashboardPlatform& platform, settings::ProgramSettings& settings,
                    const settings::ProgramPaths& paths, const language::LanguageTable& texts,
                    LossMonitor& monitor, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    // Timer handler; only the refresh timer does anything.
    void RefreshDashboard(ControlId timer);

    // ConnectionView
    void SetControlText(ControlId id, const std::string& text) override;
    void SetBusyControl(ControlId id) override;
    void ShowConnection(const ConnectionLook& look) override;

    device::LiveValues& Values() { return values_; }
    device::ModbusClient& Client() { return client_; }
    // While a connect or a relay or restart command runs.
    bool Busy() const { return runner_.Busy(); }
    // Controls by id, for tests and screenshots.
    QWidget* Control(ControlId id) const;
    controls::ValueLabel* Field(ControlId id) const;
    bool RefreshTimerActive() const { return refreshTimer_.isActive(); }
    // The window closed for a language change the operator wants in effect now.
    bool RestartRequested() const { return restartRequested_; }
    const language::LanguageTable& Texts() const { return texts_; }

    // Help command (F1): "<folder>/Help/" + the help file the language names,
    // shown in the program's own help window.
    QString HelpPath() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
    void accept() override {}

private:
    void CreateControls();
    void SetUp();
    void OnToggleConnection();
    void OnProgramSettings();
    void OnDeviceSettings();
    void OnArchiveViewer();
    void OnDeviceCommand(ControlId button);
    // Enables the control as EnabledWhileBusy says.
    void ApplyEnabled(ControlId id);
    // The close action; false when the user chose to stay connected. A running
    // operation is cancelled and polling stopped first, while the window
    // answers; the window closes once they have ended.
    bool CloseDashboard();
    void FinishClose();
    void EnableControl(ControlId id, bool enable);
    void StartTimer(ControlId id, unsigned periodMs);
    void StopTimer(ControlId id);
    void SetWaitCursor(bool on);
    void HideBanner();
    void ClearValueFields();
    void ApplyBanner();
    void SetButtonCaption(QPushButton* button, const QString& text);
    BoxAnswer Ask(language::Key textKey, language::Key titleKey, BoxIcon icon);
    // The text of the key, followed by the detail (a path).
    void Tell(language::Key textKey, language::Key titleKey, BoxIcon icon,
              const std::u16string& detail = {});

    DashboardPlatform& platform_;
    settings::ProgramSettings& settings_;
    const settings::ProgramPaths& paths_;
    const language::LanguageTable& texts_;
    PlatformBox box_;
    device::LiveValues values_;
    // The window's link to the device, shared by the poller and the commands;
    // declared before the manager, whose end joins the poller.
    device::ModbusClient client_;
    // Connect and the commands run here; it outlives the manager and the
    // commands, whose operations end on this thread.
    controls::QtWindowThread windowThread_;
    ReportBoxBridge reports_{windowThread_};
    operation::Runner runner_{windowThread_};
    std::unique_ptr<ConnectionManager> connection_;
    std::unique_ptr<DeviceCommands> commands_;
    LossMonitor& monitor_;
    QTimer refreshTimer_;
    std::map<ControlId, QWidget*> controls_;
    std::map<ControlId, controls::ValueLabel*> fields_;
    std::map<ControlId, controls::GroupFrame*> groups_;
    controls::ValueLabel* banner_ = nullptr;
    // Whether each button would be enabled without a running operation.
    std::map<ControlId, bool> wanted_;
    ControlId busyControl_ = ControlId::None;
    // Set while the window closes: no command or second close starts meanwhile.
    bool busy_ = false;
    bool waitCursor_ = false;
    bool closed_ = false;
    bool restartRequested_ = false;
};

}  // namespace dashboard
