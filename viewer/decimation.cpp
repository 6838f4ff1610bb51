#include "viewer/decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace viewer {

std::vector<ChartPoint> DecimateMinMax(std::span<const double> x, std::span<const double> y,
                                       double x0, double x1, int pixelColumns) {
    const size_t n = std::min(x.size(), y.size());
    const size_t bins = static_cast<size_t>(std::max(pixelColumns, 1));
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<size_t> lowest(bins, kNone);
    std::vector<size_t> highest(bins, kNone);
    size_t before = kNone;
    size_t after = kNone;
    const double width = x1 - x0;

    for (size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        const double yi = y[i];
        if (!std::isfinite(yi) || !std::isfinite(xi)) continue;
        if (xi < x0) {
            if (before == kNone || xi > x[before]) before = i;
            continue;
        }
        if (xi > x1) {
            if (after == kNone || xi < x[after]) after = i;
            continue;
        }
        size_t b = 0;
        if (width > 0) {
            const double pos = (xi - x0) / width * static_cast<double>(bins);
            b = std::min(static_cast<size_t>(pos), bins - 1);
        }
        if (lowest[b] == kNone || yi < y[lowest[b]]) lowest[b] = i;
        if (highest[b] == kNone || yi > y[highest[b]]) highest[b] = i;
    }

    std::vector<ChartPoint> out;
    out.reserve(2 * bins + 2);
    if (before != kNone) out.push_back({x[before], y[before]});
    for (size_t b = 0; b < bins; ++b) {
        if (lowest[b] == kNone) continue;
        size_t first = lowest[b];
        size_t second = highest[b];
        if (first == second) {
            out.push_back({x[first], y[first]});
            continue;
        }
        if (x[second] < x[first] || (x[second] == x[first] && second < first)) {
            std::swap(first, second);
        }
        out.push_back({x[first], y[first]});
        out.push_back({x[second], y[second]});
    }
    if (after != kNone) out.push_back({x[after], y[after]});
    return out;
}

RangeStats ComputeStats(std::span<const double> x, std::span<const double> y, double x0,
                        double x1) {
    const size_t n = std::min(x.size(), y.size());
    RangeStats stats;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] < x0 || x[i] > x1 || !std::isfinite(y[i])) continue;
        if (stats.count == 0) {
            stats.min = stats.max = y[i];
        } else {
            stats.min = std::min(stats.min, y[i]);
            stats.max = std::max(stats.max, y[i]);
        }
        sum += y[i];
        ++stats.count;
    }
    if (stats.count > 0) stats.average = sum / static_cast<double>(stats.count);
    return stats;
}

TimeAxisRange NiceTimeRange(double lo, double hi) {
    constexpr double kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                 600, 900, 1800, 3600, 7200, 10800, 14400, 21600, 43200};
    constexpr int kMaxIntervals = 8;
    if (!(hi > lo)) return {lo, hi, 1};
    for (double step : kSteps) {
        const double from = std::floor(lo / step) * step;
        const double n = std::max(1.0, std::ceil((hi - from) / step));
        if (n <= kMaxIntervals) return {from, from + n * step, static_cast<int>(n)};
    }
    return {lo, hi, kMaxIntervals};  // days of damaged times: no round steps
}

}  // namespace viewer
