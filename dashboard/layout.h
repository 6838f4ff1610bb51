#pragma once
// The dashboard window's controls: position and size in dialog units, the
// template caption and the language key that replaces it.

#include <span>

namespace dashboard {

enum class ControlKind { GroupFrame, RightText, ValueField, Button, Banner, EtchedLine };

struct ControlLayout {
    int id;  // 0 for the etched line, which has none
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

inline constexpr int kCtrlBanner = 1084;
inline constexpr int kCtrlDeviceSettings = 1002;
inline constexpr int kCtrlArchiveViewer = 1031;

// Template order, which is also the stacking order: frames lie under their contents.
std::span<const ControlLayout> DashboardControls();

// The control of the id; null when there is none.
const ControlLayout* FindControl(int id);

// The fixed unit of a value field set at window set-up (empty text for none).
const char16_t* FixedUnitKey(int fieldId);

}  // namespace dashboard
