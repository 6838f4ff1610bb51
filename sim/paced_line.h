#pragma once
// Two pseudo terminals joined by a relay that passes bytes on no faster than a
// serial line carries them: each byte arrives one character time after the
// previous one has, in each direction. A stand-in for a cable where timing
// matters (benchmarks, tests); unlike a socat pair, a pty pair on its own
// passes bytes as fast as they are written.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace sim {

class PacedLine {
public:
    // `charTime`: the time one character takes on the line (11 bits at 19200
    // baud for 8E1: 573 us). nullptr when no pseudo terminal could be made.
    static std::unique_ptr<PacedLine> Create(std::chrono::nanoseconds charTime);
    // Bits of one character: start, data, parity, stop.
    static std::chrono::nanoseconds CharTime(int baud, int dataBits, char parity, int stopBits);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    const std::string& ClientPath() const { return client_; }
    const std::string& ServerPath() const { return server_; }

private:
    PacedLine() = default;
    void Relay();

    std::chrono::nanoseconds charTime_{};
    // Masters are the relay's ends; the slaves are held open so that a program
    // closing its end does not hang the line up.
    int clientMaster_ = -1, clientSlave_ = -1;
    int serverMaster_ = -1, serverSlave_ = -1;
    std::string client_, server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
