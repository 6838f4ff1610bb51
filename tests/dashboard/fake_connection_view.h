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

    void SetTitle(const std::string& text) override { title = text; }
    void SetControlText(ControlId id, const std::string& text) override {
        texts[id] = text;
        textHistory.push_back(text);
    }
    void EnableControl(ControlId id, bool enable) override { enabled[id] = enable; }
    void StartTimer(ControlId id, unsigned periodMs) override { timers[id] = periodMs; }
    void StopTimer(ControlId id) override { timers.erase(id); }
    void SetWaitCursor(bool on) override {
        waitCursor += on ? 1 : -1;
        if (on) ++waitCursorShown;
    }
    void SetBusyControl(ControlId id) override {
        busy = id;
        busyHistory.push_back(id);
    }
    void ProcessEvents() override {
        ++eventsProcessed;
        if (onEvents) onEvents();
    }
    void HideBanner() override { ++bannerHidden; }
    void ClearValueFields() override { ++fieldsCleared; }

    // The manager's boxes: errors with an OK button.
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title_,
                             language::BoxIcon icon, language::BoxButtons buttons) override {
        errors.push_back({language::ToUtf8(text), language::ToUtf8(title_)});
        errorBoxesAsShown &=
            icon == language::BoxIcon::Error && buttons == language::BoxButtons::Ok;
        return language::BoxAnswer::Ok;
    }

    bool Enabled(ControlId id) const {
        auto it = enabled.find(id);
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
    int waitCursor = 0;
    int waitCursorShown = 0;
    int eventsProcessed = 0;
    int bannerHidden = 0;
    int fieldsCleared = 0;
    std::function<void()> onEvents;
};

}  // namespace testing_support
