/*
 * Runs a Modbus TCP server on the event loop that relays clients' Read Holding and Write Single
 * requests to the devices. OnAccept admits a client only if it passes the allow rule and the total
 * and per-address caps. ReadInput buffers its bytes, and Serve parses frames one at a time,
 * answering bad ones with an exception or passing good ones to Start, which forwards them through
 * the ForwardTarget. Each connection has at most one request in flight; later ones wait in its
 * input buffer until Answered, posted back onto the loop and matched by sequence number, sends the
 * reply and calls Serve again. Writes to guarded registers first take the device's guard in
 * CommandGuards, and connections refused the guard are retried by ResumeWaiting from the
 * one-second Tick, which also closes idle clients.
 */
#include "gateway/modbus_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device/command_codes.h"
#include "device/command_protocol.h"
#include "device/live_poller.h"
#include "device/modbus_frame.h"
#include "gateway/log.h"
#include "netloop/mbap.h"

namespace gateway {

namespace {

// Bytes read per recv call; ReadInput loops until the socket has no more.
constexpr size_t kReadChunk = 4096;
// Requests a client may send ahead of their answers; past this it is not
// reading its answers, or floods.
constexpr size_t kMaxInput = 16 * netloop::kMaxAduSize;
// Answer bytes a client may leave unread before Send closes its connection.
constexpr size_t kMaxOutput = 16 * netloop::kMaxAduSize;
constexpr auto kTick = std::chrono::seconds(1);
// After a failed accept for want of descriptors, the listener rests this long.
constexpr auto kAcceptPause = std::chrono::seconds(1);

uint16_t Word(const uint8_t* p) {
    // Big-endian: the bytes 0x12 0x34 give 0x1234.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The device takes the save and pulse reset commands with a longer time-out.
uint32_t TimeoutOf(uint8_t function, uint16_t address, uint16_t value) {
    // Only a write of the save or reset command to the command register qualifies; it gets the
    // longer of the two time-outs.
    if (function == device::kFnWriteSingle && address == device::kRegCommand &&
        (value == device::kCmdSaveParameters || value == device::kCmdResetPulseCounter))
        return std::max(device::kSaveTimeoutMs, device::kResetPulsesTimeoutMs);
    return device::kLiveReadTimeoutMs;
}

std::string PeerOf(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

bool ClientAllowed(const std::vector<std::string>& allow, const std::string& address) {
    if (!allow.empty()) return std::find(allow.begin(), allow.end(), address) != allow.end();
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

ModbusServer::ModbusServer(netloop::EventLoop& loop, const ModbusServerConfig& config,
                           ForwardTarget& target, CommandGuards& guards, Metrics& metrics)
    : loop_(loop), config_(config), target_(target), guards_(guards), metrics_(metrics) {}

// Answers posted to the loop test this flag through a weak pointer, so none reaches Answered once
// the server is gone.
ModbusServer::~ModbusServer() {
    *alive_ = false;
}

bool ModbusServer::Start(std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config_.port);
    if (::inet_pton(AF_INET, config_.address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + config_.address;
        return false;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0) {
        error = "cannot listen on " + config_.address + ":" + std::to_string(config_.port) + ": " +
                std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    // Reads back the bound port, which differs from the configured one when that is 0.
    port_ = ntohs(addr.sin_port);
    if (!loop_.Watch(listener_, EPOLLIN, [this](uint32_t) { OnAccept(); })) {
        error = "the event loop refused the listener";
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    accepting_ = true;
    metrics_.EnableServer();
    // Starts the one-second tick, which closes idle clients, sweeps guards and resumes waiters.
    tick_ = loop_.After(kTick, [this] { Tick(); });
    return true;
}

void ModbusServer::Stop() {
    loop_.CancelTimer(tick_);
    loop_.CancelTimer(pause_);
    tick_ = pause_ = 0;
    if (listener_ >= 0) {
        // A resting listener is not watched, so only a watched one is unwatched.
        if (accepting_) loop_.Unwatch(listener_);
        ::close(listener_);
        listener_ = -1;
    }
    // The ids are copied first because Close erases from connections_.
    std::vector<uint64_t> ids;
    for (const auto& [id, c] : connections_) ids.push_back(id);
    for (uint64_t id : ids) Close(id);
}

void ModbusServer::Log(const std::string& text) {
    if (auto line = log_.Take(text, RepeatLimiter::Clock::now()))
        LogWarning("modbus server: " + *line);
}

void ModbusServer::Refuse(int fd, const std::string& peer, const std::string& why) {
    // Counted before the client can see its connection end.
    metrics_.CountServerRejected();
    ::close(fd);
    Log("client " + peer + " refused: " + why);
}

void ModbusServer::OnAccept() {
    // Accepts every pending client until accept reports EAGAIN.
    for (;;) {
        sockaddr_in addr{};
        socklen_t size = sizeof addr;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors: the waiting client would wake the loop at
            // once again, so the listener rests.
            Log(std::string("cannot accept: ") + std::strerror(errno));
            loop_.Unwatch(listener_);
            accepting_ = false;
            // Watching starts again only if the listener is still open and was not already watched
            // again.
            pause_ = loop_.After(kAcceptPause, [this] {
                pause_ = 0;
                if (listener_ >= 0 && !accepting_)
                    accepting_ = loop_.Watch(listener_, EPOLLIN, [this](uint32_t) { OnAccept(); });
            });
            return;
        }
        const std::string peer = PeerOf(addr);
        // The devices' command registers are behind this port: only the
        // clients the site names, or this machine's.
        if (!ClientAllowed(config_.allow, peer)) {
            Refuse(fd, peer,
                   config_.allow.empty() ? "not a loopback address (see modbus_server.allow)"
                                         : "not in modbus_server.allow");
            continue;
        }
        if (connections_.size() >= kServerConnections) {
            Refuse(fd, peer, std::to_string(kServerConnections) + " connections are open");
            continue;
        }
        // The per-address count is checked after the total cap; the entry is created at zero if
        // the address is new.
        if (perAddress_[peer] >= kServerConnectionsPerAddress) {
            Refuse(fd, peer,
                   std::to_string(kServerConnectionsPerAddress) + " connections of its are open");
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->id = nextId_++;
        c->fd = fd;
        c->peer = peer;
        c->lastRequest = std::chrono::steady_clock::now();
        const uint64_t id = c->id;
        // The callback captures the id, not the connection, so events after Close find nothing and
        // return.
        if (!loop_.Watch(fd, EPOLLIN, [this, id](uint32_t events) { OnEvents(id, events); })) {
            Refuse(fd, peer, "the event loop refused it");
            continue;
        }
        // Counted only once the loop watches the socket, so Close always has a matching count to
        // decrement.
        ++perAddress_[peer];
        connections_.emplace(id, std::move(c));
    }
}

void ModbusServer::OnEvents(uint64_t id, uint32_t events) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if ((events & EPOLLOUT) != 0) {
        Flush(c);
        // Flush can close the connection, so it is looked up again before reading.
        if (connections_.count(id) == 0) return;
    }
    // Error and hang-up events also go to ReadInput, where recv reports the failure and the
    // connection is closed.
    if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) ReadInput(c);
}

void ModbusServer::ReadInput(Connection& c) {
    const uint64_t id = c.id;
    uint8_t chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), chunk, chunk + n);
            if (c.in.size() > kMaxInput) {
                Log("client " + c.peer + " closed: it sends far ahead of its answers");
                Close(id);
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The client closed or the connection broke; an answer under way is dropped.
        Close(id);
        return;
    }
    Serve(c);
}

void ModbusServer::Serve(Connection& c) {
    const uint64_t id = c.id;
    // Runs while no request is in flight: requests a client sends ahead wait in `in` until the
    // current one is answered.
    while (!c.current) {
        const netloop::Parsed parsed = netloop::ParseAdu(c.in);
        if (parsed.status == netloop::ParseStatus::Incomplete) return;
        if (parsed.status == netloop::ParseStatus::Bad) {
            Log("client " + c.peer + " closed: it sent bytes that are no Modbus TCP frame");
            Close(id);
            return;
        }
        const netloop::Adu& adu = parsed.adu;
        Request request;
        request.transaction = adu.transaction;
        request.unit = adu.unit;
        request.function = adu.pdu[0];
        // A PDU of 5 bytes is a function code, an address and a value or count; other lengths are
        // still consumed and answered with an exception.
        const bool sized = adu.pdu.size() == 5;
        if (sized) {
            request.address = Word(adu.pdu.data() + 1);
            request.value = Word(adu.pdu.data() + 3);
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(parsed.size));
        c.lastRequest = std::chrono::steady_clock::now();
        metrics_.CountServerRequest();

        // The checks run in order: an unknown unit, an unsupported function, a write to a
        // read-only server, then a bad size or a read count of 0 or above the device's maximum.
        const std::optional<std::string> device = target_.DeviceOf(request.unit);
        if (!device) {
            SendException(c, request, kPathUnavailable);
        } else if (request.function != device::kFnReadHolding &&
                   request.function != device::kFnWriteSingle) {
            SendException(c, request, kIllegalFunction);
        } else if (request.function == device::kFnWriteSingle && config_.readOnly) {
            SendException(c, request, kIllegalFunction);
        } else if (!sized || (request.function == device::kFnReadHolding &&
                              (request.value == 0 || request.value > device::kMaxReadRegisters))) {
            SendException(c, request, kIllegalDataValue);
        } else {
            request.device = *device;
            // False means the connection was closed, so `c` must not be touched again.
            if (!Start(c, std::move(request))) return;
        }
        // Sending an exception can close the connection when its output cap is exceeded.
        if (connections_.count(id) == 0) return;
    }
}

bool ModbusServer::Start(Connection& c, Request request) {
    const bool guarded =
        request.function == device::kFnWriteSingle && GuardedRegister(request.address);
    const auto now = std::chrono::steady_clock::now();
    // The request is kept even when it must wait, so ResumeWaiting can start it again later.
    c.current = request;
    if (guarded && !guards_.Take(request.device, c.id, now)) {
        // Another master's guarded sequence on this device is under way.
        c.waiting = true;
        return true;
    }
    c.waiting = false;
    // A new number for each forward; Answered ignores any answer that carries an older one.
    c.sequence = nextSequence_++;
    const uint64_t id = c.id;
    exchange::Request forward;
    forward.function = request.function == device::kFnReadHolding ? exchange::Function::ReadHolding
                                                                  : exchange::Function::WriteSingle;
    forward.address = request.address;
    forward.value = request.value;
    forward.timeoutMs = TimeoutOf(request.function, request.address, request.value);
    // One try: the client has its own, and the link's other devices wait for each.
    forward.retries = 0;
    const uint64_t sequence = c.sequence;
    std::weak_ptr<bool> alive = alive_;
    const bool sent = target_.Forward(request.device, forward,
                                      [this, alive, id, sequence](const Forwarded& answer) {
                                          // The answer is handed to the loop with Post, and
                                          // Answered runs there only while the server still
                                          // exists.
                                          loop_.Post([this, alive, id, sequence, answer] {
                                              if (auto a = alive.lock(); a && *a)
                                                  Answered(id, sequence, answer);
                                          });
                                      });
    if (!sent) {
        // A request the target refuses to take is answered at once as path unavailable, and the
        // next buffered request can follow.
        c.current.reset();
        SendException(c, request, kPathUnavailable);
        return connections_.count(id) != 0;
    }
    return true;
}

void ModbusServer::Answered(uint64_t id, uint64_t sequence, const Forwarded& answer) {
    auto it = connections_.find(id);
    // A client that left, or an answer after its connection went on: dropped.
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // Ignored when nothing is in flight, when the request is waiting for a guard, or when the
    // answer belongs to an earlier forward.
    if (!c.current || c.waiting || c.sequence != sequence) return;
    const Request request = *c.current;
    c.current.reset();
    if (answer.failure == Failure::None) {
        uint8_t frame[netloop::kMaxAduSize];
        size_t size = 0;
        if (request.function == device::kFnReadHolding) {
            // Each pair of big-endian data bytes becomes one register.
            std::vector<uint16_t> registers(answer.data.size() / 2);
            for (size_t i = 0; i < registers.size(); ++i)
                registers[i] = Word(answer.data.data() + 2 * i);
            size = netloop::EncodeReadAnswer(request.transaction, request.unit, registers, frame);
        } else {
            // A guarded write counts toward the guard only once the device has confirmed it.
            if (GuardedRegister(request.address))
                guards_.Written(request.device, id, request.address, request.value,
                                std::chrono::steady_clock::now());
            size = netloop::EncodeWriteAnswer(request.transaction, request.unit, request.address,
                                              request.value, frame);
        }
        Send(c, frame, size);
    } else if (answer.failure == Failure::Exception && answer.exception != 0) {
        SendException(c, request, answer.exception);
    } else {
        SendException(c, request, kTargetFailed);
    }
    // Goes on to the next request already buffered by this client.
    if (connections_.count(id) != 0) Serve(c);
}

void ModbusServer::SendException(Connection& c, const Request& request, uint8_t code) {
    // Every exception is counted by code, whether the gateway's or the device's.
    metrics_.CountServerException(code);
    uint8_t frame[netloop::kExceptionAnswerSize];
    const size_t size = netloop::EncodeException(request.transaction, request.unit,
                                                 request.function & 0x7Fu, code, frame);
    Send(c, frame, size);
}

void ModbusServer::Send(Connection& c, const uint8_t* data, size_t size) {
    if (c.out.size() + size > kMaxOutput) {
        Log("client " + c.peer + " closed: it does not take its answers");
        Close(c.id);
        return;
    }
    c.out.insert(c.out.end(), data, data + size);
    Flush(c);
}

void ModbusServer::Flush(Connection& c) {
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Close(c.id);
        return;
    }
    const bool wantOut = !c.out.empty();
    // The loop is changed only when the need for EPOLLOUT changes, and writable events are watched
    // only while output is pending.
    if (wantOut != c.watchingOut) {
        c.watchingOut = wantOut;
        loop_.Modify(c.fd, wantOut ? EPOLLIN | EPOLLOUT : EPOLLIN);
    }
}

void ModbusServer::Close(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // The connection is moved out of the map before it is erased and stays alive to the end of
    // this function.
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    loop_.Unwatch(c->fd);
    ::close(c->fd);
    if (auto count = perAddress_.find(c->peer); count != perAddress_.end() && --count->second == 0)
        perAddress_.erase(count);
    // A sequence the client left half done holds the device no longer.
    guards_.ReleaseOwner(id);
}

void ModbusServer::ResumeWaiting() {
    // The ids are collected first: Start can close connections and change the map.
    std::vector<uint64_t> ids;
    for (const auto& [id, c] : connections_) {
        if (c->waiting) ids.push_back(id);
    }
    for (uint64_t id : ids) {
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        const Request request = *c.current;
        c.current.reset();
        c.waiting = false;
        // Start may make the client wait again. When it did not, but the request was already
        // answered with an exception, the next buffered request is served.
        if (Start(c, request) && connections_.count(id) != 0 && !c.current) Serve(c);
    }
}

void ModbusServer::Tick() {
    // The tick rearms itself first, so it keeps running whatever follows.
    tick_ = loop_.After(kTick, [this] { Tick(); });
    const auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> idle;
    for (const auto& [id, c] : connections_) {
        // A connection with a request in flight, or one waiting for a guard, is never closed as
        // idle.
        if (!c->current && now - c->lastRequest >= kServerIdle) idle.push_back(id);
    }
    for (uint64_t id : idle) Close(id);
    // Guards left for the hold time run out here; their waiters follow.
    guards_.Sweep(now);
    ResumeWaiting();
}

}  // namespace gateway
