#pragma once
// Stand-ins for the grid: a host that counts its calls and an in-place editor
// that refuses texts outside the item's character set as the real one does.

#include <string>

#include "params/param_items.h"

namespace params_test {

class FakeHost : public params::PropertyGridHost {
public:
    void OnPropertyChanged(params::ParamItem&) override { ++changed; }
    void RepaintItem(params::ParamItem&) override { ++repainted; }
    int changed = 0;
    int repainted = 0;
};

class FakeEditor : public params::InPlaceEditor {
public:
    explicit FakeEditor(const params::ParamItem& item) : item_(item) {}
    std::u16string GetText() const override { return text; }
    void SetText(const std::u16string& t) override {
        if (item_.GetEditorKind() != params::EditorKind::ChooseList &&
            !params::TextFitsCharSet(t, item_.AllowedChars())) {
            return;
        }
        text = t;
    }
    // What typing does: the field refuses characters outside the set.
    void Type(const std::u16string& t) { SetText(t); }
    std::u16string text;

private:
    const params::ParamItem& item_;
};

}  // namespace params_test
