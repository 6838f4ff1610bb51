// Argument checks, result texts, port names and the answer checks that need
// no link at all.

#include <grp.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/modbus_client.h"
#include "device/modbus_frame.h"
#include "device/serial_port.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(ClientResults, EveryFailureIsNegativeAndDistinct) {
    using namespace device;
    const int32_t failures[] = {kNoAnswer,          kBadFrame,           kBufferTooSmall,
                                kNotOpen,           kOpenFailed,         kPermissionDenied,
                                kNoSuchPort,        kBadArgument,        kLinkBroken,
                                kSetupFailed,       kCancelled,          kPortInUse,
                                ExceptionResult(1), ExceptionResult(255)};
    std::set<std::string> texts;
    for (int32_t f : failures) {
        EXPECT_LT(f, 0);
        texts.insert(ErrorText(f));
    }
    EXPECT_EQ(texts.size(), std::size(failures));
    EXPECT_EQ(ExceptionCode(ExceptionResult(2)), 2);
    EXPECT_EQ(ExceptionCode(kNoAnswer), 0);
    EXPECT_EQ(ErrorText(ExceptionResult(2)), "exception 2 (illegal data address)");
    EXPECT_EQ(ErrorText(ExceptionResult(77)), "exception 77");
}

// Every result as its type: the kind the gateway counts and the exchanges'
// outcomes come from, the exception code carried along.
TEST(ClientResults, ClassifiedByKind) {
    using namespace device;
    struct {
        int32_t result;
        FailureKind kind;
        uint8_t exception;
    } const table[] = {
        {0, FailureKind::None, 0},
        {1, FailureKind::None, 0},
        {250, FailureKind::None, 0},
        {kNoAnswer, FailureKind::NoAnswer, 0},
        {kBadFrame, FailureKind::BadFrame, 0},
        {kBufferTooSmall, FailureKind::BadFrame, 0},
        {kNotOpen, FailureKind::LinkDown, 0},
        {kLinkBroken, FailureKind::LinkDown, 0},
        {kOpenFailed, FailureKind::Other, 0},
        {kPermissionDenied, FailureKind::Other, 0},
        {kBadArgument, FailureKind::Other, 0},
        {kCancelled, FailureKind::Other, 0},
        {ExceptionResult(1), FailureKind::Exception, 1},
        {ExceptionResult(255), FailureKind::Exception, 255},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.result);
        const TypedResult typed = Classify(row.result);
        EXPECT_EQ(typed.failure, row.kind);
        EXPECT_EQ(typed.exception, row.exception);
    }
}

TEST(ClientResults, LibmodbusErrorsMapAtOneBoundary) {
    using namespace device;
    struct {
        int err;
        int32_t expected;
    } const table[] = {
        {ETIMEDOUT, kNoAnswer},          {EMBBADCRC, kBadFrame},
        {EMBBADDATA, kBadFrame},         {EMBBADSLAVE, kBadFrame},
        {EMBMDATA, kBadFrame},           {EMBBADEXC, kBadFrame},
        {EMBXILFUN, ExceptionResult(1)}, {EMBXILADD, ExceptionResult(2)},
        {EMBXSFAIL, ExceptionResult(4)}, {EMBXGTAR, ExceptionResult(11)},
        {ECONNRESET, kLinkBroken},       {EPIPE, kLinkBroken},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::MapModbusErrno(row.err), row.expected) << row.err;

    EXPECT_EQ(device::MapOpenErrno(EACCES), kPermissionDenied);
    EXPECT_EQ(device::MapOpenErrno(EPERM), kPermissionDenied);
    EXPECT_EQ(device::MapOpenErrno(ENOENT), kNoSuchPort);
    EXPECT_EQ(device::MapOpenErrno(ENXIO), kNoSuchPort);
    EXPECT_EQ(device::MapOpenErrno(ENOTTY), kSetupFailed);
    EXPECT_EQ(device::MapOpenErrno(EBUSY), kPortInUse);
    EXPECT_EQ(device::MapOpenErrno(EIO), kOpenFailed);
}

TEST(ModbusFrame, CrcOfAKnownRequest) {
    // 01 03 00 00 00 02 goes on the line as ... C4 0B.
    const Bytes req = device::BuildRead03(1, 0, 2);
    EXPECT_EQ(device::ModbusCrc16(req.data(), req.size()), 0x0BC4);
}

TEST(ModbusFrame, AnswerChecks) {
    const Bytes read = device::BuildRead03(1, 0, 2);
    const Bytes write = device::BuildWrite06(1, 50, 0x5A01);
    struct {
        const char* name;
        const Bytes& request;
        Bytes answer;
        int32_t expected;
    } const table[] = {
        {"read ok", read, {1, 3, 4, 0, 22, 2, 3}, 0},
        {"read other unit", read, {2, 3, 4, 0, 22, 2, 3}, device::kBadFrame},
        {"read other function", read, {1, 4, 4, 0, 22, 2, 3}, device::kBadFrame},
        {"read count byte off", read, {1, 3, 6, 0, 22, 2, 3}, device::kBadFrame},
        {"read data short", read, {1, 3, 4, 0, 22, 2}, device::kBadFrame},
        {"read data long", read, {1, 3, 4, 0, 22, 2, 3, 9}, device::kBadFrame},
        {"exception", read, {1, 0x83, 2}, device::ExceptionResult(2)},
        {"exception of other function", read, {1, 0x86, 2}, device::kBadFrame},
        {"exception too long", read, {1, 0x83, 2, 0}, device::kBadFrame},
        {"empty", read, {}, device::kBadFrame},
        {"write echo", write, write, 0},
        {"write echo other value", write, {1, 6, 0, 50, 0x5A, 0x02}, device::kBadFrame},
        {"write echo other register", write, {1, 6, 0, 51, 0x5A, 0x01}, device::kBadFrame},
        {"write exception", write, {1, 0x86, 1}, device::ExceptionResult(1)},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::CheckAnswer(row.request, row.answer), row.expected) << row.name;
}

TEST(ClientArguments, RejectedWithoutTraffic) {
    using namespace device;
    ModbusClient client;
    uint8_t buf[256];
    EXPECT_EQ(client.ReadRegisters(1, 0, 0, buf, sizeof buf, 100, 0), kBadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 126, buf, sizeof buf, 100, 0), kBadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 65535, 2, buf, sizeof buf, 100, 0), kBadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, nullptr, 4, 100, 0), kBadArgument);
    EXPECT_EQ(client.ReadRegisters(256, 0, 2, buf, sizeof buf, 100, 0), kBadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, 3, 100, 0), kBufferTooSmall);
    EXPECT_EQ(client.WriteRegister(1, 65536, 0, 100, 0), kBadArgument);
    // Valid requests with no link open.
    EXPECT_EQ(client.ReadRegisters(1, 0, 125, buf, 250, 100, 0), kNotOpen);
    EXPECT_EQ(client.WriteRegister(1, 50, 0, 100, 0), kNotOpen);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.SetSerialSettings(SerialSettings{}), kNotOpen);
    EXPECT_EQ(client.OpenTcp("not an address", 502), kBadArgument);
    EXPECT_EQ(client.OpenTcp("127.0.0.1", 0), kBadArgument);
}

TEST(ClientOpen, FailuresSayWhy) {
    using namespace device;
    ModbusClient client;
    const SerialSettings line;
    for (SerialFraming framing : {SerialFraming::Rtu, SerialFraming::Ascii}) {
        EXPECT_EQ(client.OpenSerial("/dev/kr370-no-such-port", framing, line), kNoSuchPort);
        EXPECT_EQ(client.OpenSerial("", framing, line), kNoSuchPort);
        EXPECT_EQ(client.OpenSerial("COM0", framing, line), kNoSuchPort);
        EXPECT_EQ(client.OpenSerial("kr370-no-such-port", framing, line), kNoSuchPort);
    }
    EXPECT_FALSE(client.IsOpen());
    // Port 1 on loopback: nothing listens there in a test environment.
    EXPECT_EQ(client.OpenTcp("127.0.0.1", 1), kOpenFailed);
    EXPECT_FALSE(client.IsOpen());
}

// A file that opens but is no terminal takes no line settings: that is said,
// not dropped, and no link stays open.
TEST(ClientOpen, SetupFailureIsItsOwnFailure) {
    using namespace device;
    const fs::path file = fs::temp_directory_path() / ("kr370-notatty-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    ModbusClient client;
    for (SerialFraming framing : {SerialFraming::Rtu, SerialFraming::Ascii}) {
        EXPECT_EQ(client.OpenSerial(file.string(), framing, SerialSettings{}), kSetupFailed);
        EXPECT_FALSE(client.IsOpen());
    }
    fs::remove(file);
}

TEST(ClientOpen, PermissionDeniedIsItsOwnFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens any device; the errno mapping is tested above";
    const fs::path file =
        fs::temp_directory_path() / ("kr370-noaccess-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    ::chmod(file.c_str(), 0);
    device::ModbusClient client;
    for (device::SerialFraming framing : {device::SerialFraming::Rtu, device::SerialFraming::Ascii})
        EXPECT_EQ(client.OpenSerial(file.string(), framing, device::SerialSettings{}),
                  device::kPermissionDenied);
    fs::remove(file);
}

// The command-line tool names this group when access to a port is denied.
TEST(SerialPorts, OwnerGroupOfADeviceFile) {
    const fs::path file = fs::temp_directory_path() / ("kr370-group-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const group* grp = ::getgrgid(st.st_gid);
    ASSERT_NE(grp, nullptr);
    EXPECT_EQ(device::PortOwnerGroup(file.string()), grp->gr_name);
    EXPECT_EQ(device::PortOwnerGroup("/dev/kr370-no-such-port"), "");
    // The group to join: the owner's, or the usual one when there is none.
    EXPECT_EQ(device::PortAccessGroup(file.string()), grp->gr_name);
    EXPECT_EQ(device::PortAccessGroup("kr370-no-such-port"), "dialout");
    fs::remove(file);
}

TEST(SerialPorts, NamesMapToDevicePaths) {
    struct {
        const char* name;
        const char* path;
    } const table[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM3", "/dev/ttyS2"},
        {"com12", "/dev/ttyS11"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyACM1", "/dev/ttyACM1"},
        {"/tmp/pty/a", "/tmp/pty/a"},
        {"COM0", ""},
        {"", ""},
        {"COMX", "/dev/COMX"},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::ResolvePortName(row.name), row.path) << row.name;
}

TEST(SerialPorts, ListsRealUartsAndAdapters) {
    const fs::path root = fs::temp_directory_path() / ("kr370-ports-" + std::to_string(getpid()));
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    auto ttyS = [&](int n, int type) {
        fs::create_directories(sys / ("ttyS" + std::to_string(n)));
        std::ofstream(sys / ("ttyS" + std::to_string(n)) / "type") << type << "\n";
    };
    ttyS(0, 4);  // a 16550A
    ttyS(1, 0);  // an empty 8250 slot
    ttyS(10, 4);
    fs::create_directories(sys / "ttyUSB0");
    fs::create_directories(dev);
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "rfcomm0", "ttyAMA0", "tty1",
                             "ttyS1", "ttyUSBx", "console"})
        std::ofstream(dev / name) << "";

    const std::vector<std::string> expected = {
        (dev / "rfcomm0").string(), (dev / "ttyACM0").string(), (dev / "ttyAMA0").string(),
        (dev / "ttyS0").string(),   (dev / "ttyS10").string(),  (dev / "ttyUSB2").string(),
        (dev / "ttyUSB10").string()};
    EXPECT_EQ(device::ListSerialDevices(sys.string(), dev.string()), expected);
    EXPECT_EQ(device::ListComNumbers(sys.string()), (std::vector<int>{1, 11}));
    fs::remove_all(root);
}

}  // namespace
