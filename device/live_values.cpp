#include "device/live_values.h"

namespace device {

void LiveValues::BlockRead(size_t block) {
    const uint32_t bit = 1u << block;
    knownBlocks.fetch_or(bit);
    freshBlocks.fetch_or(bit);
    readSerial.fetch_add(1);
    readCount.fetch_add(1);
}

void LiveValues::BlockFailed(size_t block) {
    freshBlocks.fetch_and(~(1u << block));
}

void LiveValues::ClearValues() {
    knownBlocks = 0;
    freshBlocks = 0;
}

LiveSnapshot TakeSnapshot(const LiveValues& v) {
    LiveSnapshot s;
    // Taken first: a block marked known had its fields stored before the mark.
    s.blocks = v.knownBlocks.load();
#define KR370_COPY_FIELD(type, name, block) s.name = v.name.load();
    KR370_LIVE_FIELDS(KR370_COPY_FIELD)
#undef KR370_COPY_FIELD
    return s;
}

}  // namespace device
