#pragma once
// Scripted message boxes, file dialogs and a recording progress bar.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "language/language_table.h"
#include "params/ui_ports.h"

namespace params_test {

// Each Show call appends to shown before any answer is chosen, so a test can inspect the texts,
// captions, icons and buttons afterwards.
class FakeMessages : public language::MessageBox {
public:
    struct Shown {
        std::string text, caption;
        language::BoxIcon icon;
        language::BoxButtons buttons;
    };
    // Records the box, runs onShow, then pops the next queued answer; with the queue empty it
    // falls back to the default for the button set.
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& caption,
                             language::BoxIcon icon, language::BoxButtons buttons) override {
        shown.push_back({language::ToUtf8(text), language::ToUtf8(caption), icon, buttons});
        // The hook sees the box before it is answered, so a test can change the simulator while a
        // prompt is up, as a real operator's wait would allow.
        if (onShow) onShow(shown.back());
        if (!answers.empty()) {
            const language::BoxAnswer r = answers.front();
            answers.pop_front();
            return r;
        }
        // Defaults: Ok gives Ok, RetryCancel gives Cancel, and the two Yes/No sets give their
        // default button, so an unscripted confirmation with default No declines the command.
        switch (buttons) {
            case language::BoxButtons::Ok:
                return language::BoxAnswer::Ok;
            case language::BoxButtons::RetryCancel:
                return language::BoxAnswer::Cancel;
            case language::BoxButtons::YesNoDefaultYes:
                return language::BoxAnswer::Yes;
            case language::BoxButtons::YesNoDefaultNo:
                return language::BoxAnswer::No;
        }
        // Reached only for a button value outside the four handled cases.
        return language::BoxAnswer::No;
    }
    // Box texts alone, in the order shown, for direct comparison with expected key lists.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : shown) t.push_back(s.text);
        return t;
    }
    // Runs while a box is open, before it is answered.
    std::function<void(const Shown&)> onShow;
    // Answers in order; once used up, each box gets its default button.
    std::deque<language::BoxAnswer> answers;
    std::vector<Shown> shown;
};

// Records the last range and every position, so tests can compare the whole sequence of steps and
// the final reset.
class FakeProgress : public params::ProgressBar {
public:
    void SetRange(int low, int high) override {
        this->low = low;
        this->high = high;
    }
    void SetPos(int p) override {
        pos = p;
        history.push_back(p);
    }
    // pos starts at -1, so a test can tell whether SetPos was ever called.
    int low = 0, high = 0, pos = -1;
    std::vector<int> history;
};

// Both ask methods record their arguments as UTF-8 and then take the next queued path.
class FakeDialogs : public params::FileDialogs {
public:
    std::optional<std::string> AskSavePath(const std::u16string& proposedName,
                                           const std::u16string& defaultExtension,
                                           const std::u16string& filter) override {
        proposed = language::ToUtf8(proposedName);
        extension = language::ToUtf8(defaultExtension);
        this->filter = language::ToUtf8(filter);
        return Next();
    }
    std::optional<std::string> AskOpenPath(const std::u16string& defaultExtension,
                                           const std::u16string& filter) override {
        extension = language::ToUtf8(defaultExtension);
        this->filter = language::ToUtf8(filter);
        return Next();
    }
    params::LocalDateTime Now() override { return now; }

    // Paths chosen in order; nothing (cancel) once used up.
    std::deque<std::optional<std::string>> paths;
    // A fixed clock, so any text built from Now stays the same on every run.
    params::LocalDateTime now{2024, 3, 5, 9, 7, 3};
    std::string proposed, extension, filter;
    // Counts every request, including those answered with a cancel.
    int asked = 0;

private:
    // Counts the request first, so a request that finds the queue empty is still counted.
    std::optional<std::string> Next() {
        ++asked;
        if (paths.empty()) return std::nullopt;
        auto p = paths.front();
        paths.pop_front();
        return p;
    }
};

}  // namespace params_test
