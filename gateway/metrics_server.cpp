/*
 * Serves the metrics and health pages over HTTP through libmicrohttpd, on the library's own
 * polling thread. Start parses the address, starts the daemon with this object as the context of
 * both the request and the log callbacks, and records the bound port. Each request runs Handle,
 * which calls one of the two render functions supplied at start. Library log lines are flattened
 * to one line and throttled per text by a RepeatLimiter. The destructor stops the daemon.
 */
#include "gateway/metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gateway/log.h"

namespace gateway {

namespace {

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type) {
    // MUST_COPY lets the body be a temporary: the library keeps its own copy after this returns.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Queueing holds its own reference, so this object's reference can be dropped at once.
    MHD_destroy_response(response);
    return result;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload*/, size_t* uploadSize,
                  void** /*state*/) {
    // A call that carries request body bytes only marks them consumed; the reply is queued on a
    // call that brings none.
    if (*uploadSize != 0) {
        *uploadSize = 0;  // request bodies are not used
        return MHD_YES;
    }
    return MetricsServer::Handle(cls, connection, url, method) != 0 ? MHD_YES : MHD_NO;
}

void LibraryLog(void* cls, const char* format, va_list args) {
    char line[512];
    // Lines longer than 511 characters are cut short.
    std::vsnprintf(line, sizeof line, format, args);
    static_cast<MetricsServer*>(cls)->LibraryLine(line);
}

}  // namespace

std::optional<std::string> RepeatLimiter::Take(const std::string& text, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = seen_.find(text);
    // Example with a 10 s quiet time: a text logged at 0 s is held at 3 s and 6 s, then logged at
    // 12 s with "(2 more like it held back)".
    if (it != seen_.end() && now - it->second.logged < quiet_) {
        ++it->second.held;
        return std::nullopt;
    }
    // Texts carry addresses and errors: forget the old ones before they pile up.
    if (it == seen_.end() && seen_.size() >= 256) {
        std::erase_if(seen_, [&](const auto& e) { return now - e.second.logged >= quiet_; });
        // When the table is still full of recent texts, a new one is dropped and not remembered.
        if (seen_.size() >= 256) return std::nullopt;
    }
    Seen& seen = seen_[text];
    std::string line = text;
    if (seen.held > 0) line += " (" + std::to_string(seen.held) + " more like it held back)";
    seen.logged = now;
    seen.held = 0;
    return line;
}

void MetricsServer::LibraryLine(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (auto taken = log_.Take(line, RepeatLimiter::Clock::now()))
        LogWarning("metrics listener: " + *taken);
}

int MetricsServer::Handle(void* cls, MHD_Connection* connection, const char* url,
                          const char* method) {
    auto* self = static_cast<MetricsServer*>(cls);
    // HEAD is served like GET; any other method gets 405.
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                     std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!get) {
        return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n",
                     "text/plain") == MHD_YES;
    }
    if (std::strcmp(url, "/metrics") == 0)
        return Reply(connection, MHD_HTTP_OK, self->metrics_(), kMetricsType) == MHD_YES;
    if (std::strcmp(url, "/healthz") == 0)
        return Reply(connection, MHD_HTTP_OK, self->health_(), "text/plain") == MHD_YES;
    return Reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain") == MHD_YES;
}

std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& address, uint16_t port,
                                                    Render metrics, Render health,
                                                    std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return nullptr;
    }
    std::unique_ptr<MetricsServer> server(new MetricsServer(std::move(metrics), std::move(health)));
    // errno is cleared so that the error text names a cause only when the failed start set one.
    errno = 0;
    server->daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG, port, nullptr, nullptr,
        &Access, server.get(), MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_EXTERNAL_LOGGER, &LibraryLog,
        server.get(), MHD_OPTION_CONNECTION_TIMEOUT, kMetricsIdleSeconds,
        MHD_OPTION_CONNECTION_LIMIT, kMetricsConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kMetricsConnectionsPerAddress, MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        error = "cannot listen on " + address + ":" + std::to_string(port) +
                (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return nullptr;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 this reads back the port that was actually bound; if the query fails, the
    // requested port is kept.
    server->port_ = info != nullptr ? info->port : port;
    return server;
}

MetricsServer::~MetricsServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace gateway
