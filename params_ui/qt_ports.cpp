/*
 * Connects the parameter logic's progress and file-dialog ports to Qt widgets: a QtProgressBar
 * drives a QProgressBar it does not own, and QtFileDialogs runs modal QFileDialogs under its
 * parent widget. Both dialogs turn the logic's pipe-separated filter text into Qt's form through
 * QtNameFilter, and both return the chosen path as UTF-8, or nothing when cancelled.
 */
#include "params_ui/qt_ports.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QProgressBar>

namespace params {

void QtProgressBar::SetRange(int low, int high) {
    bar_->setRange(low, high);
}

void QtProgressBar::SetPos(int pos) {
    bar_->setValue(pos);
    // Transfers block the window thread; show each step as it happens.
    bar_->repaint();
}

// Reads "description|patterns" pairs and stops at the first empty description. For "Text
// (*.kr370)|*.kr370||", the description is cut at its last '(' to "Text", the pattern gains
// "*.KR370", and the result is "Text (*.kr370 *.KR370)".
QString QtNameFilter(const std::u16string& filter) {
    const QStringList parts = QString::fromStdU16String(filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString description = parts[i];
        const int open = description.lastIndexOf('(');
        // A description that begins with '(' has open == 0 and is kept whole.
        if (open > 0) description = description.left(open).trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            patterns << p.toLower();
            // Patterns without letters, such as "*.*", are the same in both cases and are added
            // only once.
            if (p.toUpper() != p.toLower()) patterns << p.toUpper();
        }
        patterns.removeDuplicates();
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(' '));
    }
    return filters.join(";;");
}

std::optional<std::string> QtFileDialogs::AskSavePath(const std::u16string& proposedName,
                                                      const std::u16string& defaultExtension,
                                                      const std::u16string& filter) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtNameFilter(filter));
    // The extension given is added when the typed name has no suffix.
    dialog.setDefaultSuffix(QString::fromStdU16String(defaultExtension));
    dialog.selectFile(QString::fromStdU16String(proposedName));
    // Cancelling, or accepting with no file, yields no path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtFileDialogs::AskOpenPath(const std::u16string& defaultExtension,
                                                      const std::u16string& filter) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtNameFilter(filter));
    dialog.setDefaultSuffix(QString::fromStdU16String(defaultExtension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

LocalDateTime QtFileDialogs::Now() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Local time, not UTC, in year, month, day, hour, minute, second order.
    return {static_cast<unsigned>(d.year()),   static_cast<unsigned>(d.month()),
            static_cast<unsigned>(d.day()),    static_cast<unsigned>(t.hour()),
            static_cast<unsigned>(t.minute()), static_cast<unsigned>(t.second())};
}

}  // namespace params
