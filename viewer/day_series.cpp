#include "viewer/day_series.h"

#include <algorithm>
#include <bit>

namespace viewer {
namespace {

constexpr size_t kChunkRecords = 4096;
// Count, relay state and supply voltage are written in every mode.
constexpr size_t kAlwaysWritten[] = {0, 7, 8};
constexpr uint32_t kWrapGap = 43200;  // a jump back by more than half a day

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A slot's value by its column's type, as ColumnValue reads it from a record.
double SlotValue(uint16_t type, const uint8_t* slot) {
    switch (type) {
        case archive::kTypeFlag:
            return slot[0] != 0 ? 1 : 0;
        case archive::kTypeCount:
            return ReadU32(slot);
        case archive::kTypePressure:
            return static_cast<int32_t>(ReadU32(slot));
        case archive::kTypeFloat:
            return std::bit_cast<float>(ReadU32(slot));
        default:
            return 0;
    }
}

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
    const auto wanted = static_cast<size_t>(total);
    x_.reserve(wanted);
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (holds_[c]) columns_[c].reserve(wanted);
    }
    std::vector<uint8_t> chunk(std::min<size_t>(wanted - x_.size(), kChunkRecords) *
                               archive::kRecordSize);
    while (x_.size() < wanted) {
        const size_t count = std::min(wanted - x_.size(), kChunkRecords);
        if (!source.ReadRawRecords(x_.size(), count, chunk.data())) return false;
        AppendChunk(source.ColumnInfo(), chunk.data(), count);
    }
    return true;
}

template <typename Decode>
void DecodeColumn(const uint8_t* slot, size_t count, double* out, Decode decode) {
    for (size_t i = 0; i < count; ++i) out[i] = decode(slot + i * archive::kRecordSize);
}

// Column by column over a chunk of raw records: one tight loop per column.
void DaySeries::AppendChunk(const Columns& columns, const uint8_t* bytes, size_t count) {
    const size_t start = x_.size();
    x_.resize(start + count);
    for (size_t i = 0; i < count; ++i) {
        x_[start + i] = unwrap_.Next(ReadU32(bytes + i * archive::kRecordSize));
    }
    for (size_t c = 0; c < columns.size(); ++c) {
        const uint16_t type = columns[c].typeCode;
        const uint8_t* slot = bytes + 4 + c * archive::kSlotSize;
        auto& values = columns_[c];
        size_t first = 0;
        if (!holds_[c]) {
            // Skip the leading zeros of a column that has held nothing so far.
            while (first < count && SlotValue(type, slot + first * archive::kRecordSize) == 0)
                ++first;
            if (first == count) continue;
            holds_[c] = true;
            values.reserve(x_.capacity());
        }
        values.resize(start + count, 0.0);
        double* out = values.data() + start + first;
        const uint8_t* from = slot + first * archive::kRecordSize;
        const size_t n = count - first;
        switch (type) {
            case archive::kTypeFlag:
                DecodeColumn(from, n, out, [](const uint8_t* p) { return p[0] != 0 ? 1.0 : 0.0; });
                break;
            case archive::kTypeCount:
                DecodeColumn(from, n, out, [](const uint8_t* p) { return double(ReadU32(p)); });
                break;
            case archive::kTypePressure:
                DecodeColumn(from, n, out, [](const uint8_t* p) {
                    return double(static_cast<int32_t>(ReadU32(p)));
                });
                break;
            case archive::kTypeFloat:
                DecodeColumn(from, n, out, [](const uint8_t* p) {
                    return double(std::bit_cast<float>(ReadU32(p)));
                });
                break;
            default:
                break;  // zeros from the resize
        }
    }
}

}  // namespace viewer
