#include "controls/geometry.h"

#include <gtest/gtest.h>

#include "controls/dialog_units.h"

namespace controls {
namespace {

TEST(GroupFrameGeometry, WorkedExample200By100WithCaption80By16) {
    const Rect client{0, 0, 200, 100};
    const Size caption{80, 16};
    EXPECT_EQ(GroupFrameRect(client, caption), (Rect{1, 8, 199, 99}));
    EXPECT_EQ(GroupCaptionGap(client, caption), (Rect{10, 0, 100, 16}));
    const Rect text = GroupCaptionRect(client, caption);
    EXPECT_EQ(text.left, 15);
    EXPECT_EQ(text.Width(), 80);
    // 5 pixels of blank either side of the caption within the gap.
    EXPECT_EQ(text.left - 10, 5);
    EXPECT_EQ(100 - text.right, 5);
}

TEST(GroupFrameGeometry, OddCaptionHeightDropsRemainder) {
    EXPECT_EQ(GroupFrameRect({0, 0, 50, 40}, {7, 19}).top, 9);
    EXPECT_EQ(GroupCaptionGap({0, 0, 50, 40}, {7, 19}), (Rect{10, 0, 27, 19}));
}

TEST(LabelGeometry, TextIsCentredWithRemaindersDroppedTowardZero) {
    struct Case {
        Rect item;
        Size text;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 195, 21}, {40, 16}, {77, 2, 117, 18}},    // 155/2 and 5/2 drop a half
        {{0, 0, 100, 20}, {40, 16}, {30, 2, 70, 18}},     // exact halves
        {{0, 0, 100, 20}, {100, 20}, {0, 0, 100, 20}},    // fills the item
        {{0, 0, 100, 20}, {131, 16}, {-15, 2, 116, 18}},  // -31/2 is -15, not -16
        {{0, 0, 100, 20}, {0, 16}, {50, 2, 50, 18}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LabelTextRect(c.item, c.text), c.expected)
            << "text " << c.text.width << "x" << c.text.height;
    }
}

TEST(LabelGeometry, OversizedTextOverhangsBothSidesByHalfTheExcess) {
    const Rect r = LabelTextRect({0, 0, 100, 20}, {140, 16});
    EXPECT_EQ(r.left, -20);
    EXPECT_EQ(r.right - 100, 20);
}

TEST(DialogUnits, ShellDlgAt96DpiIsOneAndAHalfByOneAndFiveEighths) {
    const DialogBaseUnits base = ShellDlgBaseUnits(96);
    EXPECT_EQ(base.x, 6);
    EXPECT_EQ(base.y, 13);
    // The dashboard's 507 x 277 units.
    const Rect window = DialogRectToPixels(0, 0, 507, 277, base);
    EXPECT_EQ(window.Width(), 761);   // 760.5 rounds up
    EXPECT_EQ(window.Height(), 450);  // 450.125
    // A value field at 113,18 130x13: each edge rounds on its own.
    EXPECT_EQ(DialogRectToPixels(113, 18, 130, 13, base), (Rect{170, 29, 365, 50}));
    // Two labels 16 units apart stay 26 pixels apart.
    EXPECT_EQ(
        DialogRectToPixels(9, 35, 100, 8, base).top - DialogRectToPixels(9, 19, 100, 8, base).top,
        26);
}

TEST(DialogUnits, ScalesWithResolution) {
    EXPECT_EQ(ShellDlgBaseUnits(192).x, 12);
    EXPECT_EQ(ShellDlgBaseUnits(192).y, 26);
    EXPECT_EQ(ShellDlgBaseUnits(144).x, 9);
    EXPECT_EQ(ShellDlgBaseUnits(144).y, 20);  // 19.5
    EXPECT_EQ(ShellDlgBaseUnits(0).x, 6);     // unknown resolution falls back to 96 dpi
}

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(MulDivRound(3, 6, 4), 5);
    EXPECT_EQ(MulDivRound(1, 6, 4), 2);
    EXPECT_EQ(MulDivRound(5, 13, 8), 8);
    EXPECT_EQ(MulDivRound(-3, 6, 4), -5);
    EXPECT_EQ(MulDivRound(1000000, 3000, 1000), 3000000);  // product beyond 32 bits
}

}  // namespace
}  // namespace controls
