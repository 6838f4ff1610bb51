/*
 * Reads the locale the language table names under LOCALE, checks that it is a bare locale name,
 * and installs Qt's matching qtbase translation from Qt's translations folder. The translator
 * lives in a function-local static, so at most one is installed and each call replaces the one
 * before.
 */
#include "language_ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "language/language_table.h"

namespace language {
namespace {

constexpr Key kLocaleKey = key::LOCALE;

std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

QString LanguageLocale(const LanguageTable& texts) {
    const char16_t* text = texts.Text(kLocaleKey);
    // Text gives back the key's own name when the file has no LOCALE, which means no locale.
    if (text == kLocaleKey.Name()) return {};
    // Part of a file name: letters and "_" only ("ru", "pt_BR").
    const QString locale = QString::fromUtf16(text);
    for (const QChar c : locale) {
        // Only ASCII letters and "_" pass; a dot, slash or any other character makes the locale
        // empty.
        if (!(c.isLetter() && c.unicode() < 0x80) && c != QLatin1Char('_')) return {};
    }
    return locale;
}

bool InstallQtTranslations(const LanguageTable& texts) {
    std::unique_ptr<QTranslator>& installed = Installed();
    // The old translator goes first, so a failure below leaves Qt's texts English, not in the
    // previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString locale = LanguageLocale(texts);
    if (locale.isEmpty()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    // The static takes ownership only once installation succeeded; on any earlier return the new
    // translator is destroyed.
    installed = std::move(translator);
    return true;
}

}  // namespace language
