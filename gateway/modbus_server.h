#pragma once
// The gateway's Modbus TCP server: other masters (a SCADA, the panel) reach
// the devices the gateway polls through it, one line shared by all. Each
// request goes to the device its unit number names and is passed on on that
// device's link between the gateway's own requests; the answer is the
// device's, with the client's transaction id. The server decides alone only
// what the device cannot: an unknown unit (0x0A), no answer (0x0B), a
// function other than 03 and 06 or a write while read-only (0x01), a request
// the device's link cannot carry (0x03). It runs on the gateway's event
// loop: accepting, reading and answering never block.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "gateway/command_guard.h"
#include "gateway/config.h"
#include "gateway/link_worker.h"
#include "gateway/metrics.h"
#include "gateway/metrics_server.h"
#include "netloop/event_loop.h"

namespace gateway {

// Connections the server keeps at once, in all and from one address.
inline constexpr unsigned kServerConnections = 64;
inline constexpr unsigned kServerConnectionsPerAddress = 8;
// A connection without a request for this long is closed.
inline constexpr std::chrono::seconds kServerIdle{60};

// Exception codes of the gateway's own.
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataValue = 0x03;
inline constexpr uint8_t kPathUnavailable = 0x0A;
inline constexpr uint8_t kTargetFailed = 0x0B;

// The devices behind the server, as the gateway keeps them.
class ForwardTarget {
public:
    virtual ~ForwardTarget() = default;
    // The device a client's unit number names, if any.
    virtual std::optional<std::string> DeviceOf(uint8_t serverUnit) = 0;
    // Passes `request` (its unit set to the device's own) on to the device's
    // link; false when the device is gone, and `done` is never called.
    virtual bool Forward(const std::string& device, exchange::Request request,
                         Link::ForwardDone done) = 0;
};

// Whether a client at `address` (dotted IPv4) may use the server: one of
// `allow`, or any loopback address when `allow` is empty.
bool ClientAllowed(const std::vector<std::string>& allow, const std::string& address);

class ModbusServer {
public:
    // Everything on the loop's thread, from Start() to Stop().
    ModbusServer(netloop::EventLoop& loop, const ModbusServerConfig& config, ForwardTarget& target,
                 CommandGuards& guards, Metrics& metrics);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Binds and listens; false with `error` set when the address cannot be had.
    bool Start(std::string& error);
    // Closes the listener and every connection.
    void Stop();
    uint16_t Port() const { return port_; }

    // A guard became free: requests that wait for one try again.
    void ResumeWaiting();

private:
    struct Request {
        uint16_t transaction = 0;
        uint8_t unit = 0;
        uint8_t function = 0;
        uint16_t address = 0;
        uint16_t value = 0;
        std::string device;
    };
    struct Connection {
        uint64_t id = 0;
        int fd = -1;
        std::string peer;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        bool watchingOut = false;
        // A request passed on and not yet answered, or waiting for a guard.
        std::optional<Request> current;
        bool waiting = false;  // for a guard
        uint64_t sequence = 0;
        std::chrono::steady_clock::time_point lastRequest;
    };

    void OnAccept();
    void Refuse(int fd, const std::string& peer, const std::string& why);
    void OnEvents(uint64_t id, uint32_t events);
    void ReadInput(Connection& c);
    // Takes the requests waiting in the input while none is under way.
    void Serve(Connection& c);
    // False when the connection was closed.
    bool Start(Connection& c, Request request);
    void Answered(uint64_t id, uint64_t sequence, const Forwarded& answer);
    void SendException(Connection& c, const Request& request, uint8_t code);
    void Send(Connection& c, const uint8_t* data, size_t size);
    void Flush(Connection& c);
    void Close(uint64_t id);
    void Tick();
    void Log(const std::string& text);

    netloop::EventLoop& loop_;
    const ModbusServerConfig config_;
    ForwardTarget& target_;
    CommandGuards& guards_;
    Metrics& metrics_;
    RepeatLimiter log_{std::chrono::seconds(10)};

    int listener_ = -1;
    uint16_t port_ = 0;
    bool accepting_ = false;
    uint64_t nextId_ = 1;
    uint64_t nextSequence_ = 1;
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::map<std::string, unsigned> perAddress_;
    netloop::EventLoop::TimerId tick_ = 0;
    netloop::EventLoop::TimerId pause_ = 0;  // the listener's rest after a failed accept
    // Tasks posted from other threads look at this before touching the server.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gateway
