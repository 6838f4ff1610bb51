// ArcLog: shows the daily archive files of the KR-370 control panel.

#include <QApplication>
#include <QDir>
#include <QFile>

#include "language/language_table.h"
#include "language_ui/qt_translations.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "viewer_instance/single_instance.h"
#include "viewer_ui/main_window.h"
#include "viewer_ui/texts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The running instance has its own working folder: send an absolute path.
    QString folder = args.size() > 1 ? QDir(args.at(1)).absolutePath() : QString();

    const QString socketName = viewer::InstanceSocketPath();
    if (viewer::SendToRunningInstance(socketName, folder)) return 0;
    viewer::InstanceServer server;
    if (!server.Listen(socketName) && viewer::SendToRunningInstance(socketName, folder)) {
        return 0;  // another start won the race
    }

    const settings::ProgramPaths paths =
        viewer::PanelPaths(QFile::encodeName(QApplication::applicationDirPath()).toStdString());
    settings::ProgramSettings settings = settings::DefaultSettings(paths);
    language::LanguageTable texts;
    viewer::LoadLanguage(texts, paths, settings);
    language::InstallQtTranslations(texts);
    if (folder.isEmpty()) {
        folder = QString::fromStdString(settings::FieldTextUtf8(settings.archiveFolder));
        if (!QDir(folder).exists()) folder = QDir::currentPath();
    }

    viewer::MainWindow window(texts, paths);
    QObject::connect(&server, &viewer::InstanceServer::activationRequested, &window,
                     &viewer::MainWindow::Activate);
    window.OpenFolder(folder);
    // The dashboard starts the viewer to be shown maximised.
    window.showMaximized();
    return QApplication::exec();
}
