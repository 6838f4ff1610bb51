#include "viewer/day_series.h"

#include <gtest/gtest.h>

#include "memory_source.h"

namespace {

using archive::RecordFault;
using viewer_test::MemorySource;
using viewer_test::VoltageRecord;

size_t CountOf(const viewer::DaySeries& series, size_t column) {
    return std::visit([](auto v) { return v.size(); }, series.Values(column));
}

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
    EXPECT_EQ(CountOf(series, 2), 0u);
    ASSERT_EQ(CountOf(series, 1), 100u);
    EXPECT_EQ(series.Value(1, 10), 5.0);
    ASSERT_EQ(CountOf(series, 3), 100u);
    EXPECT_EQ(series.Value(3, 49), 0.0);
    EXPECT_EQ(series.Value(3, 50), 21.5);
    EXPECT_EQ(series.Value(7, 1), 1.0);
    EXPECT_EQ(series.X()[0], 3600u);
}

// Values stay in the types the file stores, 4 bytes or one: nothing widened.
TEST(ViewerDaySeries, HoldsValuesAsTheFileStoresThem) {
    MemorySource src;
    auto r = VoltageRecord(5, -1.25f, 4294967295u, true, 24.1f);
    r.SetInt(6, -101325);
    src.Add(r);
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_TRUE(std::holds_alternative<std::span<const uint32_t>>(series.Values(0)));
    EXPECT_TRUE(std::holds_alternative<std::span<const float>>(series.Values(1)));
    EXPECT_TRUE(std::holds_alternative<std::span<const int32_t>>(series.Values(6)));
    EXPECT_TRUE(std::holds_alternative<std::span<const uint8_t>>(series.Values(7)));
    EXPECT_EQ(series.Value(0, 0), 4294967295.0);  // a count is unsigned
    EXPECT_EQ(series.Value(1, 0), -1.25);
    EXPECT_EQ(series.Value(6, 0), -101325.0);  // a pressure is signed
    EXPECT_EQ(series.Value(7, 0), 1.0);
    EXPECT_EQ(series.Value(8, 0), static_cast<double>(24.1f));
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
    EXPECT_EQ(series.Value(1, 11), 3.0);
    EXPECT_EQ(CountOf(series, 8), 12u);

    src.Add(VoltageRecord(12, 4.0f));
    src.Publish();
    src.failReads = true;
    EXPECT_FALSE(series.Extend(src));
    EXPECT_EQ(series.Size(), 12u);
    src.failReads = false;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(series.Size(), 13u);
}

// After midnight the writer keeps appending to the previous day's file with
// times from 0 again; the chart places them after 24:00.
TEST(ViewerDaySeries, RecordsAfterMidnightFollowTheDay) {
    MemorySource src;
    for (uint32_t t : {86398u, 86399u, 0u, 1u, 5u}) src.Add(VoltageRecord(t, 1.0f));
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(std::vector<uint32_t>(series.X().begin(), series.X().end()),
              (std::vector<uint32_t>{86398, 86399, 86400, 86401, 86405}));

    // A small step back (clock set back a minute) is not a new day.
    viewer::TimeUnwrapper unwrap;
    EXPECT_EQ(unwrap.Next(5000), 5000u);
    EXPECT_EQ(unwrap.Next(4940), 4940u);
    EXPECT_EQ(unwrap.Next(86399), 86399u);
    EXPECT_EQ(unwrap.Next(3), 86403u);
    // Positions stop at the end of 32 bits instead of wrapping to small ones.
    viewer::TimeUnwrapper many;
    uint32_t last = 0;
    for (int day = 0; day < 60000; ++day) {
        many.Next(86399);
        last = many.Next(0);
    }
    EXPECT_GT(last, 4294000000u);
}

// A record whose time lies past the day or whose flag byte is not 0 or 1 is
// counted as damaged and left out; the records around it are held as usual.
TEST(ViewerDaySeries, DamagedRecordsAreCountedAndLeftOut) {
    struct Case {
        const char* what;
        void (*damage)(archive::ArchiveRecord&);
        RecordFault fault;
    };
    const Case cases[] = {
        {"time 86400", [](auto& r) { r.timeOfDay = 86400; }, RecordFault::TimeOutOfDay},
        {"time all ones", [](auto& r) { r.timeOfDay = 0xFFFFFFFFu; }, RecordFault::TimeOutOfDay},
        {"relay byte 2", [](auto& r) { r.columnSlots[7][0] = 2; }, RecordFault::FlagNotBinary},
        {"input byte 255", [](auto& r) { r.columnSlots[9][0] = 255; }, RecordFault::FlagNotBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource src;
        // Damage in the first chunk and in the second, read apart.
        for (uint32_t i = 0; i < 5000; ++i) {
            auto r = VoltageRecord(i, static_cast<float>(i));
            if (i == 10 || i == 4500 || i == 4501) c.damage(r);
            src.Add(r);
        }
        src.Publish();
        viewer::DaySeries series;
        ASSERT_TRUE(series.Extend(src));
        EXPECT_EQ(series.RecordsRead(), 5000u);
        ASSERT_EQ(series.Size(), 4997u);
        EXPECT_EQ(series.Damaged().count, 3u);
        EXPECT_EQ(series.Damaged().first, 10u);
        EXPECT_EQ(series.Damaged().firstFault, c.fault);
        // Times and values stay paired across the gaps.
        for (size_t k : {9u, 10u, 4498u, 4499u, 4996u}) {
            EXPECT_EQ(series.Value(1, k), static_cast<double>(series.X()[k])) << k;
        }
        EXPECT_EQ(series.X()[10], 11u);
        EXPECT_EQ(series.X()[4498], 4499u);
        EXPECT_EQ(series.X()[4499], 4502u);
    }

    // Bytes that are not flags are values, whatever they hold; a flag's
    // spare bytes do not count.
    MemorySource src;
    auto r = VoltageRecord(1, 1.0f);
    r.columnSlots[1] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};  // a NaN voltage
    r.columnSlots[7][3] = 9;
    src.Add(r);
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(series.Size(), 1u);
    EXPECT_EQ(series.Damaged().count, 0u);
}

}  // namespace

namespace {

// Gaps as "record: from..to" for a readable comparison.
std::vector<std::string> GapList(const std::vector<viewer::Gap>& gaps) {
    std::vector<std::string> out;
    for (const auto& g : gaps) {
        out.push_back(std::to_string(g.record) + ": " + std::to_string(g.from) + ".." +
                      std::to_string(g.to));
    }
    return out;
}

}  // namespace

// More than two seconds without a record is a gap, noted with the record
// after it; a slipped second or two is not. Damaged records are no
// neighbours, midnight does not count as a gap, and gaps found while the file
// grows join those found before, also across a chunk's border.
TEST(ViewerDaySeries, NotesGapsBetweenSoundRecords) {
    MemorySource src;
    const uint32_t times[] = {100, 101, 103, 106, 110, 111};  // steps 1, 2, 3, 4, 1
    for (uint32_t t : times) src.Add(VoltageRecord(t, 1.0f));
    auto damaged = VoltageRecord(112, 1.0f);
    damaged.columnSlots[7][0] = 9;
    src.Add(damaged);                     // record 6, left out
    src.Add(VoltageRecord(114, 1.0f));    // 111 -> 114 across the damaged one: 2 s without
    src.Add(VoltageRecord(118, 1.0f));    // record 8: 3 s without
    src.Add(VoltageRecord(86399, 1.0f));  // record 9
    src.Add(VoltageRecord(0, 1.0f));      // after midnight: next second
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(GapList(series.Gaps()),
              (std::vector<std::string>{"4: 106..110", "8: 114..118", "9: 118..86399"}));
    EXPECT_EQ(series.GapBefore(4)->to, 110u);
    EXPECT_EQ(series.GapBefore(3), nullptr);
    EXPECT_EQ(series.GapBefore(100), nullptr);

    // Growing: a gap at the border to the records read before, and past a
    // full chunk.
    for (uint32_t i = 0; i < 1500; ++i) src.Add(VoltageRecord(10 + i, 2.0f));
    src.Add(VoltageRecord(5000, 2.0f));
    src.Publish();
    ASSERT_TRUE(series.Extend(src));
    const auto gaps = GapList(series.Gaps());
    ASSERT_EQ(gaps.size(), 5u);
    EXPECT_EQ(gaps[3], "11: 86400..86410");  // positions after midnight count on
    EXPECT_EQ(gaps[4], "1511: 87909..91400");
    EXPECT_EQ(series.GapsByTime().size(), 5u);

    series.Clear();
    EXPECT_TRUE(series.Gaps().empty());
    EXPECT_TRUE(series.GapsByTime().empty());
}

// A clock set back puts a later gap earlier in time: the chart's list stays
// sorted by time, the table's by record.
TEST(ViewerDaySeries, GapsByTimeStaySortedWhenTheClockGoesBack) {
    MemorySource src;
    for (uint32_t t : {50000u, 50010u, 40000u, 40020u}) src.Add(VoltageRecord(t, 1.0f));
    src.Publish();
    viewer::DaySeries series;
    ASSERT_TRUE(series.Extend(src));
    EXPECT_EQ(GapList(series.Gaps()),
              (std::vector<std::string>{"1: 50000..50010", "3: 40000..40020"}));
    EXPECT_EQ(GapList(series.GapsByTime()),
              (std::vector<std::string>{"3: 40000..40020", "1: 50000..50010"}));
}
