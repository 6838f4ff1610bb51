/*
 * Reads the live blocks in order, one read request per block, and keeps each block's outcome and
 * each answered block's bytes. Blocks never asked keep the Cancelled outcome set in the
 * constructor. ApplyTo or PublishTo later decodes only the answered blocks into
 * device::LiveValues.
 */
#include "exchange/live_cycle.h"

#include <algorithm>

namespace exchange {

namespace {

// A compile-time check that each block's registers, two bytes each, fit kMaxBlockBytes; a
// 4-register block needs 8.
constexpr bool FitsBuffer() {
    for (const device::LiveBlock& b : device::kLiveBlocks)
        if (b.count * 2u > LiveCycle::kMaxBlockBytes) return false;
    return true;
}
static_assert(FitsBuffer(), "a live block outgrew the cycle's buffer");

}  // namespace

LiveCycle::LiveCycle(uint8_t unit, LiveCycleOptions options) : unit_(unit), options_(options) {
    // Cancelled marks a block never asked, which PublishTo then leaves as it was.
    outcomes_.fill(Outcome::Cancelled);
}

std::optional<Request> LiveCycle::Next() {
    // options_.blocks is capped at kBlocks: blocks = 1 asks only the first block, and any value
    // above kBlocks asks each block once.
    if (ended_ || cancelled_ || next_ >= std::min(kBlocks, options_.blocks)) return std::nullopt;
    const device::LiveBlock& block = device::kLiveBlocks[next_];
    Request r;
    r.unit = unit_;
    r.function = Function::ReadHolding;
    r.address = block.start;
    r.value = block.count;
    r.timeoutMs = device::kLiveReadTimeoutMs;
    r.retries = options_.retries;
    return r;
}

void LiveCycle::Take(const Reply& reply) {
    // Ignores a Take with no block left, keeping block indexes inside outcomes_ and bytes_.
    if (next_ >= kBlocks) return;
    const size_t block = next_++;
    Outcome outcome = reply.outcome;
    // A short answer is a bad frame, never a block of zeros.
    if (outcome == Outcome::Answered && reply.data.size() != device::kLiveBlocks[block].count * 2u)
        outcome = Outcome::BadFrame;
    outcomes_[block] = outcome;
    switch (outcome) {
        case Outcome::Answered:
            // The length was checked against count * 2, which the static_assert keeps within
            // kMaxBlockBytes, so the copy fits.
            std::copy(reply.data.begin(), reply.data.end(), bytes_[block].begin());
            break;
        case Outcome::NoAnswer:
        case Outcome::LinkDown:
            // With endAtUnread, silence or a lost link ends the cycle; a cancel always ends it.
            if (options_.endAtUnread) ended_ = true;
            break;
        case Outcome::Cancelled:
            ended_ = true;
            break;
        case Outcome::BadFrame:
        case Outcome::Exception:
            break;
    }
}

size_t LiveCycle::ReadCount() const {
    return static_cast<size_t>(std::count(outcomes_.begin(), outcomes_.end(), Outcome::Answered));
}

void LiveCycle::ApplyTo(device::LiveValues& values) const {
    for (size_t block = 0; block < kBlocks; ++block) {
        if (!Read(block)) continue;
        device::DecodeLiveBlock(block, bytes_[block].data(), values);
        values.readCount.fetch_add(1);
    }
}

void LiveCycle::PublishTo(device::LiveValues& values) const {
    for (size_t block = 0; block < kBlocks; ++block) {
        if (Read(block)) {
            device::DecodeLiveBlock(block, bytes_[block].data(), values);
            values.BlockRead(block);
        } else if (outcomes_[block] != Outcome::Cancelled) {
            values.BlockFailed(block);
        }
    }
}

}  // namespace exchange
