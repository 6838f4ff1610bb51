// The program's help window: pages and links of the help folder, back and
// forward, search, Escape, and F1 bringing up one window per owner.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "controls/help_window.h"
#include "language/language_table.h"

using controls::HelpWindow;

namespace {

// A failed QVERIFY here returns from this helper only; the failure is still recorded and the
// calling slot goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Only direct children count. The tests expect ShowHelp and InstallHelpKey to parent their window
// to the owner, and a count of one checks that F1 reuses the window rather than adding another.
QList<HelpWindow*> HelpWindows(QWidget& owner) {
    return owner.findChildren<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

// Moves the keyboard to the n-th link of the page (counting from 1) and follows it.
void FollowLink(QTextBrowser* browser, int n) {
    browser->setFocus();
    // Starting from the top makes n Tab presses land on the n-th link. On help.html these links
    // are, in order, more, web, end and absent.
    browser->moveCursor(QTextCursor::Start);
    for (int i = 0; i < n; ++i) QTest::keyClick(browser, Qt::Key_Tab);
    QTest::keyClick(browser, Qt::Key_Return);
}

}  // namespace

class HelpWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Paths of the two pages, written once in initTestCase into dir_, which removes them together
    // with the test object.
    QString page1_, page2_;
    language::LanguageTable texts_;

private slots:
    // Runs once before the other slots. The language file supplies the button texts and the search
    // placeholder checked later. The 80 filler paragraphs push the end anchor below the first
    // screen, so a scroll bar value above zero shows that a jump to #end happened.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QString lng = dir_.filePath("test.lng");
        WriteFile(lng, "IDC_HELP_BACK=Back\nIDC_HELP_FORWARD=Forward\nIDC_HELP_FIND=Find\n");
        QVERIFY(texts_.Load(lng.toStdString()));
        page1_ = dir_.filePath("help.html");
        page2_ = dir_.filePath("more.html");
        QByteArray filler;
        for (int i = 0; i < 80; ++i) filler += "<p>filler line</p>\n";
        WriteFile(page1_,
                  "<html><head><title>Help one</title></head><body>"
                  "<p><a href='more.html'>more</a> <a href='https://example.org/'>web</a> "
                  "<a href='#end'>end</a> <a href='absent.html'>absent</a></p>"
                  "<p>first needle</p>" +
                      filler + "<h2 id='end'>End</h2><p>second needle</p></body></html>");
        WriteFile(page2_,
                  "<html><head><title>Help two</title></head><body>"
                  "<p><a href='help.html#end'>back to the end</a></p></body></html>");
    }

    void missingFileShowsNothing() {
        QWidget owner;
        QVERIFY(!controls::ShowHelp(&owner, texts_, dir_.filePath("none.html")));
        QVERIFY(HelpWindows(owner).isEmpty());
    }

    void linksBackAndForward() {
        QWidget owner;
        QVERIFY(controls::ShowHelp(&owner, texts_, page1_));
        QCOMPARE(HelpWindows(owner).size(), 1);
        HelpWindow* help = HelpWindows(owner).first();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QCOMPARE(help->windowTitle(), QString("Help one"));
        QTextBrowser* browser = help->Browser();
        const QUrl one = QUrl::fromLocalFile(page1_);
        QCOMPARE(browser->source(), one);
        QVERIFY(!help->BackButton()->isEnabled());

        // An outside link and a missing page lead nowhere.
        FollowLink(browser, 2);
        QCOMPARE(browser->source(), one);
        FollowLink(browser, 4);
        QCOMPARE(browser->source(), one);

        FollowLink(browser, 1);
        QCOMPARE(browser->source(), QUrl::fromLocalFile(page2_));
        QCOMPARE(help->windowTitle(), QString("Help two"));
        QVERIFY(help->BackButton()->isEnabled());

        // A link into another page's anchor scrolls there.
        FollowLink(browser, 1);
        QCOMPARE(browser->source().fileName(), QString("help.html"));
        QCOMPARE(browser->source().fragment(), QString("end"));
        // Only the filler makes this non-zero; without it the anchor would already be in view.
        QVERIFY(browser->verticalScrollBar()->value() > 0);

        // Back from help.html#end returns to more.html, which in turn enables Forward.
        QTest::mouseClick(help->BackButton(), Qt::LeftButton);
        QCOMPARE(browser->source(), QUrl::fromLocalFile(page2_));
        QVERIFY(help->ForwardButton()->isEnabled());
        QTest::mouseClick(help->ForwardButton(), Qt::LeftButton);
        QCOMPARE(browser->source().fragment(), QString("end"));
    }

    void searchFindsWrapsAndSaysWhenAbsent() {
        QWidget owner;
        QVERIFY(controls::ShowHelp(&owner, texts_, page1_));
        HelpWindow* help = HelpWindows(owner).first();
        QTextBrowser* browser = help->Browser();
        QLineEdit* search = help->SearchField();
        QCOMPARE(search->placeholderText(), QString("Find"));
        const QColor normal = search->palette().color(QPalette::Text);

        // The page has "needle" twice, "first needle" above the filler and "second needle" below
        // it. Return in the field finds the next one after the cursor.
        QTest::keyClicks(search, "needle");
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(browser->textCursor().selectedText(), QString("needle"));
        const int first = browser->textCursor().position();
        QTest::keyClick(search, Qt::Key_Return);
        const int second = browser->textCursor().position();
        QVERIFY(second > first);
        QTest::keyClick(search, Qt::Key_Return);  // past the last: starts over
        QCOMPARE(browser->textCursor().position(), first);
        QVERIFY(help->FindNext(true));  // backward, from the first: the last
        QCOMPARE(browser->textCursor().position(), second);
        // A successful search leaves the field in its normal text colour; only the failed search
        // below turns it red.
        QCOMPARE(search->palette().color(QPalette::Text), normal);

        search->setText("haystack");
        QVERIFY(!help->FindNext());
        QCOMPARE(search->palette().color(QPalette::Text), QColor(Qt::red));
        QCOMPARE(browser->textCursor().position(), second);  // the cursor stays
    }

    // Escape only hides the window. The same pointer stays valid, there is still one child window,
    // and that window becomes visible again on F1.
    void escapeClosesAndF1BringsTheSameWindowBack() {
        QWidget owner;
        controls::InstallHelpKey(&owner, texts_, [this] { return page1_; });
        owner.show();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QTest::keyClick(owner.windowHandle(), Qt::Key_F1);
        QCOMPARE(HelpWindows(owner).size(), 1);
        HelpWindow* help = HelpWindows(owner).first();
        QVERIFY(QTest::qWaitForWindowActive(help));

        QTest::keyClick(help->windowHandle(), Qt::Key_Escape);
        QVERIFY(!help->isVisible());

        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QTest::keyClick(owner.windowHandle(), Qt::Key_F1);
        QCOMPARE(HelpWindows(owner).size(), 1);
        QVERIFY(help->isVisible());
    }

    // F1 of a window with its own section shows that section, every time.
    void f1OpensAtTheWindowsSection() {
        QWidget owner;
        controls::InstallHelpKey(
            &owner, texts_, [this] { return page1_; }, "end");
        owner.show();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QTest::keyClick(owner.windowHandle(), Qt::Key_F1);
        QCOMPARE(HelpWindows(owner).size(), 1);
        HelpWindow* help = HelpWindows(owner).first();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QScrollBar* bar = help->Browser()->verticalScrollBar();
        // QTRY_VERIFY polls, because the scroll to the section may come after the window is shown.
        QTRY_VERIFY(bar->value() > 0);

        // Scrolling back to the top before hiding makes the second check show that F1 jumps to the
        // section again, rather than keeping the old position.
        bar->setValue(0);
        QTest::keyClick(help->windowHandle(), Qt::Key_Escape);
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QTest::keyClick(owner.windowHandle(), Qt::Key_F1);
        QTRY_VERIFY(bar->value() > 0);

        // A window shown without a section opens at the top of the same page.
        QWidget plain;
        QVERIFY(controls::ShowHelp(&plain, texts_, page1_));
        HelpWindow* top = HelpWindows(plain).first();
        QVERIFY(QTest::qWaitForWindowExposed(top));
        QCOMPARE(top->Browser()->verticalScrollBar()->value(), 0);
    }
};

// QTEST_MAIN supplies main with an application object. The moc include builds the meta-object code
// for the Q_OBJECT class defined in this file.
QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
