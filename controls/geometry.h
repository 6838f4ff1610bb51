#pragma once
// Where the label and the group frame put their text and lines. Rectangles
// follow the window-system convention: right and bottom lie outside.

namespace controls {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The measured one-line text moved from (0, 0) so that it is centred in the item;
// halves drop their remainder toward zero, so an oversized text starts left of 0.
constexpr Rect LabelTextRect(const Rect& item, Size text) {
    const int dx = (item.Width() - text.width) / 2;
    const int dy = (item.Height() - text.height) / 2;
    return {dx, dy, dx + text.width, dy + text.height};
}

// The rounded rectangle of a group frame: its top edge runs through the middle of
// the caption line.
constexpr Rect GroupFrameRect(const Rect& client, Size caption) {
    return {client.left + 1, client.top + caption.height / 2, client.right - 1, client.bottom - 1};
}

// The gap blanked in the frame's top edge: 5 pixels either side of the caption
// plus the 10-pixel indent.
constexpr Rect GroupCaptionGap(const Rect& client, Size caption) {
    return {client.left + 10, client.top, client.left + caption.width + 20,
            client.top + caption.height};
}

// The caption drawn centred in the gap, top-aligned.
constexpr Rect GroupCaptionRect(const Rect& client, Size caption) {
    const Rect gap = GroupCaptionGap(client, caption);
    const int left = (gap.left + gap.right - caption.width) / 2;
    return {left, gap.top, left + caption.width, gap.top + caption.height};
}

}  // namespace controls
