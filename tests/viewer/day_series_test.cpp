#include "viewer/day_series.h"

#include <gtest/gtest.h>

#include "memory_source.h"

namespace {

using viewer_test::MemorySource;
using viewer_test::VoltageRecord;

TEST(ViewerDaySeries, FindsTheColumnsThatHoldValues) {
    MemorySource src;
    for (uint32_t i = 0; i < 100; ++i) {
        auto r = VoltageRecord(3600 + i, 0.5f * static_cast<float>(i), i, i % 2 == 1);
        if (i >= 50) r.SetFloat(3, 21.5f);  // the device changed mode half-way
        src.Add(r);
    }
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    ASSERT_EQ(series.Size(), 100u);
    // Count, relay and supply are written in every mode, so they count even
    // when all zero; columns 2, 4, 5, 6, 9 were never filled.
    EXPECT_EQ(series.ValueColumns(), (std::vector<size_t>{0, 1, 3, 7, 8}));
    EXPECT_TRUE(series.Values(2).empty());
    const auto volts = series.Values(1);
    ASSERT_EQ(volts.size(), 100u);
    EXPECT_EQ(volts[10], 5.0);
    const auto temp = series.Values(3);
    ASSERT_EQ(temp.size(), 100u);
    EXPECT_EQ(temp[49], 0.0);
    EXPECT_EQ(temp[50], 21.5);
    EXPECT_EQ(series.Values(7)[1], 1.0);
    EXPECT_EQ(series.X()[0], 3600.0);
}

TEST(ViewerDaySeries, ExtendsWithNewRecordsOnly) {
    MemorySource src;
    for (uint32_t i = 0; i < 10; ++i) src.Add(VoltageRecord(i, 1.0f));
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    const uint64_t readBefore = src.recordsRead;
    src.Add(VoltageRecord(10, 2.0f));
    src.Add(VoltageRecord(11, 3.0f));
    src.Publish();
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(src.recordsRead - readBefore, 2u);
    ASSERT_EQ(series.Size(), 12u);
    EXPECT_EQ(series.Values(1)[11], 3.0);
    EXPECT_EQ(series.Values(8).size(), 12u);

    src.Add(VoltageRecord(12, 4.0f));
    src.Publish();
    src.failReads = true;
    EXPECT_FALSE(series.Extend(src));
    EXPECT_EQ(series.Size(), 12u);
}

// After midnight the writer keeps appending to the previous day's file with
// times from 0 again; the chart places them after 24:00.
TEST(ViewerDaySeries, RecordsAfterMidnightFollowTheDay) {
    MemorySource src;
    for (uint32_t t : {86398u, 86399u, 0u, 1u, 5u}) src.Add(VoltageRecord(t, 1.0f));
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(std::vector<double>(series.X().begin(), series.X().end()),
              (std::vector<double>{86398, 86399, 86400, 86401, 86405}));

    // A small step back (clock set back a minute) is not a new day.
    viewer::TimeUnwrapper unwrap;
    EXPECT_EQ(unwrap.Next(5000), 5000);
    EXPECT_EQ(unwrap.Next(4940), 4940);
    EXPECT_EQ(unwrap.Next(4294967295u), 4294967295.0);
    EXPECT_EQ(unwrap.Next(3), 86403);
}

}  // namespace
