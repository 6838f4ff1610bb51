/*
 * Starts the program: loads the settings, then the language file they name from "Language/" under
 * the program folder, then installs Qt's translations, and runs the dashboard window modally; Run
 * returns 0 once it closes.
 */
#include "dashboard/application.h"

#include "dashboard/dashboard_window.h"
#include "language/language_table.h"
#include "language/qt_translations.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace dashboard {

void Application::LoadSettingsAndLanguage() {
    settings::ProgramSettings& s = settings::g_settings;
    if (!s.Load()) {
        platform_.ShowMessage(nullptr, language::ToUtf16(kSettingsErrorText),
                              language::ToUtf16(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
    const std::string languageFile = settings::FieldTextUtf8(s.languageFile);
    const std::string path = settings::ProgramFolder() + "Language/" + languageFile;
    // A failed load shows the file name followed by kLanguageErrorSuffix, e.g. "a.lng ERROR.", and
    // start-up goes on.
    if (!language::LanguageTable::LoadFile(path)) {
        platform_.ShowMessage(nullptr, language::ToUtf16(languageFile + kLanguageErrorSuffix),
                              language::ToUtf16(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
    language::InstallQtTranslations();
}

int Application::Run() {
    LoadSettingsAndLanguage();
    DashboardWindow dialog(platform_);
    dialog.exec();
    return 0;
}

}  // namespace dashboard
