/*
 * Implements the dashboard's desktop services with Qt: message boxes, the program-settings and
 * device-parameter dialogs run modally, handing the archive folder to an archive viewer that is
 * already running, detached program starts, and opening a document with the desktop's default
 * handler. The only state is the name of the viewer's local socket.
 */
#include "dashboard/platform.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QUrl>

#include "controls/qt_message_box.h"
#include "params/device_parameters_dialog.h"
#include "settings/program_settings.h"
#include "settings/settings_dialog.h"

namespace dashboard {

namespace {

// Limit in milliseconds for each socket wait: connecting, writing, and each wait for more reply
// data.
constexpr int kViewerTimeoutMs = 2000;

}  // namespace

DesktopPlatform::DesktopPlatform(QString viewerSocket) : viewerSocket_(std::move(viewerSocket)) {}

BoxAnswer DesktopPlatform::ShowMessage(QWidget* owner, const std::u16string& text,
                                       const std::u16string& title, BoxIcon icon,
                                       BoxButtons buttons) {
    return controls::QtMessageBox(owner).Show(text, title, icon, buttons);
}

void DesktopPlatform::RunSettingsDialog(QWidget* parent) {
    // Declared before the dialog, so it outlives the dialog that uses it.
    const auto desktop = settings::MakeDesktopSettingsPlatform();
    settings::SettingsDialog dialog(settings::g_settings, *desktop, parent);
    dialog.exec();
}

void DesktopPlatform::RunDeviceDialog(QWidget* parent, uint32_t firmwareWord, uint32_t running,
                                      device::ModbusClient& client) {
    // With running zero the dialog gets no client.
    params::DeviceParametersDialog dialog(parent, firmwareWord, running != 0 ? &client : nullptr);
    dialog.exec();
}

bool DesktopPlatform::RaiseViewer(const QString& folder) {
    // The viewer takes one line with the folder and confirms it with "ok".
    QLocalSocket socket;
    socket.connectToServer(viewerSocket_);
    if (!socket.waitForConnected(kViewerTimeoutMs)) return false;
    socket.write(folder.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(kViewerTimeoutMs)) return false;
    // The reply may arrive in pieces, so this waits until a whole line is buffered. A timeout at
    // any step means no viewer took the folder.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kViewerTimeoutMs)) return false;
    }
    // Trimming drops the line end, so a reply of ok with either line ending matches.
    return socket.readLine().trimmed() == "ok";
}

bool DesktopPlatform::StartProgram(const QString& program, const QStringList& arguments,
                                   const QString& workingFolder) {
    // A missing or non-executable file fails here without a start attempt. A started program is
    // not tied to this process.
    if (!QFileInfo(program).isExecutable()) return false;
    return QProcess::startDetached(program, arguments, workingFolder);
}

bool DesktopPlatform::OpenDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace dashboard
