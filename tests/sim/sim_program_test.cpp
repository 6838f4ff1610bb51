// kr370-sim as a program: arguments, the "listening" line, clean stop on signals.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_server.h"
#include "tests/sim/sim_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// One run of the program with its stdout on a pipe.
class SimProcess {
public:
    // Prepends the simulator's path as argv[0], so callers pass only the options. argv points into
    // the strings of the by-value `args`, which live until posix_spawn returns. If the pipe fails,
    // both pid_ and out_ stay -1. If the spawn fails, pid_ is -1 but out_ still holds the read
    // end, which then sees end of file.
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), KR370_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end and its stderr is discarded, so only the
        // program's stdout reaches the test.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The child does not keep a copy of the read end, so that end sees end of file once every
        // writer is gone.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Only the read end is kept. The parent's write copy is closed just above, so the child's
        // exit alone ends the stream.
        out_ = out[0];
    }
    // A process that WaitExit never reaped (pid_ still > 0) is killed and reaped here so that no
    // zombie is left behind. WaitExit sets pid_ to -1 after reaping, which skips this.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // The first line of output, waiting at most `limit`.
    std::string FirstLine(std::chrono::milliseconds limit = 5s) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + limit;
        // Reads in chunks until a newline arrives or the deadline passes. The 50 ms poll keeps the
        // deadline checked even while the child writes nothing.
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // End of file or a read error stops early and keeps whatever partial text has arrived.
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        // With no newline, find gives npos and substr returns everything read, possibly nothing.
        // With several lines, only the first is returned.
        return got.substr(0, got.find('\n'));
    }
    // Exit status after `sig` (0 = none sent), or -1 when it did not end within `limit`.
    int WaitExit(int sig, std::chrono::milliseconds limit = 5s) {
        // A sig of 0 sends nothing, so the call only waits for a process that should end by
        // itself, as the bad-argument cases expect.
        if (sig != 0) ::kill(pid_, sig);
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A normal exit gives its exit code. Death by a signal is mapped shell-style to
                // 128 plus the signal number, e.g. 137 for SIGKILL (9). So a clean stop on SIGTERM
                // has to show up as 0, not as 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // -1 means the process is still running. pid_ stays set, so the destructor kills it.
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

uint16_t PortOf(const std::string& line) {
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0
                                      : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

TEST(SimProgram, ServesTcpAndStopsOnSignals) {
    // SIGTERM and SIGINT must each lead to exit code 0, and each gets its own process. Port 0 lets
    // the system choose a free port, which the listening line then reports.
    for (int sig : {SIGTERM, SIGINT}) {
        SimProcess p({"--tcp", "127.0.0.1:0", "--type", "27", "--firmware", "2.3", "--mode", "3"});
        std::string line = p.FirstLine();
        // rfind starting at position 0 can only match at the start, so this checks that the line
        // begins with the prefix.
        ASSERT_EQ(line.rfind("kr370-sim: listening on 127.0.0.1:", 0), 0u) << line;
        auto c = simtest::Client::Tcp(PortOf(line));
        ASSERT_TRUE(c.Connected());
        std::vector<uint16_t> r;
        ASSERT_EQ(c.Read(0, 2, r).rc, 2);
        // Register 0 holds the --type value. Register 1 packs firmware "2.3" as major in the high
        // byte and minor in the low byte: 0x0203.
        EXPECT_EQ(r, (std::vector<uint16_t>{27, 0x0203}));
        EXPECT_EQ(c.Read1(100), 3);
        EXPECT_EQ(p.WaitExit(sig), 0) << "signal " << sig;
    }
}

TEST(SimProgram, FirmwareAsRegisterValue) {
    // The firmware may also be given as the raw register value. With --unit 9 the client addresses
    // unit 9, and register 110 reports that address.
    SimProcess p({"--tcp", "localhost:0", "--firmware", "0x0105", "--unit", "9"});
    std::string line = p.FirstLine();
    auto c = simtest::Client::Tcp(PortOf(line), 9);
    ASSERT_TRUE(c.Connected()) << line;
    EXPECT_EQ(c.Read1(1), 0x0105);
    EXPECT_EQ(c.Read1(110), 9);
    EXPECT_EQ(p.WaitExit(SIGTERM), 0);
}

TEST(SimProgram, SeveralUnitsOnOnePortAndLine) {
    {
        // Repeated --unit options and comma lists are merged, and the listening line names all
        // units in order.
        SimProcess p({"--tcp", "127.0.0.1:0", "--unit", "1,2", "--unit", "7"});
        std::string line = p.FirstLine();
        EXPECT_NE(line.find("(units 1,2,7)"), std::string::npos) << line;
        // Everything from " (" onward is cut off, so the port is taken from the address alone.
        const uint16_t port = PortOf(line.substr(0, line.find(" (")));
        for (int unit : {1, 2, 7}) {
            auto c = simtest::Client::Tcp(port, unit);
            ASSERT_TRUE(c.Connected());
            EXPECT_EQ(c.Read1(0), 22) << unit;
        }
        EXPECT_EQ(p.WaitExit(SIGTERM), 0);
    }
    // The serial half needs a socat pty pair. Without socat it is skipped after the TCP half has
    // already run.
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    SimProcess p({"--rtu", pty->ServerPath(), "--unit", "1,2,3"});
    std::string line = p.FirstLine();
    EXPECT_NE(line.find("units 1,2,3"), std::string::npos) << line;
    for (int unit : {3, 1, 2}) {
        auto c = simtest::Client::Rtu(pty->ClientPath(), unit);
        ASSERT_TRUE(c.Connected());
        EXPECT_EQ(c.Read1(1), 0x0203) << unit;
    }
    EXPECT_EQ(p.WaitExit(SIGTERM), 0);
}

TEST(SimProgram, ServesRtuAndAsciiOnAPty) {
    auto pty = sim::PtyPair::Create();
    if (pty == nullptr) GTEST_SKIP() << "socat is not installed";
    {
        // The client opens the other end of the pair with the same settings: 19200 baud, even
        // parity, two stop bits.
        SimProcess p({"--rtu", pty->ServerPath(), "--baud", "19200", "--parity", "even", "--stop",
                      "2", "--unit", "3"});
        std::string line = p.FirstLine();
        EXPECT_NE(line.find(pty->ServerPath()), std::string::npos) << line;
        auto c = simtest::Client::Rtu(pty->ClientPath(), 3, 19200, 'E', 2);
        ASSERT_TRUE(c.Connected());
        EXPECT_EQ(c.Read1(0), 22);
        EXPECT_EQ(p.WaitExit(SIGTERM), 0);
    }
    {
        SimProcess p({"--ascii", pty->ServerPath()});
        std::string line = p.FirstLine();
        EXPECT_NE(line.find("ASCII"), std::string::npos) << line;
        // The ASCII frame is written by hand through a raw tty and ends in CR LF. The answer is
        // read back as one line.
        simtest::RawTty tty(pty->ClientPath());
        tty.Send(":010300000001FB\r\n");
        EXPECT_EQ(tty.ReadLine(2000), ":0103020016E4\r\n");
        EXPECT_EQ(p.WaitExit(SIGTERM), 0);
    }
}

TEST(SimProgram, BadArgumentsExitWith2) {
    // Each case must make the program exit by itself with code 2. The cases are: no transport, a
    // missing or out-of-range port, two transports at once, unsupported parity or stop bits, unit
    // 0, an empty item in a unit list, a duplicate unit, a malformed firmware and an unknown
    // option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--tcp"},
        {"--tcp", "127.0.0.1"},
        {"--tcp", "127.0.0.1:99999"},
        {"--tcp", "127.0.0.1:0", "--rtu", "/dev/null"},
        {"--rtu", "/dev/null", "--parity", "mark"},
        {"--rtu", "/dev/null", "--stop", "3"},
        {"--tcp", "127.0.0.1:0", "--unit", "0"},
        {"--tcp", "127.0.0.1:0", "--unit", "1,,2"},
        {"--tcp", "127.0.0.1:0", "--unit", "1,2", "--unit", "2"},
        {"--tcp", "127.0.0.1:0", "--firmware", "2.x"},
        {"--tcp", "127.0.0.1:0", "--bogus", "1"},
    };
    for (const auto& args : cases) {
        SimProcess p(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // WaitExit(0) only waits. A run still going after 5 s yields -1 and is killed by the
        // destructor.
        EXPECT_EQ(p.WaitExit(0), 2) << joined;
    }
}

TEST(SimProgram, UnopenableLineExitsWith1) {
    // The arguments are valid but the line cannot be opened. That gives exit code 1, distinct from
    // the argument errors.
    SimProcess p({"--rtu", "/nonexistent/tty"});
    EXPECT_EQ(p.WaitExit(0), 1);
}

}  // namespace
