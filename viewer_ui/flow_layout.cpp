/*
 * Lays widgets out in rows that wrap at the available width, as a QLayout. Items added with
 * addItem belong to the layout until takeAt hands them back, and the destructor deletes the rest.
 * Arrange does both the measuring for heightForWidth and the placing for setGeometry, in the same
 * walk, so the height reported always matches the rows placed.
 */
#include "viewer_ui/flow_layout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace viewer {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    // The layout asks for no space beyond its hints in either direction.
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: the rest wraps.
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::Gap() const {
    const int space = spacing();
    // A negative spacing means none was set, so the style's horizontal spacing is used, or 6
    // without a parent widget.
    if (space >= 0) return space;
    const QWidget* owner = parentWidget();
    return owner != nullptr
               ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner)
               : 6;
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // The gap between items is at least 6 pixels; rows are set apart by half of it.
    const int gap = std::max(Gap(), 6);
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Example: width 300 (right edge 299), gap 6, items 140 wide. The first item goes at 0 and
        // the second at 146, ending at 286. The third would start at 292 and end past 300, so it
        // starts a new row, 3 pixels below the tallest item of the first. An item wider than a
        // whole row still goes at the row's start.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + gap / 2;
            rowHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap;
        rowHeight = std::max(rowHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // The height counts from rect's top and includes the bottom margin; with no visible item it is
    // the two vertical margins alone.
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace viewer
