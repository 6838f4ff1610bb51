/*
 * Makes a linked pty pair by running socat in a child process, whose two ends appear as the
 * symlinks a and b in a fresh directory under /tmp. Create waits up to three seconds for both
 * links to exist and fails early if socat exits. The destructor terminates and reaps socat, then
 * removes the links and the directory.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/sim_server.h"

namespace sim {
namespace {

constexpr auto kLinkWait = std::chrono::seconds(3);

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, not at the pty it points to.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<PtyPair> PtyPair::Create() {
    std::unique_ptr<PtyPair> pair(new PtyPair());
    std::string templ = "/tmp/kr370-pty-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return nullptr;
    pair->dir_ = templ;
    pair->client_ = templ + "/a";
    pair->server_ = templ + "/b";
    std::string a = "pty,raw,echo=0,link=" + pair->client_;
    std::string b = "pty,raw,echo=0,link=" + pair->server_;

    pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // socat must not keep the test's sockets and ports alive.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // Descriptors 3 to 1023 are all closed, so the child holds none of the parent's open
        // descriptors in that range.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execlp("socat", "socat", "-d", "-d", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pair->pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + kLinkWait;
    while (!(Exists(pair->client_) && Exists(pair->server_))) {
        int status = 0;
        // With WNOHANG this reaps socat only if it has already exited; pid_ is then cleared so
        // that the destructor neither signals nor waits on a reaped pid.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pair->pid_ = -1;  // socat missing or failed
            return nullptr;
        }
        // On timeout pid_ is still set, so destroying the pair on return terminates socat and
        // removes the directory.
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pair;
}

PtyPair::~PtyPair() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the child is always reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!client_.empty()) ::unlink(client_.c_str());
    if (!server_.empty()) ::unlink(server_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
}

}  // namespace sim
