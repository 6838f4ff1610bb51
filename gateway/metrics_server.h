#pragma once
// The HTTP listener for Prometheus: GET /metrics and GET /healthz, served by
// libmicrohttpd on its own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace gateway {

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

private:
    MetricsServer(Render metrics, Render health)
        : metrics_(std::move(metrics)), health_(std::move(health)) {}

    Render metrics_;
    Render health_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace gateway
