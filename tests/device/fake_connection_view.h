/*
 * A ConnectionView test double that records each call in public fields for the test to inspect,
 * and draws nothing. `texts` keeps the latest text per control, while `textHistory` keeps every
 * text in the order it was set. `waitCursor` nets on and off calls, so a balanced sequence returns
 * to 0, and `waitCursorShown` counts only the turn-ons. `onEvents` lets a test run code each time
 * the manager processes events.
 */
#pragma once
// Records what the connection manager does to the dashboard.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/connection_manager.h"

namespace testing_support {

class FakeConnectionView : public device::ConnectionView {
public:
    struct Error {
        std::string text, title;
    };

    void SetTitle(const std::string& text) override { title = text; }
    void SetControlText(int id, const std::string& text) override {
        texts[id] = text;
        textHistory.push_back(text);
    }
    void EnableControl(int id, bool enable) override { enabled[id] = enable; }
    void StartTimer(int id, unsigned periodMs) override { timers[id] = periodMs; }
    // Erasing the entry, rather than storing 0, makes TimerRunning report false.
    void StopTimer(int id) override { timers.erase(id); }
    void ShowError(const std::string& text, const std::string& title_) override {
        errors.push_back({text, title_});
    }
    void SetWaitCursor(bool on) override {
        waitCursor += on ? 1 : -1;
        if (on) ++waitCursorShown;
    }
    void ProcessEvents() override {
        ++eventsProcessed;
        if (onEvents) onEvents();
    }
    void HideBanner() override { ++bannerHidden; }
    void ClearValueFields() override { ++fieldsCleared; }

    // A control never touched counts as disabled.
    bool Enabled(int id) const {
        auto it = enabled.find(id);
        return it != enabled.end() && it->second;
    }
    bool TimerRunning(int id) const { return timers.count(id) != 0; }

    std::string title;
    std::map<int, std::string> texts;
    std::vector<std::string> textHistory;
    std::map<int, bool> enabled;
    std::map<int, unsigned> timers;
    std::vector<Error> errors;
    int waitCursor = 0;
    int waitCursorShown = 0;
    int eventsProcessed = 0;
    int bannerHidden = 0;
    int fieldsCleared = 0;
    std::function<void()> onEvents;
};

}  // namespace testing_support
