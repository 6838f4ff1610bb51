#pragma once
// Helpers shared by the custom-drawn controls and the windows that set them up.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <cstdint>

class QPushButton;

namespace controls {

// A 0x00BBGGRR colour value as stored in the settings.
QColor ColorFromRef(uint32_t colorRef);

// Fonts are given by their cell height (ascent + descent) in pixels; this picks
// the largest pixel size whose line is no taller, so layouts measured in cell
// heights hold. "Arial" resolves through fontconfig (Liberation Sans on Debian).
QFont CellHeightFont(const QString& family, int cellHeight, bool bold, bool antialiased);

// The font the window layouts are measured in ("MS Shell Dlg" 8 pt);
// Liberation Sans stands in where it is missing.
QFont TemplateFont();

// Breaks a caption into lines at blanks so that each fits the width, as the
// template's multi-line buttons do; a single word wider than the width keeps
// its own line, and a caption with its own line breaks stays as it is.
QString WrapCaption(const QString& text, const QFontMetrics& metrics, int width);
// A push button's caption: a button at least multiLineHeight pixels tall
// wraps it (WrapCaption) to its width, less the room kept at its edges.
void SetButtonCaption(QPushButton* button, const QString& text, int multiLineHeight);

// The text as shown when '&' marks a prefix: "&&" shows one '&', a single '&'
// is dropped (it underlines the next character).
QString StripPrefixMarks(const QString& text);

}  // namespace controls
