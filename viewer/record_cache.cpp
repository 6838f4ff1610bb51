/*
 * Serves records by index from a recently used list of at most kMaxBlocks blocks, each starting at
 * a multiple of kBlockRecords; a miss reads one whole block from the source and drops the least
 * recently used one.
 */
#include "viewer/record_cache.h"

#include <algorithm>

namespace viewer {

void RecordCache::SetSource(RecordSource* source) {
    source_ = source;
    blocks_.clear();
}

const ArchiveRecord* RecordCache::Record(uint64_t index) {
    if (source_ == nullptr || index >= source_->RecordCount()) return nullptr;
    // Block start: with 256-record blocks, index 600 lies in the block that starts at 512.
    const uint64_t first = index / kBlockRecords * kBlockRecords;
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->first != first) continue;
        // The last block of a growing file is read again once it has more.
        if (index - first >= it->records.size()) {
            blocks_.erase(it);
            break;
        }
        // Splicing moves the node without copying its records.
        blocks_.splice(blocks_.begin(), blocks_, it);
        return &blocks_.front().records[index - first];
    }
    Block block;
    block.first = first;
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(kBlockRecords, source_->RecordCount() - first));
    if (!source_->ReadRecords(first, count, &block.records)) return nullptr;
    if (index - first >= block.records.size()) return nullptr;
    if (blocks_.size() >= kMaxBlocks) blocks_.pop_back();
    blocks_.push_front(std::move(block));
    return &blocks_.front().records[index - first];
}

}  // namespace viewer
