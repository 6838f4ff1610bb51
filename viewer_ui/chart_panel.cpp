/*
 * Draws the chosen columns of a day series against time of day in a Qt chart, with a table of
 * minimum, maximum and average per column for the visible time range. ChartPanel keeps one
 * QLineSeries per column only for the legend and the axes. Redraw does the heavy work: it
 * decimates the visible range to about one min/max pair per pixel column, converts times to
 * milliseconds from a fixed base date, fits each unit's value axis and fills the statistics table.
 * Paint then turns the stored points into path items, clipped to the plot area, using the axis
 * ranges as they stand. The series and column descriptors handed to SetData are read on every
 * redraw. ZoomChartView turns wheel and mouse input into axis changes and reports them, which
 * turns automatic ranging off.
 */
#include "viewer_ui/chart_panel.h"

#include <QDateTime>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "viewer/record_format.h"
#include "viewer_ui/texts.h"

namespace viewer {
namespace {

// Each 120-unit wheel step multiplies the visible width by this. Two notches forward give 0.8^2 =
// 0.64, a zoom in. One notch back (steps -1) gives 1.25, a rectangle wider than the plot, which
// zooms out.
constexpr double kWheelZoom = 0.8;
// The decimation never uses fewer columns than this, even while the plot area is narrow or not
// laid out yet (width 0).
constexpr int kMinPixelColumns = 100;
constexpr double kFollowSlack = 1.5;  // seconds the view's end may lag the newest record
constexpr double kMinSpan = 10;       // seconds shown around a lone record
// The tick count NiceValueRange is asked for; each axis takes the count it returns.
constexpr int kValueTicks = 5;
constexpr qreal kLinesZ = 5;  // where the chart puts its own series, below the legend

// Used for the legend name and the first cell of each statistics row. SetShownColumns compares
// series names with it to notice that a column's descriptor has changed.
QString ColumnLabel(const Column& column) {
    return QString::fromStdU16String(ColumnTitle(column));
}

}  // namespace

// The rubber band selects only a stretch of time, so a left drag zooms the time axis while Redraw
// keeps fitting the value axes itself.
ZoomChartView::ZoomChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
}

void ZoomChartView::wheelEvent(QWheelEvent* event) {
    const QRectF area = chart()->plotArea();
    const double steps = event->angleDelta().y() / 120.0;
    // A turn with no vertical part, or a plot area not laid out yet, changes nothing.
    if (steps == 0 || area.width() <= 0) return;
    const double factor = std::pow(kWheelZoom, steps);
    // Zoom about the pointer: the time under it stays where it is.
    const double px = std::clamp(event->position().x(), area.left(), area.right());
    // Worked example: plot left 50, width 400, pointer at 250, one notch (factor 0.8). Then left =
    // 250 - 200 * 0.8 = 90 and the new rectangle spans 90..410. The pointer sits at (250 - 90) /
    // 320 = 0.5 of it, as it did at 200 / 400 before, so the time under it stays put.
    const double left = px - (px - area.left()) * factor;
    chart()->zoomIn(QRectF(left, area.top(), area.width() * factor, area.height()));
    // Connected in ChartPanel to clear autoRange_, so later appends no longer reset the view to
    // the whole data.
    Q_EMIT userChangedView();
    event->accept();
}

// A middle press or shift with a left press starts a pan and is not passed to QChartView, so no
// rubber band starts alongside it.
void ZoomChartView::mousePressEvent(QMouseEvent* event) {
    const bool pan =
        event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (pan) {
        panning_ = true;
        lastPos_ = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ZoomChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panning_) {
        const double dx = event->position().x() - lastPos_.x();
        lastPos_ = event->position();
        // The chart scrolls against the drag: dragging right by 10 pixels scrolls by -10, which
        // brings earlier times into view so the data moves with the pointer.
        chart()->scroll(-dx, 0);
        Q_EMIT userChangedView();
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

// Ending a pan skips the base class, whose release handling would otherwise treat it as the end of
// a zoom gesture.
void ZoomChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_) {
        panning_ = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
    // Rubber band zoom and right-click zoom-out have happened by now.
    Q_EMIT userChangedView();
}

ChartPanel::ChartPanel(const language::LanguageTable& texts, QWidget* parent)
    : QWidget(parent), texts_(texts), chart_(new QChart), statsTable_(new QTableWidget(0, 4)) {
    // Any date serves: only the time of day is shown. A first of January has
    // no daylight-saving switch that would shift the labels.
    baseMs_ = static_cast<double>(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch());
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    // A pen-less rectangle, child of the chart item, whose children are the line paths. Paint sets
    // it to the plot area so lines never spill over the axes.
    clip_ = new QGraphicsRectItem(chart_);
    clip_->setPen(Qt::NoPen);
    clip_->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    clip_->setZValue(kLinesZ);
    view_ = new ZoomChartView(chart_, this);
    view_->setToolTip(Text(texts_, language::key::TEXT_ARC_CHART_HINT));

    statsTable_->setHorizontalHeaderLabels({QString(), Text(texts_, language::key::TEXT_ARC_MIN),
                                            Text(texts_, language::key::TEXT_ARC_MAX),
                                            Text(texts_, language::key::TEXT_ARC_AVG)});
    statsTable_->verticalHeader()->hide();
    statsTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    statsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statsTable_->setSelectionMode(QAbstractItemView::NoSelection);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addWidget(statsTable_);

    // Any zoom or pan by the user keeps its range when records are appended, until ResetView sets
    // automatic ranging again.
    connect(view_, &ZoomChartView::userChangedView, this, [this] { autoRange_ = false; });
    // The decimation follows the plot's width (first layout, resizing); queued,
    // since a redraw may itself move the plot's edges a little.
    connect(
        chart_, &QChart::plotAreaChanged, this,
        [this](const QRectF& area) {
            // With pixels_ at 800, a resize to width 850 differs by 50, under 80, so only Paint
            // re-projects the points. Width 900 differs by 100 and gets a new decimation. While
            // pixels_ is 0 (no Redraw yet), any width differs by at least 100 and causes a Redraw.
            if (std::abs(PixelColumns(area.width()) - pixels_) > pixels_ / 10) {
                Redraw();
            } else {
                Paint();
            }
        },
        Qt::QueuedConnection);
}

// The width is truncated and held at a floor: 640.7 gives 640, while 0 or 37 give 100.
int ChartPanel::PixelColumns(double width) {
    return std::max(kMinPixelColumns, static_cast<int>(width));
}

// Series times are seconds from midnight, laid after baseMs_. For example 3600 s becomes baseMs_ +
// 3,600,000 and shows as 01:00:00 on the hh:mm:ss axis. ToSeconds inverts this for ranges read
// back from the axis.
double ChartPanel::ToMs(double seconds) const {
    return baseMs_ + seconds * 1000.0;
}
double ChartPanel::ToSeconds(double ms) const {
    return (ms - baseMs_) / 1000.0;
}

void ChartPanel::SetData(const DaySeries* series, const Columns* info,
                         const std::vector<size_t>& columns) {
    series_ = series;
    info_ = info;
    // Zero makes the next DataEnd take the extent from the new series' first record instead of
    // widening the previous day's extent.
    counted_ = 0;
    // One redraw for the new day: columns and range first.
    updating_ = true;
    SetShownColumns(columns);
    updating_ = false;
    ResetView();
}

std::vector<size_t> ChartPanel::ShownColumns() const {
    std::vector<size_t> out;
    for (const auto& s : shown_) out.push_back(s.column);
    return out;
}

// Columns beyond the descriptors, or without a value in the series, are dropped, and the order
// given is kept. With no series or descriptors nothing is wanted, and Rebuild clears the chart.
void ChartPanel::SetShownColumns(const std::vector<size_t>& columns) {
    std::vector<size_t> wanted;
    if (series_ != nullptr && info_ != nullptr) {
        for (size_t c : columns) {
            if (c < info_->size() && series_->HoldsValues(c)) wanted.push_back(c);
        }
    }
    // The chart keeps its series and axes when only the data changed: taking
    // axes out and putting them back is slow and leaves stale labels behind.
    bool same = wanted.size() == shown_.size();
    for (size_t i = 0; same && i < wanted.size(); ++i) {
        // The legend name and the unit's axis are checked too, since the same column index can
        // carry another title or unit in another day's descriptors.
        same = wanted[i] == shown_[i].column &&
               lines_[i]->name() == ColumnLabel((*info_)[wanted[i]]) &&
               axesByUnit_.count(ShownUnit((*info_)[wanted[i]])) == 1;
    }
    if (!same) Rebuild(wanted);
    // The redraw runs even when nothing was rebuilt, because points and statistics depend on the
    // data as well as on the columns.
    if (!updating_) Redraw();
}

// Tears down every series, path, value axis and the time axis, then builds one series and one path
// per column. Columns share a value axis per unit, and new axes alternate left and right. Example:
// units V, A, V give a V axis on the left, an A axis on the right, and the third column reuses the
// V axis. axisNumber counts only new axes.
void ChartPanel::Rebuild(const std::vector<size_t>& columns) {
    for (QLineSeries* line : lines_) {
        chart_->removeSeries(line);
        delete line;
    }
    lines_.clear();
    for (QGraphicsPathItem* path : paths_) delete path;
    paths_.clear();
    points_.clear();
    breaks_.clear();
    for (auto& [unit, axis] : axesByUnit_) {
        chart_->removeAxis(axis);
        delete axis;
    }
    axesByUnit_.clear();
    if (axisX_ != nullptr) {
        chart_->removeAxis(axisX_);
        delete axisX_;
        axisX_ = nullptr;
    }
    shown_.clear();
    // With no columns the chart is left without axes; axisX_ stays null, and ApplyRangeToAxis and
    // Paint return early.
    if (columns.empty()) return;

    for (size_t c : columns) {
        auto* line = new QLineSeries;
        line->setName(ColumnLabel((*info_)[c]));
        chart_->addSeries(line);
        lines_.push_back(line);
        shown_.push_back({c, {}});
        // The series has its colour from the chart's theme once added.
        auto* path = new QGraphicsPathItem(clip_);
        path->setPen(line->pen());
        paths_.push_back(path);
    }
    // points_ and breaks_ are indexed like shown_, lines_ and paths_; Redraw fills them.
    points_.resize(columns.size());
    breaks_.resize(columns.size());
    // The time axis joins the chart only once it has series: added to an
    // empty chart it never draws its labels.
    axisX_ = new QDateTimeAxis;
    axisX_->setFormat(QStringLiteral("hh:mm:ss"));
    chart_->addAxis(axisX_, Qt::AlignBottom);
    int axisNumber = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& column = (*info_)[columns[i]];
        lines_[i]->attachAxis(axisX_);
        const std::u16string unit = ShownUnit(column);
        // operator[] inserts a null entry for an unseen unit, so a null here marks the first
        // column with that unit.
        QValueAxis*& axis = axesByUnit_[unit];
        if (axis == nullptr) {
            axis = new QValueAxis;
            axis->setTitleText(QString::fromStdU16String(unit));
            chart_->addAxis(axis, axisNumber++ % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
            // A zoom by the mouse may move the value axis too.
            connect(axis, &QValueAxis::rangeChanged, this, &ChartPanel::Paint);
        }
        lines_[i]->attachAxis(axis);
    }
    // The stored range is applied before the rangeChanged handler is connected, so setting it does
    // not feed back into range_ or trigger a Redraw from within Rebuild.
    ApplyRangeToAxis();
    connect(axisX_, &QDateTimeAxis::rangeChanged, this, [this](QDateTime min, QDateTime max) {
        // Zoom and pan by the mouse arrive here.
        range_ = {ToSeconds(static_cast<double>(min.toMSecsSinceEpoch())),
                  ToSeconds(static_cast<double>(max.toMSecsSinceEpoch()))};
        Redraw();
    });
}

void ChartPanel::ApplyRangeToAxis() {
    if (axisX_ == nullptr) return;
    axisX_->setTickCount(ticks_);
    // Seconds become rounded milliseconds after the base: range 0..86400 s becomes baseMs_ ..
    // baseMs_ + 86,400,000.
    axisX_->setRange(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ToMs(range_.from)))),
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ToMs(range_.to)))));
}

std::pair<double, double> ChartPanel::DataExtent() const {
    // A cached value, current only as of the last DataEnd call.
    return extent_;
}

double ChartPanel::DataEnd() {
    if (series_ == nullptr || series_->Size() == 0) {
        // An empty or missing series reports the whole day, 0..kSecondsPerDay, as its extent.
        extent_ = {0, kSecondsPerDay};
        counted_ = 0;
        return extent_.second;
    }
    // Only the records added since the last look are scanned.
    const auto x = series_->X();
    // A count above the series' size means the records were replaced by fewer, so the scan starts
    // again from the first record.
    if (counted_ == 0 || counted_ > x.size()) {
        extent_ = {static_cast<double>(x[0]), static_cast<double>(x[0])};
        counted_ = 0;
    }
    // For example, with counted_ at 100 and 130 records, only records 100..129 are scanned.
    // Minimum and maximum are both taken, so records need not be in time order.
    for (size_t i = counted_; i < x.size(); ++i) {
        extent_.first = std::min(extent_.first, static_cast<double>(x[i]));
        extent_.second = std::max(extent_.second, static_cast<double>(x[i]));
    }
    counted_ = x.size();
    return extent_.second;
}

// A lone record at 3600 s gives lo 3595 and hi 3605 before NiceTimeRange rounds them outward; the
// tick count is its interval count plus one.
void ChartPanel::ResetView() {
    DataEnd();
    auto [lo, hi] = DataExtent();
    if (hi - lo < kMinSpan) {
        lo -= kMinSpan / 2;
        hi += kMinSpan / 2;
    }
    const TimeAxisRange nice = NiceTimeRange(lo, hi);
    SetVisibleRange(nice.from, nice.to, nice.intervals + 1);
    // Set after SetVisibleRange, which clears the flag, so that appended records keep resetting
    // the view.
    autoRange_ = true;
}

// An explicit range clears autoRange_ and is kept across appends until ResetView.
void ChartPanel::SetVisibleRange(double from, double to, int ticks) {
    autoRange_ = false;
    range_ = {from, to};
    ticks_ = ticks;
    // Blocks the axis' rangeChanged handler, which would rebuild range_ from rounded milliseconds
    // and redraw a second time; the Redraw below runs directly instead.
    const QSignalBlocker block(axisX_);
    ApplyRangeToAxis();
    Redraw();
}

TimeRange ChartPanel::VisibleRange() const {
    return range_;
}

void ChartPanel::DataAppended(bool follow) {
    if (series_ == nullptr) return;
    // Read before DataEnd moves the extent on, so the test below sees where the data ended before
    // this append.
    const double previousEnd = DataExtent().second;
    const double newest = DataEnd();
    if (autoRange_) {
        ResetView();
        return;
    }
    const TimeRange view = VisibleRange();
    // A view that reached the newest record before moves along with the new ones.
    if (follow && view.to >= previousEnd - kFollowSlack && newest > view.to) {
        // Example: view 3000..3600, previous end 3601, newest 3660. Since 3600 >= 3599.5 and 3660
        // > 3600, the view shifts by 60 to 3060..3660, at the default tick count.
        SetVisibleRange(view.from + (newest - view.to), newest);
        return;
    }
    // The range stays, but new records inside it are decimated and counted in the statistics.
    Redraw();
}

// A linear search over shown_; a column not shown has 0 points and an empty path.
qsizetype ChartPanel::PointCount(size_t column) const {
    for (size_t i = 0; i < shown_.size(); ++i) {
        if (shown_[i].column == column) return static_cast<qsizetype>(points_[i].size());
    }
    return 0;
}

QPainterPath ChartPanel::DrawnPath(size_t column) const {
    for (size_t i = 0; i < shown_.size(); ++i) {
        if (shown_[i].column == column) return paths_[i]->path();
    }
    return {};
}

void ChartPanel::Paint() {
    // While Redraw sets value axes, their rangeChanged signal calls Paint with half-filled state.
    // Such calls return at once, and Redraw paints once at its end.
    if (redrawing_) return;
    const QRectF area = chart_->plotArea();
    clip_->setRect(area);
    if (axisX_ == nullptr) return;
    const auto x0 = static_cast<double>(axisX_->min().toMSecsSinceEpoch());
    const auto x1 = static_cast<double>(axisX_->max().toMSecsSinceEpoch());
    // An empty or inverted time range leaves the paths as they were, rather than dividing by zero.
    if (!(x1 > x0)) return;
    for (size_t i = 0; i < shown_.size(); ++i) {
        // While the chart is being rebuilt, a column may have no axis yet.
        const auto found = axesByUnit_.find(ShownUnit((*info_)[shown_[i].column]));
        if (found == axesByUnit_.end() || found->second == nullptr) continue;
        const QValueAxis* axis = found->second;
        const double y0 = axis->min();
        const double y1 = axis->max();
        if (!(y1 > y0)) continue;
        // Maps linearly from the axis ranges to the plot area, with y growing upward. Example:
        // axis 0..100, area top 10 and height 200 (bottom 210): y 25 lands at 210 - 0.25 * 200 =
        // 160.
        const auto place = [&](const ChartPoint& p) {
            return QPointF(area.left() + (p.x - x0) / (x1 - x0) * area.width(),
                           area.bottom() - (p.y - y0) / (y1 - y0) * area.height());
        };
        QPainterPath path;
        const auto& points = points_[i];
        const auto& breaks = breaks_[i];
        size_t nextBreak = 0;
        size_t pieceLength = 0;
        // A record alone between two gaps gets a short dash, or it would not show.
        const auto endPiece = [&] {
            if (pieceLength == 1) path.lineTo(path.currentPosition() + QPointF(2, 0));
        };
        for (size_t k = 0; k < points.size(); ++k) {
            const QPointF at = place(points[k]);
            // Breaks are matched in order, one at a time, so this walk relies on breaks being
            // ascending point indexes above zero.
            const bool fresh = k == 0 || (nextBreak < breaks.size() && breaks[nextBreak] == k);
            if (fresh) {
                if (k > 0) ++nextBreak;
                endPiece();
                path.moveTo(at);
                pieceLength = 1;
            } else {
                path.lineTo(at);
                ++pieceLength;
            }
        }
        // Example: five points with breaks {1, 2} make the pieces [0], [1] and [2..4]. The first
        // two pieces get a 2-pixel dash each.
        endPiece();
        paths_[i]->setPath(path);
    }
}

// Per shown column: decimate the visible range with its statistics, find gap breaks, then scale
// values and move times to milliseconds. Each axis then gets the widest range among its columns,
// padded and rounded. After that the table is refilled, the paths are painted and viewChanged is
// emitted.
void ChartPanel::Redraw() {
    if (redrawing_) return;
    redrawing_ = true;
    const TimeRange range = range_;
    pixels_ = PixelColumns(chart_->plotArea().width());
    std::map<QValueAxis*, std::pair<double, double>> fit;
    for (size_t i = 0; i < shown_.size(); ++i) {
        const size_t c = shown_[i].column;
        const auto x = series_->X();
        std::vector<ChartPoint>& points = points_[i];
        // The visit picks the decimation for the column's value type. Points come back in seconds
        // with raw values, which the loop below converts.
        std::visit(
            [&](auto y) {
                points = DecimateMinMax(x, y, range.from, range.to, pixels_, &shown_[i].stats);
            },
            series_->Values(c));
        breaks_[i] = LineBreaks(points, series_->GapsByTime());
        const double scale = ColumnScale((*info_)[c].typeCode);
        // With a scale of 0.1, a raw 235 is drawn as 23.5; the statistics stay raw and are scaled
        // only for the axis fit.
        for (auto& p : points) p = {ToMs(p.x), p.y * scale};

        const auto& stats = shown_[i].stats;
        // A column with no record in the range does not widen its axis; an axis none of whose
        // columns has data gets 0..1.
        if (stats.count == 0) continue;
        QValueAxis* axis = axesByUnit_[ShownUnit((*info_)[c])];
        const double low = stats.min * scale;
        const double high = stats.max * scale;
        auto it = fit.find(axis);
        if (it == fit.end()) {
            fit[axis] = {low, high};
        } else {
            it->second.first = std::min(it->second.first, low);
            it->second.second = std::max(it->second.second, high);
        }
    }
    for (auto& [unit, axis] : axesByUnit_) {
        auto it = fit.find(axis);
        double lo = 0, hi = 1;
        if (it != fit.end()) std::tie(lo, hi) = it->second;
        // The pad is 5% of the span, or of the value for a flat line. Examples: 20..30 pads by 0.5
        // to 19.5..30.5. A flat 230 pads by 11.5 to 218.5..241.5. A flat 0 pads by 0.5 to
        // -0.5..0.5.
        const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.05, 0.5);
        // Each change of an axis lays out its labels again: set only what changed.
        const ValueAxisRange nice = NiceValueRange(lo - pad, hi + pad, kValueTicks);
        if (axis->tickCount() != nice.ticks) axis->setTickCount(nice.ticks);
        if (axis->min() != nice.from || axis->max() != nice.to) axis->setRange(nice.from, nice.to);
    }

    statsTable_->setRowCount(static_cast<int>(shown_.size()));
    // Room for the rows shown, up to four.
    const int rows = std::clamp(static_cast<int>(shown_.size()), 1, 4);
    statsTable_->setFixedHeight(statsTable_->horizontalHeader()->sizeHint().height() +
                                rows * statsTable_->verticalHeader()->defaultSectionSize() +
                                2 * statsTable_->frameWidth());
    for (size_t i = 0; i < shown_.size(); ++i) {
        const size_t c = shown_[i].column;
        const Column& column = (*info_)[c];
        const auto& stats = shown_[i].stats;
        // Cells are left empty when the range holds no record. FormatNumber receives the unscaled
        // statistic along with the column and its type code.
        const auto number = [&](double v) {
            return stats.count == 0 ? QString()
                                    : QString::fromStdString(FormatNumber(c, column.typeCode, v));
        };
        const QString cells[] = {ColumnLabel(column), number(stats.min), number(stats.max),
                                 number(stats.average)};
        for (int k = 0; k < 4; ++k) {
            auto* item = new QTableWidgetItem(cells[k]);
            if (k > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            statsTable_->setItem(static_cast<int>(i), k, item);
        }
    }
    // Cleared before Paint, which would otherwise return at once.
    redrawing_ = false;
    Paint();
    Q_EMIT viewChanged();
}

bool ChartPanel::SavePng(const QString& path) {
    // Only the chart view is grabbed, as drawn on screen, so the statistics table is not in the
    // image.
    return view_->grab().save(path, "PNG");
}

}  // namespace viewer
