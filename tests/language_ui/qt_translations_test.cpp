// Qt's own texts follow the locale the language file names.

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "language/language_table.h"
#include "language_ui/qt_translations.h"

// Checks that InstallQtTranslations switches Qt's own button texts to the locale named by the
// LOCALE key, and that a missing, unknown or malformed locale leaves Qt's English.
class QtTranslationsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // Columns: the language file, the locale LanguageLocale must report, what
    // InstallQtTranslations must return, and the Cancel text expected. The ../ru row expects an
    // empty locale, so a value that is not a plain locale name is not reported at all.
    void followsTheLanguageFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("Russian") << QByteArray("LOCALE=ru\n") << "ru" << true << "Отмена";
        // Qt's English needs no translation: its file holds none.
        QTest::newRow("English") << QByteArray("LOCALE=en\n") << "en" << false << "Cancel";
        QTest::newRow("no locale") << QByteArray("HLP=x.html\n") << "" << false << "Cancel";
        QTest::newRow("no such translation")
            << QByteArray("LOCALE=xx\n") << "xx" << false << "Cancel";
        QTest::newRow("not a locale name")
            << QByteArray("LOCALE=../ru\n") << "" << false << "Cancel";
    }
    void followsTheLanguageFile() {
        QFETCH(QByteArray, file);
        QFETCH(QString, locale);
        QFETCH(bool, installed);
        QFETCH(QString, cancel);
        // Qt's own translation directory; the Russian qtbase file must exist there, or the row is
        // skipped instead of failing.
        const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(dir + "/qtbase_ru.qm"))
            QSKIP("no qtbase translations: the Debian package qt6-translations-l10n is missing");
        // Each row starts from Russian, so a row that installs nothing must
        // also have removed the translation before it.
        const QString lng = dir_.filePath("test.lng");
        language::LanguageTable texts;
        // Both files go to the same path and into the same table, Russian first and then the row's
        // file, and each is installed in turn.
        for (const QByteArray& content : {QByteArray("LOCALE=ru\n"), file}) {
            QFile f(lng);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
            f.close();
            QVERIFY(texts.Load(lng.toStdString()));
            language::InstallQtTranslations(texts);
        }
        QCOMPARE(language::LanguageLocale(texts), locale);
        // A repeated install with the table as it now stands must give the row's result.
        QCOMPARE(language::InstallQtTranslations(texts), installed);
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        // A new button box picks up its standard texts from the translation in force now.
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), cancel);
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
