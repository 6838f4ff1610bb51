#pragma once
// Chart of the chosen columns against time of day, with statistics of the
// visible range. Only a min/max decimation of the visible range is handed to
// the chart, so a full day draws as fast as a few minutes.

#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <QWidget>
#include <map>
#include <vector>

#include "language/language_table.h"
#include "viewer/csv_export.h"
#include "viewer/day_series.h"
#include "viewer/decimation.h"

class QGraphicsPathItem;
class QGraphicsRectItem;
class QTableWidget;

namespace viewer {

// Wheel zooms the time axis around the pointer, a left drag selects a range
// to zoom into, a right click zooms out, a middle or shift-left drag pans.
class ZoomChartView : public QChartView {
    Q_OBJECT
public:
    explicit ZoomChartView(QChart* chart, QWidget* parent = nullptr);

Q_SIGNALS:
    void userChangedView();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool panning_ = false;
    QPointF lastPos_;
};

struct ShownColumn {
    size_t column = 0;
    RangeStats stats;
};

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultTicks = 7;

    explicit ChartPanel(const language::LanguageTable& texts, QWidget* parent = nullptr);

    // A new day with the columns to chart: the view shows all of it. Series
    // and descriptors must outlive the panel's use of them (until the next
    // SetData); null for none.
    void SetData(const DaySeries* series, const Columns* info, const std::vector<size_t>& columns);
    void SetShownColumns(const std::vector<size_t>& columns);
    std::vector<size_t> ShownColumns() const;
    // Records were added to the series. With follow, a view that showed the
    // newest record moves along with it.
    void DataAppended(bool follow);
    void ResetView();

    TimeRange VisibleRange() const;
    void SetVisibleRange(double from, double to, int ticks = kDefaultTicks);
    const std::vector<ShownColumn>& Shown() const { return shown_; }
    // Points drawn for a column (after decimation).
    qsizetype PointCount(size_t column) const;
    // The column's line as drawn, in the chart's coordinates: a separate piece
    // for each stretch of records between gaps.
    QPainterPath DrawnPath(size_t column) const;
    bool SavePng(const QString& path);
    QChartView* View() { return view_; }

Q_SIGNALS:
    void viewChanged();

private:
    const language::LanguageTable& texts_;
    void Rebuild(const std::vector<size_t>& columns);
    void ApplyRangeToAxis();
    static int PixelColumns(double width);
    void Redraw();
    // Lays the decimated points onto the plot area as the axes stand.
    void Paint();
    // First and last time of the data as of the last DataEnd.
    std::pair<double, double> DataExtent() const;
    // Takes in the records added since the last call; the last time.
    double DataEnd();
    double ToMs(double seconds) const;
    double ToSeconds(double ms) const;

    const DaySeries* series_ = nullptr;
    const Columns* info_ = nullptr;
    QChart* chart_;
    ZoomChartView* view_;
    QDateTimeAxis* axisX_ = nullptr;
    TimeRange range_{0, kSecondsPerDay};
    int ticks_ = kDefaultTicks;
    std::pair<double, double> extent_{0, kSecondsPerDay};
    size_t counted_ = 0;
    int pixels_ = 0;  // pixel columns of the last decimation
    QTableWidget* statsTable_;
    std::vector<ShownColumn> shown_;
    // The series give the legend and the axes but hold no points: a series
    // cannot leave out the stretch across a gap, so the lines are paths of
    // our own, clipped to the plot area.
    std::vector<QLineSeries*> lines_;
    QGraphicsRectItem* clip_;
    std::vector<QGraphicsPathItem*> paths_;
    std::vector<std::vector<ChartPoint>> points_;  // per shown column: time in ms, shown value
    std::vector<std::vector<size_t>> breaks_;      // where each line starts afresh
    std::map<std::u16string, QValueAxis*> axesByUnit_;
    bool autoRange_ = true;
    bool redrawing_ = false;
    bool updating_ = false;
    double baseMs_;
};

}  // namespace viewer
