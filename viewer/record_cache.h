#pragma once
// A few blocks of records kept in memory for a view that asks for rows one
// at a time; the rest stays in the file.

#include <cstdint>
#include <list>
#include <vector>

#include "viewer/record_source.h"

namespace viewer {

class RecordCache {
public:
    static constexpr size_t kBlockRecords = 256;
    static constexpr size_t kMaxBlocks = 8;

    explicit RecordCache(RecordSource* source = nullptr) : source_(source) {}

    void SetSource(RecordSource* source);
    // Forgets every block (after the file was cut or replaced).
    void Clear() { blocks_.clear(); }
    // The record, valid until the next call; null when it cannot be read.
    const ArchiveRecord* Record(uint64_t index);

private:
    struct Block {
        uint64_t first = 0;
        std::vector<ArchiveRecord> records;
    };

    RecordSource* source_ = nullptr;
    std::list<Block> blocks_;  // most recently used first
};

}  // namespace viewer
