/*
 * Starts the program: settings first, then the language file the settings name, each failure
 * reported in an error box without stopping start-up, then the dashboard dialog run modally;
 * InitInstance returns 0 once it closes.
 */
#include "dashboard/app.h"

#include "dashboard/dashboard_dlg.h"
#include "language/language.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace dashboard {

void CVKR370App::LoadSettingsAndLanguage() {
    settings::ProgramSettings& s = settings::g_settings;
    if (!s.Load()) {
        platform_.ShowMessage(nullptr, QString::fromLatin1(kSettingsErrorText),
                              QString::fromLatin1(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
    const std::string languageFile = settings::FieldTextUtf8(s.languageFile);
    const std::string path = settings::ProgramFolder() + "Language/" + languageFile;
    // The path is the program folder, "Language/", then the settings' file name; on failure that
    // file name is put into kLanguageErrorFormat with QString::arg.
    if (!language::CLanguage::LoadFile(path)) {
        platform_.ShowMessage(
            nullptr,
            QString::fromLatin1(kLanguageErrorFormat).arg(QString::fromStdString(languageFile)),
            QString::fromLatin1(kErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    }
}

int CVKR370App::InitInstance() {
    LoadSettingsAndLanguage();
    CVKR370Dlg dialog(platform_);
    dialog.exec();
    return 0;
}

}  // namespace dashboard
