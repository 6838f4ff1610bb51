/*
 * Chooses where each box is shown: on the window's thread it shows directly; elsewhere it starts
 * from the closed-box answer and asks the runner to show it unless cancelled.
 */
#include "operation/window_box.h"

namespace operation {

language::BoxAnswer WindowBox::Show(const std::u16string& text, const std::u16string& title,
                                    language::BoxIcon icon, language::BoxButtons buttons) {
    if (runner_.OnWindowThread()) return box_.Show(text, title, icon, buttons);
    language::BoxAnswer answer = language::CloseAnswer(buttons);
    if (runner_.Cancelled()) return answer;
    runner_.Call([&] {
        // Cancelled while the box waited for its turn.
        if (!runner_.Cancelled()) answer = box_.Show(text, title, icon, buttons);
    });
    return answer;
}

}  // namespace operation
