#pragma once
// What the parameter logic needs of the window: modal message boxes, the
// progress bar, file dialogs and the local clock. The dialog supplies Qt
// versions; tests supply fakes.

#include <optional>
#include <string>

#include "language/message_box.h"

namespace params {

using language::BoxAnswer;
using language::BoxButtons;
using language::BoxIcon;
using language::MessageBox;
using language::ShowKeyed;

class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPos(int pos) = 0;
};

struct LocalDateTime {
    unsigned year, month, day, hour, minute, second;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A path, or nothing when the operator cancels. The save dialog asks
    // before replacing a file; the open dialog offers existing files only.
    virtual std::optional<std::string> AskSavePath(const std::u16string& proposedName,
                                                   const std::u16string& defaultExtension,
                                                   const std::u16string& filter) = 0;
    virtual std::optional<std::string> AskOpenPath(const std::u16string& defaultExtension,
                                                   const std::u16string& filter) = 0;
    virtual LocalDateTime Now() = 0;
};

}  // namespace params
