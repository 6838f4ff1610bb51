#pragma once
// What every serial link (RTU and ASCII) owes the line, and how it tells its
// answers from late ones. A serial answer carries nothing that ties it to its
// request, and a device that stalls may answer a request seconds late, after
// the requests that came meanwhile have queued up behind it. So the link
// keeps the requests whose answers may still come and takes a frame as the
// answer to the request just sent only when no older request that the frame
// would also answer can still be answered:
// - every request stays owed until a frame answers it, or until
//   kLateAnswerWindow after its try's deadline, when no answer is expected
//   any more;
// - a device answers its requests in order, so a frame of a unit answers that
//   unit's oldest owed request that it fits (same function, byte count or
//   echo); the older ones of that unit that it does not fit got no answer;
// - a frame that answers an older request is dropped and the wait for ours
//   goes on; one that answers an older request that is the same request as
//   ours is taken (its values are the ones asked for), and ours stays owed;
// - frames that come between tries (no request outstanding) are counted the
//   same way and dropped.
// After a try without a valid answer the line must also be quiet before the
// next request: input is read and dropped until the line has been silent for
// one time-out after that try's deadline, each byte starting the silence
// again, but no longer than kLateAnswerWindow after the deadline. Before
// every request the link keeps the framing's own silence (RTU: 3.5
// characters).

#include <algorithm>
#include <deque>
#include <vector>

#include "device/link.h"
#include "device/serial_port.h"

namespace device {

// How long after a try's deadline its answer may still come.
inline constexpr auto kLateAnswerWindow = std::chrono::seconds(2);

class SerialLink : public Link {
public:
    void Flush() override;
    Result Send(const std::vector<uint8_t>& body, Clock::time_point deadline) override;
    Result Receive(std::vector<uint8_t>& body, Clock::time_point deadline) override;
    Result Configure(const SerialSettings& settings) override;
    void BeforeTry(Clock::duration timeout) override;
    void AfterTry(const Result& result, Clock::time_point deadline,
                  Clock::duration timeout) override;

protected:
    // What NextFrame found: a whole frame; no frame; bytes but no whole frame
    // yet (the transport keeps them); bytes that made no frame (they are
    // gone); a broken port.
    enum class Got { Frame, Silent, Partial, BadFrame, LinkBroken };

    // Takes the line's timing from `settings`; the transport calls it once its
    // port is open.
    void SetLine(const SerialSettings& settings);
    // The transport saw bytes on the line just now, or at `at`.
    void SawInput() { lineBusyUntil_ = Clock::now(); }
    void SawInput(Clock::time_point at) { lineBusyUntil_ = std::max(lineBusyUntil_, at); }
    // Requests whose answers may still come, oldest first.
    std::vector<const std::vector<uint8_t>*> OwedRequests() const;

    // Frames `body` (unit, function, data) and sends it; `wireSize` receives
    // the bytes it took on the line, for the trace the transport keeps too.
    virtual Result Transmit(const std::vector<uint8_t>& body, Clock::time_point deadline,
                            size_t& wireSize) = 0;
    // The next frame off the line: Frame with its body, Silent when none began
    // by `until`. With `byteGap` zero a frame must be whole by `until`;
    // otherwise one that has begun may run on while its bytes come at most
    // `byteGap` apart, or the transport returns Partial once bytes came.
    virtual Got NextFrame(std::vector<uint8_t>& body, Clock::time_point until,
                          Clock::duration byteGap) = 0;
    // Drops the start of a frame that NextFrame holds; true when there was one.
    virtual bool DropPartial() { return false; }
    // The result of a try whose deadline cut a frame off.
    virtual Status CutOffResult() const = 0;
    // Silence owed before a request at these settings.
    virtual Clock::duration Silence(const SerialSettings& settings) const = 0;
    // New settings on the open port; Ok or SetupFailed.
    virtual Result ApplySettings(const SerialSettings& settings) = 0;

private:
    struct Owed {
        std::vector<uint8_t> request;
        Clock::time_point expires;
    };
    enum class Whose { Ours, Older, Stray };

    Whose Account(const std::vector<uint8_t>& frame);
    void DropExpired();
    // Takes and counts frames until `until`, or until a byte has been followed
    // by `gap` of silence when gap is not zero; each byte pushes `until` to
    // `gap` after it, but not past `limit`.
    void DrainUntil(Clock::time_point until, Clock::duration gap, Clock::time_point limit);

    std::deque<Owed> owed_;
    // The request of the try in progress is owed_.back().
    bool inTry_ = false;
    Clock::duration silence_{};
    Clock::duration charTime_{};
    // When the line was last busy: the last byte received, or when the last
    // request will have left the port.
    Clock::time_point lineBusyUntil_{};
    // Set after a try without a valid answer: the line must be quiet first.
    struct QuietWait {
        bool due = false;
        Clock::time_point until{};
        Clock::time_point limit{};
        Clock::duration gap{};
    } quiet_;
};

}  // namespace device
