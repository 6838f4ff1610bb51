// A serial port is one program's at a time: while a client has it, a second
// one, in this process or another, is refused as "in use" and the first goes
// on undisturbed; once the first closes it, the port opens again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"

namespace {

class SerialExclusive : public testing::TestWithParam<sim::Transport> {};

TEST_P(SerialExclusive, SecondClientIsRefusedUntilTheFirstCloses) {
    auto pty = sim::PtyPair::Create();
    ASSERT_NE(pty, nullptr) << "socat pty pair";
    sim::SimConfig cfg;
    cfg.animate = false;
    auto server = sim::SimServer::StartSerial(cfg, GetParam(), pty->ServerPath());
    ASSERT_NE(server, nullptr);
    const std::string path = pty->ClientPath();
    auto openPort = [&](device::ModbusClient& c) {
        return clienttest::OpenSerialFor(c, path, GetParam());
    };
    uint8_t buf[4];
    auto readsType = [&](device::ModbusClient& c) {
        return c.ReadRegisters(1, 0, 2, buf, sizeof buf, 300, 2).bytes == 4 && buf[1] == 22;
    };

    device::ModbusClient first, second;
    ASSERT_TRUE(openPort(first).Ok());
    const device::Result refused = openPort(second);
    EXPECT_EQ(refused, device::Status::PortInUse) << device::ErrorText(refused);
    EXPECT_EQ(device::ErrorText(refused), "in use");
    EXPECT_FALSE(second.IsOpen());
    // The refused open changed nothing on the first client's line.
    EXPECT_TRUE(readsType(first));

    first.Close();
    ASSERT_TRUE(openPort(second).Ok());
    EXPECT_TRUE(readsType(second));
    EXPECT_EQ(openPort(first), device::Status::PortInUse);
    // Opening again on the same client gives the port up first.
    ASSERT_TRUE(openPort(second).Ok());
    EXPECT_TRUE(readsType(second));
    second.Close();
    ASSERT_TRUE(openPort(first).Ok());
    EXPECT_TRUE(readsType(first));
    first.Close();
    server->Stop();
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, SerialExclusive,
                         testing::Values(sim::Transport::Rtu, sim::Transport::Ascii),
                         [](const auto& info) { return clienttest::TransportName(info.param); });

// Opens `path` as user nobody, taking no lock: 0 when it opened, 1 when the
// port was busy, 2 for any other refusal.
int OpenAsNobody(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Exclusive mode keeps out a program that takes no lock, and ends with the
// client: a pseudo terminal would keep it while its master is open.
TEST(SerialExclusiveMode, KeepsOutOtherOpensAndEndsOnClose) {
    if (geteuid() != 0) GTEST_SKIP() << "opening as another user needs root";
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(chmod(name, 0666), 0);
    EXPECT_EQ(OpenAsNobody(name), 0);

    device::ModbusClient client;
    ASSERT_TRUE(client.OpenSerial(name, device::SerialFraming::Rtu, device::SerialSettings{}).Ok());
    EXPECT_EQ(OpenAsNobody(name), 1) << "another program opened the port while the client had it";
    client.Close();
    EXPECT_EQ(OpenAsNobody(name), 0) << "the port stayed exclusive after the client closed it";
    close(slave);
    close(master);
}

}  // namespace
