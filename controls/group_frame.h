#pragma once
// A group frame: a rounded rectangle with its caption set into the top edge.
// It only draws; it takes no input.

#include <QColor>
#include <QString>
#include <QWidget>

namespace controls {

class GroupFrame : public QWidget {
public:
    explicit GroupFrame(QWidget* parent = nullptr);

    // Neither redraws: owners set both before the window is first shown.
    void SetText(const QString& caption) { caption_ = caption; }
    void SetBkColor(const QColor& color) { bkColor_ = color; }
    QString Caption() const { return caption_; }
    QColor BkColor() const { return bkColor_; }
    QColor TextColor() const { return textColor_; }
    QColor FrameColor() const { return frameColor_; }

    // The caption font: Arial, 16 pixels high, bold.
    static QFont CaptionFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor bkColor_;
    const QColor textColor_{201, 175, 137};
    const QColor frameColor_{201, 175, 137};
    QString caption_;
};

}  // namespace controls
