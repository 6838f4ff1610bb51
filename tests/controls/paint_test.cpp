// Painting of the value label and the group frame, checked on rendered pixels.

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTest>
#include <QVector>

#include "controls/drawing.h"
#include "controls/geometry.h"
#include "controls/group_frame.h"
#include "controls/value_label.h"

using controls::GroupFrame;
using controls::ValueLabel;

namespace {

// The background and value colours that MakeValueLabel gives each label. kFrame is the colour a
// GroupFrame starts with, checked in the last test.
const QColor kBack(51, 51, 55);
const QColor kValue(57, 135, 214);
const QColor kFrame(201, 175, 137);

// Fills with magenta before rendering, so any pixel the widget does not paint differs from kBack
// and shows up in the corner checks and in InkBox.
QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// Bounding box of the pixels that differ from the background colour.
QRect InkBox(const QImage& image, const QColor& background, const QRect& area) {
    // Starts empty. The union of an empty QRect with a one-pixel rect is that pixel, so the box
    // grows only from differing pixels and stays empty when there are none. Both loops include the
    // bottom and right edges.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != background) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Records the areas each repaint was asked for.
class RecordingLabel : public ValueLabel {
public:
    // Areas in the order the paint events arrived; the test clears the list between steps.
    QVector<QRect> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        painted.append(event->rect());
        // The base class still paints, so recording changes nothing on screen.
        ValueLabel::paintEvent(event);
    }
};

ValueLabel* MakeValueLabel(QWidget* parent, int width, int height) {
    // Owned by parent, which deletes it when the test's stack QWidget goes out of scope.
    auto* label = new ValueLabel(parent);
    label->resize(width, height);
    label->SetLabelFont(controls::CellHeightFont("Arial", 18, true, true));
    label->SetTextColor(kValue);
    label->SetBkColor(kBack);
    return label;
}

}  // namespace

class PaintTest : public QObject {
    Q_OBJECT

private slots:
    void arialResolvesToMetricCompatibleFont() {
        const QFontInfo info(QFont("Arial"));
        QVERIFY2(info.family() == "Liberation Sans" || info.family() == "Arial",
                 qPrintable(info.family()));
        // The cell-height fonts of the windows: line height as asked, or one short.
        for (int cell : {16, 18, 28}) {
            const int height =
                QFontMetrics(controls::CellHeightFont("Arial", cell, true, true)).height();
            // Each height must lie between cell - 1 and cell, for example 17 or 18 for the 18 used
            // by the labels.
            QVERIFY2(height <= cell && height >= cell - 1, qPrintable(QString::number(height)));
        }
    }

    void colourRefIsRedGreenBlueFromLowByte() {
        // The low byte is red, the next green and the next blue. 0x00372B33 gives red 0x33, green
        // 0x2B and blue 0x37, and 0xE3 alone gives red 227.
        QCOMPARE(controls::ColorFromRef(0x00372B33), QColor(0x33, 0x2B, 0x37));
        QCOMPARE(controls::ColorFromRef(0x000000E3), QColor(227, 0, 0));
    }

    void prefixMarks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "230 V"
                               << "230 V";
        QTest::newRow("single mark") << "&Open"
                                     << "Open";
        QTest::newRow("double mark") << "A && B"
                                     << "A & B";
        // In "&&&x" the first pair shows one '&' and the third '&' marks the x, so "&x" remains.
        QTest::newRow("triple mark") << "&&&x"
                                     << "&x";
    }
    void prefixMarks() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(controls::StripPrefixMarks(text), shown);
    }

    void displayTextJoinsUnitOnlyAfterText() {
        QCOMPARE(ValueLabel::DisplayText("230", "V"), QString("230 V"));
        // Empty text leaves only the joining blank and drops the unit. An empty unit still keeps
        // the blank after the text.
        QCOMPARE(ValueLabel::DisplayText("", "V"), QString(" "));
        QCOMPARE(ValueLabel::DisplayText("12", ""), QString("12 "));
    }

    void textLengthLimits() {
        ValueLabel label;
        // 127 characters of text and 63 of unit are the most accepted. A longer string is refused
        // whole and the previous text is kept, not cut short.
        label.SetText(QString(127, 'a'));
        QCOMPARE(label.GetLabelText().size(), 127);
        label.SetText(QString(128, 'b'));
        QCOMPARE(label.GetLabelText(), QString(127, 'a'));
        label.SetUnitText(QString(63, 'u'));
        QCOMPARE(label.UnitText().size(), 63);
        label.SetUnitText(QString(64, 'w'));
        QCOMPARE(label.UnitText(), QString(63, 'u'));
    }

    void labelStartsInSystemColours() {
        ValueLabel label;
        QCOMPARE(label.TextColor(), label.palette().color(QPalette::WindowText));
        QCOMPARE(label.BkColor(), label.palette().color(QPalette::Button));
        // The label has no font of its own until SetLabelFont; the painting tests set one through
        // MakeValueLabel.
        QVERIFY(!label.LabelFont().has_value());
    }

    void labelTextIsCentredInValueColour() {
        QWidget parent;
        ValueLabel* label = MakeValueLabel(&parent, 195, 21);
        label->SetText("230");
        label->SetUnitText("V");
        const QImage image = Render(*label);
        // Both corners in the background colour show that the whole 195 x 21 area is filled, not
        // just the text's box.
        QCOMPARE(image.pixelColor(0, 0), kBack);
        QCOMPARE(image.pixelColor(194, 20), kBack);

        const QRect ink = InkBox(image, kBack, image.rect());
        QVERIFY(!ink.isEmpty());
        // The glyph box sits inside the centred line box, and the text has some pixel
        // in the exact value colour.
        const QFontMetrics fm(*label->LabelFont());
        const controls::Rect line =
            controls::LabelTextRect({0, 0, 195, 21}, {fm.horizontalAdvance("230 V"), fm.height()});
        QVERIFY2(ink.left() >= line.left && ink.right() < line.right,
                 qPrintable(QString("ink %1..%2 line %3..%4")
                                .arg(ink.left())
                                .arg(ink.right())
                                .arg(line.left)
                                .arg(line.right)));
        QVERIFY(ink.top() >= line.top && ink.bottom() < line.bottom);
        // Left and right margins of the ink differ only by side bearings and the
        // trailing blank's absence at the right, not by half the label.
        QVERIFY(qAbs(ink.left() - (194 - ink.right())) < 8);
        bool valueColourSeen = false;
        for (int y = ink.top(); y <= ink.bottom() && !valueColourSeen; ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                valueColourSeen |= image.pixelColor(x, y) == kValue;
        QVERIFY(valueColourSeen);
    }

    void emptyTextShowsNoUnit() {
        QWidget parent;
        ValueLabel* label = MakeValueLabel(&parent, 195, 21);
        label->SetUnitText("V");
        const QImage image = Render(*label);
        // DisplayText of empty text is a single blank, so nothing at all is drawn even though a
        // unit is set.
        QVERIFY(InkBox(image, kBack, image.rect()).isEmpty());
    }

    void unitFollowsText() {
        QWidget parent;
        ValueLabel* withUnit = MakeValueLabel(&parent, 195, 21);
        withUnit->SetText("12.34");
        withUnit->SetUnitText("mA");
        ValueLabel* without = MakeValueLabel(&parent, 195, 21);
        without->SetText("12.34");
        const QRect a = InkBox(Render(*withUnit), kBack, QRect(0, 0, 195, 21));
        const QRect b = InkBox(Render(*without), kBack, QRect(0, 0, 195, 21));
        // The " mA" after the text widens the ink.
        QVERIFY(a.width() > b.width());
        // Both stay centred, so the wider one starts further left.
        QVERIFY(a.left() < b.left());
    }

    void oversizedTextIsClippedOnBothSides() {
        QWidget parent;
        // Twenty eights are wider than 60 pixels. Centring makes them overhang both sides, so
        // after clipping the ink touches both column 0 and column 59.
        ValueLabel* label = MakeValueLabel(&parent, 60, 21);
        label->SetText("88888888888888888888");
        const QImage image = Render(*label);
        const QRect ink = InkBox(image, kBack, image.rect());
        QCOMPARE(ink.left(), 0);
        QCOMPARE(ink.right(), 59);
    }

    void prefixMarkUnderlinesWithoutShifting() {
        QWidget parent;
        ValueLabel* marked = MakeValueLabel(&parent, 195, 21);
        marked->SetText("&Hx");
        ValueLabel* plain = MakeValueLabel(&parent, 195, 21);
        plain->SetText("Hx");
        ValueLabel* doubled = MakeValueLabel(&parent, 195, 21);
        doubled->SetText("H&&x");
        const QImage a = Render(*marked);
        const QImage b = Render(*plain);
        const QRect inkA = InkBox(a, kBack, a.rect());
        const QRect inkB = InkBox(b, kBack, b.rect());
        // Same glyphs at the same place; the mark adds only an underline below them.
        QCOMPARE(InkBox(a, kBack, QRect(0, 0, 195, inkB.bottom() + 1)), inkB);
        QVERIFY(inkA.bottom() > inkB.bottom());
        const QImage c = Render(*doubled);
        QVERIFY(InkBox(c, kBack, c.rect()).width() > inkB.width());  // one '&' shows
    }

    void repaintsOnlyOnChangeAndCoversResizedArea() {
        QWidget parent;
        parent.resize(400, 100);
        auto* label = new RecordingLabel;
        label->setParent(&parent);
        label->setGeometry(10, 10, 195, 21);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        label->SetText("1");
        QTRY_VERIFY(!label->painted.isEmpty());
        QTest::qWait(100);  // let the first exposure settle

        // Setting the same text, unit and colour again must not ask for a repaint; 50 ms gives any
        // pending repaint time to arrive.
        label->painted.clear();
        label->SetText("1");
        label->SetUnitText("");
        label->SetTextColor(label->TextColor());
        QTest::qWait(50);
        QVERIFY(label->painted.isEmpty());

        label->resize(300, 40);
        // DrawRect follows the new size at once, from the origin to 300 x 40.
        QCOMPARE(label->DrawRect(), QRect(0, 0, 300, 40));
        QTRY_VERIFY(!label->painted.isEmpty());
        label->painted.clear();
        label->SetText("2");
        QTRY_VERIFY(!label->painted.isEmpty());
        // The repaint for a new text covers the whole new area, not the old 195 x 21.
        QCOMPARE(label->painted.last(), QRect(0, 0, 300, 40));

        // A colour change alone repaints as well; a new font does not.
        label->painted.clear();
        label->SetLabelFont(QFont("Arial", 30));
        QTest::qWait(50);
        QVERIFY(label->painted.isEmpty());
        label->SetBkColor(Qt::black);
        QTRY_VERIFY(!label->painted.isEmpty());
    }

    void groupFrameDrawsRoundedRectangleWithCaptionGap() {
        QWidget parent;
        auto* group = new GroupFrame(&parent);
        group->resize(200, 100);
        group->SetBkColor(kBack);
        group->SetText("ABCDEFG");
        QCOMPARE(group->TextColor(), kFrame);
        QCOMPARE(group->FrameColor(), kFrame);
        const QImage image = Render(*group);

        const QFontMetrics fm(GroupFrame::CaptionFont());
        const int captionWidth = fm.horizontalAdvance("ABCDEFG");
        // The frame's top edge runs through the middle of the caption line. fm.height() / 2 drops
        // a remainder as GroupFrameRect does, so a height of 16 gives 8.
        const int top = fm.height() / 2;
        // Frame line 2 pixels wide along each edge, inside the right and bottom.
        for (int x : {0, 1, 197, 198}) QCOMPARE(image.pixelColor(x, 50), kFrame);
        QCOMPARE(image.pixelColor(2, 50), kBack);
        QCOMPARE(image.pixelColor(199, 50), kBack);
        QCOMPARE(image.pixelColor(100, 98), kFrame);
        QCOMPARE(image.pixelColor(100, 99), kBack);
        QCOMPARE(image.pixelColor(150, top), kFrame);
        QCOMPARE(image.pixelColor(150, top - 3), kBack);  // above the frame: filled
        QCOMPARE(image.pixelColor(100, 50), kBack);       // inside
        QCOMPARE(image.pixelColor(0, 0), kBack);          // outside the rounded corner

        // The gap runs from x 10 to caption width + 20; the line resumes after it.
        for (int x : {10, 12, 14, 10 + captionWidth + 9}) QCOMPARE(image.pixelColor(x, top), kBack);
        QCOMPARE(image.pixelColor(9, top), kFrame);
        // With an 80-pixel caption the gap is columns 10 to 99, so columns 9 and 100 carry the
        // line, as in the geometry test's gap rect {10, 0, 100, 16}.
        QCOMPARE(image.pixelColor(captionWidth + 20, top), kFrame);

        // The caption's ink lies within its 5-pixel margins in the gap, in frame colour.
        const QRect ink = InkBox(image, kBack, QRect(10, 0, captionWidth + 10, fm.height()));
        QVERIFY(!ink.isEmpty());
        QVERIFY2(ink.left() >= 15 && ink.right() < 15 + captionWidth,
                 qPrintable(QString("%1..%2").arg(ink.left()).arg(ink.right())));
        bool captionColourSeen = false;
        for (int x = ink.left(); x <= ink.right(); ++x)
            for (int y = ink.top(); y <= ink.bottom(); ++y)
                captionColourSeen |= image.pixelColor(x, y) == kFrame;
        QVERIFY(captionColourSeen);
    }
};

QTEST_MAIN(PaintTest)
#include "paint_test.moc"
