// libFuzzer target: any bytes as a day file, opened, read through and
// refreshed the way the viewer does it, including a file that grows or
// shrinks between looks.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "viewer/csv_export.h"
#include "viewer/day_file.h"
#include "viewer/day_series.h"
#include "viewer/decimation.h"
#include "viewer/record_format.h"

namespace {

// The input's bytes as a file whose visible length can change.
class MemoryFile final : public archive::File {
public:
    MemoryFile(const uint8_t* data, size_t size, size_t* visible)
        : bytes_(data, data + size), visible_(visible) {}
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        const size_t end = std::min(*visible_, bytes_.size());
        if (offset >= end) return 0;
        const size_t n = std::min<uint64_t>(size, end - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    int64_t WriteAt(uint64_t, const void*, size_t) override { return -1; }
    std::optional<uint64_t> Size() override { return std::min(*visible_, bytes_.size()); }
    bool Truncate(uint64_t) override { return false; }
    bool Flush() override { return true; }
    bool IsAt(const std::string&) override { return true; }

private:
    std::vector<uint8_t> bytes_;
    size_t* visible_;
};

void ReadThrough(viewer::DayFile& file, viewer::DaySeries& series) {
    const uint64_t count = file.RecordCount();
    std::vector<archive::ArchiveRecord> records;
    if (count > 0 && file.ReadRecords(count - 1, 1, &records)) {
        const auto& info = file.ColumnInfo();
        for (size_t c = 0; c < info.size(); ++c) {
            (void)viewer::FormatValue(records[0], c, info[c].typeCode);
        }
        (void)viewer::FormatTimeOfDay(records[0].timeOfDay);
    }
    series.Extend(file);
    for (size_t c : series.ValueColumns()) {
        std::visit(
            [&](auto y) {
                (void)viewer::DecimateMinMax(series.X(), y, 0, 86400, 64);
                (void)viewer::ComputeStats(series.X(), y, 0, 86400);
            },
            series.Values(c));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick how much of the file exists at the first look.
    const size_t cut = (size_t{data[0]} << 8 | data[1]) * 37;
    data += 2;
    size -= 2;
    size_t visible = std::min(cut, size);
    viewer::DayFile file;
    if (file.Open(std::make_unique<MemoryFile>(data, size, &visible), "fuzz") !=
        archive::ReaderError::None) {
        visible = size;
        if (file.Open(std::make_unique<MemoryFile>(data, size, &visible), "fuzz") !=
            archive::ReaderError::None) {
            return 0;
        }
    }
    viewer::DaySeries series;
    ReadThrough(file, series);
    // The file grows to its full length, then is cut back.
    visible = size;
    if (file.Refresh() == viewer::RefreshResult::Grew) ReadThrough(file, series);
    visible = size / 2;
    file.Refresh();
    std::vector<archive::ArchiveRecord> records;
    (void)file.ReadRecords(0, static_cast<size_t>(std::min<uint64_t>(file.RecordCount(), 64)),
                           &records);
    std::ostringstream csv;
    (void)viewer::WriteCsv(file, {0, 1, 7, 8}, std::nullopt, u"Time", csv);
    return 0;
}
