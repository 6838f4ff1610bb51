/*
 * Helpers for the custom controls: fonts sized to fit a line height in pixels, colours unpacked
 * from stored values, and captions with '&' prefix marks stripped or wrapped to fit a button. The
 * size search in CellHeightFont is done once per family, height and weight and then remembered for
 * later calls.
 */
#include "controls/drawing.h"

#include <QFontMetrics>
#include <QPushButton>
#include <map>
#include <tuple>

namespace controls {

QColor ColorFromRef(uint32_t colorRef) {
    // The low byte is red, then green, then blue; the top byte is ignored.
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

QFont CellHeightFont(const QString& family, int cellHeight, bool bold, bool antialiased) {
    QFont font(family);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(antialiased
                              ? QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferOutline)
                              : QFont::PreferDefault);
    // Heights of 1 or less skip both the search and the cache.
    if (cellHeight <= 1) {
        font.setPixelSize(1);
        return font;
    }
    // Font look-ups are costly and the windows ask for the same few fonts.
    static std::map<std::tuple<QString, int, bool>, int> cache;
    // Antialiasing is not in the key, so the size found first is reused whatever style strategy
    // later calls ask for.
    const auto key = std::make_tuple(family, cellHeight, bold);
    auto it = cache.find(key);
    if (it == cache.end()) {
        int size = cellHeight;
        // Counts down from the cell height: if 16 px gives an 18-pixel line, 15 gives 17 and 14
        // gives 16, then a 16-pixel cell gets 14. When nothing fits, 1 is used.
        for (; size > 1; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).height() <= cellHeight) break;
        }
        it = cache.emplace(key, size).first;
    }
    font.setPixelSize(it->second);
    return font;
}

QString StripPrefixMarks(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // "Save && E&xit" shows as "Save & Exit"; a lone '&' at the end is dropped.
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown.append(u'&');
                ++i;
            }
            continue;
        }
        shown.append(text[i]);
    }
    return shown;
}

QFont TemplateFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPointSize(8);
    return font;
}

namespace {

// Room a push button keeps between its caption and its edges.
constexpr int kButtonTextMargin = 8;

}  // namespace

void SetButtonCaption(QPushButton* button, const QString& text, int multiLineHeight) {
    // Shorter buttons keep the caption on one line just as it is given.
    button->setText(
        button->height() >= multiLineHeight
            ? WrapCaption(text, button->fontMetrics(), button->width() - kButtonTextMargin)
            : text);
}

QString WrapCaption(const QString& text, const QFontMetrics& metrics, int width) {
    // The width is measured without prefix marks, since they are not drawn.
    if (text.contains(u'\n') || metrics.horizontalAdvance(StripPrefixMarks(text)) <= width)
        return text;
    QStringList lines;
    QString line;
    // Runs of blanks collapse to one; words are added to a line until the next would overflow it.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(StripPrefixMarks(candidate)) > width) {
            lines.append(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty()) lines.append(line);
    return lines.join(u'\n');
}

}  // namespace controls
