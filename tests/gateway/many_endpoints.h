/*
 * Serves many Modbus TCP listeners, each on its own ephemeral loopback port, from one background
 * thread. Start opens an epoll set and an eventfd, then binds every listener and records its port
 * in Ports() at the same index; only then does the serving thread start. That thread accepts
 * connections, keeps a byte buffer per descriptor and answers each 12-byte read request from a
 * DeviceModel built with a default SimConfig. The destructor signals the eventfd, joins the thread
 * and then closes every descriptor, so the connection map belongs to that thread while it runs.
 */
#pragma once
// Many Modbus TCP devices, each on a loopback port of its own, answered by one
// epoll thread from the simulator's register map: enough sockets to go past
// descriptor 1023, which the in-process simulator (select()) cannot hold.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"

namespace gwtest {

class ManyEndpoints {
public:
    // False when the sockets could not all be made (the caller's open-file limit).
    bool Start(size_t count) {
        // On a false return the descriptors made so far stay in the members. The destructor closes
        // them, and because no thread was started it skips the wake-up.
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) return false;
        Watch(wake_);
        for (size_t i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            // Port 0 is left in addr, so the kernel picks a free port, and getsockname reads it
            // back into addr.
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                listen(fd, 4) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
                close(fd);
                return false;
            }
            // listeners_ and ports_ grow together, so Ports()[i] is the port of listeners_[i].
            listeners_.push_back(fd);
            ports_.push_back(ntohs(addr.sin_port));
            Watch(fd);
        }
        // Started last, because Serve copies listeners_ without a lock and the vector must already
        // be complete.
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    ~ManyEndpoints() {
        if (thread_.joinable()) {
            // The eventfd becomes readable. Serve finds wake_ among its events and returns, and
            // only then is the thread joined.
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = write(wake_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : listeners_) close(fd);
        for (const auto& [fd, in] : connections_) close(fd);
        if (wake_ >= 0) close(wake_);
        if (epoll_ >= 0) close(epoll_);
    }

    const std::vector<uint16_t>& Ports() const { return ports_; }
    // Requests answered, read after Stop or as a rough figure while serving.
    uint64_t Answered() const { return answered_; }

private:
    // Level-triggered read interest. data.fd carries the descriptor back, so Serve can tell the
    // eventfd, the listeners and the connections apart.
    void Watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    // Erasing the entry destroys the connection's buffer, so callers must return at once rather
    // than use a reference to it.
    void Drop(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        connections_.erase(fd);
    }

    void Serve() {
        // A sorted copy, so each event can be classed as a listener by binary search.
        std::vector<int> listening(listeners_.begin(), listeners_.end());
        std::sort(listening.begin(), listening.end());
        epoll_event events[256];
        for (;;) {
            const int n = epoll_wait(epoll_, events, 256, 1000);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_) return;
                if (std::binary_search(listening.begin(), listening.end(), fd)) {
                    const int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c >= 0) {
                        connections_[c];
                        Watch(c);
                    }
                    continue;
                }
                Input(fd);
            }
        }
    }

    void Input(int fd) {
        std::vector<uint8_t>& in = connections_[fd];
        uint8_t chunk[512];
        // One recv of at most 512 bytes per event; with level triggering the socket is reported
        // again if more is waiting. Zero (the peer closed) or an error drops the connection.
        const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) {
            Drop(fd);
            return;
        }
        in.insert(in.end(), chunk, chunk + got);
        // MBAP: transaction, protocol, length, unit; then function 03, first, count.
        while (in.size() >= 12) {
            const uint16_t first = static_cast<uint16_t>(in[8] << 8 | in[9]);
            const uint16_t count = static_cast<uint16_t>(in[10] << 8 | in[11]);
            // The reply echoes the transaction id and unit id, with protocol id 0 and function 03.
            // The byte count or exception code goes in out[8], and registers follow from out+9.
            uint8_t out[9 + 2 * sim::kMaxReadCount] = {in[0], in[1], 0, 0, 0, 0, in[6], 0x03};
            size_t size = 9;
            const uint8_t exception = in[7] != 0x03 || count == 0 || count > sim::kMaxReadCount
                                          ? sim::kExIllegalFunction
                                          : model_.Read(first, count, out + 9);
            if (exception != 0) {
                // The high bit marks an exception, so 0x03 becomes 0x83; no data follows, so size
                // stays 9.
                out[7] = static_cast<uint8_t>(in[7] | 0x80);
                out[8] = exception;
            } else {
                out[8] = static_cast<uint8_t>(2 * count);
                size += 2u * count;
            }
            // The length counts the unit byte and everything after it. For count 4 the size is 9 +
            // 8 = 17 and the length is 11; an exception reply has length 3.
            const size_t length = size - 6;
            out[4] = static_cast<uint8_t>(length >> 8);
            out[5] = static_cast<uint8_t>(length);
            in.erase(in.begin(), in.begin() + 12);
            if (send(fd, out, size, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
                Drop(fd);
                return;
            }
            ++answered_;
        }
    }

    int epoll_ = -1;
    int wake_ = -1;
    std::vector<int> listeners_;
    std::vector<uint16_t> ports_;
    std::map<int, std::vector<uint8_t>> connections_;  // the thread's only, after Start
    const sim::DeviceModel model_{sim::SimConfig{}};
    // Atomic because Answered may be read from the test thread while Serve counts.
    std::atomic<uint64_t> answered_{0};
    std::thread thread_;
};

// A gateway configuration of one device on each of `ports`, with metrics.
inline std::string ManyEndpointsConfig(const std::vector<uint16_t>& ports) {
    // For ports {5020, 5021} two [[link]] sections follow, with devices d0 and d1, each at unit 1
    // and polled every 1000 ms.
    std::string text = "[metrics]\nlisten = \"127.0.0.1:0\"\n";
    for (size_t i = 0; i < ports.size(); ++i) {
        text += "[[link]]\ntcp = \"127.0.0.1:" + std::to_string(ports[i]) +
                "\"\n[[link.device]]\nname = \"d" + std::to_string(i) +
                "\"\nunit = 1\nperiod_ms = 1000\n";
    }
    return text;
}

// The test's own sockets: a listener and a connection per device.
inline bool RaiseOwnLimit(rlim_t need) {
    // The soft limit is raised to the whole hard limit, not just to need. The function returns
    // false when the hard limit is below need or either call fails.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < need) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace gwtest
