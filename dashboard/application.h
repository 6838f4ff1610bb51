#pragma once
// Application start-up and shutdown: settings, language, then the dashboard
// as the one modal main window; the program ends when it closes.

#include "dashboard/platform.h"

namespace dashboard {

// Fixed English texts: no language may be loaded when they are shown.
inline constexpr char kSettingsErrorText[] = "settings.bin ERROR.\r\nReset to default.";
inline constexpr char kLanguageErrorSuffix[] = " ERROR.";
inline constexpr char kErrorCaption[] = "ERROR";

class Application {
public:
    explicit Application(DashboardPlatform& platform) : platform_(platform) {}

    // Loads settings and language, reporting a reset settings file or an
    // unreadable language file, then runs the dashboard until it closes.
    int Run();

    // Settings, the language and Qt's own texts in that language, without
    // running the dashboard.
    void LoadSettingsAndLanguage();

private:
    DashboardPlatform& platform_;
};

}  // namespace dashboard
