#pragma once
// A value label: a text followed by its unit, centred, in the label's own font
// and colours. It only draws; it takes no input.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

namespace controls {

class ValueLabel : public QWidget {
public:
    static constexpr int kTextUnits = 128;  // including the terminator
    static constexpr int kUnitUnits = 64;

    explicit ValueLabel(QWidget* parent = nullptr);

    // Texts of kTextUnits (kUnitUnits) characters or more are ignored.
    void SetText(const QString& text);
    void SetUnitText(const QString& text);
    QString GetLabelText() const { return text_; }
    QString UnitText() const { return unitText_; }
    void SetTextColor(const QColor& color);
    void SetBkColor(const QColor& color);
    QColor TextColor() const { return textColor_; }
    QColor BkColor() const { return bkColor_; }
    // Takes the font for all later drawing; nothing is redrawn now.
    void SetLabelFont(const QFont& font);
    const std::optional<QFont>& LabelFont() const { return font_; }
    // The area repainted when the text or a colour changes.
    QRect DrawRect() const { return drawRect_; }

    // "%s %s" of the text and, only when the text is not empty, the unit.
    static QString DisplayText(const QString& text, const QString& unit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    QString unitText_;
    QColor textColor_;
    QColor bkColor_;
    QRect drawRect_;
    std::optional<QFont> font_;
};

}  // namespace controls
