#include "viewer/decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace viewer {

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

namespace {

// 1, 2, 5 or 10 times the power of ten below x: the next such number at or
// above x, or the nearest one.
double RoundNumber(double x, bool up) {
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / power;
    double r = 10;
    if (up) {
        r = q <= 1 ? 1 : q <= 2 ? 2 : q <= 5 ? 5 : 10;
    } else {
        r = q < 1.5 ? 1 : q < 3 ? 2 : q < 7 ? 5 : 10;
    }
    return r * power;
}

}  // namespace

ValueAxisRange NiceValueRange(double lo, double hi, int ticks) {
    if (!(hi > lo) || !std::isfinite(hi - lo) || ticks < 2) return {lo, hi, 2};
    const double step = RoundNumber(RoundNumber(hi - lo, true) / (ticks - 1), false);
    const double from = std::floor(lo / step);
    const double to = std::ceil(hi / step);
    return {from * step, to * step, static_cast<int>(to - from) + 1};
}

}  // namespace viewer
