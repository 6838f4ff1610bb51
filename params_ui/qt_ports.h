#pragma once
// Qt versions of what the parameter logic needs of the window.

#include <QString>

#include "params/ui_ports.h"

class QProgressBar;
class QWidget;

namespace params {

class QtProgressBar : public ProgressBar {
public:
    explicit QtProgressBar(QProgressBar* bar) : bar_(bar) {}
    void SetRange(int low, int high) override;
    void SetPos(int pos) override;

private:
    QProgressBar* bar_;
};

class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> AskSavePath(const std::u16string& proposedName,
                                           const std::u16string& defaultExtension,
                                           const std::u16string& filter) override;
    std::optional<std::string> AskOpenPath(const std::u16string& defaultExtension,
                                           const std::u16string& filter) override;
    LocalDateTime Now() override;

private:
    QWidget* parent_;
};

// "Text (*.kr370)|*.kr370||" as a Qt name filter, matching the extension in
// either letter case.
QString QtNameFilter(const std::u16string& filter);

}  // namespace params
