#include "viewer/day_series.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#include "archive/archive_format.h"
#include "device/quantities.h"

namespace viewer {
namespace {

// Records per read: small enough to stay in the processor's cache while
// each column is taken from it.
constexpr size_t kChunkRecords = 1024;
// Count, relay state and supply voltage are written in every mode.
constexpr device::QuantityId kAlwaysWritten[] = {
    device::QuantityId::PulseCount, device::QuantityId::RelayOn, device::QuantityId::SupplyVoltage};
constexpr uint32_t kWrapGap = 43200;  // a jump back by more than half a day
constexpr uint64_t kLastPosition = std::numeric_limits<uint32_t>::max();

// A slot's value in the type its column holds.
template <typename T>
T Decode(const uint8_t* slot) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return slot[0];
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(archive::GetU32(slot));
    } else {
        return static_cast<T>(archive::GetU32(slot));
    }
}

// Calls f(i) for the records of a chunk that are kept: all of them, or those listed.
template <typename F>
void ForKept(size_t count, const std::vector<uint32_t>* kept, F f) {
    if (kept == nullptr) {
        for (size_t i = 0; i < count; ++i) f(i);
    } else {
        for (uint32_t i : *kept) f(i);
    }
}

}  // namespace

uint32_t TimeUnwrapper::Next(uint32_t timeOfDay) {
    if (!first_ && uint64_t{timeOfDay} + kWrapGap < last_ &&
        offset_ + 2 * archive::kSecondsPerDay <= kLastPosition) {
        offset_ += archive::kSecondsPerDay;
    }
    first_ = false;
    last_ = timeOfDay;
    return static_cast<uint32_t>(std::min(offset_ + timeOfDay, kLastPosition));
}

void DaySeries::Clear() {
    x_ = {};
    columns_ = {};
    holds_ = {};
    started_ = false;
    read_ = 0;
    damaged_ = {};
    unwrap_ = TimeUnwrapper();
    gaps_.clear();
    byTime_.clear();
}

const Gap* DaySeries::GapBefore(uint64_t record) const {
    const auto it = std::lower_bound(gaps_.begin(), gaps_.end(), record,
                                     [](const Gap& g, uint64_t r) { return g.record < r; });
    return it != gaps_.end() && it->record == record ? &*it : nullptr;
}

ColumnValues DaySeries::Values(size_t column) const {
    if (column >= columns_.size() || !holds_[column]) return std::span<const float>();
    return std::visit([](const auto& v) -> ColumnValues { return std::span(v); }, columns_[column]);
}

double DaySeries::Value(size_t column, size_t i) const {
    return std::visit([i](auto v) { return i < v.size() ? static_cast<double>(v[i]) : 0.0; },
                      Values(column));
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

void DaySeries::Start(const Columns& columns) {
    for (size_t c = 0; c < columns.size(); ++c) {
        switch (columns[c].typeCode) {
            case archive::kTypeFloat:
                columns_[c] = ValueVector<float>();
                break;
            case archive::kTypePressure:
                columns_[c] = ValueVector<int32_t>();
                break;
            case archive::kTypeCount:
                columns_[c] = ValueVector<uint32_t>();
                break;
            default:
                columns_[c] = ValueVector<uint8_t>();
                break;
        }
    }
    for (device::QuantityId q : kAlwaysWritten) holds_[archive::ColumnOf(q)] = true;
    started_ = true;
}

bool DaySeries::Extend(RecordSource& source) {
    if (!started_) Start(source.ColumnInfo());
    const uint64_t total = source.RecordCount();
    if (total <= read_) return true;
    // A whole day at once gets exactly its room; a growing file grows as vectors do.
    if (x_.empty()) {
        const auto wanted = static_cast<size_t>(total - read_);
        x_.reserve(wanted);
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (holds_[c]) std::visit([&](auto& v) { v.reserve(wanted); }, columns_[c]);
        }
    }
    const auto chunk =
        std::make_unique_for_overwrite<uint8_t[]>(kChunkRecords * archive::kRecordSize);
    while (read_ < total) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(total - read_, kChunkRecords));
        if (!source.ReadRawRecords(read_, count, chunk.get())) return false;
        AppendChunk(source.ColumnInfo(), chunk.get(), count);
        read_ += count;
    }
    return true;
}

void DaySeries::NoteGaps(size_t start, const std::vector<uint32_t>* kept, size_t count) {
    size_t k = 0;  // position among the chunk's kept records
    ForKept(count, kept, [&](size_t i) {
        const size_t at = start + k++;
        if (at == 0 || x_[at] <= uint64_t{x_[at - 1]} + kGapSeconds + 1) return;
        const Gap gap{read_ + i, x_[at - 1], x_[at]};
        gaps_.push_back(gap);
        // A clock set back puts a later gap earlier in time.
        const auto pos =
            std::upper_bound(byTime_.begin(), byTime_.end(), gap,
                             [](const Gap& a, const Gap& b) { return a.from < b.from; });
        byTime_.insert(pos, gap);
    });
}

// Column by column over a chunk of raw records: one tight loop per column.
void DaySeries::AppendChunk(const Columns& columns, const uint8_t* bytes, size_t count) {
    constexpr size_t kStride = archive::kRecordSize;
    const archive::RecordChecker checker(columns);
    // The damaged records of the chunk are left out; usually there are none.
    const std::vector<uint32_t>* kept = nullptr;
    sound_.clear();
    for (size_t i = 0; i < count; ++i) {
        const archive::RecordFault fault = checker.Check(bytes + i * kStride);
        if (fault == archive::RecordFault::None) {
            if (kept != nullptr) sound_.push_back(static_cast<uint32_t>(i));
            continue;
        }
        damaged_.Note(read_ + i, fault);
        if (kept == nullptr) {
            for (size_t k = 0; k < i; ++k) sound_.push_back(static_cast<uint32_t>(k));
            kept = &sound_;
        }
    }
    const size_t added = kept != nullptr ? kept->size() : count;
    if (added == 0) return;

    const size_t start = x_.size();
    x_.resize(start + added);
    uint32_t* x = x_.data() + start;
    ForKept(count, kept,
            [&](size_t i) { *x++ = unwrap_.Next(archive::GetU32(bytes + i * kStride)); });
    NoteGaps(start, kept, count);

    for (size_t c = 0; c < columns.size(); ++c) {
        const uint8_t* slot = bytes + 4 + c * archive::kSlotSize;
        std::visit(
            [&](auto& values) {
                using T = typename std::decay_t<decltype(values)>::value_type;
                if (!holds_[c]) {
                    // A column starts to hold values with its first non-zero one.
                    const auto nonZero = [&](size_t i) {
                        return Decode<T>(slot + i * kStride) != T{0};
                    };
                    bool any = false;
                    if (kept == nullptr) {
                        for (size_t i = 0; i < count && !any; ++i) any = nonZero(i);
                    } else {
                        any = std::any_of(kept->begin(), kept->end(), nonZero);
                    }
                    if (!any) return;
                    holds_[c] = true;
                    values.reserve(x_.capacity());
                    values.assign(start, T{0});  // the records before its first value
                }
                values.resize(start + added);
                T* out = values.data() + start;
                ForKept(count, kept, [&](size_t i) { *out++ = Decode<T>(slot + i * kStride); });
            },
            columns_[c]);
    }
}

}  // namespace viewer
