/*
 * A test double that stands in for both the dashboard window and its message boxes, recording what
 * the connection manager does to them instead of drawing anything. ShowConnection breaks a
 * ConnectionLook into the separate control updates a window would make. Caption and busy changes
 * go through SetControlText and SetBusyControl, so their histories capture them too. Show stores
 * each box's text and title in UTF-8 and answers Ok. Tests then read the public maps, histories
 * and counters directly.
 */
#pragma once
// Records what the connection manager does to the dashboard and the boxes it shows.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dashboard/connection_manager.h"
#include "language/language_table.h"

namespace testing_support {

using dashboard::ControlId;

class FakeConnectionView : public dashboard::ConnectionView, public language::MessageBox {
public:
    struct Error {
        std::string text, title;
    };

    void SetControlText(ControlId id, const std::string& text) override {
        // texts keeps only the latest caption per control, while textHistory keeps every write in
        // order, repeats included, so a test can count how often captions changed.
        texts[id] = text;
        textHistory.push_back(text);
    }
    void SetBusyControl(ControlId id) override {
        busy = id;
        busyHistory.push_back(id);
    }
    // The look as the window applies it.
    void ShowConnection(const dashboard::ConnectionLook& look) override {
        // An empty title keeps the previous one, so a look that only changes buttons leaves the
        // window title as it was.
        if (!look.title.empty()) title = look.title;
        SetControlText(ControlId::Connect, look.connectCaption);
        enabled[ControlId::ProgramSettings] = look.settingsEnabled;
        // Exit follows settingsEnabled as well, so the two controls are always enabled or disabled
        // together.
        enabled[ControlId::Exit] = look.settingsEnabled;
        if (look.clearValues) {
            for (ControlId id : {ControlId::RelayOn, ControlId::RelayOff, ControlId::Restart})
                enabled[id] = false;
            // Each look with clearValues counts as one clear, whether or not the buttons were
            // already disabled.
            ++fieldsCleared;
        }
        // A zero period removes the timer entry, which is what TimerRunning reports as stopped.
        if (look.refreshPeriodMs != 0) {
            timers[ControlId::RefreshTimer] = look.refreshPeriodMs;
        } else {
            timers.erase(ControlId::RefreshTimer);
        }
        if (look.hideBanner) ++bannerHidden;
        // Only an off-to-on change is counted, so consecutive looks that keep the wait cursor
        // count once.
        if (look.waitCursor && !waitCursor) ++waitCursorShown;
        waitCursor = look.waitCursor;
        // Skipping an unchanged busy control keeps busyHistory to real changes.
        if (look.busy != busy) SetBusyControl(look.busy);
    }

    // The manager's boxes: errors with an OK button.
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title_,
                             language::BoxIcon icon, language::BoxButtons buttons) override {
        errors.push_back({language::ToUtf8(text), language::ToUtf8(title_)});
        // The &= makes the flag sticky: one box with another icon or other buttons leaves it false
        // for the rest of the test.
        errorBoxesAsShown &=
            icon == language::BoxIcon::Error && buttons == language::BoxButtons::Ok;
        return language::BoxAnswer::Ok;
    }

    bool Enabled(ControlId id) const {
        auto it = enabled.find(id);
        // A control that was never set reads as disabled.
        return it != enabled.end() && it->second;
    }
    bool TimerRunning(ControlId id) const { return timers.count(id) != 0; }

    std::string title;
    std::map<ControlId, std::string> texts;
    std::vector<std::string> textHistory;
    std::map<ControlId, bool> enabled;
    std::map<ControlId, unsigned> timers;
    ControlId busy = ControlId::None;
    std::vector<ControlId> busyHistory;
    std::vector<Error> errors;
    bool errorBoxesAsShown = true;  // error icon and an OK button, every one
    bool waitCursor = false;
    int waitCursorShown = 0;
    int bannerHidden = 0;
    int fieldsCleared = 0;
};

}  // namespace testing_support
