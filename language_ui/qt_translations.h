#pragma once
// Qt's own texts (standard buttons, file dialogs) in the interface language:
// the language file names its locale under "LOCALE".

#include <QString>

namespace language {

class LanguageTable;

// Installs Qt's translation for the locale the language file names,
// replacing one installed before. False when the file names none or Qt has no
// translation for it: Qt's texts then stay English.
bool InstallQtTranslations(const LanguageTable& texts);

// The locale the language file names ("ru"); empty when it names none
// or the text is no locale name.
QString LanguageLocale(const LanguageTable& texts);

}  // namespace language
