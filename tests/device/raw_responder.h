/*
 * One background thread serves a scripted Modbus peer. A factory opens a pty or a loopback
 * listener, fills in the descriptors, and only then starts the thread. Serve gathers bytes, cuts
 * whole requests by framing, logs each under the mutex, and writes back the frames the script
 * returns for that request's index. Tests read Path or Port while it runs and Requests at any
 * time. The destructor stops, joins and only then closes the descriptors.
 */
#pragma once
// A hand-driven Modbus answerer for malformed-frame tests: it takes whole
// requests off a pty master or a TCP connection and writes back whatever
// byte strings the test scripts, valid or not.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/modbus_frame.h"

namespace clienttest {

using Bytes = std::vector<uint8_t>;
// Frames to write back for the request with this index (0 = first); none = silence.
using Script = std::function<std::vector<Bytes>(int index, const Bytes& request)>;

// The CRC goes low byte first, as Modbus RTU sends it.
inline Bytes WithCrc(Bytes body) {
    const uint16_t crc = device::ModbusCrc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class RawResponder {
public:
    enum class Framing { Rtu, Ascii, Tcp };

    // Serial: a pty whose slave path the client opens.
    static std::unique_ptr<RawResponder> Pty(Framing framing, Script script) {
        std::unique_ptr<RawResponder> r(new RawResponder(framing, std::move(script)));
        int master = -1;
        int slave = -1;
        char name[128] = {};
        // On failure r is dropped with no thread started and every descriptor still -1, so the
        // destructor closes nothing.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return nullptr;
        r->fd_ = master;
        r->slaveFd_ = slave;  // held open so the master never sees a hang-up
        r->path_ = name;
        // The raw pointer is enough because the destructor joins the thread before the object
        // goes.
        r->thread_ = std::thread([p = r.get()] { p->Serve(p->fd_); });
        return r;
    }

    // TCP on 127.0.0.1, a free port; serves one connection at a time.
    static std::unique_ptr<RawResponder> Tcp(Script script) {
        std::unique_ptr<RawResponder> r(new RawResponder(Framing::Tcp, std::move(script)));
        // addr is zero-filled, so bind takes port 0 and the kernel picks a free port, which
        // getsockname reads back.
        r->listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(r->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(r->listenFd_, 4) != 0 ||
            getsockname(r->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return nullptr;
        r->port_ = ntohs(addr.sin_port);
        r->thread_ = std::thread([p = r.get()] { p->AcceptLoop(); });
        return r;
    }

    ~RawResponder() {
        // The serving loops poll with a 20 ms timeout, so they see stop_ within about that long;
        // closing only after the join keeps the thread off closed descriptors.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {fd_, slaveFd_, listenFd_})
            if (fd >= 0) close(fd);
    }

    const std::string& Path() const { return path_; }
    uint16_t Port() const { return port_; }

    std::vector<Bytes> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    RawResponder(Framing framing, Script script) : framing_(framing), script_(std::move(script)) {}

    void AcceptLoop() {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            // Serve holds this connection until the client leaves or stop_ is set; later
            // connections wait in the backlog of 4.
            Serve(conn);
            close(conn);
        }
    }

    // Length of the first whole request in `in`, 0 while it is incomplete.
    size_t RequestLength(const Bytes& in) const {
        switch (framing_) {
            case Framing::Rtu:
                // Unit, function, two 16-bit fields and CRC make 8 bytes; for TCP the 7-byte MBAP
                // header plus those 5 bytes without CRC make 12.
                return in.size() >= 8 ? 8 : 0;  // function 03 and 06 requests alike
            case Framing::Tcp:
                return in.size() >= 12 ? 12 : 0;
            case Framing::Ascii:
                for (size_t i = 0; i < in.size(); ++i)
                    if (in[i] == '\n') return i + 1;
                return 0;
        }
        return 0;
    }

    void Serve(int fd) {
        Bytes in;
        uint8_t buf[512];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            // On a pty a failed or empty read is waited out with a 1 ms sleep, since the line
            // stays open; on TCP it ends the connection.
            if (n <= 0) {
                if (framing_ == Framing::Tcp) return;  // client went away
                usleep(1000);
                continue;
            }
            in.insert(in.end(), buf, buf + n);
            // Every whole request in the buffer is served in turn, and a partial tail waits for
            // more bytes.
            while (size_t len = RequestLength(in)) {
                Bytes request(in.begin(), in.begin() + static_cast<long>(len));
                in.erase(in.begin(), in.begin() + static_cast<long>(len));
                int index = 0;
                {
                    std::lock_guard lock(mutex_);
                    // The index is taken under the same lock as the push, so it always equals the
                    // request's position in requests_.
                    index = static_cast<int>(requests_.size());
                    requests_.push_back(request);
                }
                // An empty list means silence; a failed write drops the rest of that frame and
                // moves on to the next.
                for (const Bytes& frame : script_(index, request)) {
                    size_t done = 0;
                    while (done < frame.size()) {
                        const ssize_t w = write(fd, frame.data() + done, frame.size() - done);
                        if (w <= 0) break;
                        done += static_cast<size_t>(w);
                    }
                }
            }
        }
    }

    Framing framing_;
    Script script_;
    // Written by the destructor's thread and read by the serving thread.
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    int slaveFd_ = -1;
    int listenFd_ = -1;
    std::string path_;
    uint16_t port_ = 0;
    std::thread thread_;
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

}  // namespace clienttest
