#pragma once
// Reduction of a long series to what a chart of a given width can show, and
// statistics over a time range. Pure functions over parallel arrays of any
// number types (the series holds the file's 4-byte values and flag bytes).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

namespace viewer {

struct ChartPoint {
    double x;
    double y;
};

struct RangeStats {
    size_t count = 0;  // finite values in the range; the rest is 0 when none
    double min = 0;
    double max = 0;
    double average = 0;
};

namespace detail {

template <typename T>
bool Finite(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isfinite(value);
    } else {
        return true;
    }
}

}  // namespace detail

// Keeps, of the points whose x lies in [x0, x1], the lowest and the highest of
// each of pixelColumns equal slices (in the order they occur), so a line
// through the result covers the same vertical extent per pixel as the full
// series. The nearest point on either side of the range is added so the line
// runs on to the plot's edges. Points whose y is not finite are left out; x
// need not be sorted. X and Y are random-access ranges (vectors, spans).
// With stats, the statistics of the points in the range come from the same
// pass (as ComputeStats gives them for finite times).
template <typename X, typename Y>
std::vector<ChartPoint> DecimateMinMax(const X& x, const Y& y, double x0, double x1,
                                       int pixelColumns, RangeStats* stats = nullptr) {
    const size_t n = std::min<size_t>(std::size(x), std::size(y));
    const size_t bins = static_cast<size_t>(std::max(pixelColumns, 1));
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<size_t> lowest(bins, kNone);
    std::vector<size_t> highest(bins, kNone);
    size_t before = kNone;
    size_t after = kNone;
    const double width = x1 - x0;
    double sum = 0;
    size_t count = 0;
    double low = 0;
    double high = 0;

    for (size_t i = 0; i < n; ++i) {
        const auto xi = x[i];
        const auto yi = y[i];
        if (!detail::Finite(yi) || !detail::Finite(xi)) continue;
        const auto xd = static_cast<double>(xi);
        if (xd < x0) {
            if (before == kNone || xi > x[before]) before = i;
            continue;
        }
        if (xd > x1) {
            if (after == kNone || xi < x[after]) after = i;
            continue;
        }
        size_t b = 0;
        if (width > 0) {
            const double pos = (xd - x0) / width * static_cast<double>(bins);
            b = std::min(static_cast<size_t>(pos), bins - 1);
        }
        if (lowest[b] == kNone || yi < y[lowest[b]]) lowest[b] = i;
        if (highest[b] == kNone || yi > y[highest[b]]) highest[b] = i;
        const auto yd = static_cast<double>(yi);
        if (count == 0 || yd < low) low = yd;
        if (count == 0 || yd > high) high = yd;
        sum += yd;
        ++count;
    }
    if (stats != nullptr) {
        *stats = {};
        if (count > 0) *stats = {count, low, high, sum / static_cast<double>(count)};
    }

    const auto point = [&](size_t i) {
        return ChartPoint{static_cast<double>(x[i]), static_cast<double>(y[i])};
    };
    std::vector<ChartPoint> out;
    out.reserve(2 * bins + 2);
    if (before != kNone) out.push_back(point(before));
    for (size_t b = 0; b < bins; ++b) {
        if (lowest[b] == kNone) continue;
        size_t first = lowest[b];
        size_t second = highest[b];
        if (first == second) {
            out.push_back(point(first));
            continue;
        }
        if (x[second] < x[first] || (x[second] == x[first] && second < first)) {
            std::swap(first, second);
        }
        out.push_back(point(first));
        out.push_back(point(second));
    }
    if (after != kNone) out.push_back(point(after));
    return out;
}

// Indices of the points (in time order, as DecimateMinMax gives them) where
// the line starts afresh, because a gap of the records lies between the point
// and the one before. Gaps have `from` and `to` (the times of the records
// either side) and are sorted by `from`.
template <typename Gaps>
std::vector<size_t> LineBreaks(const std::vector<ChartPoint>& points, const Gaps& gaps) {
    std::vector<size_t> breaks;
    for (size_t k = 1; k < points.size(); ++k) {
        const double left = points[k - 1].x;
        const auto it = std::lower_bound(
            std::begin(gaps), std::end(gaps), left,
            [](const auto& gap, double x) { return static_cast<double>(gap.from) < x; });
        if (it != std::end(gaps) && static_cast<double>(it->to) <= points[k].x) breaks.push_back(k);
    }
    return breaks;
}

template <typename X, typename Y>
RangeStats ComputeStats(const X& x, const Y& y, double x0, double x1) {
    const size_t n = std::min<size_t>(std::size(x), std::size(y));
    RangeStats stats;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto xd = static_cast<double>(x[i]);
        if (xd < x0 || xd > x1 || !detail::Finite(y[i])) continue;
        const auto yd = static_cast<double>(y[i]);
        if (stats.count == 0) {
            stats.min = stats.max = yd;
        } else {
            stats.min = std::min(stats.min, yd);
            stats.max = std::max(stats.max, yd);
        }
        sum += yd;
        ++stats.count;
    }
    if (stats.count > 0) stats.average = sum / static_cast<double>(stats.count);
    return stats;
}

// A time range around [lo, hi] whose ends and ticks fall on round times
// (whole seconds, minutes or hours), with `intervals` equal steps.
struct TimeAxisRange {
    double from = 0;
    double to = 0;
    int intervals = 1;
};
TimeAxisRange NiceTimeRange(double lo, double hi);

// A value range around [lo, hi] whose ends and about `ticks` ticks fall on
// round numbers (1, 2 or 5 times a power of ten), as a value axis shows them.
struct ValueAxisRange {
    double from = 0;
    double to = 1;
    int ticks = 2;
};
ValueAxisRange NiceValueRange(double lo, double hi, int ticks);

}  // namespace viewer
