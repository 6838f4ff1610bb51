#pragma once
// The message boxes of an operation's work: the window's own box shows them
// on the window's thread, modal as ever, while the work waits for the answer.
// Once the operation is cancelled no box is shown any more; each answers as a
// box closed without a choice (Cancel, No).

#include "language/message_box.h"
#include "operation/runner.h"

namespace operation {

class WindowBox : public language::MessageBox {
public:
    WindowBox(language::MessageBox& box, Runner& runner) : box_(box), runner_(runner) {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon icon, language::BoxButtons buttons) override;

private:
    language::MessageBox& box_;
    Runner& runner_;
};

}  // namespace operation
