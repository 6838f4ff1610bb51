#pragma once
// The one way the program's logic shows the operator a modal message box: the
// windows supply a Qt box, tests a scripted one. Texts are UTF-16 like every
// text of the language table.

#include <string>

#include "language/keys.h"

namespace language {

enum class BoxIcon { Information, Warning, Error };
enum class BoxButtons { Ok, YesNoDefaultNo, YesNoDefaultYes, RetryCancel };
enum class BoxAnswer { Ok, Yes, No, Retry, Cancel };

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Returns once the operator has closed the box.
    virtual BoxAnswer Show(const std::u16string& text, const std::u16string& title, BoxIcon icon,
                           BoxButtons buttons) = 0;
};

// What a box answers when it is closed without a choice (Escape, the close box).
BoxAnswer CloseAnswer(BoxButtons buttons);

class LanguageTable;

// A box whose text and title are language keys.
BoxAnswer ShowKeyed(MessageBox& box, const LanguageTable& texts, Key textKey, Key titleKey,
                    BoxIcon icon, BoxButtons buttons);

}  // namespace language
