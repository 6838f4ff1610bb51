/*
 * Shows the program's message box as a modal QMessageBox and maps the button pressed back to a
 * BoxAnswer. The owner, when there is one, becomes the box's parent.
 */
#include "controls/qt_message_box.h"

#include <QMessageBox>

namespace controls {

using language::BoxAnswer;
using language::BoxButtons;
using language::BoxIcon;

BoxAnswer QtMessageBox::Show(const std::u16string& text, const std::u16string& title, BoxIcon icon,
                             BoxButtons buttons) {
    QString shown = QString::fromStdU16String(text);
    // CR LF pairs become single line breaks for Qt.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(owner_);
    box.setText(shown);
    box.setWindowTitle(QString::fromStdU16String(title));
    // Any icon other than Error or Warning is shown as Information.
    box.setIcon(icon == BoxIcon::Error     ? QMessageBox::Critical
                : icon == BoxIcon::Warning ? QMessageBox::Warning
                                           : QMessageBox::Information);
    if (owner_ == nullptr) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (buttons) {
        case BoxButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        // The default button is the one Return presses.
        case BoxButtons::YesNoDefaultNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            break;
        case BoxButtons::YesNoDefaultYes:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case BoxButtons::RetryCancel:
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Retry);
            break;
    }
    // exec blocks until the box closes and returns the standard button chosen.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return BoxAnswer::Ok;
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        case QMessageBox::Retry:
            return BoxAnswer::Retry;
        case QMessageBox::Cancel:
            return BoxAnswer::Cancel;
        default:
            // Any other result is answered as CloseAnswer decides for this set of buttons.
            return language::CloseAnswer(buttons);
    }
}

}  // namespace controls
