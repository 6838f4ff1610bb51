// Cost of our Modbus client layer against a bare client on the same simulator:
// one 4-register read round trip on TCP, RTU and ASCII, and a whole five-block
// poll cycle. Prints microseconds per call and the ratio ours / bare.

#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/ascii_frame.h"
#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fifteen rounds give Median an odd count, so v[15 / 2] = v[7] is the true middle value, with
// seven rounds below it and seven above.
constexpr int kRounds = 15;
// Single reads use 300 calls per round and poll cycles use a fifth, 60 calls of five reads each,
// so both cover about 300 reads; the warm-up uses a tenth.
constexpr int kCallsPerRound = 300;
// Used as our client's time-out and as the bare ASCII client's poll wait; libmodbus gets the same
// second through modbus_set_response_timeout(ctx, 1, 0).
constexpr uint32_t kTimeoutMs = 1000;

struct Block {
    uint16_t first;
    uint16_t count;
};
// Read in this order on every cycle, 16 registers in all; no block exceeds 4 registers, so regs[8]
// and buf[64] in the cycle helpers are large enough.
constexpr Block kPollBlocks[] = {{2, 2}, {4, 4}, {11, 4}, {100, 2}, {103, 4}};

// The vector is taken by copy, so sorting leaves the caller's rounds alone; a failed round's -1
// sorts first and only becomes the median if at least 8 of 15 rounds failed.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per call of `calls` calls; -1 when a call failed.
double Round(const std::function<bool()>& call, int calls) {
    // The whole loop is timed at once, so the per-call figure includes the std::function call
    // overhead, the same for ours and bare.
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        if (!call()) return -1;
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / calls;
}

// Rounds of ours and bare alternate so that both see the same machine load;
// the result is the median round of each.
std::pair<double, double> MeasurePair(const std::function<bool()>& ours,
                                      const std::function<bool()>& bare,
                                      int calls = kCallsPerRound) {
    std::vector<double> a, b;
    // Warm-up times are discarded: 30 calls for single reads, 6 for cycles.
    Round(ours, calls / 10);  // warm-up
    Round(bare, calls / 10);
    for (int round = 0; round < kRounds; ++round) {
        a.push_back(Round(ours, calls));
        b.push_back(Round(bare, calls));
    }
    return {Median(a), Median(b)};
}

// A bare Modbus ASCII client: frame, write, read to LF, no checks beyond the LRC.
class BareAscii {
public:
    explicit BareAscii(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~BareAscii() { close(fd_); }
    bool Read(uint16_t first, uint16_t count, uint8_t* out) {
        // Unit 1 and function 3 (read holding registers), then start and count high byte first:
        // first = 4, count = 4 gives {1, 3, 0, 4, 0, 4}.
        const uint8_t body[] = {1,
                                3,
                                static_cast<uint8_t>(first >> 8),
                                static_cast<uint8_t>(first),
                                static_cast<uint8_t>(count >> 8),
                                static_cast<uint8_t>(count)};
        const std::string frame = device::AsciiEncode(body, sizeof body);
        if (write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return false;
        std::string in;
        char chunk[256];
        // Each wait is up to kTimeoutMs, and the loop ends as soon as a chunk's last byte is LF,
        // even if it ends mid-stream.
        while (in.empty() || in.back() != '\n') {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kTimeoutMs)) <= 0) return false;
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            in.append(chunk, static_cast<size_t>(n));
        }
        // Bytes before the first ':' are dropped; with no ':' at all, find gives npos and the
        // whole string is erased before decoding.
        in.erase(0, in.find(':'));
        std::vector<uint8_t> answer;
        if (device::AsciiDecodeFrame(in, answer) != device::AsciiDecode::Ok) return false;
        // The first three answer bytes are unit, function and byte count; out must have room for
        // everything after them.
        std::copy(answer.begin() + 3, answer.end(), out);
        return true;
    }

private:
    int fd_ = -1;
};

struct Row {
    std::string name;
    double ours;
    double bare;
};

void Print(const std::vector<Row>& rows) {
    std::printf("%-34s %12s %12s %8s\n", "measurement", "ours us", "bare us", "ratio");
    for (const Row& r : rows) {
        // A failed bare round (-1) prints ratio 0; ours 120 us against bare 100 us prints 1.200.
        std::printf("%-34s %12.1f %12.1f %8.3f\n", r.name.c_str(), r.ours, r.bare,
                    r.bare > 0 ? r.ours / r.bare : 0.0);
    }
}

// The request is for 4 registers at address 4 on unit 1, so success means exactly 8 data bytes
// back.
bool OursRead4(device::ModbusClient& client) {
    uint8_t buf[64];
    return client.ReadRegisters(1, 4, 4, buf, sizeof buf, kTimeoutMs, 2).bytes == 8;
}

bool OursCycle(device::ModbusClient& client) {
    uint8_t buf[64];
    for (const Block& b : kPollBlocks)
        if (!client.ReadRegisters(1, b.first, b.count, buf, sizeof buf, 300, 2).Ok()) return false;
    return true;
}

bool BareCycle(modbus_t* ctx) {
    uint16_t regs[8];
    for (const Block& b : kPollBlocks)
        if (modbus_read_registers(ctx, b.first, b.count, regs) != b.count) return false;
    return true;
}

void BenchTcp(std::vector<Row>& rows) {
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartTcp(cfg);
    if (!server) {
        std::fprintf(stderr, "simulator did not start on TCP\n");
        return;
    }
    device::ModbusClient client;
    if (!client.OpenTcp("127.0.0.1", server->Port()).Ok()) return;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server->Port());
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) return;
    uint16_t regs[4];
    const auto [ours, bare] =
        MeasurePair([&] { return OursRead4(client); },
                    [&] { return modbus_read_registers(ctx, 4, 4, regs) == 4; });
    const auto [oursCycle, bareCycle] = MeasurePair(
        [&] { return OursCycle(client); }, [&] { return BareCycle(ctx); }, kCallsPerRound / 5);
    rows.push_back({"TCP read 4 registers", ours, bare});
    rows.push_back({"TCP five-block poll cycle", oursCycle, bareCycle});
    // Both clients are closed before the simulator stops.
    modbus_close(ctx);
    modbus_free(ctx);
    client.Close();
    server->Stop();
}

void BenchSerial(sim::Transport transport, std::vector<Row>& rows) {
    const bool ascii = transport == sim::Transport::Ascii;
    const std::string name = ascii ? "ASCII" : "RTU";
    auto pty = sim::PtyPair::Create();
    if (!pty) {
        std::fprintf(stderr, "no pty pair (socat missing?)\n");
        return;
    }
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartSerial(cfg, transport, pty->ServerPath());
    if (!server) {
        std::fprintf(stderr, "simulator did not start on %s\n", name.c_str());
        return;
    }
    // Held open while the clients take turns: the pty relay ends with the last close.
    const int holder = open(pty->ClientPath().c_str(), O_RDWR | O_NOCTTY);
    // Both clients hold the port; they take turns, never overlap. The bare one
    // opens first: ours takes the port for itself.
    std::function<bool()> bareRead, bareCycle;
    // The buffers and port are captured by reference in bareRead and bareCycle, so they must stay
    // alive until both MeasurePair calls return, as they do here.
    std::unique_ptr<BareAscii> port;
    modbus_t* ctx = nullptr;
    uint8_t buf[8];
    uint16_t regs[4];
    if (ascii) {
        port = std::make_unique<BareAscii>(pty->ClientPath());
        bareRead = [&] { return port->Read(4, 4, buf); };
        bareCycle = [&] {
            for (const Block& b : kPollBlocks)
                if (!port->Read(b.first, b.count, buf)) return false;
            return true;
        };
    } else {
        // libmodbus opens at 9600 8N1 on the same pty path as our client.
        ctx = modbus_new_rtu(pty->ClientPath().c_str(), 9600, 'N', 8, 1);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 1, 0);
        if (modbus_connect(ctx) != 0) return;
        bareRead = [&] { return modbus_read_registers(ctx, 4, 4, regs) == 4; };
        bareCycle = [&] { return BareCycle(ctx); };
    }
    device::ModbusClient client;
    const device::Result rc = clienttest::OpenSerialFor(client, pty->ClientPath(), transport);
    if (!rc.Ok()) {
        std::fprintf(stderr, "%s open: %s\n", name.c_str(), device::ErrorText(rc).c_str());
        return;
    }
    const auto [ours, bare] = MeasurePair([&] { return OursRead4(client); }, bareRead);
    const auto [oursCycle, bareCycleUs] =
        MeasurePair([&] { return OursCycle(client); }, bareCycle, kCallsPerRound / 5);
    // ctx exists only on RTU; on ASCII the bare client is port.
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    port.reset();
    client.Close();
    rows.push_back({name + " read 4 registers (pty)", ours, bare});
    rows.push_back({name + " five-block poll cycle (pty)", oursCycle, bareCycleUs});
    server->Stop();
    // Closed last, after both clients and the simulator, so the relay outlives every other user of
    // the pty.
    close(holder);
}

}  // namespace

int main() {
    std::vector<Row> rows;
    BenchTcp(rows);
    BenchSerial(sim::Transport::Rtu, rows);
    BenchSerial(sim::Transport::Ascii, rows);
    std::printf("median of %d rounds; bare = libmodbus (TCP, RTU) or a minimal ASCII client\n",
                kRounds);
    Print(rows);
    // Exit 0 needs all six rows; any setup failure returns early and drops rows. Rows are added
    // even when a round failed with -1, so exit 0 does not mean every call succeeded.
    return rows.size() == 6 ? 0 : 1;
}
