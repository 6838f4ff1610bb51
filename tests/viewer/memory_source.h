/*
 * A RecordSource that tests fill directly. Add only stores a record. RecordCount shows what
 * Publish or Refresh last made visible, so a test can stage records and then release them as a
 * writer would. The column types come from archive::kColumns, and the names and units from
 * RussianColumns.
 */
#pragma once
// Records held in memory, with a count of the reads asked of it.

#include "viewer/record_source.h"
#include "viewer_test_files.h"

namespace viewer_test {

class MemorySource final : public viewer::RecordSource {
public:
    MemorySource() {
        const auto head = RussianColumns();
        for (size_t c = 0; c < columns_.size(); ++c) {
            columns_[c].typeCode = archive::kColumns[c].typeCode;
            columns_[c].name = head[c].name;
            columns_[c].unit = head[c].unit;
        }
    }

    std::vector<archive::ArchiveRecord> records;
    size_t visible = 0;  // what Refresh makes known
    int reads = 0;
    uint64_t recordsRead = 0;
    bool failReads = false;

    void Add(const archive::ArchiveRecord& r) { records.push_back(r); }
    void Publish() { visible = records.size(); }

    const viewer::Columns& ColumnInfo() const override { return columns_; }
    uint64_t RecordCount() const override { return visible; }
    // Reports Grew only when Publish revealed more records than before.
    viewer::RefreshResult Refresh() override {
        const size_t before = visible;
        Publish();
        return visible > before ? viewer::RefreshResult::Grew : viewer::RefreshResult::Unchanged;
    }
    bool ReadRecords(uint64_t first, size_t count,
                     std::vector<archive::ArchiveRecord>* out) override {
        ++reads;
        out->clear();
        // Each call counts in reads, even one that fails. A range past the visible records fails,
        // and so does every read while failReads is set.
        if (failReads || first + count > visible) return false;
        out->assign(records.begin() + static_cast<long>(first),
                    records.begin() + static_cast<long>(first + count));
        recordsRead += count;
        return true;
    }

    // Goes through ReadRecords, so it counts and fails the same way. It writes each record
    // encoded, one after another, so out must hold count encoded records.
    bool ReadRawRecords(uint64_t first, size_t count, uint8_t* out) override {
        std::vector<archive::ArchiveRecord> records;
        if (!ReadRecords(first, count, &records)) return false;
        for (const auto& r : records) {
            const auto bytes = archive::EncodeRecord(r);
            out = std::copy(bytes.begin(), bytes.end(), out);
        }
        return true;
    }
    viewer::Columns& MutableColumns() { return columns_; }

private:
    viewer::Columns columns_;
};

}  // namespace viewer_test
