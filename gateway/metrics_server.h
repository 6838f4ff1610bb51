#pragma once
// The HTTP listener for Prometheus: GET /metrics and GET /healthz, served by
// libmicrohttpd on its own thread. Connections are capped in all and per
// address and idle ones are closed, so slow clients cannot hold the scrapes;
// the library's own lines go to the gateway's log, repeats held back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace gateway {

// Connections the listener keeps at once, in all and from one address.
inline constexpr unsigned kMetricsConnections = 64;
inline constexpr unsigned kMetricsConnectionsPerAddress = 8;
// A connection that sends or takes nothing for this long is closed.
inline constexpr unsigned kMetricsIdleSeconds = 5;

// Holds back a line that repeats: one that fails on every accept (no file
// descriptors left) would otherwise fill the journal at the speed of the loop.
class RepeatLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RepeatLimiter(Clock::duration quiet) : quiet_(quiet) {}

    // The line to log for `text` at `now`: nothing while the same text came
    // less than the quiet time after its last logged line; otherwise the text,
    // with the number of repeats held back meanwhile.
    std::optional<std::string> Take(const std::string& text, Clock::time_point now);

private:
    struct Seen {
        Clock::time_point logged;
        size_t held = 0;
    };
    Clock::duration quiet_;
    std::mutex mu_;
    std::map<std::string, Seen> seen_;
};

class MetricsServer {
public:
    using Render = std::function<std::string()>;

    // Listens on address:port (port 0: any free one). Null with `error` set
    // when the address cannot be bound.
    static std::unique_ptr<MetricsServer> Start(const std::string& address, uint16_t port,
                                                Render metrics, Render health, std::string& error);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    uint16_t Port() const { return port_; }

    // The answer to one request; called on the server's thread. Non-zero when queued.
    static int Handle(void* self, MHD_Connection* connection, const char* url, const char* method);
    // One line of the library's, on its thread.
    void LibraryLine(const std::string& text);

private:
    MetricsServer(Render metrics, Render health)
        : metrics_(std::move(metrics)), health_(std::move(health)) {}

    Render metrics_;
    Render health_;
    RepeatLimiter log_{std::chrono::seconds(10)};
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace gateway
