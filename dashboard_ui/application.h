#pragma once
// Application start-up and shutdown: settings, language, then the dashboard
// as the one modal main window; the program ends when it closes.

#include <functional>
#include <memory>
#include <utility>

#include "dashboard/presentation.h"
#include "dashboard_ui/platform.h"
#include "settings/program_settings.h"

namespace dashboard {

// Fixed English texts: no language may be loaded when they are shown.
inline constexpr char kSettingsErrorText[] = "settings.bin ERROR.\r\nReset to default.";
inline constexpr char kLanguageErrorSuffix[] = " ERROR.";
inline constexpr char kErrorCaption[] = "ERROR";

class Application {
public:
    // The program's files are found from `paths`.
    Application(DashboardPlatform& platform, settings::ProgramPaths paths)
        : platform_(platform), paths_(std::move(paths)) {}

    // Loads settings and language, reporting a reset settings file or an
    // unreadable language file, then runs the dashboard until it closes.
    int Run();
    // Whether the dashboard closed for a restart in another language.
    bool RestartRequested() const { return restart_; }

    // Settings, the language and Qt's own texts in that language, without
    // running the dashboard.
    void LoadSettingsAndLanguage();
    settings::ProgramSettings& Settings() { return settings_; }
    const settings::ProgramPaths& Paths() const { return paths_; }
    const language::LanguageTable& Texts() const { return texts_; }

private:
    DashboardPlatform& platform_;
    const settings::ProgramPaths paths_;
    // Outlives a disconnect: its deadline runs on.
    LossMonitor lossMonitor_;
    settings::ProgramSettings settings_ = settings::DefaultSettings(paths_);
    language::LanguageTable texts_;
    bool restart_ = false;
};

// The program's main: Qt, the platform made by `makePlatform` and the
// dashboard on the files of `paths`; a restart replaces the process by its own
// executable with the arguments it was started with.
int RunProgram(int argc, char** argv, const settings::ProgramPaths& paths,
               const std::function<std::unique_ptr<DashboardPlatform>()>& makePlatform);

}  // namespace dashboard
