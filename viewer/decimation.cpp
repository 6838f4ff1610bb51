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

}  // namespace viewer
