#pragma once
// A Modbus TCP client link on the event loop: non-blocking sockets, one
// request on the wire at a time, the others queued in order. The client's
// rules of device::ModbusClient hold: each try has its time-out, a time-out,
// bad frame or broken connection is tried again up to the request's retries,
// an exception is not; a broken connection is made again by the next try.
// Answers are matched by transaction id: one that comes after its try ended
// is dropped (and counted), the try it belonged to already failed.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "netloop/event_loop.h"
#include "netloop/mbap.h"

namespace netloop {

inline constexpr uint32_t kConnectTimeoutMs = 300;

struct TcpClientStats {
    uint64_t tries = 0;
    uint64_t connects = 0;     // connections made
    uint64_t lateAnswers = 0;  // answers to a try that had ended, dropped
    uint64_t badStreams = 0;   // bytes that were no frame: the connection was dropped
};

class TcpClient {
public:
    using Ticket = uint64_t;
    using Done = std::function<void(const exchange::Reply&)>;

    // `address` is a dotted IPv4 address. Nothing connects before the first
    // request.
    TcpClient(EventLoop& loop, std::string address, uint16_t port,
              uint32_t connectTimeoutMs = kConnectTimeoutMs);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Queues `request`; `done` gets its outcome once, on the loop's thread,
    // never from within Submit. A read's data is valid during `done` only.
    Ticket Submit(const exchange::Request& request, Done done);
    // Ends a queued or running cancellable request with Cancelled at once;
    // an answer to it that still comes is dropped. Others go on.
    void Cancel(Ticket ticket);

    // Connects when there is no connection; `done` gets whether one is up,
    // on the loop's thread (from within Open when the connect ends at once).
    // For a link that says when it is up or down before its devices are asked.
    void Open(std::function<void(bool ok)> done);

    const TcpClientStats& Stats() const { return stats_; }
    // The connection's descriptor, -1 while there is none.
    int Fd() const { return fd_; }

private:
    struct Pending {
        Ticket ticket = 0;
        exchange::Request request;
        Done done;
        uint32_t triesLeft = 0;
    };

    void StartNext();
    void StartTry();
    void Connect();
    void OnEvents(uint32_t events);
    void OnConnected();
    void SendCurrent();
    void ReadInput();
    void TryFailed(exchange::Outcome outcome);
    void Finish(const exchange::Reply& reply);
    void CloseSocket();
    void ArmTimer(Clock::time_point when);
    // At the connect time-out: true when the connect had ended (made or
    // failed) and was taken as if its event had come.
    bool ConnectEnded();
    void WatchOut(bool on);
    void OpenDone(bool ok);

    EventLoop& loop_;
    std::string address_;
    uint16_t port_;
    uint32_t connectTimeoutMs_;

    int fd_ = -1;
    bool connecting_ = false;
    bool watchingOut_ = false;  // EPOLLOUT asked for, with EPOLLIN
    std::deque<Pending> queue_;
    std::optional<Pending> current_;
    bool tryRunning_ = false;
    uint16_t transaction_ = 0;
    Clock::time_point deadline_{};
    Clock::time_point connectDeadline_{};
    EventLoop::TimerId timer_ = 0;
    EventLoop::TimerId kick_ = 0;
    EventLoop::TimerId openKick_ = 0;
    std::function<void(bool)> opened_;
    Ticket nextTicket_ = 1;
    std::vector<uint8_t> in_;
    uint8_t out_[kRequestSize] = {};
    size_t outSent_ = kRequestSize;
    TcpClientStats stats_;
};

}  // namespace netloop
