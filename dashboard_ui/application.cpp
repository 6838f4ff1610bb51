/*
 * Starts the program in a fixed order: settings, then the language file, then Qt's translations,
 * then the dashboard window run modally. RunProgram wraps this in a QApplication. When the window
 * closed for a language change, it replaces the process by a fresh copy of itself.
 */
#include "dashboard_ui/application.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dashboard/restart.h"
#include "dashboard_ui/dashboard_window.h"
#include "language/language_table.h"
#include "language_ui/qt_translations.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace dashboard {

void Application::LoadSettingsAndLanguage() {
    settings::ProgramSettings& s = settings_;
    // A failed load is reported with fixed English texts, because no language is loaded yet.
    if (!s.Load(paths_)) {
        platform_.ShowMessage(nullptr, language::ToUtf16(kSettingsErrorText),
                              language::ToUtf16(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
    const std::string languageFile = settings::FieldTextUtf8(s.languageFile);
    // The language file is looked up in the Language subfolder of the program folder.
    const std::string path = paths_.Folder() + "Language/" + languageFile;
    if (!texts_.Load(path)) {
        platform_.ShowMessage(nullptr, language::ToUtf16(languageFile + kLanguageErrorSuffix),
                              language::ToUtf16(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
    // Installed even after a failed language load.
    language::InstallQtTranslations(texts_);
}

int Application::Run() {
    LoadSettingsAndLanguage();
    DashboardWindow dialog(platform_, settings_, paths_, texts_, lossMonitor_);
    dialog.exec();
    // Run returns 0 either way, so the restart wish is read separately.
    restart_ = dialog.RestartRequested();
    return 0;
}

int RunProgram(int argc, char** argv, const settings::ProgramPaths& paths,
               const std::function<std::unique_ptr<DashboardPlatform>()>& makePlatform) {
    // Taken before Qt removes its own options, so the restart gets them too.
    std::vector<std::string> arguments(argv, argv + argc);
    // ReplaceProcess refuses an empty argument list, so an argv[0] is supplied.
    if (arguments.empty()) arguments.push_back(OwnExecutable());
    int code = 0;
    bool restart = false;
    {
        // Qt and its windows are gone before the process is replaced.
        QApplication qt(argc, argv);
        const std::unique_ptr<DashboardPlatform> platform = makePlatform();
        Application app(*platform, paths);
        code = app.Run();
        restart = app.RestartRequested();
    }
    if (!restart) return code;
    const int error = ReplaceProcess(OwnExecutable(), arguments);
    // Reached only when the replacement failed. The reason goes to stderr and the exit code is 1.
    std::fprintf(stderr, "%s: restart failed: %s\n", arguments.front().c_str(),
                 std::strerror(error));
    return 1;
}

}  // namespace dashboard
