/*
 * A label that draws a value and its unit centred on a flat background. Each setter repaints only
 * when the value really changes, and only drawRect_, which follows resizes and each paint.
 */
#include "controls/value_label.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "controls/drawing.h"
#include "controls/geometry.h"

namespace controls {

ValueLabel::ValueLabel(QWidget* parent)
    : QWidget(parent),
      textColor_(palette().color(QPalette::WindowText)),
      bkColor_(palette().color(QPalette::Button)),
      drawRect_(rect()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ValueLabel::SetText(const QString& text) {
    // Texts at or over the length limit are ignored and the old one stays shown.
    if (text.size() >= kTextUnits || text == text_) return;
    text_ = text;
    update(drawRect_);
}

void ValueLabel::SetUnitText(const QString& text) {
    if (text.size() >= kUnitUnits || text == unitText_) return;
    unitText_ = text;
    update(drawRect_);
}

void ValueLabel::SetTextColor(const QColor& color) {
    if (color == textColor_) return;
    textColor_ = color;
    update(drawRect_);
}

void ValueLabel::SetBkColor(const QColor& color) {
    if (color == bkColor_) return;
    bkColor_ = color;
    update(drawRect_);
}

void ValueLabel::SetLabelFont(const QFont& font) {
    // Takes effect at the next paint; it requests none.
    font_ = font;
}

QString ValueLabel::DisplayText(const QString& text, const QString& unit) {
    // "12.5" with "bar" gives "12.5 bar"; an empty value gives a single blank and drops the unit.
    return text + u' ' + (text.isEmpty() ? QString() : unit);
}

void ValueLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without a font of its own the painter uses the widget's font.
    if (font_) painter.setFont(*font_);
    const QString shown = DisplayText(text_, unitText_);
    const QRect item = rect();
    painter.fillRect(item, bkColor_);

    const QFontMetrics metrics = painter.fontMetrics();
    const Size measured{metrics.horizontalAdvance(StripPrefixMarks(shown)), metrics.height()};
    const Rect r = LabelTextRect(
        {item.left(), item.top(), item.left() + item.width(), item.top() + item.height()},
        measured);
    painter.setPen(textColor_);
    painter.drawText(QRect(r.left, r.top, r.Width(), r.Height()),
                     Qt::TextShowMnemonic | Qt::TextDontClip, shown);
    drawRect_ = item;
}

void ValueLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The top-left stays where it was; only the size follows the new one.
    drawRect_.setWidth(event->size().width());
    drawRect_.setHeight(event->size().height());
}

}  // namespace controls
