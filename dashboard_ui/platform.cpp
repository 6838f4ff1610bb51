/*
 * Puts DashboardPlatform onto the desktop. Message boxes go through Qt boxes, and each settings
 * dialog is built on the stack and run modally. The archive viewer is reached through its instance
 * socket, and programs are started detached. The only state kept is the viewer socket path, so the
 * calls can come in any order.
 */
#include "dashboard_ui/platform.h"

#include <QFileInfo>
#include <QProcess>

#include "controls/qt_message_box.h"
#include "params_ui/device_parameters_dialog.h"
#include "settings/program_settings.h"
#include "settings_ui/settings_dialog.h"
#include "viewer_instance/instance_client.h"

namespace dashboard {

namespace {

// How long RaiseViewer waits for a running viewer to answer before reporting that none did.
constexpr int kViewerTimeoutMs = 2000;

}  // namespace

DesktopPlatform::DesktopPlatform(QString viewerSocket) : viewerSocket_(std::move(viewerSocket)) {}

BoxAnswer DesktopPlatform::ShowMessage(QWidget* owner, const std::u16string& text,
                                       const std::u16string& title, BoxIcon icon,
                                       BoxButtons buttons) {
    return controls::QtMessageBox(owner).Show(text, title, icon, buttons);
}

void DesktopPlatform::RunSettingsDialog(QWidget* parent, settings::ProgramSettings& settings,
                                        const settings::ProgramPaths& paths,
                                        const language::LanguageTable& texts) {
    // Declared before the dialog, so it stays alive until the dialog has been destroyed.
    const auto desktop = settings::MakeDesktopSettingsPlatform(paths);
    settings::SettingsDialog dialog(settings, paths, texts, *desktop, parent);
    dialog.exec();
}

void DesktopPlatform::RunDeviceDialog(QWidget* parent, const settings::ProgramSettings& settings,
                                      const settings::ProgramPaths& paths,
                                      const language::LanguageTable& texts, uint32_t firmwareWord,
                                      uint32_t running, device::ModbusClient& client) {
    // The dialog gets the link only when `running` is nonzero; with zero it gets null instead.
    params::DeviceParametersDialog dialog(parent, settings, paths, texts, firmwareWord,
                                          running != 0 ? &client : nullptr);
    dialog.exec();
}

bool DesktopPlatform::RaiseViewer(const QString& folder) {
    return viewer::SendToRunningInstance(viewerSocket_, folder, kViewerTimeoutMs);
}

bool DesktopPlatform::StartProgram(const QString& program, const QStringList& arguments,
                                   const QString& workingFolder) {
    // A missing or non-executable file gives false here without trying to start anything.
    if (!QFileInfo(program).isExecutable()) return false;
    return QProcess::startDetached(program, arguments, workingFolder);
}

}  // namespace dashboard
