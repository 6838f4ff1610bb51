#pragma once
// The Qt form of the program's message box.

#include "language/message_box.h"

class QWidget;

namespace controls {

class QtMessageBox : public language::MessageBox {
public:
    // Without an owner the box is a window of its own that stays on top.
    explicit QtMessageBox(QWidget* owner) : owner_(owner) {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon icon, language::BoxButtons buttons) override;

private:
    QWidget* owner_;
};

}  // namespace controls
