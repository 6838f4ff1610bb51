// F1 in ArcLog opens the program's help of the language the panel uses, at
// the viewer's own section.
#include <QScrollBar>
#include <QTextBrowser>
#include <QtTest>

#include "controls/help_window.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "viewer/main_window.h"

class HelpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void f1OpensTheViewersSectionOfTheHelp_data();
    void f1OpensTheViewersSectionOfTheHelp();
};

void HelpTest::f1OpensTheViewersSectionOfTheHelp_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::newRow("russian") << "russian.lng"
                             << "kr370_ru.html";
    QTest::newRow("english") << "english.lng"
                             << "kr370_en.html";
}

void HelpTest::f1OpensTheViewersSectionOfTheHelp() {
    QFETCH(QString, language);
    QFETCH(QString, page);
    // The shipped data folder stands for the program folder.
    settings::SetProgramFolder(KR_DATA_DIR);
    QVERIFY(language::LanguageTable::LoadFile(std::string(KR_DATA_DIR) + "/Language/" +
                                              language.toStdString()));

    viewer::MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.findChildren<controls::HelpWindow*>().isEmpty());
    QTest::keyClick(w.windowHandle(), Qt::Key_F1);
    const auto helps = w.findChildren<controls::HelpWindow*>();
    QCOMPARE(helps.size(), 1);
    controls::HelpWindow* help = helps.first();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QUrl source = help->Browser()->source();
    QCOMPARE(source.fileName(), page);
    QCOMPARE(source.fragment(), QStringLiteral("viewer"));
    // The section exists: the page is scrolled down to it, and it names ArcLog.
    QTRY_VERIFY(help->Browser()->verticalScrollBar()->value() > 0);
    QVERIFY(help->Browser()->toPlainText().contains(QStringLiteral("ArcLog")));
}

QTEST_MAIN(HelpTest)
#include "help_test.moc"
