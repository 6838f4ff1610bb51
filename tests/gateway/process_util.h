#pragma once
// Child processes, free loopback ports, files and a plain HTTP GET for tests
// that run the gateway, a broker and subscribers as separate programs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace gwtest {

using namespace std::chrono_literals;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Polls `done` until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A port nobody listens on right now, taken below the kernel's ephemeral
// range: a port the kernel picked could be handed out again to any other
// port-0 bind (a simulator, a metrics listener, a client's own end) before
// the program under test binds it. Each process walks its own sequence.
inline uint16_t FreePort() {
    constexpr uint32_t kFirst = 20000;
    constexpr uint32_t kCount = 12000;  // up to 31999, below 32768
    static std::atomic<uint32_t> next{static_cast<uint32_t>(::getpid()) * 7919u};
    for (uint32_t tries = 0; tries < kCount; ++tries) {
        const uint16_t port = static_cast<uint16_t>(kFirst + (next++ % kCount));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

inline bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// "GET path" over HTTP/1.0; the status line and body, or nothing.
inline std::optional<std::pair<std::string, std::string>> HttpGet(uint16_t port,
                                                                  const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    const size_t headerEnd = reply.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return std::nullopt;
    return std::pair{reply.substr(0, reply.find("\r\n")), reply.substr(headerEnd + 4)};
}

class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Output goes to the given files ("" leaves it alone).
    bool Start(const std::vector<std::string>& args, const std::string& out = "",
               const std::string& err = "", const std::vector<std::string>& env = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!out.empty())
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (!err.empty())
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // `env` adds to the inherited environment and replaces what it names.
        auto named = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            for (const auto& e : env)
                if (e.compare(0, name.size(), name) == 0) return true;
            return false;
        };
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
            if (!named(*e)) envText.emplace_back(*e);
        for (const auto& e : env) envText.push_back(e);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    void Signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // The exit status (or 128 + signal), nothing when still running at the deadline.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class TempDir {
public:
    explicit TempDir(const std::string& parent = "/tmp") {
        std::string name = parent + "/kr370-gw-XXXXXX";
        const char* made = ::mkdtemp(name.data());
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The metrics port a gateway reports in its log once it listens; 0 when it
// did not within the time.
inline uint16_t MetricsPortFromLog(const std::string& logPath,
                                   std::chrono::milliseconds timeout = 10s) {
    const std::regex re("metrics: listening on 127\\.0\\.0\\.1:(\\d+)");
    std::smatch m;
    std::string log;
    WaitFor(
        [&] {
            log = ReadFile(logPath);
            return std::regex_search(log, m, re);
        },
        timeout);
    return std::regex_search(log, m, re) ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

// Runs `promtool check metrics` on a scrape; its exit status, and what it said.
inline int Promtool(const TempDir& dir, const std::string& text, std::string& output) {
    WriteFile(dir / "scrape.txt", text);
    Process p;
    p.Start({"sh", "-c", "promtool check metrics < " + (dir / "scrape.txt")}, dir / "lint.txt",
            dir / "lint.txt");
    const auto status = p.Wait(30s);
    output = ReadFile(dir / "lint.txt");
    return status.value_or(-1);
}

// A mosquitto broker on a loopback port of its own, without persistence.
class Broker {
public:
    Broker(const TempDir& dir, uint16_t port) : dir_(dir), port_(port) {}
    // `access`: the configuration lines that say who may connect and publish.
    bool Start(const std::string& access = "allow_anonymous true\n") {
        const std::string conf = dir_ / "mosquitto.conf";
        WriteFile(conf, "listener " + std::to_string(port_) + " 127.0.0.1\n" + access +
                            "persistence false\n");
        process_ = std::make_unique<Process>();
        if (!process_->Start({"mosquitto", "-c", conf}, "", dir_ / "mosquitto.log")) return false;
        return WaitFor([&] { return Accepts(port_); }, 5s);
    }
    void Stop() {
        if (!process_) return;
        process_->Signal(SIGTERM);
        process_->Wait(5s);
        process_.reset();
    }
    uint16_t Port() const { return port_; }
    // SIGSTOP stalls it with its connections open; SIGCONT resumes it.
    void Signal(int sig) const {
        if (process_) process_->Signal(sig);
    }

private:
    const TempDir& dir_;
    uint16_t port_;
    std::unique_ptr<Process> process_;
};

// mosquitto_sub printing "retain topic payload" lines into a file.
class Subscriber {
public:
    Subscriber(const TempDir& dir, const std::string& name) : path_(dir / name) {}
    bool Start(uint16_t port, const std::string& topic) {
        // Line-buffered output is what lets the test read messages as they come.
        return process_.Start({"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
                               std::to_string(port), "-t", topic, "-F", "%r %t %p"},
                              path_);
    }
    std::string Text() const { return ReadFile(path_); }
    bool WaitLine(const std::string& line, std::chrono::milliseconds timeout = 10s) const {
        return WaitFor([&] { return Text().find(line) != std::string::npos; }, timeout);
    }
    void Stop() {
        process_.Signal(SIGTERM);
        process_.Wait(2s);
    }

private:
    std::string path_;
    Process process_;
};

}  // namespace gwtest
