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

#include <deque>

#include "device/link.h"
#include "device/serial_port.h"

namespace device {

// How long after a try's deadline its answer may still come.
inline constexpr auto kLateAnswerWindow = std::chrono::seconds(2);

class SerialLink : public Link {
public:
    int32_t Open(const std::string& path, const SerialSettings& settings);

    void Flush() override;
    int32_t Send(const std::vector<uint8_t>& body, Clock::time_point deadline) override;
    int32_t Receive(std::vector<uint8_t>& body, Clock::time_point deadline) override;
    int32_t Configure(const SerialSettings& settings) override;
    void BeforeTry(Clock::duration timeout) override;
    void AfterTry(int32_t result, Clock::time_point deadline, Clock::duration timeout) override;

protected:
    enum class Cut { Frame, Bad, More };

    // The request as it goes on the wire.
    virtual std::vector<uint8_t> Encode(const std::vector<uint8_t>& body) const = 0;
    // Takes the first frame off `pending`: Frame with `body` (unit, function,
    // data), Bad when the bytes make no frame (they are dropped), More while
    // the frame is not whole. `raw` receives the bytes taken off, for the trace.
    virtual Cut CutFrame(std::vector<uint8_t>& pending, std::vector<uint8_t>& body,
                         std::vector<uint8_t>& raw) const = 0;
    // The result of a try whose deadline cut a frame off.
    virtual int32_t CutOffResult() const = 0;
    // Silence owed before a request at these settings.
    virtual Clock::duration Silence(const SerialSettings& settings) const = 0;

private:
    struct Owed {
        std::vector<uint8_t> request;
        Clock::time_point expires;
    };
    enum class Whose { Ours, Older, Stray };

    // Reads what arrives until `until`: the count, 0 at `until`, negative when
    // the port broke.
    int ReadInput(Clock::time_point until);
    // Takes whole frames off the input and counts them against the owed
    // requests; stops at the first frame that is ours or stray (returned in
    // `frame` with that verdict), or at a bad one (kBadFrame), else 1 (more
    // input needed).
    int32_t TakeFrames(std::vector<uint8_t>& frame, Whose& whose);
    Whose Account(const std::vector<uint8_t>& frame);
    void DropExpired();
    // Reads and counts input until `until`, or until a byte has been followed
    // by `gap` of silence when gap is not zero; each byte pushes `until` to
    // `gap` after it, but not past `limit`.
    void DrainUntil(Clock::time_point until, Clock::duration gap, Clock::time_point limit);

    SerialPort port_;
    std::vector<uint8_t> pending_;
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
