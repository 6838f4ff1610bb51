// F1 in ArcLog opens the program's help of the language the panel uses, at
// the viewer's own section.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QtTest>

#include "controls/help_window.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "tests/viewer/viewer_test_files.h"
#include "viewer_ui/main_window.h"

class HelpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void f1OpensTheViewersSectionOfTheHelp_data();
    void f1OpensTheViewersSectionOfTheHelp();
    void f1InTheExportDialogToo();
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
    const settings::ProgramPaths paths(KR_DATA_DIR);
    const std::string file = std::string(KR_DATA_DIR) + "/Language/" + language.toStdString();
    language::LanguageTable texts;
    QVERIFY(texts.Load(file));

    viewer::MainWindow w(texts, paths);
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

// The export dialog is modal: F1 there opens a help window of its own.
void HelpTest::f1InTheExportDialogToo() {
    const settings::ProgramPaths paths(KR_DATA_DIR);
    const std::string file = std::string(KR_DATA_DIR) + "/Language/english.lng";
    language::LanguageTable texts;
    QVERIFY(texts.Load(file));
    viewer_test::TempDir dir;
    viewer_test::WriteBytes(dir.File("2024-03-07.acv"), viewer_test::DayBytes(3, [](size_t i) {
                                return viewer_test::VoltageRecord(static_cast<uint32_t>(i), 1.0f);
                            }));
    viewer::MainWindow w(texts, paths);
    w.OpenFolder(QString::fromStdString(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QPushButton* exportCsv = nullptr;
    for (auto* b : w.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromStdU16String(texts.Text(language::key::IDC_ARC_EXPORT_CSV)))
            exportCsv = b;
    }
    QVERIFY(exportCsv != nullptr);
    QString opened;
    QTimer::singleShot(0, [&opened] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        // The dialog takes the keys once the platform made it the active window.
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_F1);
        const auto helps = dialog->findChildren<controls::HelpWindow*>();
        if (helps.size() == 1) opened = helps.first()->Browser()->source().fileName();
        dialog->reject();
    });
    exportCsv->click();
    QCOMPARE(opened, QStringLiteral("kr370_en.html"));
}

QTEST_MAIN(HelpTest)
#include "help_test.moc"
