#pragma once
// One cycle over the device's five live blocks (device::kLiveBlocks), each a
// read with the live poller's time-out and retries. Only the blocks read in
// this cycle reach the caller's values: a block that got no answer or a bad
// frame leaves its fields alone, so no value the device never sent is
// published.

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/live_poller.h"
#include "device/live_values.h"
#include "exchange/exchange.h"

namespace exchange {

struct LiveCycleOptions {
    // The gateway's rule: a block left unanswered after its tries says the
    // device is gone, and the blocks after it would hold the line as long
    // again each. A bad frame or a refusal only leaves its block out.
    // Off, every block is asked (the panel's poller).
    bool endAtUnread = true;
    uint32_t retries = device::kLiveReadRetries;
    // The blocks asked, from the first: the gateway probes a device not known
    // to be there with the first block alone.
    size_t blocks = device::kLiveBlocks.size();
};

class LiveCycle final : public Exchange {
public:
    explicit LiveCycle(uint8_t unit, LiveCycleOptions options = {});

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;

    static constexpr size_t kBlocks = device::kLiveBlocks.size();
    static constexpr size_t kMaxBlockBytes = 8;

    // The outcome of each block; Cancelled for one never asked.
    const std::array<Outcome, kBlocks>& Outcomes() const { return outcomes_; }
    bool Read(size_t block) const { return outcomes_[block] == Outcome::Answered; }
    size_t ReadCount() const;
    // Decodes the blocks read into `values` and counts them in its readCount.
    void ApplyTo(device::LiveValues& values) const;
    // As ApplyTo, and marks each block read or failed (as the record's
    // readers see it, see device::LiveValues); a block never asked stays as it was.
    void PublishTo(device::LiveValues& values) const;

private:
    uint8_t unit_;
    LiveCycleOptions options_;
    size_t next_ = 0;
    bool ended_ = false;
    std::array<Outcome, kBlocks> outcomes_;
    std::array<std::array<uint8_t, kMaxBlockBytes>, kBlocks> bytes_{};
};

}  // namespace exchange
