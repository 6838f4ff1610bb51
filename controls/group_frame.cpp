/*
 * Paints a group box: the background, then a rounded outline whose top edge sits at half the
 * caption height, then the caption in a gap blanked out of that edge.
 */
#include "controls/group_frame.h"

#include <QFontMetrics>
#include <QPainter>

#include "controls/drawing.h"
#include "controls/geometry.h"

namespace controls {

namespace {

constexpr int kCaptionHeight = 16;
constexpr int kFramePen = 2;
constexpr qreal kCornerRadius = 1.5;  // a 3 by 3 pixel corner ellipse

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

GroupFrame::GroupFrame(QWidget* parent)
    : QWidget(parent), bkColor_(palette().color(QPalette::Button)) {
    // Clicks pass through to the controls beneath, and it fills its whole area itself, so Qt need
    // not clear it first.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QFont GroupFrame::CaptionFont() {
    return CellHeightFont(QStringLiteral("Arial"), kCaptionHeight, true, false);
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = CaptionFont();
    painter.setFont(font);
    const Rect client{0, 0, width(), height()};
    painter.fillRect(rect(), bkColor_);

    const QFontMetrics metrics(font, this);
    // Prefix marks are left out of the width because drawText shows them as underlines, not
    // characters.
    const Size caption{metrics.horizontalAdvance(StripPrefixMarks(caption_)), metrics.height()};

    // The outline runs along the last pixel inside the right and bottom edges, as
    // the rectangle convention has them outside.
    const Rect frame = GroupFrameRect(client, caption);
    painter.setPen(QPen(frameColor_, kFramePen));
    painter.setBrush(bkColor_);
    painter.drawRoundedRect(QRectF(frame.left, frame.top, frame.Width() - 1, frame.Height() - 1),
                            kCornerRadius, kCornerRadius);

    // Filled after the outline so it erases the edge behind the caption: a 60 by 19 caption puts
    // the frame top at 9, the gap from x 10 to 80 and the caption at x 15.
    painter.fillRect(ToQRect(GroupCaptionGap(client, caption)), bkColor_);
    painter.setPen(textColor_);
    painter.drawText(ToQRect(GroupCaptionRect(client, caption)),
                     Qt::TextShowMnemonic | Qt::TextDontClip, caption_);
}

}  // namespace controls
