/*
 * Drives one Modbus TCP connection with non-blocking socket calls on the event loop. Submit queues
 * requests, StartNext moves the head into current_, and StartTry connects if needed and sends.
 * ReadInput then parses answers until one matches the running try's transaction id. A try ends in
 * Finish, with an answer or a cancel, or in TryFailed, which starts another try while triesLeft
 * lasts. A single timer_ serves both the connect deadline and the answer deadline, and CloseSocket
 * resets the connection state so that the next try connects again.
 */
#include "netloop/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace netloop {

namespace {

constexpr size_t kReadChunk = 4096;

}  // namespace

TcpClient::TcpClient(EventLoop& loop, std::string address, uint16_t port, uint32_t connectTimeoutMs)
    : loop_(loop), address_(std::move(address)), port_(port), connectTimeoutMs_(connectTimeoutMs) {}

// Each timer's callback holds `this`, so all three are cancelled before the client goes away.
TcpClient::~TcpClient() {
    loop_.CancelTimer(timer_);
    loop_.CancelTimer(kick_);
    loop_.CancelTimer(openKick_);
    CloseSocket();
}

void TcpClient::Open(std::function<void(bool)> done) {
    opened_ = std::move(done);
    if (fd_ >= 0 && !connecting_) {
        loop_.CancelTimer(openKick_);
        openKick_ = loop_.After(Clock::duration::zero(), [this] {
            openKick_ = 0;
            OpenDone(true);
        });
        return;
    }
    if (fd_ >= 0) return;  // the connect under way reports
    // A running try owns deadline_; without one, the connect time-out is the only deadline.
    if (!tryRunning_) deadline_ = Clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    Connect();
}

void TcpClient::OpenDone(bool ok) {
    if (!opened_) return;
    // Moved out before the call, so a `done` that calls Open again sets a fresh callback that is
    // not then cleared.
    const std::function<void(bool)> done = std::move(opened_);
    opened_ = nullptr;
    done(ok);
}

TcpClient::Ticket TcpClient::Submit(const exchange::Request& request, Done done) {
    const Ticket ticket = nextTicket_++;
    // With retries 2 there are three tries: TryFailed counts triesLeft down from 2 and finishes at
    // 0.
    queue_.push_back(Pending{ticket, request, std::move(done), request.retries});
    if (!current_ && kick_ == 0) {
        kick_ = loop_.After(Clock::duration::zero(), [this] {
            kick_ = 0;
            StartNext();
        });
    }
    return ticket;
}

void TcpClient::Cancel(Ticket ticket) {
    if (current_ && current_->ticket == ticket) {
        // A running request that may not be cancelled goes on and later reports its real outcome.
        if (!current_->request.cancellable) return;
        exchange::Reply reply;
        reply.outcome = exchange::Outcome::Cancelled;
        // Finish leaves tryRunning_ false, so an answer that still comes is counted as late.
        Finish(reply);
        return;
    }
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Pending& p) { return p.ticket == ticket; });
    if (it == queue_.end() || !it->request.cancellable) return;
    // Moved out and erased before the call, so a `done` that submits or cancels sees the queue
    // without this entry.
    const Done done = std::move(it->done);
    queue_.erase(it);
    exchange::Reply reply;
    reply.outcome = exchange::Outcome::Cancelled;
    done(reply);
}

void TcpClient::StartNext() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    StartTry();
}

void TcpClient::ArmTimer(Clock::time_point when) {
    loop_.CancelTimer(timer_);
    timer_ = loop_.At(when, [this] {
        timer_ = 0;
        // A loop that was behind (thousands of sockets ready at once, a long
        // start) runs time-outs whose answer or connection is already waiting
        // unread: the socket is asked first, so the loop's delay is not taken
        // for the device's silence.
        if (connecting_) {
            // ConnectEnded has already run OnEvents, which sends or reports the failure.
            if (ConnectEnded()) return;
            CloseSocket();
            if (tryRunning_) TryFailed(exchange::Outcome::LinkDown);
            OpenDone(false);
        } else if (tryRunning_) {
            const uint64_t tries = stats_.tries;
            // stats_.tries grows only when a try starts, so it stays unchanged unless ReadInput
            // started a retry or the next request; if it is unchanged and the try still runs, the
            // answer is taken as missing.
            if (fd_ >= 0) ReadInput();
            if (tryRunning_ && stats_.tries == tries) TryFailed(exchange::Outcome::NoAnswer);
        }
    });
}

bool TcpClient::ConnectEnded() {
    pollfd p{fd_, POLLOUT, 0};
    // A zero-timeout poll only looks; writable, an error or a hang-up means the connect has ended
    // either way.
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
    // Made or refused: OnEvents tells them apart by the socket's error.
    OnEvents(EPOLLOUT);
    return true;
}

void TcpClient::StartTry() {
    tryRunning_ = true;
    ++stats_.tries;
    deadline_ = Clock::now() +
                std::chrono::milliseconds(std::max<uint32_t>(current_->request.timeoutMs, 1));
    if (fd_ < 0) {
        Connect();
    } else if (connecting_) {
        // A connect from an earlier try or from Open is still under way; the timer fires at
        // whichever deadline comes first.
        ArmTimer(std::min(deadline_, connectDeadline_));
    } else {
        SendCurrent();
    }
}

void TcpClient::Connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool parsed = inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) == 1;
    int rc = -1;
    if (fd >= 0 && parsed) {
        const int one = 1;
        // Without Nagle's delay, each 12-byte request goes out at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    // EINPROGRESS is the usual result of a non-blocking connect; the socket becomes writable when
    // the connect ends.
    if (fd < 0 || !parsed || (rc != 0 && errno != EINPROGRESS) ||
        !loop_.Watch(fd, EPOLLOUT, [this](uint32_t events) { OnEvents(events); })) {
        if (fd >= 0) close(fd);
        // Failed at once: reported from the loop, so a refusal never recurses
        // through the retries and the queue.
        loop_.CancelTimer(timer_);
        timer_ = loop_.After(Clock::duration::zero(), [this] {
            timer_ = 0;
            if (tryRunning_) TryFailed(exchange::Outcome::LinkDown);
            OpenDone(false);
        });
        return;
    }
    fd_ = fd;
    connecting_ = true;
    connectDeadline_ = Clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    // A connect can succeed at once with 0, and then no event comes to wait for.
    if (rc == 0) {
        OnConnected();
        return;
    }
    ArmTimer(std::min(deadline_, connectDeadline_));
}

void TcpClient::OnEvents(uint32_t events) {
    if (connecting_) {
        int err = 0;
        socklen_t len = sizeof err;
        // A made connection and a refused one both wake the socket as writable; SO_ERROR tells
        // them apart.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            CloseSocket();
            if (tryRunning_) TryFailed(exchange::Outcome::LinkDown);
            OpenDone(false);
            return;
        }
        if (events & EPOLLOUT) OnConnected();
        return;
    }
    // EPOLLOUT matters only while a frame is partly sent; SendCurrent may close the socket, after
    // which nothing is read.
    if (events & EPOLLOUT && outSent_ < kRequestSize) {
        SendCurrent();
        if (fd_ < 0) return;
    }
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ReadInput();
}

void TcpClient::OnConnected() {
    connecting_ = false;
    ++stats_.connects;
    watchingOut_ = false;
    // Switches from the connect's EPOLLOUT to reading only; WatchOut asks for EPOLLOUT again when
    // the send buffer fills.
    loop_.Modify(fd_, EPOLLIN);
    if (!tryRunning_) {
        loop_.CancelTimer(timer_);
        timer_ = 0;
    } else {
        SendCurrent();
    }
    // SendCurrent may have closed the socket on a failed send, so Open reports whether the socket
    // is still there.
    OpenDone(fd_ >= 0);
}

void TcpClient::SendCurrent() {
    // When outSent_ is below the full size, only the rest of the frame in out_ is sent.
    if (outSent_ >= kRequestSize) {
        // A new try: a new transaction id, so the answer of an earlier try is late.
        ++transaction_;
        EncodeRequest(current_->request, transaction_, std::span<uint8_t, kRequestSize>(out_));
        outSent_ = 0;
        ArmTimer(deadline_);
    }
    while (outSent_ < kRequestSize) {
        const ssize_t n =
            send(fd_, out_ + outSent_, kRequestSize - outSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outSent_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WatchOut(true);
            return;
        }
        outSent_ = kRequestSize;
        CloseSocket();
        TryFailed(exchange::Outcome::LinkDown);
        return;
    }
    WatchOut(false);
}

void TcpClient::WatchOut(bool on) {
    // Left as it is when unchanged: one system call less per request.
    if (on == watchingOut_) return;
    watchingOut_ = on;
    loop_.Modify(fd_, on ? EPOLLIN | EPOLLOUT : EPOLLIN);
}

void TcpClient::ReadInput() {
    const int fd = fd_;
    uint8_t chunk[kReadChunk];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // The device restarted or the network dropped us.
            CloseSocket();
            if (tryRunning_) TryFailed(exchange::Outcome::LinkDown);
            return;
        }
        in_.insert(in_.end(), chunk, chunk + n);
        // A short read means the socket is empty for now; a full chunk may have more bytes behind
        // it.
        if (static_cast<size_t>(n) < sizeof chunk) break;
    }
    // Finish or TryFailed below may close the socket, which also clears in_, or may connect anew;
    // parsing stops once the descriptor has changed.
    while (fd_ == fd && !in_.empty()) {
        const Parsed parsed = ParseAdu(in_);
        if (parsed.status == ParseStatus::Incomplete) return;
        if (parsed.status == ParseStatus::Bad) {
            ++stats_.badStreams;
            CloseSocket();
            if (tryRunning_) TryFailed(exchange::Outcome::BadFrame);
            return;
        }
        // Copied out because erasing from in_ moves the bytes the PDU span would point into, and
        // the reply is built from that span.
        uint8_t frame[kMaxAduSize];
        std::memcpy(frame, in_.data(), parsed.size);
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(parsed.size));
        const Parsed own = ParseAdu(std::span<const uint8_t>(frame, parsed.size));
        // Dropped when no try runs, when the id belongs to an earlier try, or when the frame came
        // before the request was fully sent.
        if (!tryRunning_ || own.adu.transaction != transaction_ || outSent_ < kRequestSize) {
            ++stats_.lateAnswers;
            continue;
        }
        const exchange::Reply reply =
            exchange::CheckedReply(current_->request, own.adu.unit, own.adu.pdu);
        // A bad answer under the right id is retried like a time-out; any other outcome ends the
        // request.
        if (reply.outcome == exchange::Outcome::BadFrame) {
            TryFailed(exchange::Outcome::BadFrame);
        } else {
            Finish(reply);
        }
    }
}

void TcpClient::TryFailed(exchange::Outcome outcome) {
    tryRunning_ = false;
    loop_.CancelTimer(timer_);
    timer_ = 0;
    // A retry keeps the socket when it is still open, so the next try sends at once on the same
    // connection.
    if (current_->triesLeft > 0) {
        --current_->triesLeft;
        StartTry();
        return;
    }
    exchange::Reply reply;
    reply.outcome = outcome;
    Finish(reply);
}

void TcpClient::Finish(const exchange::Reply& reply) {
    tryRunning_ = false;
    loop_.CancelTimer(timer_);
    timer_ = 0;
    // A request cut off half sent would run into the next one on the wire.
    if (outSent_ < kRequestSize) CloseSocket();
    // current_ is cleared before `done` runs, so a Submit or Cancel made from within it sees no
    // request running.
    Pending done = std::move(*current_);
    current_.reset();
    done.done(reply);
    StartNext();
}

void TcpClient::CloseSocket() {
    if (fd_ < 0) return;
    loop_.Unwatch(fd_);
    close(fd_);
    fd_ = -1;
    connecting_ = false;
    // Full size means no frame is left partly sent; in_ is cleared so bytes from the old
    // connection never run into the next one.
    outSent_ = kRequestSize;
    in_.clear();
}

}  // namespace netloop
