#pragma once
// What every serial link (RTU and ASCII) owes the line: a serial answer
// carries nothing that ties it to its request, so after a try without a valid
// answer the line must be quiet before it is trusted again, and a good answer
// right after such a try may still be the late one.

#include "device/link.h"

namespace device {

class SerialLink : public Link {
public:
    void BeforeTry() override;
    void AfterTry(const std::vector<uint8_t>& request, int32_t result, std::vector<uint8_t>& answer,
                  Clock::time_point deadline, Clock::duration timeout) override;

protected:
    // Input as it arrives, past the framing: waits until bytes are there or
    // `deadline`; the count read, 0 at the deadline, negative when the link broke.
    virtual int ReadRaw(uint8_t* out, size_t max, Clock::time_point deadline) = 0;

private:
    // Reads and drops input until the line has been quiet as `quiet_` asks.
    void WaitUntilQuiet();

    // Set after a try went unanswered: its answer may still come.
    bool lateAnswerPossible_ = false;
    // The same, for the line as a whole: no request goes out before it has been
    // quiet until `until`. Each byte that arrives meanwhile pushes `until` to
    // `gap` after it, but never past `limit`, so a babbling line cannot hold
    // every request back. The state of the line, not of one call: the next
    // request waits for it whether it is a retry or another thread's call.
    struct QuietWait {
        Clock::time_point until{};
        Clock::time_point limit{};
        Clock::duration gap{};
    } quiet_;
};

}  // namespace device
