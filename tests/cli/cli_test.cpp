// kr370-cli as a script runs it: the built program against the simulator,
// checking exit status, standard output and the one failure line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"

// Declared so that posix_spawn can pass this process's environment on to the tool. That is how
// KR370_PASSWORD reaches it.
extern char** environ;

namespace {

// `status` stays -1 when the tool did not start or did not exit normally.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool started with `args` and these file actions; -1 when it did not start.
pid_t SpawnCli(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
    // KR370_CLI_PATH is both the program run and argv[0]. `argv` points into the strings of `all`,
    // so `all` must outlive the posix_spawn call.
    std::vector<std::string> all = {KR370_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KR370_CLI_PATH, actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Standard output and standard error each go to a pipe. Both are drained together with poll so the
// tool never blocks on one full pipe while this side waits on the other.
CliRun RunCli(const std::vector<std::string>& args) {
    CliRun run;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the read ends out of the tool. The dup2 copies onto descriptors 1 and 2 do
    // not carry the flag, so the tool still gets its outputs.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const pid_t pid = SpawnCli(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The write ends must be closed here. While this process holds them, read never returns 0, and
    // the loop would only end on the 30 s poll timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid > 0) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&run.out, &run.err};
        int open = 2;
        // The loop stops once both pipes reach end of file, or when poll fails or sees no activity
        // for 30 s.
        while (open > 0 && poll(fds, 2, 30000) > 0) {
            for (int i = 0; i < 2; ++i) {
                // POLLHUP is included so that a closed pipe is still read, returns 0 and is marked
                // done. Setting the fd to -1 makes poll skip that entry afterwards.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        // The tool is reaped only after its output is drained. A tool killed by a signal reports
        // status -1.
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}

// Counts '\n' characters, so a last line without a newline is not counted.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a new simulator on TCP, stopped in TearDown. Link names its loopback port, and
// With appends a command after it.
class CliTcp : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        cfg.animate = false;
        server_ = sim::SimServer::StartTcp(cfg);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }
    std::vector<std::string> Link() {
        return {"--tcp", "127.0.0.1:" + std::to_string(server_->Port())};
    }
    std::vector<std::string> With(std::vector<std::string> tail) {
        auto args = Link();
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    }
    std::unique_ptr<sim::SimServer> server_;
};

// "0x1234" shows hex values are accepted. "-2" is stored as the 16-bit two's complement 65536 - 2
// = 65534.
TEST_F(CliTcp, IdentifyReadWrite) {
    CliRun r = RunCli(With({"identify"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "type 22 firmware 2.3\n");
    EXPECT_EQ(r.err, "");

    r = RunCli(With({"read", "0", "2"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 22\n1 515\n");

    r = RunCli(
        With({"--unit", "1", "--timeout", "500", "--retries", "1", "write", "51", "0x1234"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server_->GetRegister(51), 0x1234);

    r = RunCli(With({"write", "52", "-2"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server_->GetRegister(52), 65534);
}

// Every failure must exit 1 with empty standard output and exactly one standard error line
// containing `errorPart`.
TEST_F(CliTcp, FailuresGiveStatusOneAndOneLine) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* errorPart;
    } const table[] = {
        {"probe without password", {"write", "50", "0"}, "write 50: exception 1"},
        {"outside the map", {"read", "8", "2"}, "exception 2 (illegal data address)"},
        {"no answer", {"--timeout", "50", "--retries", "0", "identify"}, "identify: no answer"},
    };
    sim::Faults faults;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Only the "no answer" row silences block 0. Every other row resets the list, so a fault
        // never carries over to the next row.
        faults.silentBlocks = std::string(row.name) == "no answer" ? std::vector<uint16_t>{0}
                                                                   : std::vector<uint16_t>{};
        server_->SetFaults(faults);
        const CliRun r = RunCli(With(row.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(row.errorPart), std::string::npos) << r.err;
    }
}

// Sent frames are traced with ">" and received frames with "<". The request has transaction 1,
// length 6, unit 1, function 3, start 0 and count 1. The answer carries byte count 2 and the value
// 0x0016 = 22, matching "0 22" on standard output.
TEST_F(CliTcp, TraceShowsFramesInHex) {
    const CliRun r = RunCli(With({"--trace", "read", "0", "1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 22\n");
    EXPECT_NE(r.err.find("> 00 01 00 00 00 06 01 03 00 00 00 01\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("< 00 01 00 00 00 05 01 03 02 00 16\n"), std::string::npos) << r.err;
}

// The trace never shows the device password: not in the writes of registers
// 51..58 nor in the answer that reads the password parameter 117..124.
TEST_F(CliTcp, TraceHidesThePassword) {
    // Each line holding a single-register write (function 06) to registers 51..58 must end with
    // its two value bytes shown as "** **".
    CliRun r = RunCli(With({"--trace", "relay", "on", "--password", "pakto"}));
    EXPECT_EQ(r.status, 0) << r.err;
    int passwordLines = 0;
    size_t start = 0;
    for (size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.err.substr(start, end - start);
        for (int reg = 51; reg <= 58; ++reg) {
            char pattern[16];
            std::snprintf(pattern, sizeof pattern, " 01 06 00 %02X ", reg);
            if (line.find(pattern) == std::string::npos) continue;
            ++passwordLines;
            EXPECT_EQ(line.substr(line.size() - 6), " ** **") << line;
        }
    }
    // Eight registers, each written and then cleared, with a request and an echo each time: 8 × 2
    // × 2 = 32 lines.
    EXPECT_EQ(passwordLines, 2 * 16);  // written, cleared, each with its echo
    // The unmasked form of the write of the first password character to register 51 must not
    // appear anywhere in the trace.
    EXPECT_EQ(r.err.find("06 00 33 00 70"), std::string::npos) << r.err;

    // The pid in the name keeps concurrent runs from sharing one output file. The file is unlinked
    // at the end.
    const std::string file = ::testing::TempDir() + "trace_" + std::to_string(getpid()) + ".kr370";
    r = RunCli(With({"--trace", "params", "--password", "pakto", "read", "-o", file}));
    EXPECT_EQ(r.status, 0) << r.err;
    // The request for the 8 registers from 117 (0x75) is traced as is. The 16 data bytes of the
    // answer are masked, and the unmasked start of the password must not appear.
    EXPECT_NE(r.err.find("01 03 00 75 00 08\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("01 03 10 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("00 70 00 61 00 6B"), std::string::npos) << r.err;
    unlink(file.c_str());
}

// A password the device cannot hold is refused before anything is sent, with
// the reason: cut to eight characters or padded from nothing it would be
// another password ("пароль123" would unlock "пароль12").
TEST_F(CliTcp, PasswordTooLongOrEmptyIsRefused) {
    // Length is counted in characters, not bytes: "пароль123" is refused at nine characters, while
    // the eight-character "пароль12" is sent further down. Every password is tried with all three
    // commands.
    struct {
        std::string password;
        const char* reason;
    } const passwords[] = {
        {"pakto1234", "the device password is longer than the device's 8 characters"},
        {"пароль123", "the device password is longer than the device's 8 characters"},
        {"", "the device password is empty"},
        {"pa\tkto", "the device password may hold only printable ASCII characters"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"relay", "on"}, {"restart"}, {"params", "read", "-o", "/tmp/kr370-never.kr370"}};
    for (const auto& p : passwords) {
        for (const auto& command : commands) {
            SCOPED_TRACE(p.password + " " + command[0]);
            // "--password" goes right after the command word, with the rest of the command after
            // it, e.g. "params --password X read -o FILE".
            auto args = With({command[0], "--password", p.password});
            args.insert(args.end(), command.begin() + 1, command.end());
            const CliRun r = RunCli(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(p.reason), std::string::npos) << r.err;
        }
    }
    // The same from the environment.
    ASSERT_EQ(setenv("KR370_PASSWORD", "пароль123", 1), 0);
    const CliRun fromEnv = RunCli(With({"relay", "off"}));
    unsetenv("KR370_PASSWORD");
    EXPECT_EQ(fromEnv.status, 2);
    EXPECT_NE(fromEnv.err.find("longer than the device's 8"), std::string::npos) << fromEnv.err;
    // An empty request log shows that none of the refused runs sent anything, and no params file
    // was created either.
    EXPECT_TRUE(server_->RequestLog().empty());
    EXPECT_FALSE(std::filesystem::exists("/tmp/kr370-never.kr370"));

    // Eight characters are the device's own length: sent, and the device decides.
    const CliRun eight = RunCli(With({"relay", "--password", "пароль12", "on"}));
    EXPECT_EQ(eight.status, 1) << eight.err;
    EXPECT_EQ(eight.err, "kr370-cli: relay on: access denied: wrong device password\n");
    EXPECT_FALSE(server_->RequestLog().empty());
}

// The owner of /proc/PID/status while `args` waits for a device that takes the
// connection and never answers: the tool's own user while it may be dumped or
// traced, root once it made itself undumpable. Root runs the tool as "nobody"
// to tell the two apart. ~0 when the tool did not get as far.
uid_t ProcOwnerWhileWaiting(const std::vector<std::string>& args, uid_t& user) {
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
    // The listener accepts the connection but never answers.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return ~0u;
    }
    std::vector<std::string> all;
    user = getuid();
    // Under root, the tool is started through setpriv as uid and gid 65534, so an ordinary owner
    // (65534) can be told apart from root.
    if (user == 0) {
        user = 65534;
        all = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const char* a : {KR370_CLI_PATH, "--tcp"}) all.emplace_back(a);
    all.push_back("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    for (const char* a : {"--timeout", "5000", "--retries", "0"}) all.emplace_back(a);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH, because argv[0] may be "setpriv" rather than a full path.
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    uid_t owner = ~0u;
    // Connected: the arguments and the password have been taken by then.
    pollfd waiting{listener, POLLIN, 0};
    // Waits up to 10 s for the connection. Once it arrives, the owner of /proc/PID/status is read
    // while the tool waits for its answer.
    if (started && poll(&waiting, 1, 10000) == 1) {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        struct stat st {};
        if (stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) == 0) owner = st.st_uid;
        if (peer >= 0) close(peer);
    }
    // The tool would otherwise wait out its 5000 ms timeout, so it is killed and then reaped.
    if (started) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(listener);
    return owner;
}

// Holding a device password the tool cannot be core-dumped or traced by its
// user; without one it stays an ordinary process.
TEST(Cli, NoCoreDumpsWhileItHoldsAPassword) {
    // As root, the test can only run if uid 65534 is able to start the tool at all.
    if (getuid() == 0 &&
        std::system("setpriv --reuid=65534 --regid=65534 --clear-groups " KR370_CLI_PATH
                    " --help >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "\"nobody\" cannot run " << KR370_CLI_PATH;
    uid_t user = 0;
    // Without a password the owner is the tool's own user. With one, from --password or from
    // KR370_PASSWORD, it is root (0).
    EXPECT_EQ(ProcOwnerWhileWaiting({"read", "0", "1"}, user), user);
    EXPECT_EQ(ProcOwnerWhileWaiting({"relay", "--password", "pakto", "on"}, user), 0u);
    ASSERT_EQ(setenv("KR370_PASSWORD", "pakto", 1), 0);
    EXPECT_EQ(ProcOwnerWhileWaiting({"restart"}, user), 0u);
    unsetenv("KR370_PASSWORD");
}

// The simulator reports device type 5, and identify treats that type as a failure with exit 1.
TEST(Cli, UnknownDeviceTypeIsAFailure) {
    sim::SimConfig cfg;
    cfg.deviceType = 5;
    auto server = sim::SimServer::StartTcp(cfg);
    ASSERT_TRUE(server);
    const CliRun r = RunCli({"--tcp", "127.0.0.1:" + std::to_string(server->Port()), "identify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kr370-cli: identify: unknown device type 5\n");
    server->Stop();
}

// The TCP case expects nothing to be listening on port 1 of the loopback address.
TEST(Cli, LinkThatCannotOpen) {
    CliRun r = RunCli({"--serial", "/dev/kr370-no-such-port", "identify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kr370-cli: cannot open /dev/kr370-no-such-port: no such port\n");

    r = RunCli({"--tcp", "127.0.0.1:1", "read", "0", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kr370-cli: cannot connect to 127.0.0.1:1: cannot open\n");
}

// Every malformed line exits 2 with the usage text on standard error and nothing on standard
// output. Examples include a missing link or command, port 70000, a host name, octet 256, value
// 65536, unit 256 and timeout 0. --help exits 0 with the usage on standard output.
TEST(Cli, BadArgumentsGiveUsage) {
    const std::vector<std::vector<std::string>> table = {
        {},
        {"identify"},
        {"--tcp", "127.0.0.1:502"},
        {"--tcp", "127.0.0.1:502", "frobnicate"},
        {"--tcp", "127.0.0.1"},
        {"--tcp", "127.0.0.1:70000", "identify"},
        {"--tcp", "device.local:502", "identify"},
        {"--tcp", "127.0.0.256:502", "identify"},
        {"--tcp", "127.0.0.1:502", "read", "0"},
        {"--tcp", "127.0.0.1:502", "read", "0", "126"},
        {"--tcp", "127.0.0.1:502", "read", "x", "1"},
        {"--tcp", "127.0.0.1:502", "write", "50"},
        {"--tcp", "127.0.0.1:502", "write", "50", "65536"},
        {"--tcp", "127.0.0.1:502", "identify", "extra"},
        {"--serial", "ttyS0", "--baud", "1234", "identify"},
        {"--serial", "ttyS0", "--parity", "mark", "identify"},
        {"--serial", "ttyS0", "--stop", "3", "identify"},
        {"--tcp", "127.0.0.1:502", "--unit", "256", "identify"},
        {"--tcp", "127.0.0.1:502", "--timeout", "0", "identify"},
        {"--tcp", "127.0.0.1:502", "--bogus", "identify"},
        {"--tcp"},
    };
    for (const auto& args : table) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const CliRun r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: kr370-cli"), std::string::npos) << r.err;
    }
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("read START COUNT"), std::string::npos);
}

// Each serial test runs once with RTU framing and once with ASCII framing.
class CliSerial : public ::testing::TestWithParam<sim::Transport> {};

TEST_P(CliSerial, IdentifyReadWriteOverAPtyPair) {
    // A pty pair stands in for the serial line. The simulator and the tool both use 19200 baud,
    // odd parity and 2 stop bits.
    auto pty = sim::PtyPair::Create();
    ASSERT_TRUE(pty);
    sim::SimConfig cfg;
    cfg.animate = false;
    sim::SerialParams params;
    params.baud = 19200;
    params.parity = 'O';
    params.stopBits = 2;
    auto server = sim::SimServer::StartSerial(cfg, GetParam(), pty->ServerPath(), params);
    ASSERT_TRUE(server);
    std::vector<std::string> link = {"--serial", pty->ClientPath(), "--baud", "19200", "--parity",
                                     "odd",      "--stop",          "2"};
    if (GetParam() == sim::Transport::Ascii) link.push_back("--ascii");
    auto with = [&](std::vector<std::string> tail) {
        auto args = link;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    CliRun r = RunCli(with({"identify"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "type 22 firmware 2.3\n");
    r = RunCli(with({"read", "0", "2"}));
    EXPECT_EQ(r.out, "0 22\n1 515\n");
    r = RunCli(with({"write", "51", "77"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server->GetRegister(51), 77);
    // Register 50 cannot be written this way; the simulator answers with exception 1.
    r = RunCli(with({"write", "50", "0"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kr370-cli: write 50: exception 1 (illegal function)\n");

    // Three records of the identified device.
    r = RunCli(with({"live", "--count", "3", "--interval", "100"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out), 3u) << r.out;
    EXPECT_EQ(r.out.rfind("mode 2 ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("fw 2.3  reads "), std::string::npos) << r.out;
    // Register 7 holds the supply in hundredths of a volt.
    char supply[32];
    // The expected text is built from the simulator's own register 7, e.g. 1234 gives "supply
    // 12.34 V".
    std::snprintf(supply, sizeof supply, "supply %.2f V", server->GetRegister(7) / 100.0);
    EXPECT_NE(r.out.find(supply), std::string::npos) << supply << " in " << r.out;
    server->Stop();
}

// One serial port, two programs: the second one is refused with "in use"
// while the first has the port, whichever of them is the tool, and the one
// that has it goes on undisturbed.
TEST_P(CliSerial, PortInUseByAnotherProgram) {
    auto pty = sim::PtyPair::Create();
    ASSERT_TRUE(pty);
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartSerial(cfg, GetParam(), pty->ServerPath());
    ASSERT_TRUE(server);
    const bool ascii = GetParam() == sim::Transport::Ascii;
    std::vector<std::string> link = {"--serial", pty->ClientPath()};
    if (ascii) link.push_back("--ascii");
    auto with = [&](std::vector<std::string> tail) {
        auto args = link;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    auto openPort = [&](device::ModbusClient& c) {
        return clienttest::OpenSerialFor(c, pty->ClientPath(), GetParam());
    };

    // A client of this process has the port.
    device::ModbusClient client;
    // While this process holds the port, the tool exits 1 with "in use". The client can still read
    // two registers (4 bytes), and after Close the tool succeeds.
    ASSERT_TRUE(openPort(client).Ok());
    CliRun r = RunCli(with({"identify"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kr370-cli: cannot open " + pty->ClientPath() + ": in use\n");
    uint8_t buf[4];
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, sizeof buf, 300, 2), device::Result::Read(4));
    client.Close();
    r = RunCli(with({"identify"}));
    EXPECT_EQ(r.status, 0) << r.err;

    // The tool polls the port; this process is refused meanwhile.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; standard error stays on the test's own, so the tool's
    // errors still show.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Clearing the log first means the wait below only sees the tool's requests.
    server->ClearLog();
    const pid_t pid = SpawnCli(with({"live", "--count", "20", "--interval", "100"}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    // Once its requests reach the device the tool has the port.
    for (int i = 0; i < 1000 && server->RequestLog().empty(); ++i) usleep(10000);
    EXPECT_FALSE(server->RequestLog().empty());
    // While the tool polls, this process's open fails with PortInUse. Once the tool has exited 0,
    // the same open succeeds.
    EXPECT_EQ(openPort(client), device::Status::PortInUse);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(openPort(client).Ok());
    client.Close();
    server->Stop();
}

// Each instance is named after its transport via TransportName.
INSTANTIATE_TEST_SUITE_P(RtuAndAscii, CliSerial,
                         ::testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

}  // namespace
