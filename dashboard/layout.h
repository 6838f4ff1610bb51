#pragma once
// The dashboard window's controls: position and size in dialog units, the
// template caption and the language key that replaces it.

#include <span>

#include "dashboard/control_id.h"

namespace dashboard {

enum class ControlKind { GroupFrame, RightText, ValueField, Button, Banner, EtchedLine };

struct ControlLayout {
    ControlId id;
    ControlKind kind;
    int x, y, width, height;
    const char16_t* templateCaption;
    const char16_t* key;  // null: the template caption stays
    bool initiallyEnabled = true;
};

inline constexpr int kDialogWidthDlu = 507;
inline constexpr int kDialogHeightDlu = 277;
inline constexpr char16_t kTitleKey[] = u"IDD_VKR370_DIALOG";
inline constexpr char16_t kBannerKey[] = u"TEXT_BANNER_NOCON";

// Template order, which is also the stacking order: frames lie under their contents.
std::span<const ControlLayout> DashboardControls();

// The control of the id; null when there is none.
const ControlLayout* FindControl(ControlId id);

// The fixed unit of a value field set at window set-up (empty text for none).
const char16_t* FixedUnitKey(ControlId field);

}  // namespace dashboard
