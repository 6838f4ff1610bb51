#pragma once
// The dashboard window's controls: position and size in dialog units, the
// template caption and the language key that replaces it.

#include <span>

#include "dashboard/control_id.h"
#include "language/keys.h"

namespace dashboard {

enum class ControlKind { GroupFrame, RightText, ValueField, Button, Banner, EtchedLine };

struct ControlLayout {
    ControlId id;
    ControlKind kind;
    int x, y, width, height;
    const char16_t* templateCaption;
    language::Key key;  // none: the template caption stays
    bool initiallyEnabled = true;
};

inline constexpr int kDialogWidthDlu = 507;
inline constexpr int kDialogHeightDlu = 277;
inline constexpr language::Key kTitleKey = language::key::IDD_VKR370_DIALOG;
inline constexpr language::Key kBannerKey = language::key::TEXT_BANNER_NOCON;

// Template order, which is also the stacking order: frames lie under their contents.
std::span<const ControlLayout> DashboardControls();

// The control of the id; null when there is none.
const ControlLayout* FindControl(ControlId id);

// The fixed unit of a value field set at window set-up (no key for none).
language::Key FixedUnitKey(ControlId field);

}  // namespace dashboard
