#pragma once
// Reduction of a long series to what a chart of a given width can show, and
// statistics over a time range. Pure functions over parallel arrays.

#include <cstddef>
#include <span>
#include <vector>

namespace viewer {

struct ChartPoint {
    double x;
    double y;
};

// Keeps, of the points whose x lies in [x0, x1], the lowest and the highest of
// each of pixelColumns equal slices (in the order they occur), so a line
// through the result covers the same vertical extent per pixel as the full
// series. The nearest point on either side of the range is added so the line
// runs on to the plot's edges. Points whose y is not finite are left out; x
// need not be sorted.
std::vector<ChartPoint> DecimateMinMax(std::span<const double> x, std::span<const double> y,
                                       double x0, double x1, int pixelColumns);

struct RangeStats {
    size_t count = 0;  // finite values in the range; the rest is 0 when none
    double min = 0;
    double max = 0;
    double average = 0;
};

RangeStats ComputeStats(std::span<const double> x, std::span<const double> y, double x0, double x1);

// A time range around [lo, hi] whose ends and ticks fall on round times
// (whole seconds, minutes or hours), with `intervals` equal steps.
struct TimeAxisRange {
    double from = 0;
    double to = 0;
    int intervals = 1;
};
TimeAxisRange NiceTimeRange(double lo, double hi);

}  // namespace viewer
