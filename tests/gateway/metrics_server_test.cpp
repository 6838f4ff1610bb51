// The metrics listener against slow clients on loopback: a flood of
// connections that send half a request and stall cannot hold the scrapes of
// another address, is cut to its share, and is closed when idle; the
// library's complaints reach the gateway's log once, not once per connection.

#include "gateway/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/log.h"

namespace {

using gateway::LogLevel;
using gateway::MetricsServer;
using gateway::RepeatLimiter;
using Clock = std::chrono::steady_clock;

TEST(RepeatLimiter, RepeatsHeldBackForTheQuietTime) {
    struct Step {
        const char* text;
        int atMs;
        const char* logged;  // nullptr: held back
    };
    const Step steps[] = {
        {"accept: Too many open files", 0, "accept: Too many open files"},
        {"accept: Too many open files", 1, nullptr},
        {"accept: Too many open files", 9999, nullptr},
        {"another line", 5000, "another line"},
        {"accept: Too many open files", 10000,
         "accept: Too many open files (2 more like it held back)"},
        {"accept: Too many open files", 10500, nullptr},
        {"another line", 15000, "another line"},
        {"accept: Too many open files", 30000,
         "accept: Too many open files (1 more like it held back)"},
        {"accept: Too many open files", 40001, "accept: Too many open files"},
    };
    RepeatLimiter limiter(std::chrono::seconds(10));
    const Clock::time_point start{};
    for (const Step& step : steps) {
        const auto got = limiter.Take(step.text, start + std::chrono::milliseconds(step.atMs));
        if (step.logged == nullptr) {
            EXPECT_FALSE(got) << step.atMs << ": " << *got;
        } else {
            EXPECT_EQ(got.value_or("(held back)"), step.logged) << step.atMs;
        }
    }
}

// A connection to the listener from `source`, or -1.
int Connect(uint16_t port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes or `deadline`; `closed` says which.
std::string ReadUntilClosed(int fd, Clock::time_point deadline, bool& closed) {
    std::string out;
    closed = false;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            closed = true;
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

class SlowClients : public ::testing::Test {
protected:
    void SetUp() override {
        gateway::SetLogSink([this](LogLevel level, const std::string& text) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(level, text);
        });
        std::string error;
        server_ = MetricsServer::Start(
            "127.0.0.1", 0, [] { return std::string(20000, '#') + "\n"; },
            [] { return std::string("ok\n"); }, error);
        ASSERT_TRUE(server_) << error;
    }
    void TearDown() override {
        server_.reset();
        for (int fd : flood_) ::close(fd);
        gateway::SetLogSink({});
    }

    std::unique_ptr<MetricsServer> server_;
    std::vector<int> flood_;
    std::mutex mu_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

TEST_F(SlowClients, FloodCannotHoldScrapes) {
    // Half a request each, never finished.
    constexpr int kFlood = 40;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = Connect(server_->Port(), "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        const char partial[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
        ASSERT_EQ(::write(fd, partial, sizeof partial - 1),
                  static_cast<ssize_t>(sizeof partial - 1));
        flood_.push_back(fd);
    }

    // Scrapes from another address are answered, each well before a stalled
    // connection would be given up.
    for (int i = 0; i < 30; ++i) {
        const int fd = Connect(server_->Port(), "127.0.0.1");
        ASSERT_GE(fd, 0);
        const char request[] = "GET /metrics HTTP/1.0\r\n\r\n";
        ASSERT_EQ(::write(fd, request, sizeof request - 1),
                  static_cast<ssize_t>(sizeof request - 1));
        bool closed = false;
        const std::string answer =
            ReadUntilClosed(fd, Clock::now() + std::chrono::seconds(2), closed);
        ::close(fd);
        ASSERT_TRUE(closed) << "scrape " << i << " held";
        EXPECT_EQ(answer.find(" 200 OK\r\n"), 8u) << answer.substr(0, 80);
        EXPECT_NE(answer.find(std::string(20000, '#')), std::string::npos);
    }

    // The flood keeps its share only; the rest was closed at once.
    int open = 0;
    for (int fd : flood_) {
        bool closed = false;
        ReadUntilClosed(fd, Clock::now() + std::chrono::milliseconds(100), closed);
        open += closed ? 0 : 1;
    }
    EXPECT_EQ(open, static_cast<int>(gateway::kMetricsConnectionsPerAddress));

    // The share is closed once idle.
    const auto idleEnd = Clock::now() + std::chrono::seconds(gateway::kMetricsIdleSeconds + 3);
    for (int fd : flood_) {
        bool closed = false;
        ReadUntilClosed(fd, idleEnd, closed);
        EXPECT_TRUE(closed);
    }

    // Every refusal was the same complaint: one warning, in the gateway's log.
    std::lock_guard lock(mu_);
    size_t listener = 0;
    for (const auto& [level, text] : lines_) {
        if (text.rfind("metrics listener: ", 0) != 0) continue;
        ++listener;
        EXPECT_EQ(level, LogLevel::Warning) << text;
    }
    EXPECT_GE(listener, 1u);
    EXPECT_LT(listener, static_cast<size_t>(kFlood) - gateway::kMetricsConnectionsPerAddress);
}

}  // namespace
