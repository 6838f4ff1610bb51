/*
 * Joins two raw pseudo terminals with a relay thread that passes bytes on at a serial line's
 * character rate. Create opens both pty pairs, then starts Relay, which loops: it polls the two
 * master ends, queues each byte it reads with the time it is due to arrive, and writes out the
 * bytes whose time has come. The destructor sets stop_ and joins the thread before it closes the
 * descriptors, so the relay never works on a closed descriptor.
 */
#include "sim/paced_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "device/serial_port.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

bool OpenRawPty(int& master, int& slave, std::string& path) {
    char name[128] = {};
    termios tio{};
    cfmakeraw(&tio);
    // openpty applies the raw termios to the slave, so neither echo nor line editing alters the
    // bytes. The master is made non-blocking so that Take and Deliver never stall the loop.
    if (::openpty(&master, &slave, name, &tio, nullptr) != 0) return false;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = name;
    return true;
}

// Bytes of one direction on their way, each with the time it arrives.
struct Direction {
    int from;
    int to;
    std::deque<std::pair<Clock::time_point, uint8_t>> wire;
    Clock::time_point lastArrival{};

    void Take(std::chrono::nanoseconds charTime) {
        uint8_t buf[512];
        ssize_t n;
        while ((n = ::read(from, buf, sizeof buf)) > 0) {
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                // A byte arrives one character time after the later of now and the previous byte's
                // arrival. Example at 573 us: three bytes read together at t are due at t+573,
                // t+1146 and t+1719 us. A byte read after the queue has run dry counts from now
                // again.
                lastArrival = std::max(lastArrival, now) + charTime;
                wire.emplace_back(lastArrival, buf[i]);
            }
        }
    }
    void Deliver() {
        const auto now = Clock::now();
        uint8_t out[512];
        size_t count = 0;
        // At most 512 due bytes go out per call; the rest stay queued for the next pass of the
        // loop.
        while (!wire.empty() && wire.front().first <= now && count < sizeof out) {
            out[count++] = wire.front().second;
            wire.pop_front();
        }
        size_t done = 0;
        while (done < count) {
            const ssize_t w = ::write(to, out + done, count - done);
            if (w <= 0) break;  // the far side does not read: the line drops it
            done += static_cast<size_t>(w);
        }
    }
};

}  // namespace

std::chrono::nanoseconds PacedLine::CharTime(int baud, int dataBits, char parity, int stopBits) {
    return device::CharacterTime({baud, dataBits, parity, stopBits});
}

std::unique_ptr<PacedLine> PacedLine::Create(std::chrono::nanoseconds charTime) {
    std::unique_ptr<PacedLine> line(new PacedLine());
    line->charTime_ = charTime;
    if (!OpenRawPty(line->clientMaster_, line->clientSlave_, line->client_) ||
        !OpenRawPty(line->serverMaster_, line->serverSlave_, line->server_))
        return nullptr;
    // The thread holds a raw pointer to the line; the destructor joins it before the object goes
    // away.
    line->thread_ = std::thread([p = line.get()] { p->Relay(); });
    return line;
}

PacedLine::~PacedLine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {clientMaster_, clientSlave_, serverMaster_, serverSlave_})
        if (fd >= 0) ::close(fd);
}

void PacedLine::Relay() {
    Direction up{clientMaster_, serverMaster_, {}, {}};
    Direction down{serverMaster_, clientMaster_, {}, {}};
    while (!stop_) {
        // Sleep until input or the next byte's arrival, 10 ms at most.
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(10));
        for (const Direction* d : {&up, &down})
            if (!d->wire.empty())
                wait = std::min(wait, std::max(std::chrono::nanoseconds(0),
                                               d->wire.front().first - Clock::now()));
        pollfd fds[2] = {{clientMaster_, POLLIN, 0}, {serverMaster_, POLLIN, 0}};
        // The wait is at most 10 ms, well under a second, so the nanoseconds alone fit in tv_nsec
        // with tv_sec at 0.
        const timespec ts{0, static_cast<long>(wait.count())};
        ::ppoll(fds, 2, &ts, nullptr);
        up.Take(charTime_);
        down.Take(charTime_);
        up.Deliver();
        down.Deliver();
    }
}

}  // namespace sim
