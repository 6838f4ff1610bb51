/*
 * A non-modal help dialog around a QTextBrowser. The back and forward buttons follow the browser's
 * history. Clicks go through FollowLink, so only local files open. The search field finds text
 * with wrap-around and turns red on a miss. ShowHelp keeps one such dialog as a direct child of
 * each owner and reuses it, and InstallHelpKey binds F1 to it.
 */
#include "controls/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "language/language_table.h"

namespace controls {
namespace {

QString Text(const language::LanguageTable& texts, language::Key key) {
    return QString::fromUtf16(texts.Text(key));
}

constexpr QSize kPreferredSize(820, 640);

}  // namespace

HelpWindow::HelpWindow(QWidget* owner, const language::LanguageTable& texts) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setSizeGripEnabled(true);

    back_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack),
                            Text(texts, language::key::IDC_HELP_BACK));
    forward_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowForward),
                               Text(texts, language::key::IDC_HELP_FORWARD));
    search_ = new QLineEdit;
    search_->setPlaceholderText(Text(texts, language::key::IDC_HELP_FIND));
    search_->setClearButtonEnabled(true);
    browser_ = new QTextBrowser;
    // Links are followed here; none leaves the program.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    for (QPushButton* b : {back_, forward_}) {
        // Not auto-default, so Return in the search field presses neither; both stay disabled
        // until the browser reports history.
        b->setAutoDefault(false);
        b->setEnabled(false);
    }

    auto* bar = new QHBoxLayout;
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addStretch(1);
    bar->addWidget(search_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);

    connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { FollowLink(url); });
    connect(browser_, &QTextBrowser::sourceChanged, this,
            [this] { setWindowTitle(browser_->documentTitle()); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    // Typing clears the red text a failed search left.
    connect(search_, &QLineEdit::textChanged, this, [this] { search_->setPalette(palette()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus();
        search_->selectAll();
    });
    auto* next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, [this] { FindNext(false); });
    auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previous, &QShortcut::activated, this, [this] { FindNext(true); });

    QSize size = kPreferredSize;
    if (const QScreen* s = owner != nullptr ? owner->screen() : screen())
        size = size.boundedTo(s->availableGeometry().size() * 9 / 10);
    resize(size);
}

bool HelpWindow::Open(const QString& path, const QString& section) {
    const QFileInfo file(path);
    if (!file.isFile()) return false;
    QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    // A section always reloads, so the anchor is scrolled to even on the page already shown.
    if (!section.isEmpty()) {
        url.setFragment(section);
        browser_->setSource(url);
    } else if (browser_->source().adjusted(QUrl::RemoveFragment) != url) {
        browser_->setSource(url);
    }
    return true;
}

void HelpWindow::FollowLink(const QUrl& url) {
    // Relative links resolve against the page shown.
    const QUrl target = browser_->source().resolved(url);
    if (!target.isLocalFile()) return;  // no outside programs: other links lead nowhere
    // Another page must exist as a file; anchors within the current page skip the check.
    if (target.adjusted(QUrl::RemoveFragment) !=
            browser_->source().adjusted(QUrl::RemoveFragment) &&
        !QFileInfo(target.toLocalFile()).isFile())
        return;
    browser_->setSource(target);
}

bool HelpWindow::FindNext(bool backward) {
    const QString text = search_->text();
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = browser_->find(text, flags);
    if (!found) {
        // On a miss the search starts over at the start, or the end when going back, and the
        // cursor is put back if that misses too.
        const QTextCursor keep = browser_->textCursor();
        browser_->moveCursor(backward ? QTextCursor::End : QTextCursor::Start);
        found = browser_->find(text, flags);
        if (!found) browser_->setTextCursor(keep);
    }
    // Starts from the dialog's palette so a hit undoes an earlier red.
    QPalette pal = palette();
    if (!found) pal.setColor(QPalette::Text, Qt::red);
    search_->setPalette(pal);
    return found;
}

bool ShowHelp(QWidget* owner, const language::LanguageTable& texts, const QString& path,
              const QString& section) {
    // Checked before any window is made, so a missing file creates nothing.
    if (!QFileInfo(path).isFile()) return false;
    // owner is dereferenced and must not be null; its direct children hold at most the one window
    // made here.
    auto* help = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (help == nullptr) help = new HelpWindow(owner, texts);
    help->Open(path, section);
    help->show();
    help->raise();
    help->activateWindow();
    return true;
}

void InstallHelpKey(QWidget* window, const language::LanguageTable& texts,
                    std::function<QString()> path, const QString& section) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    // F1 works only while this window is active.
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window,
                     [window, &texts, path = std::move(path), section] {
                         ShowHelp(window, texts, path(), section);
                     });
}

}  // namespace controls
