#pragma once
// The program's own help window: the language's HTML help in a text browser
// with links, back and forward, and a search field. Each window that offers
// help owns one, so it takes input whichever window is modal.

#include <QDialog>
#include <functional>

#include "language/language_table.h"

class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace controls {

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    HelpWindow(QWidget* owner, const language::LanguageTable& texts);

    // False when the file does not exist; the window then shows nothing new.
    // A section (an anchor of the page) is scrolled to; none keeps the place.
    bool Open(const QString& path, const QString& section = {});
    // Finds the search field's text after (or before) the cursor, starting
    // over at the other end of the page; false when the page lacks it.
    bool FindNext(bool backward = false);

    QTextBrowser* Browser() const { return browser_; }
    QLineEdit* SearchField() const { return search_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* ForwardButton() const { return forward_; }

private:
    void FollowLink(const QUrl& url);

    QTextBrowser* browser_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
};

// Opens the help file in the owner's help window (made on first use, brought
// up after), at `section` when one is given; false and nothing shown when the
// file is missing.
bool ShowHelp(QWidget* owner, const language::LanguageTable& texts, const QString& path,
              const QString& section = {});

// F1 in the window opens the help file that `path` names at that moment, at
// the window's own section of it.
void InstallHelpKey(QWidget* window, const language::LanguageTable& texts,
                    std::function<QString()> path, const QString& section = {});

}  // namespace controls
