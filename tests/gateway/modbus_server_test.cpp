// The gateway's Modbus TCP server against independent masters (libmodbus's
// own client, mbpoll) while the gateway polls three simulated units on a
// paced RTU line and one over TCP: answers equal the simulator's registers,
// the gateway's and the devices' exceptions, a late answer kept from the next
// master, two clients' guarded sequences kept apart, and who may connect.

#include "gateway/modbus_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "device/command_codes.h"
#include "gateway/gateway.h"
#include "link_recorder.h"
#include "process_util.h"
#include "sim/device_model.h"
#include "sim/paced_line.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace {

using namespace gateway;
using testing_support::WaitFor;
using namespace std::chrono_literals;

constexpr char kPassword[] = "pakto";  // the simulator's device password

// The value of "metric{...labels}" in the exposition, -1 when absent.
double Sample(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + key.size() + 2));
}

std::string UpKey(const std::string& device, int unit) {
    return "kr370_up{device=\"" + device + "\",unit=\"" + std::to_string(unit) + "\"}";
}

std::string RequestsKey(const std::string& device, int unit) {
    return "kr370_requests_total{device=\"" + device + "\",unit=\"" + std::to_string(unit) + "\"}";
}

sim::SimConfig Unit(uint8_t id) {
    sim::SimConfig c;
    c.unitId = id;
    c.animate = false;
    return c;
}

DeviceConfig Dev(const std::string& name, uint8_t unit, uint8_t serverUnit = 0) {
    DeviceConfig d;
    d.name = name;
    d.unit = unit;
    d.serverUnit = serverUnit;
    d.periodMs = 500;
    d.password = kPassword;
    return d;
}

// A libmodbus client of the gateway's server.
class Client {
public:
    explicit Client(uint16_t port, const char* address = "127.0.0.1")
        : ctx_(modbus_new_tcp(address, port)) {
        modbus_set_response_timeout(ctx_, 5, 0);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    modbus_t* operator->() const { return ctx_; }
    modbus_t* Get() const { return ctx_; }
    // The registers, or the errno of the failure (exceptions: EMBX...).
    int Read(int unit, int first, int count, std::vector<uint16_t>& out) {
        modbus_set_slave(ctx_, unit);
        out.assign(static_cast<size_t>(count), 0);
        return modbus_read_registers(ctx_, first, count, out.data()) == count ? 0 : errno;
    }
    int Write(int unit, int reg, uint16_t value) {
        modbus_set_slave(ctx_, unit);
        return modbus_write_register(ctx_, reg, value) == 1 ? 0 : errno;
    }

private:
    modbus_t* ctx_;
    bool connected_ = false;
};

// The output of a command, with its exit status.
int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three units on a paced RTU line at 19200 8E1 (s1..s3, server units 1..3)
// and one over TCP whose unit 1 is the server's unit 4 (t1).
class ServedGateway : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    void Start(const ModbusServerConfig& overrides) {
        line_ = sim::PacedLine::Create(sim::PacedLine::CharTime(19200, 8, 'E', 1));
        ASSERT_NE(line_, nullptr);
        serial_ = sim::SimServer::StartSerial({Unit(1), Unit(2), Unit(3)}, sim::Transport::Rtu,
                                              line_->ServerPath(), {19200, 'E', 1});
        ASSERT_NE(serial_, nullptr);
        tcp_ = sim::SimServer::StartTcp(Unit(1));
        ASSERT_NE(tcp_, nullptr);

        LinkConfig serial;
        serial.kind = LinkConfig::Kind::Serial;
        serial.serial.device = line_->ClientPath();
        serial.serial.baud = 19200;
        serial.serial.parity = 'E';
        serial.devices = {Dev("s1", 1), Dev("s2", 2), Dev("s3", 3)};
        LinkConfig tcp;
        tcp.kind = LinkConfig::Kind::Tcp;
        tcp.tcp.host = "127.0.0.1";
        tcp.tcp.port = tcp_->Port();
        tcp.devices = {Dev("t1", 1, 4)};
        config_.links = {serial, tcp};
        config_.metrics.enabled = false;
        config_.modbusServer = overrides;
        config_.modbusServer.enabled = true;
        config_.modbusServer.address = "127.0.0.1";
        config_.modbusServer.port = 0;

        gateway_ = std::make_unique<Gateway>(ModbusLinkFactory(), noTexts_);
        gateway_->Apply(config_);
        std::string error;
        ASSERT_TRUE(gateway_->StartServer(config_.modbusServer, error)) << error;
        port_ = gateway_->ServerPort();
        ASSERT_NE(port_, 0);
        for (const auto& device : {std::pair{"s1", 1}, {"s2", 2}, {"s3", 3}, {"t1", 1}}) {
            ASSERT_TRUE(WaitFor([&] {
                return Sample(Metrics(), UpKey(device.first, device.second)) == 1;
            })) << device.first;
        }
    }

    void TearDown() override {
        if (gateway_) gateway_->Stop();
    }

    std::string Metrics() { return gateway_->GetMetrics().Render(); }

    sim::SimUnit& Device(int serverUnit) {
        return serverUnit == 4 ? static_cast<sim::SimUnit&>(*tcp_) : *serial_->Unit(serverUnit);
    }

    std::unique_ptr<sim::PacedLine> line_;
    std::unique_ptr<sim::SimServer> serial_;
    std::unique_ptr<sim::SimServer> tcp_;
    GatewayConfig config_;
    const language::LanguageTable noTexts_{};  // the keys name the columns
    std::unique_ptr<Gateway> gateway_;
    uint16_t port_ = 0;
};

TEST_F(ServedGateway, ClientsReadAndWriteEveryDeviceWhileThePollsGoOn) {
    for (int unit : {1, 2, 3, 4}) Device(unit).SetRegister(sim::kRegAnalog, 100 * unit + 7);
    const double polledBefore = Sample(Metrics(), RequestsKey("s2", 2));

    // Two clients at once, each over every device, reads and writes.
    auto work = [&](int client, std::vector<std::string>& failures) {
        Client c(port_);
        if (!c.Connected()) {
            failures.push_back("no connection");
            return;
        }
        for (int round = 0; round < 5; ++round) {
            for (int unit : {1, 2, 3, 4}) {
                std::vector<uint16_t> regs;
                if (int e = c.Read(unit, 0, 8, regs); e != 0) {
                    failures.push_back("read " + std::to_string(unit) + ": " + modbus_strerror(e));
                    continue;
                }
                for (int r = 0; r < 8; ++r) {
                    if (regs[r] != Device(unit).GetRegister(static_cast<uint16_t>(r)))
                        failures.push_back("unit " + std::to_string(unit) + " register " +
                                           std::to_string(r) + " reads " + std::to_string(regs[r]));
                }
                const auto value = static_cast<uint16_t>(1000 + 100 * client + 10 * unit + round);
                if (int e = c.Write(unit, 104, value); e != 0)
                    failures.push_back("write " + std::to_string(unit) + ": " + modbus_strerror(e));
            }
        }
    };
    std::vector<std::string> failuresA, failuresB;
    std::thread a([&] { work(1, failuresA); });
    std::thread b([&] { work(2, failuresB); });
    a.join();
    b.join();
    EXPECT_TRUE(failuresA.empty()) << failuresA.front();
    EXPECT_TRUE(failuresB.empty()) << failuresB.front();
    for (int unit : {1, 2, 3, 4}) {
        const uint16_t last = Device(unit).GetRegister(104);
        EXPECT_TRUE(last == 1100 + 10 * unit + 4 || last == 1200 + 10 * unit + 4) << last;
    }

    // mbpoll, a master of its own: a read of unit 2 and a write to the TCP device.
    const std::string mbpoll = KR370_MBPOLL;
    ASSERT_FALSE(mbpoll.empty()) << "mbpoll is not installed (scripts/install-deps.sh)";
    const std::string port = std::to_string(port_);
    std::string out;
    ASSERT_EQ(RunCommand(mbpoll + " -m tcp -p " + port + " -a 2 -0 -r 6 -c 2 -1 127.0.0.1", out), 0)
        << out;
    EXPECT_NE(out.find("[6]: \t207"), std::string::npos) << out;
    EXPECT_NE(out.find("[7]: \t" + std::to_string(Device(2).GetRegister(7))), std::string::npos)
        << out;
    ASSERT_EQ(RunCommand(mbpoll + " -m tcp -p " + port + " -a 4 -0 -r 105 127.0.0.1 321", out), 0)
        << out;
    EXPECT_EQ(Device(4).GetRegister(105), 321);

    // The devices stayed online and polled throughout.
    const std::string metrics = Metrics();
    for (const auto& [name, unit] : {std::pair{"s1", 1}, {"s2", 2}, {"s3", 3}, {"t1", 1}})
        EXPECT_EQ(Sample(metrics, UpKey(name, unit)), 1) << name;
    EXPECT_GT(Sample(metrics, RequestsKey("s2", 2)), polledBefore);
    EXPECT_GE(Sample(metrics, "kr370_modbus_server_requests_total"), 2 * 5 * 4 * 2 + 2);
}

TEST_F(ServedGateway, ExceptionsOfTheGatewayAndOfTheDevices) {
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    std::vector<uint16_t> regs;
    uint16_t value = 0;
    uint8_t bits[1] = {};
    for (int unit : {1, 4}) {
        SCOPED_TRACE(unit);
        // An unknown unit; functions the device does not know, 16 among them.
        EXPECT_EQ(c.Read(9, 0, 2, regs), EMBXGPATH);
        modbus_set_slave(c.Get(), unit);
        EXPECT_EQ(modbus_read_input_registers(c.Get(), 0, 1, &value), -1);
        EXPECT_EQ(errno, EMBXILFUN);
        EXPECT_EQ(modbus_read_bits(c.Get(), 0, 1, bits), -1);
        EXPECT_EQ(errno, EMBXILFUN);
        const uint16_t two[2] = {1, 2};
        EXPECT_EQ(modbus_write_registers(c.Get(), 104, 2, two), -1);
        EXPECT_EQ(errno, EMBXILFUN);
        // The device's own refusals pass as it gave them.
        EXPECT_EQ(c.Read(unit, 30, 1, regs), EMBXILADD);
        EXPECT_EQ(c.Write(unit, 104, 9999), EMBXILVAL);
        // A unit without power.
        Device(unit).SetPowered(false);
        EXPECT_EQ(c.Read(unit, 0, 2, regs), EMBXGTAR);
        EXPECT_EQ(c.Write(unit, 104, 5), EMBXGTAR);
        Device(unit).SetPowered(true);
        ASSERT_TRUE(WaitFor([&] { return c.Read(unit, 0, 2, regs) == 0; }));
        EXPECT_EQ(regs, (std::vector<uint16_t>{22, 0x0203}));
    }
    // The connection went on through all of them.
    EXPECT_EQ(c.Read(2, 0, 1, regs), 0);
    const std::string metrics = Metrics();
    EXPECT_EQ(Sample(metrics, "kr370_modbus_server_exceptions_total{code=\"0x0A\"}"), 2);
    EXPECT_EQ(Sample(metrics, "kr370_modbus_server_exceptions_total{code=\"0x01\"}"), 6);
    EXPECT_EQ(Sample(metrics, "kr370_modbus_server_exceptions_total{code=\"0x02\"}"), 2);
}

// A reload gives the TCP device another server unit and adds a device: the
// clients find each by its new number at once, the old one is unknown.
TEST_F(ServedGateway, AReloadRenumbersTheServerUnits) {
    GatewayConfig changed = config_;
    changed.links[1].devices[0].serverUnit = 9;
    changed.links[0].devices.push_back(Dev("s4", 4, 4));
    gateway_->Apply(changed);
    Client c(port_);
    ASSERT_TRUE(c.Connected());
    std::vector<uint16_t> regs;
    tcp_->SetRegister(104, 2024);
    ASSERT_EQ(c.Read(9, 104, 1, regs), 0);
    EXPECT_EQ(regs[0], 2024);
    // Unit 4 is now a unit of the serial line that no simulator answers.
    EXPECT_EQ(c.Read(4, 0, 1, regs), EMBXGTAR);
    for (int unknown : {0, 5, 255}) EXPECT_EQ(c.Read(unknown, 0, 1, regs), EMBXGPATH) << unknown;
}

// A device that answers a client's read after the read's time-out: the
// client gets 0x0B, and the late answer reaches neither the next client nor
// the gateway's polls, though it has the length of both.
TEST_F(ServedGateway, ALateAnswerIsNeverHandedToAnotherMaster) {
    sim::Faults stall;
    stall.stallBlock = 110;
    stall.stallMs = 450;
    Device(2).SetFaults(stall);
    Client first(port_), second(port_);
    ASSERT_TRUE(first.Connected() && second.Connected());
    std::vector<uint16_t> late, next;
    int secondResult = -1;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        secondResult = second.Read(2, 0, 2, next);
    });
    EXPECT_EQ(first.Read(2, 110, 2, late), EMBXGTAR);
    other.join();
    // Answered by the device to its own request, or not at all.
    if (secondResult == 0) {
        EXPECT_EQ(next, (std::vector<uint16_t>{22, 0x0203}));
    }
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(second.Read(2, 0, 2, next), 0);
        EXPECT_EQ(next, (std::vector<uint16_t>{22, 0x0203}));
    }
    EXPECT_EQ(Sample(Metrics(), UpKey("s2", 2)), 1);
}

// Two clients switch the relay of one device at the same moment, each with
// the whole guarded sequence: the gateway lets the second start only once the
// first has cleared the password, so both commands are taken and the
// password registers end cleared.
TEST_F(ServedGateway, TwoClientsGuardedSequencesOnOneDeviceDoNotInterleave) {
    for (int unit : {1, 4}) {
        SCOPED_TRACE(unit);
        Device(unit).ClearLog();
        auto sequence = [&](uint16_t command, std::vector<int>& results) {
            Client c(port_);
            if (!c.Connected()) return;
            for (int i = 0; i < device::kPasswordRegisters; ++i)
                results.push_back(c.Write(unit, device::kRegPasswordFirst + i,
                                          i < 5 ? static_cast<uint16_t>(kPassword[i]) : 0));
            results.push_back(c.Write(unit, device::kRegCommand, device::kCmdProbe));
            results.push_back(c.Write(unit, device::kRegCommand, command));
            for (int i = 0; i < device::kPasswordRegisters; ++i)
                results.push_back(c.Write(unit, device::kRegPasswordFirst + i, 0));
        };
        std::vector<int> on, off;
        std::thread a([&] { sequence(device::kCmdLoadOn, on); });
        std::thread b([&] { sequence(device::kCmdLoadOff, off); });
        a.join();
        b.join();
        EXPECT_EQ(on, std::vector<int>(18, 0));
        EXPECT_EQ(off, std::vector<int>(18, 0));
        for (int i = 0; i < device::kPasswordRegisters; ++i)
            EXPECT_EQ(Device(unit).GetRegister(device::kRegPasswordFirst + i), 0);

        // On the device: one whole sequence, then the other.
        std::vector<sim::LogEntry> writes;
        for (const sim::LogEntry& e : Device(unit).RequestLog()) {
            if (e.function == 6) writes.push_back(e);
        }
        ASSERT_EQ(writes.size(), 36u);
        for (size_t half : {0u, 18u}) {
            EXPECT_EQ(writes[half + 8].reg, device::kRegCommand);
            EXPECT_EQ(writes[half + 8].value, device::kCmdProbe);
            EXPECT_EQ(writes[half + 9].reg, device::kRegCommand);
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(writes[half + 10 + i].value, 0);
        }
        EXPECT_NE(writes[9].value, writes[27].value);
        // The relay as the later command left it (bit 19 of the status).
        const bool relayOn = (Device(unit).GetRegister(sim::kRegStatusHigh) & 0x0008) != 0;
        EXPECT_EQ(relayOn, writes[27].value == device::kCmdLoadOn);
    }
}

// The gateway's own relay command (MQTT) takes the same guard: it waits while
// a client's guarded sequence is under way on the device and runs once the
// client has cleared the password.
TEST(ModbusServerGuard, TheGatewaysRelayCommandWaitsForAClientsSequence) {
    gwtest::TempDir dir;
    gwtest::Broker broker(dir, gwtest::FreePort());
    ASSERT_TRUE(broker.Start());
    auto device = sim::SimServer::StartTcp(Unit(1));
    ASSERT_NE(device, nullptr);
    GatewayConfig config;
    LinkConfig tcp;
    tcp.kind = LinkConfig::Kind::Tcp;
    tcp.tcp.host = "127.0.0.1";
    tcp.tcp.port = device->Port();
    tcp.devices = {Dev("t1", 1)};
    config.links = {tcp};
    config.metrics.enabled = false;
    config.mqtt.enabled = true;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = broker.Port();
    config.mqtt.relayCommands = true;
    config.modbusServer.enabled = true;
    config.modbusServer.port = 0;
    const language::LanguageTable noTexts{};
    Gateway gateway(ModbusLinkFactory(), noTexts);
    gateway.Apply(config);
    std::string error;
    ASSERT_TRUE(gateway.StartServer(config.modbusServer, error)) << error;
    ASSERT_TRUE(
        WaitFor([&] { return Sample(gateway.GetMetrics().Render(), UpKey("t1", 1)) == 1; }));
    gwtest::Subscriber results(dir, "results.txt");
    ASSERT_TRUE(results.Start(broker.Port(), "kr370/t1/relay/result"));
    ASSERT_TRUE(WaitFor([&] {
        return Sample(gateway.GetMetrics().Render(),
                      "kr370_mqtt_connected{device=\"t1\",unit=\"1\"}") == 1;
    }));

    Client c(gateway.ServerPort());
    ASSERT_TRUE(c.Connected());
    for (int i = 0; i < device::kPasswordRegisters; ++i)
        ASSERT_EQ(c.Write(1, device::kRegPasswordFirst + i,
                          i < 5 ? static_cast<uint16_t>(kPassword[i]) : 0),
                  0);
    device->ClearLog();
    gwtest::Process publish;
    ASSERT_TRUE(
        publish.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
                       "-t", "kr370/t1/relay/set", "-m", "on"}));
    ASSERT_EQ(publish.Wait(5s), 0);
    // The command waits; the client's sequence goes on undisturbed.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(c.Write(1, device::kRegCommand, device::kCmdProbe), 0);
    ASSERT_EQ(c.Write(1, device::kRegCommand, device::kCmdLoadOff), 0);
    // Only the client's two writes reached the device.
    size_t written = 0;
    for (const sim::LogEntry& e : device->RequestLog()) written += e.function == 6 ? 1 : 0;
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(results.Text(), "");
    for (int i = 0; i < device::kPasswordRegisters; ++i)
        ASSERT_EQ(c.Write(1, device::kRegPasswordFirst + i, 0), 0);

    ASSERT_TRUE(results.WaitLine("kr370/t1/relay/result ok"));
    std::vector<sim::LogEntry> writes;
    for (const sim::LogEntry& e : device->RequestLog()) {
        if (e.function == 6) writes.push_back(e);
    }
    // The client's probe, command and clearing, then the gateway's whole sequence.
    ASSERT_GE(writes.size(), 10u + 18u);
    EXPECT_EQ(writes[1].value, device::kCmdLoadOff);
    EXPECT_EQ(writes[9].reg, device::kRegPasswordFirst + 7);
    EXPECT_EQ(writes[10].reg, device::kRegPasswordFirst);
    EXPECT_EQ(writes[10].value, static_cast<uint16_t>(kPassword[0]));
    EXPECT_NE((device->GetRegister(sim::kRegStatusHigh) & 0x0008), 0);
    results.Stop();
    gateway.Stop();
}

TEST(ModbusServerClients, LoopbackOnlyUnlessAllowed) {
    const struct {
        std::vector<std::string> allow;
        const char* address;
        bool allowed;
    } cases[] = {
        {{}, "127.0.0.1", true},
        {{}, "127.3.2.1", true},
        {{}, "192.168.1.50", false},
        {{}, "10.0.0.1", false},
        {{"192.168.1.50"}, "192.168.1.50", true},
        {{"192.168.1.50"}, "127.0.0.1", false},
        {{"10.0.0.1", "10.0.0.2"}, "10.0.0.2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientAllowed(c.allow, c.address), c.allowed) << c.address;
}

// A connection from `source` (a loopback address) to the port; true when the
// server keeps it open past a short look.
bool KeptOpen(uint16_t port, const char* source, int* fdOut = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return false;
    }
    timeval wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    const bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (fdOut != nullptr && open) {
        *fdOut = fd;
    } else {
        ::close(fd);
    }
    return open;
}

class AllowedGateway : public ServedGateway {
protected:
    void SetUp() override {
        ModbusServerConfig server;
        server.allow = {"127.0.0.2"};
        server.readOnly = true;
        Start(server);
    }
};

TEST_F(AllowedGateway, OnlyTheNamedClientsConnectAndWritesAreRefusedWhileReadOnly) {
    gwtest::LogCapture log;
    EXPECT_FALSE(KeptOpen(port_, "127.0.0.1"));
    EXPECT_FALSE(KeptOpen(port_, "127.0.0.1"));
    EXPECT_EQ(log.Count("client 127.0.0.1 refused: not in modbus_server.allow"), 1u);

    Client c(port_, "127.0.0.1");  // libmodbus connects from 127.0.0.1: refused as well
    std::vector<uint16_t> regs;
    EXPECT_NE(c.Read(1, 0, 1, regs), 0);

    // From the allowed address: reads pass, writes are refused, up to 8 connections.
    std::vector<int> open;
    for (unsigned i = 0; i < kServerConnectionsPerAddress; ++i) {
        int fd = -1;
        ASSERT_TRUE(KeptOpen(port_, "127.0.0.2", &fd)) << i;
        open.push_back(fd);
    }
    EXPECT_FALSE(KeptOpen(port_, "127.0.0.2"));
    for (int fd : open) ::close(fd);
    EXPECT_EQ(Sample(Metrics(), "kr370_modbus_server_rejected_clients_total"), 4);

    // A raw request: transaction id echoed, the device's registers.
    ASSERT_TRUE(WaitFor([&] {
        int fd = -1;
        if (!KeptOpen(port_, "127.0.0.2", &fd)) return false;
        const uint8_t read[] = {0x12, 0x34, 0, 0, 0, 6, 3, 3, 0, 0, 0, 2};
        const uint8_t write[] = {0x56, 0x78, 0, 0, 0, 6, 3, 6, 0, 104, 0, 1};
        uint8_t answer[64] = {};
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        EXPECT_EQ(::send(fd, read, sizeof read, 0), static_cast<ssize_t>(sizeof read));
        EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 13);
        const uint8_t expected[] = {0x12, 0x34, 0, 0, 0, 7, 3, 3, 4, 0, 22, 2, 3};
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + 13),
                  std::vector<uint8_t>(expected, expected + 13));
        EXPECT_EQ(::send(fd, write, sizeof write, 0), static_cast<ssize_t>(sizeof write));
        EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 9);
        const uint8_t refused[] = {0x56, 0x78, 0, 0, 0, 3, 3, 0x86, 0x01};
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + 9),
                  std::vector<uint8_t>(refused, refused + 9));
        ::close(fd);
        return true;
    }));
    EXPECT_NE(Device(3).GetRegister(104), 1);
}

}  // namespace
