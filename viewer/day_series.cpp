#include "viewer/day_series.h"

#include <algorithm>

#include "viewer/record_format.h"

namespace viewer {
namespace {

constexpr size_t kChunkRecords = 4096;
// Count, relay state and supply voltage are written in every mode.
constexpr size_t kAlwaysWritten[] = {0, 7, 8};
constexpr uint32_t kWrapGap = 43200;  // a jump back by more than half a day

}  // namespace

double TimeUnwrapper::Next(uint32_t timeOfDay) {
    if (!first_ && uint64_t{timeOfDay} + kWrapGap < last_) offset_ += kSecondsPerDay;
    first_ = false;
    last_ = timeOfDay;
    return offset_ + timeOfDay;
}

void DaySeries::Clear() {
    x_.clear();
    for (auto& values : columns_) values.clear();
    holds_ = {};
    started_ = false;
    unwrap_ = TimeUnwrapper();
}

std::span<const double> DaySeries::Values(size_t column) const {
    if (column >= columns_.size()) return {};
    return columns_[column];
}

bool DaySeries::HoldsValues(size_t column) const {
    return column < holds_.size() && holds_[column];
}

std::vector<size_t> DaySeries::ValueColumns() const {
    std::vector<size_t> out;
    for (size_t c = 0; c < holds_.size(); ++c) {
        if (holds_[c]) out.push_back(c);
    }
    return out;
}

bool DaySeries::Extend(RecordSource& source) {
    if (!started_) {
        for (size_t c : kAlwaysWritten) holds_[c] = true;
        started_ = true;
    }
    const uint64_t total = source.RecordCount();
    if (total <= x_.size()) return true;
    x_.reserve(static_cast<size_t>(total));
    std::vector<ArchiveRecord> chunk;
    while (x_.size() < total) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(total - x_.size(), kChunkRecords));
        if (!source.ReadRecords(x_.size(), count, &chunk)) return false;
        for (const auto& record : chunk) Append(source.ColumnInfo(), record);
    }
    return true;
}

void DaySeries::Append(const Columns& columns, const ArchiveRecord& record) {
    const size_t index = x_.size();
    x_.push_back(unwrap_.Next(record.timeOfDay));
    for (size_t c = 0; c < columns.size(); ++c) {
        const double v = ColumnValue(record, c, columns[c].typeCode);
        auto& values = columns_[c];
        if (values.size() < index + 1 && !holds_[c]) {
            if (v == 0) continue;
            holds_[c] = true;
        }
        if (values.size() < index) {
            // First value of a column: the records before it held zero there.
            values.reserve(x_.capacity());
            values.resize(index, 0.0);
        }
        values.push_back(v);
    }
}

}  // namespace viewer
