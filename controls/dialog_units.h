#pragma once
// Window layouts are given in dialog units of the "MS Shell Dlg" 8 pt template
// font; this maps them to pixels the way the template's window system does.

#include "controls/geometry.h"

namespace controls {

// Average character width and line height of the template font, in pixels.
struct DialogBaseUnits {
    int x = 6;
    int y = 13;
};

// 6 by 13 pixels at 96 dpi, scaled to the screen's resolution.
DialogBaseUnits ShellDlgBaseUnits(int dpi);

// a * b / c rounded half away from zero, as the template mapping rounds.
int MulDivRound(int a, int b, int c);

// A control's rectangle in pixels from its position and size in dialog units;
// each edge is mapped on its own so neighbouring controls keep their gaps.
Rect DialogRectToPixels(int x, int y, int width, int height, DialogBaseUnits base);

}  // namespace controls
