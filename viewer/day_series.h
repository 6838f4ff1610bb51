#pragma once
// The values of one day laid out for charts: one pass over the records, then
// extended record by record while the file grows.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/record_source.h"

namespace viewer {

inline constexpr double kSecondsPerDay = 86400;

// Records written after midnight into the previous day's file count from 0
// again; they are placed on the next day so positions stay in time order.
class TimeUnwrapper {
public:
    double Next(uint32_t timeOfDay);

private:
    bool first_ = true;
    uint32_t last_ = 0;
    double offset_ = 0;
};

class DaySeries {
public:
    // Reads the records the series lacks (from Size() up to the source's
    // record count) and appends them; false when they could not be read.
    bool Extend(RecordSource& source);
    void Clear();

    size_t Size() const { return x_.size(); }
    size_t ColumnCount() const { return columns_.size(); }
    // Seconds since the file's midnight (see TimeUnwrapper).
    std::span<const double> X() const { return x_; }
    // Empty for a column that holds no values.
    std::span<const double> Values(size_t column) const;
    // A column holds values when any record has a non-zero value in it, or
    // when the writer fills it in every mode (count, relay, supply voltage).
    bool HoldsValues(size_t column) const;
    std::vector<size_t> ValueColumns() const;

private:
    void AppendChunk(const Columns& columns, const uint8_t* bytes, size_t count);

    std::vector<double> x_;
    std::array<std::vector<double>, archive::kColumnCount> columns_;
    std::array<bool, archive::kColumnCount> holds_{};
    bool started_ = false;
    TimeUnwrapper unwrap_;
};

}  // namespace viewer
