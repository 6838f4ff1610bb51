#include "dashboard/platform.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "params/device_parameters_dialog.h"
#include "settings/program_settings.h"
#include "settings/settings_dialog.h"
#include "viewer/instance_client.h"

namespace dashboard {

namespace {

constexpr int kViewerTimeoutMs = 2000;

}  // namespace

DesktopPlatform::DesktopPlatform(QString viewerSocket) : viewerSocket_(std::move(viewerSocket)) {}

BoxResult DesktopPlatform::ShowMessage(QWidget* owner, const QString& text, const QString& title,
                                       BoxIcon icon, BoxButtons buttons) {
    const QMessageBox::Icon qtIcon = icon == BoxIcon::Information ? QMessageBox::Information
                                     : icon == BoxIcon::Warning   ? QMessageBox::Warning
                                                                  : QMessageBox::Critical;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(
        qtIcon, title, shown,
        buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    if (owner == nullptr) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const int answer = box.exec();
    if (buttons == BoxButtons::Ok) return BoxResult::Ok;
    return answer == QMessageBox::Yes ? BoxResult::Yes : BoxResult::No;
}

void DesktopPlatform::RunSettingsDialog(QWidget* parent) {
    const auto desktop = settings::MakeDesktopSettingsPlatform();
    settings::SettingsDialog dialog(settings::g_settings, *desktop, parent);
    dialog.exec();
}

void DesktopPlatform::RunDeviceDialog(QWidget* parent, uint32_t firmwareWord, uint32_t running) {
    params::DeviceParametersDialog dialog(parent, firmwareWord, running != 0);
    dialog.exec();
}

bool DesktopPlatform::RaiseViewer(const QString& folder) {
    return viewer::SendToRunningInstance(viewerSocket_, folder, kViewerTimeoutMs);
}

bool DesktopPlatform::StartProgram(const QString& program, const QStringList& arguments,
                                   const QString& workingFolder) {
    if (!QFileInfo(program).isExecutable()) return false;
    return QProcess::startDetached(program, arguments, workingFolder);
}

bool DesktopPlatform::OpenDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace dashboard
