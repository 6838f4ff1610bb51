/*
 * Scales dialog units to pixels through the template font's base units at the screen's dpi.
 */
#include "controls/dialog_units.h"

#include <cstdint>

namespace controls {

int MulDivRound(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2;
    // At 120 dpi, 6 * 120 / 96 = 7.5 rounds to 8 and 13 * 120 / 96 = 16.25 to 16.
    const int64_t q = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(q);
}

DialogBaseUnits ShellDlgBaseUnits(int dpi) {
    // An unknown dpi counts as 96.
    if (dpi <= 0) dpi = 96;
    return {MulDivRound(6, dpi, 96), MulDivRound(13, dpi, 96)};
}

Rect DialogRectToPixels(int x, int y, int width, int height, DialogBaseUnits base) {
    return {MulDivRound(x, base.x, 4), MulDivRound(y, base.y, 8), MulDivRound(x + width, base.x, 4),
            MulDivRound(y + height, base.y, 8)};
}

}  // namespace controls
