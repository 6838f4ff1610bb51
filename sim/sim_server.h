#pragma once
// In-process device simulator: a real Modbus server (TCP, RTU or ASCII over a
// serial line) with direct register access, a request log and fault injection
// for tests.
//
// How the device answers:
// - function 03 and 06 only, anything else: exception 1;
// - registers 0..7, 11..14, 50..58 and 100..124 exist, others give exception 2, and
//   so does a write to a register outside 50..58 and 100..124; a read count of 0 or
//   above 125, or a configuration value outside its range: exception 3;
// - a command (any write to 50, the probe 0 included) without the device password in
//   51..58 (low bytes compared with 117..124), or load on/off while register 103 is
//   not 0: exception 1; an unknown command code: exception 3;
// - restart answers first, then clears relay, pulse counter and 51..58 and closes
//   every TCP connection (the client reconnects); configuration is kept;
// - on a serial line requests for other units get no answer, broadcasts (unit 0) are
//   carried out without one; over TCP unit 0, 255 and the own unit are served;
// - on an RTU line an answer goes out only after 3.5 characters of silence at the
//   line's speed (1.75 ms above 19200 baud), counted from the request's last byte
//   and from the time its previous answer took on the line; ASCII needs none.
//
// A server may serve several units on one line or port, each with its own register
// map, request log and faults (a multi-drop line, or a TCP gateway in front of one).
// The server's own register, log and fault calls go to its first unit; Unit() gives
// the others. Over TCP, units 0 and 255 are the first unit; a serial broadcast is
// carried out by every unit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class Transport { Tcp, Rtu, Ascii };

struct SerialParams {
    int baud = 9600;
    char parity = 'N';  // 'N', 'O', 'E'
    int stopBits = 1;
};

struct SimConfig {
    uint16_t deviceType = 22;
    uint16_t firmware = 0x0203;
    uint16_t mode = 2;  // register 100
    uint8_t unitId = 1;
    bool animate = true;  // live registers change over time
};

struct LogEntry {
    uint8_t function;  // 3 or 6
    uint16_t reg;      // first register
    uint16_t value;    // register count for reads, value for writes
    bool answered;     // false when a fault swallowed or refused it
    // Exception code of the answer, 0 when there was none. `answered` is true only
    // for a normal answer, so an exception answer logs answered = false.
    uint8_t exception = 0;
};

// One injected fault at a time per kind; all are cleared by ClearFaults().
struct Faults {
    // Reads whose first register is listed get no answer at all.
    std::vector<uint16_t> silentBlocks;
    // Identification (read of register 0) is answered only from this try on (1 = first).
    int answerIdentFromTry = 1;
    // Writes to these registers get exception 2 (illegal address).
    std::vector<uint16_t> refusedRegisters;
    // Writes to these registers are answered as done, but the register keeps its value.
    std::vector<uint16_t> unstoredRegisters;
    // Reads whose first register is listed get exception 2.
    std::vector<uint16_t> refusedReads;
    // Writes to these registers get no answer at all.
    std::vector<uint16_t> silentWrites;
    // The Nth write request from now (1-based) gets exception 4; 0 = off.
    int refuseNthWrite = 0;
    // Reads are answered with this many fewer data bytes than asked (byte count matches
    // the shortened data); 0 = off.
    int shortReadBytes = 0;
    // Reads whose first register is listed are answered two data bytes short, a
    // frame the client cannot take.
    std::vector<uint16_t> badFrameBlocks;
    // Every answer is delayed by this many milliseconds.
    int delayMs = 0;
    // A device that stalls: the next `stallCount` reads whose first register is
    // `stallBlock` (-1 = off) are answered `stallMs` late. Requests that come in
    // meanwhile wait their turn and are answered right after it, in order; with
    // `stallDropsQueued` they are lost instead, so the late answer comes alone.
    int stallBlock = -1;
    int stallMs = 0;
    int stallCount = 1;
    bool stallDropsQueued = false;
};

// One simulated device of a server.
class SimUnit {
public:
    virtual ~SimUnit() = default;

    virtual uint16_t GetRegister(uint16_t reg) const = 0;
    virtual void SetRegister(uint16_t reg, uint16_t value) = 0;
    virtual void SetAnimate(bool on) = 0;

    virtual std::vector<LogEntry> RequestLog() const = 0;
    virtual void ClearLog() = 0;

    virtual void SetFaults(const Faults& faults) = 0;
    virtual void ClearFaults() = 0;

    // Save-parameters and restart commands carried out so far.
    virtual int SavedCount() const = 0;
    virtual int RestartCount() const = 0;

    // A unit without power answers nothing, while the others on its line go on.
    virtual void SetPowered(bool on) = 0;
};

class SimServer : public SimUnit {
public:
    // TCP on 127.0.0.1 (or `host`, a dotted IPv4 address); port 0 picks a free port
    // (see Port()). nullptr when the port cannot be opened.
    static std::unique_ptr<SimServer> StartTcp(const SimConfig& cfg, uint16_t port = 0,
                                               const std::string& host = "127.0.0.1");
    // RTU or ASCII on a serial device path (one end of a pty pair). nullptr when the
    // device cannot be opened.
    static std::unique_ptr<SimServer> StartSerial(const SimConfig& cfg, Transport transport,
                                                  const std::string& tty,
                                                  const SerialParams& params = {});
    // Several units on one port or line; `units` holds at least one, with distinct ids.
    static std::unique_ptr<SimServer> StartTcp(const std::vector<SimConfig>& units,
                                               uint16_t port = 0,
                                               const std::string& host = "127.0.0.1");
    static std::unique_ptr<SimServer> StartSerial(const std::vector<SimConfig>& units,
                                                  Transport transport, const std::string& tty,
                                                  const SerialParams& params = {});
    ~SimServer() override = default;

    virtual uint16_t Port() const = 0;
    // The unit with this id; null when the server does not serve it.
    virtual SimUnit* Unit(uint8_t unitId) = 0;

    // Closes the current TCP client connection (as a device restart would).
    virtual void DropConnection() = 0;

    virtual void Stop() = 0;
};

// A socat pty pair for serial tests; both ends vanish with the object.
class PtyPair {
public:
    static std::unique_ptr<PtyPair> Create();
    ~PtyPair();
    const std::string& ClientPath() const { return client_; }
    const std::string& ServerPath() const { return server_; }

private:
    PtyPair() = default;
    int pid_ = -1;
    std::string dir_, client_, server_;
};

}  // namespace sim
