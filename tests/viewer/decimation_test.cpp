#include "viewer/decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using viewer::ChartPoint;

struct Series {
    std::vector<double> x;
    std::vector<double> y;
};

Series FullDayWithSpikes() {
    Series s;
    for (int i = 0; i < 86400; ++i) {
        s.x.push_back(i);
        s.y.push_back(std::sin(i / 900.0) * 10);
    }
    s.y[12345] = 100;   // one-second spike
    s.y[54321] = -100;  // one-second dip
    return s;
}

size_t Bin(double x, double x0, double x1, int bins) {
    return std::min<size_t>(static_cast<size_t>((x - x0) / (x1 - x0) * bins), bins - 1);
}

// Every pixel column keeps the lowest and highest value the full series has there.
TEST(ViewerDecimation, KeepsEachPixelColumnsExtremes) {
    const Series s = FullDayWithSpikes();
    const int bins = 800;
    const double x0 = 0, x1 = 86399;
    const auto out = viewer::DecimateMinMax(s.x, s.y, x0, x1, bins);
    ASSERT_LE(out.size(), 2u * bins);
    ASSERT_GE(out.size(), static_cast<size_t>(bins));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                               [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; }));

    std::vector<double> lo(bins, 1e9), hi(bins, -1e9), outLo(bins, 1e9), outHi(bins, -1e9);
    for (size_t i = 0; i < s.x.size(); ++i) {
        const size_t b = Bin(s.x[i], x0, x1, bins);
        lo[b] = std::min(lo[b], s.y[i]);
        hi[b] = std::max(hi[b], s.y[i]);
    }
    for (const auto& p : out) {
        const size_t b = Bin(p.x, x0, x1, bins);
        outLo[b] = std::min(outLo[b], p.y);
        outHi[b] = std::max(outHi[b], p.y);
    }
    EXPECT_EQ(lo, outLo);
    EXPECT_EQ(hi, outHi);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](auto& p) { return p.y == 100; }));
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](auto& p) { return p.y == -100; }));
}

TEST(ViewerDecimation, FewPointsPassUnchanged) {
    Series s;
    for (int i = 0; i < 50; ++i) {
        s.x.push_back(i * 10);
        s.y.push_back(i % 7);
    }
    const auto out = viewer::DecimateMinMax(s.x, s.y, 0, 490, 800);
    ASSERT_EQ(out.size(), 50u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].x, s.x[i]);
        EXPECT_EQ(out[i].y, s.y[i]);
    }
}

TEST(ViewerDecimation, NeighboursOutsideTheRangeCarryTheLineToTheEdges) {
    const Series s = FullDayWithSpikes();
    const auto out = viewer::DecimateMinMax(s.x, s.y, 1000.5, 2000.5, 200);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.front().x, 1000);
    EXPECT_EQ(out.back().x, 2001);
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        EXPECT_GE(out[i].x, 1000.5);
        EXPECT_LE(out[i].x, 2000.5);
    }
}

TEST(ViewerDecimation, OddInputIsHandled) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Not finite values are left out, unsorted times come out in time order.
    Series s{{5, 4, 3, 2, 1, 0}, {1, nan, 3, inf, 5, 6}};
    auto out = viewer::DecimateMinMax(s.x, s.y, 0, 5, 100);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(out[1].x, 1);
    EXPECT_EQ(out[2].x, 3);
    EXPECT_EQ(out[3].x, 5);
    // An empty range, a range of zero width, no points, mismatched lengths.
    EXPECT_TRUE(
        viewer::DecimateMinMax(std::vector<double>(), std::vector<double>(), 0, 10, 100).empty());
    out = viewer::DecimateMinMax(s.x, s.y, 3, 3, 100);
    ASSERT_EQ(out.size(), 3u);  // 1 before, 3 itself, 5 after
    EXPECT_EQ(out[1].y, 3);
    const std::vector<double> shortY = {1, 2};
    EXPECT_EQ(viewer::DecimateMinMax(s.x, shortY, 0, 10, 0).size(), 2u);  // one slice: low and high
}

TEST(ViewerDecimation, StatisticsOfTheVisibleRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> x = {0, 1, 2, 3, 4, 5};
    const std::vector<double> y = {10, -2, 4, nan, 6, 100};
    auto st = viewer::ComputeStats(x, y, 1, 4);
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.min, -2);
    EXPECT_EQ(st.max, 6);
    EXPECT_DOUBLE_EQ(st.average, 8.0 / 3);
    st = viewer::ComputeStats(x, y, 6, 9);
    EXPECT_EQ(st.count, 0u);
    EXPECT_EQ(st.average, 0);
}

// The statistics the decimation gathers in its own pass are those of the range.
TEST(ViewerDecimation, StatisticsFromTheSamePass) {
    const Series s = FullDayWithSpikes();
    const std::pair<double, double> ranges[] = {{0, 86399}, {1000.5, 2000.5}, {90000, 90001}};
    for (const auto& [x0, x1] : ranges) {
        viewer::RangeStats pass;
        viewer::DecimateMinMax(s.x, s.y, x0, x1, 300, &pass);
        const viewer::RangeStats direct = viewer::ComputeStats(s.x, s.y, x0, x1);
        EXPECT_EQ(pass.count, direct.count) << x0;
        EXPECT_EQ(pass.min, direct.min) << x0;
        EXPECT_EQ(pass.max, direct.max) << x0;
        EXPECT_DOUBLE_EQ(pass.average, direct.average) << x0;
    }
}

// The series' own types: 32-bit times, flag bytes, unsigned counts.
TEST(ViewerDecimation, ValuesOfTheFilesTypes) {
    std::vector<uint32_t> x;
    std::vector<uint8_t> flags;
    std::vector<uint32_t> counts;
    for (uint32_t i = 0; i < 1000; ++i) {
        x.push_back(i);
        flags.push_back((i / 5) % 2);
        counts.push_back(4294967295u - i);
    }
    const auto out = viewer::DecimateMinMax(x, flags, 0, 999, 10);
    ASSERT_EQ(out.size(), 20u);  // each slice has both states
    for (size_t b = 0; b < 10; ++b) {
        EXPECT_EQ(std::min(out[2 * b].y, out[2 * b + 1].y), 0.0);
        EXPECT_EQ(std::max(out[2 * b].y, out[2 * b + 1].y), 1.0);
    }
    viewer::RangeStats stats;
    viewer::DecimateMinMax(x, counts, 0, 999, 10, &stats);
    EXPECT_EQ(stats.max, 4294967295.0);
    EXPECT_EQ(stats.min, 4294966296.0);
}

TEST(ViewerDecimation, TimeAxisOnRoundTimes) {
    struct Case {
        double lo, hi;
        double from, to;
        int intervals;
    };
    const Case cases[] = {
        {0, 86399, 0, 86400, 8},                // a whole day: 3-hour steps
        {0, 52199, 0, 57600, 8},                // until 14:29:59: 2-hour steps to 16:00
        {0, 1999, 0, 2100, 7},                  // 5-minute steps
        {36005, 36102, 36000, 36105, 7},        // 15-second steps
        {100, 100, 100, 100, 1},                // nothing to spread
        {0, 4294967295.0, 0, 4294967295.0, 8},  // damaged times: the range as it is
    };
    for (const auto& c : cases) {
        const auto r = viewer::NiceTimeRange(c.lo, c.hi);
        EXPECT_EQ(r.from, c.from) << c.lo << ".." << c.hi;
        EXPECT_EQ(r.to, c.to) << c.lo << ".." << c.hi;
        EXPECT_EQ(r.intervals, c.intervals) << c.lo << ".." << c.hi;
    }
}

TEST(ViewerDecimation, ValueAxisOnRoundNumbers) {
    struct Case {
        double lo, hi;
        double from, to;
        int ticks;
    };
    const Case cases[] = {
        {0.95, 2.05, 0.5, 2.5, 5},      // steps of 0.5
        {-4.95, 105, -50, 150, 5},      // steps of 50
        {23.99, 24.21, 23.9, 24.3, 5},  // steps of 0.1
        {5, 5, 5, 5, 2},                // nothing to spread
    };
    for (const auto& c : cases) {
        const auto r = viewer::NiceValueRange(c.lo, c.hi, 5);
        EXPECT_NEAR(r.from, c.from, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(r.to, c.to, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_EQ(r.ticks, c.ticks) << c.lo << ".." << c.hi;
        EXPECT_LE(r.from, c.lo);
        EXPECT_GE(r.to, c.hi);
    }
}

}  // namespace

namespace {

struct TestGap {
    double from;
    double to;
};

}  // namespace

// The line starts afresh after every gap the points straddle, also when the
// gap lies inside one pixel column of the decimation, and nowhere else.
TEST(ViewerDecimation, LineBreaksAtGaps) {
    // Records each second over 0..99 and 150..199 and a lone one at 300; then
    // 301..400 again.
    Series s;
    for (int i = 0; i <= 400; ++i) {
        if (i >= 100 && i < 150) continue;
        if (i > 199 && i < 300) continue;
        s.x.push_back(i);
        s.y.push_back(i % 7);
    }
    const std::vector<TestGap> gaps = {{99, 150}, {199, 300}};
    struct Case {
        double x0, x1;
        int bins;
        size_t pieces;  // 0: not told by the case
    };
    const Case cases[] = {
        {0, 400, 400, 3},   // each second its own column
        {0, 400, 4, 3},     // the first gap inside a column
        {0, 400, 1, 0},     // all in one column: two points, broken if they straddle
        {120, 180, 60, 2},  // the line from the point before the view breaks
        {0, 90, 100, 1},    // no gap in view
    };
    for (const auto& c : cases) {
        const auto points = viewer::DecimateMinMax(s.x, s.y, c.x0, c.x1, c.bins);
        const auto breaks = viewer::LineBreaks(points, gaps);
        // Each break lies between points on either side of a gap.
        for (size_t k : breaks) {
            ASSERT_GT(k, 0u);
            const bool straddles = std::any_of(gaps.begin(), gaps.end(), [&](const TestGap& g) {
                return points[k - 1].x <= g.from && g.to <= points[k].x;
            });
            EXPECT_TRUE(straddles) << c.x0 << ".." << c.x1 << " at " << k;
        }
        // No joined stretch crosses a gap.
        size_t piece = 0;
        for (size_t k = 1; k < points.size(); ++k) {
            const bool broken = std::find(breaks.begin(), breaks.end(), k) != breaks.end();
            if (broken) ++piece;
            for (const auto& g : gaps) {
                if (!broken) {
                    EXPECT_FALSE(points[k - 1].x <= g.from && g.to <= points[k].x)
                        << c.x0 << ".." << c.x1 << " bins " << c.bins << " at " << k;
                }
            }
        }
        if (c.pieces != 0) {
            EXPECT_EQ(piece + 1, c.pieces) << c.x0 << ".." << c.x1 << " bins " << c.bins;
        }
    }
}
