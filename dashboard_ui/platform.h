#pragma once
// What the dashboard and start-up need of the desktop: message boxes, the
// other windows they open and starting programs. The program uses
// DesktopPlatform; tests answer with fakes.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "device/modbus_client.h"
#include "language/message_box.h"
#include "settings/program_settings.h"

#include "viewer_instance/instance_path.h"

class QWidget;

namespace dashboard {

using language::BoxAnswer;
using language::BoxButtons;
using language::BoxIcon;

class DashboardPlatform {
public:
    virtual ~DashboardPlatform() = default;

    // A modal box; a null owner gives a box of its own on top of other windows.
    virtual BoxAnswer ShowMessage(QWidget* owner, const std::u16string& text,
                                  const std::u16string& title, BoxIcon icon,
                                  BoxButtons buttons) = 0;

    // Runs the program settings dialog modally.
    virtual void RunSettingsDialog(QWidget* parent, settings::ProgramSettings& settings,
                                   const settings::ProgramPaths& paths,
                                   const language::LanguageTable& texts) = 0;
    // Runs the device parameters dialog modally on the window's link.
    virtual void RunDeviceDialog(QWidget* parent, const settings::ProgramSettings& settings,
                                 const settings::ProgramPaths& paths,
                                 const language::LanguageTable& texts, uint32_t firmwareWord,
                                 uint32_t running, device::ModbusClient& client) = 0;

    // Asks a running archive viewer to show the folder, maximised; false when
    // no viewer answered.
    virtual bool RaiseViewer(const QString& folder) = 0;
    // Starts a program detached with its arguments (never through a shell) and
    // working folder; false when it could not be started.
    virtual bool StartProgram(const QString& program, const QStringList& arguments,
                              const QString& workingFolder) = 0;
};

class DesktopPlatform : public DashboardPlatform {
public:
    explicit DesktopPlatform(QString viewerSocket = viewer::InstanceSocketPath());

    BoxAnswer ShowMessage(QWidget* owner, const std::u16string& text, const std::u16string& title,
                          BoxIcon icon, BoxButtons buttons) override;
    void RunSettingsDialog(QWidget* parent, settings::ProgramSettings& settings,
                           const settings::ProgramPaths& paths,
                           const language::LanguageTable& texts) override;
    void RunDeviceDialog(QWidget* parent, const settings::ProgramSettings& settings,
                         const settings::ProgramPaths& paths, const language::LanguageTable& texts,
                         uint32_t firmwareWord, uint32_t running,
                         device::ModbusClient& client) override;
    bool RaiseViewer(const QString& folder) override;
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder) override;

private:
    QString viewerSocket_;
};

}  // namespace dashboard
