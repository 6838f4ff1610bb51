#pragma once
// The values of one day laid out for charts: one pass over the records, then
// extended record by record while the file grows. Values are held as the file
// stores them (4-byte numbers, one-byte flags), not widened. Damaged records
// are counted, not held: they have no place on a time axis.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "archive/archive_reader.h"
#include "viewer/record_source.h"

namespace viewer {

inline constexpr double kSecondsPerDay = archive::kSecondsPerDay;

using archive::kGapSeconds;

// Seconds without records between two sound neighbours: from + 1 .. to - 1.
struct Gap {
    uint64_t record = 0;  // the file's record after the gap (counted from 0)
    uint32_t from = 0;    // positions (DaySeries::X) of the records either side
    uint32_t to = 0;
};

// Records written after midnight into the previous day's file count from 0
// again; they are placed on the next day so positions stay in time order.
// Positions stop growing where 32 bits end (thousands of such days).
class TimeUnwrapper {
public:
    uint32_t Next(uint32_t timeOfDay);

private:
    bool first_ = true;
    uint32_t last_ = 0;
    uint64_t offset_ = 0;
};

// Leaves the elements a vector grows by uninitialised: the series writes
// each one right after growing, and zeroing a day's values first costs as
// much as decoding them.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) {}
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }
};
template <typename T>
using ValueVector = std::vector<T, UninitAllocator<T>>;

// A column's values in the type its file stores: floats, pressures (signed),
// counts (unsigned), flags.
using ColumnValues = std::variant<std::span<const float>, std::span<const int32_t>,
                                  std::span<const uint32_t>, std::span<const uint8_t>>;

class DaySeries {
public:
    // Reads the records the series has not seen (up to the source's record
    // count) and appends the sound ones; false when they could not be read.
    bool Extend(RecordSource& source);
    void Clear();

    // Sound records held.
    size_t Size() const { return x_.size(); }
    // Records of the file gone through, damaged ones included.
    uint64_t RecordsRead() const { return read_; }
    const archive::DamagedRecords& Damaged() const { return damaged_; }
    // Seconds since the file's midnight (see TimeUnwrapper).
    std::span<const uint32_t> X() const { return x_; }
    // Empty for a column that holds no values.
    ColumnValues Values(size_t column) const;
    // Value i of a column as a number.
    double Value(size_t column, size_t i) const;
    // A column holds values when any record has a non-zero value in it, or
    // when the writer fills it in every mode (count, relay, supply voltage).
    bool HoldsValues(size_t column) const;
    std::vector<size_t> ValueColumns() const;
    // The gaps between the sound records in the file's order, and by their
    // start (the same unless the clock was set back).
    const std::vector<Gap>& Gaps() const { return gaps_; }
    const std::vector<Gap>& GapsByTime() const { return byTime_; }
    // The gap that ends at the file's record, if any.
    const Gap* GapBefore(uint64_t record) const;

private:
    using Store = std::variant<ValueVector<float>, ValueVector<int32_t>, ValueVector<uint32_t>,
                               ValueVector<uint8_t>>;

    void Start(const Columns& columns);
    void AppendChunk(const Columns& columns, const uint8_t* bytes, size_t count);
    // Notes the gaps before the records just placed from `start` on.
    void NoteGaps(size_t start, const std::vector<uint32_t>* kept, size_t count);

    ValueVector<uint32_t> x_;
    std::array<Store, archive::kColumnCount> columns_;
    std::array<bool, archive::kColumnCount> holds_{};
    bool started_ = false;
    uint64_t read_ = 0;
    archive::DamagedRecords damaged_;
    TimeUnwrapper unwrap_;
    std::vector<uint32_t> sound_;  // the sound records of a chunk with damage
    std::vector<Gap> gaps_;
    std::vector<Gap> byTime_;
};

}  // namespace viewer
