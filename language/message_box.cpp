/*
 * Gives the answer a box closed without a choice counts as, per button set, and shows a box whose
 * text and title come from the language table.
 */
#include "language/message_box.h"

#include "language/language_table.h"

namespace language {

BoxAnswer CloseAnswer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::Ok:
            return BoxAnswer::Ok;
        case BoxButtons::RetryCancel:
            return BoxAnswer::Cancel;
        case BoxButtons::YesNoDefaultNo:
        case BoxButtons::YesNoDefaultYes:
            break;
    }
    // Both yes/no sets fall through to No, whichever button is their default.
    return BoxAnswer::No;
}

BoxAnswer ShowKeyed(MessageBox& box, const LanguageTable& texts, Key textKey, Key titleKey,
                    BoxIcon icon, BoxButtons buttons) {
    return box.Show(texts.Text(textKey), texts.Text(titleKey), icon, buttons);
}

}  // namespace language
