#pragma once
// Plain libmodbus clients and raw-frame helpers for driving the simulator.

#include <errno.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/sim_server.h"

namespace simtest {

// Result of one libmodbus call: the return value and, on failure, the exception
// code (0 when the failure was not a device exception).
struct Result {
    int rc = 0;
    int exception = 0;
    int err = 0;
};

inline Result Capture(int rc) {
    Result r{rc, 0, rc < 0 ? errno : 0};
    if (rc < 0 && errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 16)
        r.exception = errno - MODBUS_ENOBASE;
    return r;
}

class Client {
public:
    // A TCP client for 127.0.0.1:port.
    static Client Tcp(uint16_t port, int unit = 1) {
        return Client(modbus_new_tcp("127.0.0.1", port), unit);
    }
    static Client Rtu(const std::string& tty, int unit = 1, int baud = 9600, char parity = 'N',
                      int stop = 1) {
        return Client(modbus_new_rtu(tty.c_str(), baud, parity, 8, stop), unit);
    }
    Client(Client&& o) noexcept : ctx_(o.ctx_), connected_(o.connected_) { o.ctx_ = nullptr; }
    Client(const Client&) = delete;
    ~Client() {
        if (ctx_ == nullptr) return;
        if (connected_) modbus_close(ctx_);
        modbus_free(ctx_);
    }

    bool Connected() const { return connected_; }
    modbus_t* Ctx() const { return ctx_; }
    void SetTimeoutMs(int ms) {
        modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000),
                                    static_cast<uint32_t>(ms % 1000) * 1000);
    }
    void SetUnit(int unit) { modbus_set_slave(ctx_, unit); }
    bool Reconnect() {
        if (connected_) modbus_close(ctx_);
        connected_ = modbus_connect(ctx_) == 0;
        return connected_;
    }

    Result Read(int start, int count, std::vector<uint16_t>& out) {
        out.assign(static_cast<size_t>(count > 0 ? count : 1), 0);
        Result r = Capture(modbus_read_registers(ctx_, start, count, out.data()));
        out.resize(r.rc > 0 ? static_cast<size_t>(r.rc) : 0);
        return r;
    }
    uint16_t Read1(int reg) {
        uint16_t v = 0xDEAD;
        modbus_read_registers(ctx_, reg, 1, &v);
        return v;
    }
    Result Write(int reg, int value) {
        return Capture(modbus_write_register(ctx_, reg, static_cast<uint16_t>(value)));
    }
    // Writes `text` into the eight password registers 51..58, zero-padded.
    void WritePassword(const std::string& text) {
        for (int i = 0; i < 8; ++i)
            Write(51 + i, i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : 0);
    }
    // Sends a raw PDU and returns the raw answer ADU (header included), empty on failure.
    std::vector<uint8_t> Raw(const std::vector<uint8_t>& pduWithUnit) {
        std::vector<uint8_t> answer(MODBUS_TCP_MAX_ADU_LENGTH);
        if (modbus_send_raw_request(ctx_, pduWithUnit.data(),
                                    static_cast<int>(pduWithUnit.size())) < 0)
            return {};
        int n = modbus_receive_confirmation(ctx_, answer.data());
        answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return answer;
    }

private:
    Client(modbus_t* ctx, int unit) : ctx_(ctx) {
        modbus_set_slave(ctx_, unit);
        modbus_set_response_timeout(ctx_, 2, 0);
        connected_ = modbus_connect(ctx_) == 0;
    }
    modbus_t* ctx_;
    bool connected_ = false;
};

// A raw serial end for hand-made frames.
class RawTty {
public:
    explicit RawTty(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawTty() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    void Send(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    }
    void Send(const std::vector<uint8_t>& bytes) {
        [[maybe_unused]] ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    }
    // Reads until `count` bytes came or `ms` pass. at[i] is taken once byte i is
    // in, so it is never earlier than the byte's arrival.
    std::vector<uint8_t> ReadTimed(size_t count, int ms,
                                   std::vector<std::chrono::steady_clock::time_point>& at) {
        std::vector<uint8_t> got;
        at.clear();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buf[256];
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            const auto now = std::chrono::steady_clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                got.push_back(buf[i]);
                at.push_back(now);
            }
        }
        return got;
    }
    // Reads until a line feed arrives or `ms` pass; returns what came.
    std::string ReadLine(int ms) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Units of one server with the given ids, their values still.
inline std::vector<sim::SimConfig> Units(std::initializer_list<uint8_t> ids) {
    std::vector<sim::SimConfig> out;
    for (uint8_t id : ids) {
        sim::SimConfig cfg;
        cfg.unitId = id;
        cfg.animate = false;
        out.push_back(cfg);
    }
    return out;
}

}  // namespace simtest
