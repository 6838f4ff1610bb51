/*
 * Runs LiveCycle after LiveCycle on one unit through RunBlocking until stop is requested,
 * publishing each cycle into `values` and pausing kLivePauseMs between cycles.
 */
#include "exchange/live_poll.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "exchange/blocking_driver.h"
#include "exchange/live_cycle.h"

namespace exchange {

void PollLive(device::ModbusClient& client, uint8_t unit, device::LiveValues& values,
              std::stop_token stop) {
    values.readCount = 0;
    device::CancelFlag cancel{false};
    // When stop is requested, this callback raises the cancel flag that RunBlocking is given.
    std::stop_callback onStop(stop, [&cancel] { cancel = true; });
    std::mutex mu;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
        LiveCycle cycle(unit, {.endAtUnread = false});
        RunBlocking(client, cycle, &cancel);
        cycle.PublishTo(values);
        std::unique_lock lock(mu);
        // Nothing notifies `pause` and the predicate is always false, so the wait ends only on
        // timeout or on a stop request.
        pause.wait_for(lock, stop, std::chrono::milliseconds(device::kLivePauseMs),
                       [] { return false; });
    }
}

}  // namespace exchange
