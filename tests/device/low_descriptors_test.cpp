// A serial port that opens while more than 1024 descriptors are taken: RTU,
// which libmodbus waits on with select(), moves into a low slot kept aside and
// reads; with no slot free the open is refused and the process lives on.
// ASCII waits with poll() and needs no slot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "device/low_descriptors.h"
#include "device/modbus_client.h"
#include "sim/sim_server.h"
#include "tests/device/client_sim_rig.h"

namespace {

constexpr int kTaken = 1100;

struct SimPort {
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
};

// The simulator's end opens now, below the limit: the simulator waits with select() too.
SimPort StartSim(sim::Transport transport) {
    SimPort port;
    port.pty = sim::PtyPair::Create();
    if (!port.pty) return port;
    sim::SimConfig cfg;
    cfg.animate = false;
    port.server = sim::SimServer::StartSerial(cfg, transport, port.pty->ServerPath());
    return port;
}

// Takes every descriptor up to kTaken; they close with it.
class TakenDescriptors {
public:
    TakenDescriptors() {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (fd >= kTaken) break;
        }
    }
    ~TakenDescriptors() {
        for (int fd : fds_) ::close(fd);
    }
    int Highest() const { return fds_.empty() ? -1 : fds_.back(); }

private:
    std::vector<int> fds_;
};

bool ReadsType(device::ModbusClient& client) {
    uint8_t buf[4] = {};
    return client.ReadRegisters(1, 0, 2, buf, sizeof buf, 300, 2).bytes == 4 && buf[1] == 22;
}

TEST(LowDescriptors, SerialPortsOpenAboveTheSelectLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kTaken)
        GTEST_SKIP() << "hard open-file limit " << limit.rlim_max;
    limit.rlim_cur = 2 * kTaken;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    SimPort first = StartSim(sim::Transport::Rtu);
    SimPort second = StartSim(sim::Transport::Rtu);
    SimPort ascii = StartSim(sim::Transport::Ascii);
    ASSERT_TRUE(first.server && second.server && ascii.server) << "socat pty pairs";
    ASSERT_EQ(device::ReserveLowDescriptors(1), 1);
    TakenDescriptors taken;
    ASSERT_GE(taken.Highest(), kTaken);

    device::ModbusClient a, b, c;
    ASSERT_TRUE(clienttest::OpenSerialFor(a, first.pty->ClientPath(), sim::Transport::Rtu).Ok());
    EXPECT_EQ(device::FreeLowDescriptors(), 0);
    EXPECT_TRUE(ReadsType(a));

    // No slot left: refused, saying why, and the port is not left locked.
    const device::Result refused =
        clienttest::OpenSerialFor(b, second.pty->ClientPath(), sim::Transport::Rtu);
    EXPECT_EQ(refused, device::Status::NoLowDescriptor);
    EXPECT_EQ(device::ErrorText(refused), "no descriptor below 1024 free for the port");
    EXPECT_FALSE(b.IsOpen());
    EXPECT_TRUE(ReadsType(a));

    ASSERT_TRUE(clienttest::OpenSerialFor(c, ascii.pty->ClientPath(), sim::Transport::Ascii).Ok());
    EXPECT_TRUE(ReadsType(c));

    // Closing gives the slot back, and the next port takes it.
    a.Close();
    EXPECT_EQ(device::FreeLowDescriptors(), 1);
    ASSERT_TRUE(clienttest::OpenSerialFor(b, second.pty->ClientPath(), sim::Transport::Rtu).Ok());
    EXPECT_TRUE(ReadsType(b));
    // A reopen on the same client gives its slot up first.
    ASSERT_TRUE(clienttest::OpenSerialFor(b, second.pty->ClientPath(), sim::Transport::Rtu).Ok());
    EXPECT_TRUE(ReadsType(b));
    // The first port was closed whole: it opens again.
    b.Close();
    ASSERT_TRUE(clienttest::OpenSerialFor(a, first.pty->ClientPath(), sim::Transport::Rtu).Ok());
    EXPECT_TRUE(ReadsType(a));
    a.Close();
    c.Close();
    for (SimPort* p : {&first, &second, &ascii}) p->server->Stop();
}

}  // namespace
