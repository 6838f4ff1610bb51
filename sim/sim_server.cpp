/*
 * Serves one or more simulated devices over Modbus TCP, RTU or ASCII. StartTcp and StartSerial
 * build a Server that holds one UnitState per config, open the transport, and start a thread
 * running Run. Run polls a wake pipe, the line or listening socket, and the TCP clients; it ticks
 * animated models every kTickMs and hands input to ServeTcp, ServeRtu, ServeRtuUnits or
 * ServeAscii. Each of these frames the requests, picks the unit, and calls Handle, which builds a
 * Reply under mu_ with injected faults applied and a log entry added; the answer is written after
 * any delay. Test-side calls take the same mu_, and Stop and DropConnection reach the thread
 * through the wake pipe.
 */
#include "sim/sim_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/ascii_frame.h"
#include "device/command_codes.h"
#include "device/modbus_frame.h"
#include "device/serial_port.h"
#include "sim/device_model.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 50;  // bounds how long Stop() waits for the server thread
constexpr size_t kMaxPdu = 253;
// A frame stalled longer than this inside is given up (and Stop() is not held up).
constexpr uint32_t kByteTimeoutUs = 100000;
constexpr size_t kTcpHeader = 7;  // MBAP header including the unit id
using device::kExceptionFlag;
constexpr uint8_t kFnRead = device::kFnReadHolding;
constexpr uint8_t kFnWrite = device::kFnWriteSingle;
constexpr uint8_t kBroadcast = 0;
constexpr uint8_t kTcpAnyUnit = 0xFF;

// Writes everything or gives up after about a second of a blocked line.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    int stalls = 0;
    while (done < size) {
        // MSG_NOSIGNAL keeps a closed TCP peer from raising SIGPIPE. On a tty send fails with
        // ENOTSOCK, and the same bytes then go out through write.
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Up to 19 waits of 50 ms on a full buffer, about a second in all. The count is not reset
        // when some bytes do get through.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 20) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return false;
    }
    return true;
}

// Reads exactly `size` bytes unless the peer stalls for half a second.
bool ReadExact(int fd, uint8_t* out, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts up to 500 ms. A timeout, a poll error, or recv returning 0 (peer closed)
        // all end the read with false.
        if (::poll(&p, 1, 500) <= 0) return false;
        ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// What to send back for one request.
struct Reply {
    // false means no answer at all, as for a silenced request, a broadcast or an unpowered unit.
    bool send = false;
    std::vector<uint8_t> pdu;
    int delayMs = 0;
    // Set when the write made the model ask for a restart; ServeTcp then closes every client
    // connection.
    bool restart = false;
    // Input that came in during the delay is dropped once the answer is out.
    bool dropQueued = false;
};

// One device of a server; its state is guarded by the server's lock.
class UnitState final : public SimUnit {
public:
    // mu_ refers to the Server's mutex, so every unit and the server thread share one lock.
    UnitState(const SimConfig& cfg, std::mutex& mu)
        : cfg(cfg), model(cfg), animate(cfg.animate), mu_(mu) {}

    uint16_t GetRegister(uint16_t reg) const override {
        std::lock_guard lock(mu_);
        return model.Get(reg);
    }
    void SetRegister(uint16_t reg, uint16_t value) override {
        std::lock_guard lock(mu_);
        model.Set(reg, value);
    }
    void SetAnimate(bool on) override {
        std::lock_guard lock(mu_);
        animate = on;
    }
    std::vector<LogEntry> RequestLog() const override {
        std::lock_guard lock(mu_);
        return log;
    }
    void ClearLog() override {
        std::lock_guard lock(mu_);
        log.clear();
    }
    // Resets the counters the faults count against, so answerIdentFromTry, refuseNthWrite and
    // stallCount start afresh with each new fault set.
    void SetFaults(const Faults& f) override {
        std::lock_guard lock(mu_);
        faults = f;
        identTries = 0;
        writesSeen = 0;
        stallsLeft = f.stallCount;
    }
    // Goes through SetFaults so that the counters are reset as well.
    void ClearFaults() override { SetFaults(Faults{}); }
    int SavedCount() const override {
        std::lock_guard lock(mu_);
        return model.SavedCount();
    }
    int RestartCount() const override {
        std::lock_guard lock(mu_);
        return model.RestartCount();
    }
    void SetPowered(bool on) override {
        std::lock_guard lock(mu_);
        powered = on;
    }

    // Guarded by the server's lock.
    const SimConfig cfg;
    DeviceModel model;
    bool animate;
    bool powered = true;
    std::vector<LogEntry> log;
    Faults faults;
    int identTries = 0;
    int writesSeen = 0;
    int stallsLeft = 0;

private:
    std::mutex& mu_;
};

class Server final : public SimServer {
public:
    Server(const std::vector<SimConfig>& units, Transport transport) : transport_(transport) {
        // units_ keeps the configs' order. First() is the first entry, which the single-unit
        // methods and TCP units 0 and 255 address.
        for (const SimConfig& cfg : units) units_.push_back(std::make_unique<UnitState>(cfg, mu_));
    }

    // Stop has already joined the thread and closed the descriptors, so the context's socket is
    // cleared before the context is freed.
    ~Server() override {
        Stop();
        if (ctx_ != nullptr) {
            modbus_set_socket(ctx_, -1);
            modbus_free(ctx_);
        }
        if (asciiFd_ >= 0) ::close(asciiFd_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

    bool OpenTcp(const std::string& host, uint16_t port) {
        if (!MakeWakePipe()) return false;
        ctx_ = modbus_new_tcp(host.c_str(), port);
        if (ctx_ == nullptr) return false;
        // A receive that stalls in mid-frame gives up after 100 ms.
        modbus_set_byte_timeout(ctx_, 0, kByteTimeoutUs);
        listenFd_ = modbus_tcp_listen(ctx_, 4);
        if (listenFd_ < 0) return false;
        ::fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
        // The port is read back from the socket, so a request for port 0 reports the port the
        // system picked.
        port_ = ntohs(addr.sin_port);
        return true;
    }

    bool OpenSerial(const std::string& tty, const SerialParams& params) {
        if (!MakeWakePipe()) return false;
        if (transport_ == Transport::Rtu) {
            ctx_ = modbus_new_rtu(tty.c_str(), params.baud, params.parity, 8, params.stopBits);
            if (ctx_ == nullptr) return false;
            // This applies only to the single-unit path; a line with several units is framed by
            // ServeRtuUnits instead.
            modbus_set_slave(ctx_, First().cfg.unitId);
            device::SerialSettings line;
            line.baud = params.baud;
            line.parity = params.parity;
            line.stopBits = params.stopBits;
            // The character time and the 3.5-character silence pace SendRtu.
            rtuCharTime_ = device::CharacterTime(line);
            rtuSilence_ = device::RtuFrameSilence(line);
            if (modbus_connect(ctx_) != 0) return false;
            // modbus_receive waits up to 200 ms for a request to begin once poll has seen input.
            modbus_set_indication_timeout(ctx_, 0, 200000);
            modbus_set_byte_timeout(ctx_, 0, kByteTimeoutUs);
            // After a request for another unit libmodbus waits this long for that
            // unit's answer (see ServeRtu).
            modbus_set_response_timeout(ctx_, 0, 1000);
            ::fcntl(modbus_get_socket(ctx_), F_SETFD, FD_CLOEXEC);
            return true;
        }
        asciiFd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (asciiFd_ < 0) return false;
        // Modbus ASCII runs with 7 data bits. The client's port set-up also
        // copes with a pty, which keeps 8 bits and may refuse the request.
        device::SerialSettings line;
        line.baud = params.baud;
        line.dataBits = 7;
        line.parity = params.parity;
        line.stopBits = params.stopBits;
        return device::ApplySerialSettings(asciiFd_, line).Ok();
    }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

    uint16_t Port() const override { return port_; }

    SimUnit* Unit(uint8_t unitId) override { return Find(unitId); }

    uint16_t GetRegister(uint16_t reg) const override { return First().GetRegister(reg); }
    void SetRegister(uint16_t reg, uint16_t value) override { First().SetRegister(reg, value); }
    void SetAnimate(bool on) override { First().SetAnimate(on); }
    std::vector<LogEntry> RequestLog() const override { return First().RequestLog(); }
    void ClearLog() override { First().ClearLog(); }
    void SetFaults(const Faults& faults) override { First().SetFaults(faults); }
    void ClearFaults() override { First().ClearFaults(); }
    int SavedCount() const override { return First().SavedCount(); }
    int RestartCount() const override { return First().RestartCount(); }
    void SetPowered(bool on) override { First().SetPowered(on); }

    void DropConnection() override {
        std::unique_lock lock(mu_);
        // Each call takes the next sequence number. HandleDropRequests sets dropDone_ to the
        // latest number requested, so callers who ask at the same time all see their target
        // reached.
        uint64_t target = ++dropRequested_;
        Wake();
        // Wait so that a test's next request sees the connection gone.
        cv_.wait_for(lock, std::chrono::seconds(2),
                     [&] { return dropDone_ >= target || !running_; });
    }

    void Stop() override {
        // stop_ is checked by the thread between polls and sleeps, and Wake cuts a pending poll
        // short. Clients are closed only after the join, because until then clients_ belongs to
        // the thread.
        stop_ = true;
        Wake();
        if (thread_.joinable()) thread_.join();
        CloseClients();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        // For RTU the context owns the serial port, which is closed here; the TCP listening socket
        // is closed above.
        if (ctx_ != nullptr && transport_ == Transport::Rtu) {
            modbus_close(ctx_);
        }
    }

private:
    UnitState& First() const { return *units_.front(); }
    UnitState* Find(uint8_t unitId) const {
        for (const auto& u : units_) {
            if (u->cfg.unitId == unitId) return u.get();
        }
        return nullptr;
    }
    bool MultiDropRtu() const { return transport_ == Transport::Rtu && units_.size() > 1; }

    bool MakeWakePipe() { return ::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) == 0; }

    // The pipe is non-blocking. If it is full the byte is lost, but the unread bytes already in it
    // still wake the poll.
    void Wake() {
        if (wake_[1] >= 0) {
            uint8_t b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
        }
    }

    void DrainWake() {
        uint8_t buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
    }

    bool DropPending() {
        std::lock_guard lock(mu_);
        return dropDone_ < dropRequested_;
    }

    // Sleeps until `until` to the microsecond (the RTU silence at 19200 baud is
    // 2 ms); false when Stop() cut it short, or DropConnection() with `dropCuts`.
    bool SleepUntil(Clock::time_point until, bool dropCuts) {
        // A long sleep is cut into slices of at most 50 ms, so stop_ and drop requests are checked
        // at least that often. Example: the 2 ms RTU silence is a single ppoll of 2 ms. Wake bytes
        // are drained so that the next ppoll does not return at once.
        while (!stop_ && !(dropCuts && DropPending())) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::min<Clock::duration>(left, std::chrono::milliseconds(kPollMs)));
            const timespec ts{0, static_cast<long>(wait.count())};
            pollfd p{wake_[0], POLLIN, 0};
            if (::ppoll(&p, 1, &ts, nullptr) > 0) DrainWake();
        }
        return false;
    }

    // Sleeps for an injected delay, cut short by Stop() or DropConnection().
    bool SleepUnlessStopped(int ms) {
        return SleepUntil(Clock::now() + std::chrono::milliseconds(ms), true);
    }

    void CloseClients() {
        for (int fd : clients_) ::close(fd);
        clients_.clear();
    }

    // Runs on the server thread at the top of its loop, so closing the clients cannot clash with
    // ServeTcp working on one of them.
    void HandleDropRequests() {
        std::lock_guard lock(mu_);
        if (dropDone_ < dropRequested_) {
            CloseClients();
            dropDone_ = dropRequested_;
            cv_.notify_all();
        }
    }

    void Run() {
        {
            std::lock_guard lock(mu_);
            running_ = true;
        }
        auto tick = std::chrono::milliseconds(DeviceModel::kTickMs);
        auto nextTick = Clock::now() + tick;
        std::vector<pollfd> fds;
        while (!stop_) {
            HandleDropRequests();
            fds.clear();
            fds.push_back({wake_[0], POLLIN, 0});
            int lineFd = transport_ == Transport::Tcp   ? listenFd_
                         : transport_ == Transport::Rtu ? modbus_get_socket(ctx_)
                                                        : asciiFd_;
            fds.push_back({lineFd, POLLIN, 0});
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});

            auto untilTick =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
            // The poll timeout is the time left until the next tick, clamped to 0..50 ms, so ticks
            // stay on time and stop_ is seen quickly.
            int timeout = static_cast<int>(std::clamp<int64_t>(untilTick.count(), 0, kPollMs));
            int n = ::poll(fds.data(), fds.size(), timeout);
            if (stop_) break;

            // All animated units tick together under the lock. If the loop has fallen more than
            // one tick behind, the schedule restarts from now instead of running the missed ticks
            // in a burst.
            if (Clock::now() >= nextTick) {
                std::lock_guard lock(mu_);
                for (auto& u : units_) {
                    if (u->animate) u->model.Tick();
                }
                nextTick += tick;
                if (nextTick < Clock::now()) nextTick = Clock::now() + tick;
            }
            // Runs on every pass, even when nothing was read, so a line that has gone quiet can
            // end or discard a pending frame.
            if (MultiDropRtu()) ExpireRtuInput();
            if (n <= 0) continue;
            if (fds[0].revents != 0) DrainWake();
            // fds[1] is the listening socket for TCP and the serial port otherwise.
            if (fds[1].revents != 0) {
                if (transport_ == Transport::Tcp) {
                    Accept();
                } else if (MultiDropRtu()) {
                    ServeRtuUnits();
                } else if (transport_ == Transport::Rtu) {
                    ServeRtu();
                } else {
                    ServeAscii();
                }
            }
            std::vector<int> gone;
            bool dropAll = false;
            // Entries from index 2 on are TCP clients. After a DropAll, the clients still left in
            // this pass are not served.
            for (size_t i = 2; i < fds.size() && !dropAll; ++i) {
                if (fds[i].revents == 0) continue;
                switch (ServeTcp(fds[i].fd)) {
                    case TcpResult::Ok:
                        break;
                    case TcpResult::Closed:
                        gone.push_back(fds[i].fd);
                        break;
                    case TcpResult::DropAll:
                        dropAll = true;
                        break;
                }
            }
            if (dropAll) {
                CloseClients();
            } else {
                // Closed clients are removed only after the loop, so clients_ does not change
                // while fds is walked.
                for (int fd : gone) {
                    ::close(fd);
                    clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
                }
            }
        }
        std::lock_guard lock(mu_);
        running_ = false;
        cv_.notify_all();
    }

    void Accept() {
        int s = listenFd_;
        int fd = modbus_tcp_accept(ctx_, &s);
        if (fd < 0) return;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        clients_.push_back(fd);
    }

    enum class TcpResult { Ok, Closed, DropAll };

    TcpResult ServeTcp(int fd) {
        uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
        // One context serves every client; its socket is pointed at this client for the receive
        // and cleared afterwards.
        modbus_set_socket(ctx_, fd);
        int rc = modbus_receive(ctx_, req);
        modbus_set_socket(ctx_, -1);
        // A broken frame on a stream cannot be resynchronised: drop the client.
        if (rc < static_cast<int>(kTcpHeader) + 1)
            return rc == 0 ? TcpResult::Ok : TcpResult::Closed;
        // libmodbus sizes a request by its function code; the rest of a request with a
        // function it does not know is still in the socket, as the MBAP length tells.
        size_t declared = 6 + static_cast<size_t>(req[4] << 8 | req[5]);
        // A frame declaring fewer bytes than were received, or more than the buffer holds, leaves
        // the stream out of step, so the client is dropped.
        if (declared < static_cast<size_t>(rc) || declared > sizeof req) return TcpResult::Closed;
        if (declared > static_cast<size_t>(rc)) {
            if (!ReadExact(fd, req + rc, declared - static_cast<size_t>(rc)))
                return TcpResult::Closed;
            rc = static_cast<int>(declared);
        }
        uint8_t unit = req[kTcpHeader - 1];
        // Units 0 and 255 both reach the first unit and are answered, since Handle is given
        // broadcast false here. An unknown unit gets no answer, and the connection stays open.
        UnitState* target = unit == kTcpAnyUnit || unit == kBroadcast ? &First() : Find(unit);
        if (target == nullptr) return TcpResult::Ok;
        Reply reply =
            Handle(*target, req + kTcpHeader, static_cast<size_t>(rc) - kTcpHeader, false);
        if (reply.send) {
            if (reply.delayMs > 0 && !SleepUnlessStopped(reply.delayMs)) return TcpResult::Ok;
            // The answer reuses the transaction id, sets protocol 0, and gives a length of the PDU
            // plus the unit byte. Example: a read of 2 registers has a 6-byte PDU (function, byte
            // count, 4 data bytes), so the length is 7.
            std::vector<uint8_t> adu{req[0],
                                     req[1],
                                     0,
                                     0,
                                     static_cast<uint8_t>((reply.pdu.size() + 1) >> 8),
                                     static_cast<uint8_t>((reply.pdu.size() + 1) & 0xFF),
                                     unit};
            adu.insert(adu.end(), reply.pdu.begin(), reply.pdu.end());
            if (!WriteAll(fd, adu.data(), adu.size())) return TcpResult::Closed;
        }
        // A restarting device loses its connections once the answer is out.
        return reply.restart ? TcpResult::DropAll : TcpResult::Ok;
    }

    void ServeRtu() {
        uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
        int rc = modbus_receive(ctx_, req);
        if (rc < 0) {
            modbus_flush(ctx_);  // leftovers of a broken frame would spoil the next one
            return;
        }
        if (rc == 0) {
            // A request for another unit: libmodbus now takes the next message as that
            // unit's answer and drops it. No other unit shares a pty, so let that wait
            // run out at once instead of losing the client's next request.
            modbus_receive(ctx_, req);
            return;
        }
        // libmodbus returns as soon as the frame's last byte is in.
        SawRtuInput(Clock::now());
        // rc counts the unit byte and the two CRC bytes; with fewer than 4 there is no function
        // code to act on.
        if (rc < 4) return;
        uint8_t unit = req[0];
        // size rc-3 strips the unit byte and the CRC. A broadcast is carried out by the first unit
        // only and gets no answer.
        Reply reply = Handle(First(), req + 1, static_cast<size_t>(rc) - 3, unit == kBroadcast);
        SendRtu(unit, reply);
    }

    void SawRtuInput(Clock::time_point at) { rtuLineBusyUntil_ = std::max(rtuLineBusyUntil_, at); }

    void SendRtu(uint8_t unit, const Reply& reply) {
        if (!reply.send) return;
        if (reply.delayMs > 0 && !SleepUnlessStopped(reply.delayMs)) return;
        // A device answers only once the line has been silent for 3.5 characters,
        // after the request and after its own previous answer.
        if (!SleepUntil(rtuLineBusyUntil_ + rtuSilence_, false)) return;
        std::vector<uint8_t> adu{unit};
        adu.insert(adu.end(), reply.pdu.begin(), reply.pdu.end());
        uint16_t crc = device::ModbusCrc16(adu.data(), adu.size());
        // The CRC goes out low byte first.
        adu.push_back(static_cast<uint8_t>(crc & 0xFF));
        adu.push_back(static_cast<uint8_t>(crc >> 8));
        // The answer starts no earlier than the moment the previous answer has finished leaving.
        // Example: an 8-byte answer at 573 us per character keeps the line busy for about 4.6 ms.
        const auto start = std::max(Clock::now(), rtuLineBusyUntil_);
        WriteAll(modbus_get_socket(ctx_), adu.data(), adu.size());
        rtuLineBusyUntil_ = start + rtuCharTime_ * static_cast<Clock::rep>(adu.size());
        // Input that arrived during a stalled answer is thrown away, both in the kernel and in
        // rtuIn_.
        if (reply.dropQueued) {
            ::tcflush(modbus_get_socket(ctx_), TCIFLUSH);
            rtuIn_.clear();
        }
    }

    // Length of the request frame at the start of rtuIn_, 0 while it cannot be told yet,
    // SIZE_MAX for a function whose requests have no known length.
    size_t RtuRequestLength() const {
        if (rtuIn_.size() < 2) return 0;
        switch (rtuIn_[1]) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
                // Requests for functions 1 to 6 are unit, function, a 2-byte address, a 2-byte
                // value or count, and a 2-byte CRC: 8 bytes.
                return 8;
            case 15:
            case 16:
                // For 15 and 16 the byte count sits at offset 6, after 7 header bytes; adding the
                // data and the CRC gives 9 + N. Example: writing 2 registers gives N = 4 and a
                // 13-byte frame.
                return rtuIn_.size() < 7 ? 0 : 9 + size_t{rtuIn_[6]};
            default:
                return SIZE_MAX;
        }
    }

    // libmodbus serves one unit id per context, so a line with several units is
    // framed here: by the function's request length, or by a quiet line for others.
    void ServeRtuUnits() {
        uint8_t buf[256];
        ssize_t n;
        while ((n = ::read(modbus_get_socket(ctx_), buf, sizeof buf)) > 0) {
            rtuIn_.insert(rtuIn_.end(), buf, buf + n);
            rtuLastByte_ = Clock::now();
            SawRtuInput(rtuLastByte_);
        }
        for (;;) {
            const size_t length = RtuRequestLength();
            // Waits for more input; a frame of unknown length is left for ExpireRtuInput to end.
            if (length == 0 || length == SIZE_MAX || rtuIn_.size() < length) return;
            // The CRC computed over a whole frame, its own CRC included, is 0 only when the frame
            // checks out.
            if (device::ModbusCrc16(rtuIn_.data(), length) != 0) {
                rtuIn_.clear();  // a broken frame spoils what follows it: start afresh
                return;
            }
            std::vector<uint8_t> frame(rtuIn_.begin(), rtuIn_.begin() + static_cast<long>(length));
            rtuIn_.erase(rtuIn_.begin(), rtuIn_.begin() + static_cast<long>(length));
            ServeRtuFrame(frame);
        }
    }

    void ServeRtuFrame(const std::vector<uint8_t>& frame) {
        // Passes the PDU between the unit byte and the two CRC bytes.
        SendRtu(frame[0], HandleSerial(frame[0], frame.data() + 1, frame.size() - 3));
    }

    // A frame of unknown length ends with a quiet line; a stalled one is dropped.
    void ExpireRtuInput() {
        if (rtuIn_.empty() ||
            Clock::now() - rtuLastByte_ < std::chrono::microseconds(kByteTimeoutUs))
            return;
        // After 100 ms of silence the buffer is served whole, but only when its function has no
        // known length and its CRC checks; anything else is dropped.
        if (RtuRequestLength() == SIZE_MAX && rtuIn_.size() >= 4 &&
            device::ModbusCrc16(rtuIn_.data(), rtuIn_.size()) == 0) {
            // rtuIn_ is emptied before the frame is served, since ServeRtuFrame may clear it again
            // after a stall.
            const std::vector<uint8_t> frame = std::move(rtuIn_);
            rtuIn_.clear();
            ServeRtuFrame(frame);
            return;
        }
        rtuIn_.clear();
    }

    void ServeAscii() {
        char buf[256];
        ssize_t n;
        while ((n = ::read(asciiFd_, buf, sizeof buf)) > 0)
            asciiBuf_.append(buf, static_cast<size_t>(n));
        for (;;) {
            size_t lf = asciiBuf_.find('\n');
            if (lf == std::string::npos) {
                // No end in sight: keep at most one frame's worth from the last ':'.
                size_t colon = asciiBuf_.rfind(':');
                if (colon == std::string::npos) {
                    asciiBuf_.clear();
                } else {
                    asciiBuf_.erase(0, colon);
                    if (asciiBuf_.size() > device::kAsciiMaxFrameChars) asciiBuf_.clear();
                }
                return;
            }
            // The last ':' before the newline starts the frame, and anything ahead of it is
            // dropped with the line. Example: "xx:0103...\r\n" is read from the ':'.
            size_t colon = asciiBuf_.rfind(':', lf);
            std::string frame;
            if (colon != std::string::npos) frame = asciiBuf_.substr(colon, lf - colon + 1);
            asciiBuf_.erase(0, lf + 1);
            std::vector<uint8_t> bytes;
            // A decode result other than Ok, or fewer bytes than a unit and a function code, means
            // the frame is skipped.
            if (frame.empty() ||
                device::AsciiDecodeFrame(frame, bytes) != device::AsciiDecode::Ok ||
                bytes.size() < 2)
                continue;  // a device ignores frames it cannot read
            uint8_t unit = bytes[0];
            Reply reply = HandleSerial(unit, bytes.data() + 1, bytes.size() - 1);
            if (!reply.send) continue;
            // When Stop cuts the delay short, any frames still in the buffer are left unserved.
            if (reply.delayMs > 0 && !SleepUnlessStopped(reply.delayMs)) return;
            std::vector<uint8_t> out{unit};
            out.insert(out.end(), reply.pdu.begin(), reply.pdu.end());
            std::string text = device::AsciiEncode(out.data(), out.size());
            WriteAll(asciiFd_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            if (reply.dropQueued) {
                ::tcflush(asciiFd_, TCIFLUSH);
                asciiBuf_.clear();
            }
        }
    }

    static bool Listed(const std::vector<uint16_t>& list, uint16_t reg) {
        return std::find(list.begin(), list.end(), reg) != list.end();
    }

    // A request on a serial line: a broadcast is carried out by every unit and
    // answered by none; one for a unit the line does not have goes unanswered.
    Reply HandleSerial(uint8_t unit, const uint8_t* pdu, size_t size) {
        // Each unit carries out the broadcast, and every reply is discarded.
        if (unit == kBroadcast) {
            for (auto& u : units_) Handle(*u, pdu, size, true);
            return {};
        }
        UnitState* target = Find(unit);
        return target == nullptr ? Reply{} : Handle(*target, pdu, size, false);
    }

    // The device's answer to one request PDU, with faults applied and the request logged.
    Reply Handle(UnitState& u, const uint8_t* pdu, size_t size, bool broadcast) {
        Reply reply;
        // An empty or oversized PDU gets neither an answer nor a log entry, and neither does a
        // request to an unpowered unit.
        if (size < 1 || size > kMaxPdu) return reply;
        std::lock_guard lock(mu_);
        if (!u.powered) return reply;
        Faults& faults = u.faults;
        DeviceModel& model = u.model;
        uint8_t fn = pdu[0];
        LogEntry entry{fn, 0, 0, false, 0};
        // The first two 16-bit words are logged as reg and value; for a read they are the start
        // register and the count.
        if (size >= 5) {
            entry.reg = static_cast<uint16_t>(pdu[1] << 8 | pdu[2]);
            entry.value = static_cast<uint16_t>(pdu[3] << 8 | pdu[4]);
        }
        uint8_t ex = 0;
        bool silent = false;
        std::vector<uint8_t> answer;
        // The checks go in order: request length, silenced block, refused block, identification
        // try, and finally the model. Only the first check that matches takes effect.
        if (fn == kFnRead) {
            if (size != 5) {
                ex = kExIllegalValue;
            } else if (Listed(faults.silentBlocks, entry.reg)) {
                silent = true;
            } else if (Listed(faults.refusedReads, entry.reg)) {
                ex = kExIllegalAddress;
            } else if (entry.reg == device::kRegDeviceType &&
                       ++u.identTries < faults.answerIdentFromTry) {
                silent = true;
            } else {
                uint8_t data[2 * kMaxReadCount];
                ex = model.Read(entry.reg, entry.value, data);
                if (ex == 0) {
                    // The byte count in the answer follows the shortened data. Example: reading 4
                    // registers with shortReadBytes 3 gives a count of 5 and 5 data bytes. A block
                    // listed in badFrameBlocks always loses 2 bytes, and a result below zero is
                    // clamped to 0.
                    const int shorter = Listed(faults.badFrameBlocks, entry.reg)
                                            ? 2
                                            : std::max(0, faults.shortReadBytes);
                    int bytes = std::max(0, 2 * entry.value - shorter);
                    answer = {kFnRead, static_cast<uint8_t>(bytes)};
                    answer.insert(answer.end(), data, data + bytes);
                }
            }
        } else if (fn == kFnWrite) {
            // Every write request counts toward refuseNthWrite, malformed or silenced ones
            // included.
            ++u.writesSeen;
            DeviceModel::After after = DeviceModel::After::Nothing;
            if (size != 5) {
                ex = kExIllegalValue;
            } else if (Listed(faults.silentWrites, entry.reg)) {
                silent = true;
            } else if (Listed(faults.refusedRegisters, entry.reg)) {
                ex = kExIllegalAddress;
            } else if (faults.refuseNthWrite > 0 && u.writesSeen == faults.refuseNthWrite) {
                ex = kExDeviceFailure;
            } else if (Listed(faults.unstoredRegisters, entry.reg)) {
                // The write is answered as if it were stored, but the model is left untouched.
                ex = 0;
            } else {
                ex = model.Write(entry.reg, entry.value, after);
            }
            // A successful write echoes its request unchanged.
            if (ex == 0) answer.assign(pdu, pdu + size);
            // after stays Nothing unless model.Write actually ran.
            reply.restart = after == DeviceModel::After::Restart;
        } else {
            ex = kExIllegalFunction;
        }
        // A broadcast is carried out but never answered, whatever it asked.
        if (broadcast) silent = true;
        if (!silent) {
            reply.send = true;
            // An exception answer is the function code with kExceptionFlag set, followed by the
            // code.
            reply.pdu = ex != 0
                            ? std::vector<uint8_t>{static_cast<uint8_t>(fn | kExceptionFlag), ex}
                            : std::move(answer);
            reply.delayMs = faults.delayMs;
            // Only reads of stallBlock stall, and only while stallsLeft lasts; stallMs is added on
            // top of delayMs.
            if (fn == kFnRead && faults.stallBlock == entry.reg && u.stallsLeft > 0) {
                --u.stallsLeft;
                reply.delayMs += faults.stallMs;
                reply.dropQueued = faults.stallDropsQueued;
            }
        }
        // answered is true only when a normal answer is sent, and the exception is logged only
        // when it is sent.
        entry.answered = reply.send && ex == 0;
        entry.exception = reply.send ? ex : 0;
        u.log.push_back(entry);
        return reply;
    }

    const Transport transport_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<UnitState>> units_;
    uint64_t dropRequested_ = 0;
    uint64_t dropDone_ = 0;
    bool running_ = false;

    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    modbus_t* ctx_ = nullptr;
    int listenFd_ = -1;
    std::vector<int> clients_;  // touched by the server thread only, or after it ended
    int asciiFd_ = -1;
    std::string asciiBuf_;
    std::vector<uint8_t> rtuIn_;  // multi-unit RTU input not yet framed
    Clock::time_point rtuLastByte_{};
    std::chrono::nanoseconds rtuCharTime_{};
    std::chrono::nanoseconds rtuSilence_{};
    // When the RTU line was last busy: the last request byte in, or when the
    // last answer will have left the port.
    Clock::time_point rtuLineBusyUntil_{};
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SimServer> SimServer::StartTcp(const SimConfig& cfg, uint16_t port,
                                               const std::string& host) {
    // A single config goes through the multi-unit overload as a one-element list.
    return StartTcp(std::vector<SimConfig>{cfg}, port, host);
}

std::unique_ptr<SimServer> SimServer::StartSerial(const SimConfig& cfg, Transport transport,
                                                  const std::string& tty,
                                                  const SerialParams& params) {
    return StartSerial(std::vector<SimConfig>{cfg}, transport, tty, params);
}

namespace {

bool DistinctUnits(const std::vector<SimConfig>& units) {
    // An empty list is refused, since First() needs at least one unit, and so is any unit id that
    // appears twice.
    if (units.empty()) return false;
    for (size_t i = 0; i < units.size(); ++i) {
        for (size_t j = i + 1; j < units.size(); ++j) {
            if (units[i].unitId == units[j].unitId) return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<SimServer> SimServer::StartTcp(const std::vector<SimConfig>& units, uint16_t port,
                                               const std::string& host) {
    if (!DistinctUnits(units)) return nullptr;
    auto server = std::make_unique<Server>(units, Transport::Tcp);
    // On failure the server is destroyed. The thread never started, so Stop skips the join and
    // closes whatever was opened.
    if (!server->OpenTcp(host, port)) return nullptr;
    server->Start();
    return server;
}

std::unique_ptr<SimServer> SimServer::StartSerial(const std::vector<SimConfig>& units,
                                                  Transport transport, const std::string& tty,
                                                  const SerialParams& params) {
    // TCP is not a serial transport, so this overload refuses it.
    if (transport == Transport::Tcp || !DistinctUnits(units)) return nullptr;
    auto server = std::make_unique<Server>(units, transport);
    if (!server->OpenSerial(tty, params)) return nullptr;
    server->Start();
    return server;
}

}  // namespace sim
