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

// Each failure status has its own fixed negative number, counting down from -1 to -13. A device
// exception with code c maps to -256 - c, so code 1 gives -257 and code 255 gives -511.
TEST(ClientResults, EveryFailureIsDistinctAndNumberedAsBefore) {
    using namespace device;
    // The numbers are what the parameter transfer's failure box shows.
    struct {
        // Plain Status values in the table below become Results implicitly.
        Result result;
        int32_t number;
    } const failures[] = {
        {Status::NoAnswer, -1},
        {Status::BadFrame, -2},
        {Status::BufferTooSmall, -3},
        {Status::NotOpen, -4},
        {Status::OpenFailed, -5},
        {Status::PermissionDenied, -6},
        {Status::NoSuchPort, -7},
        {Status::BadArgument, -8},
        {Status::LinkBroken, -9},
        {Status::SetupFailed, -10},
        {Status::Cancelled, -11},
        {Status::PortInUse, -12},
        {Status::NoLowDescriptor, -13},
        {Result::DeviceException(1), -257},
        {Result::DeviceException(255), -511},
    };
    // The set drops duplicates, so the size check at the end proves that no two failures share a
    // text.
    std::set<std::string> texts;
    for (const auto& f : failures) {
        // The trace prints the result beside any failing check, which needs Result to be printable
        // to a stream.
        SCOPED_TRACE(f.result);
        EXPECT_FALSE(f.result.Ok());
        EXPECT_EQ(ErrorNumber(f.result), f.number);
        texts.insert(ErrorText(f.result));
    }
    EXPECT_EQ(texts.size(), std::size(failures));
    // A successful read has number 0 whatever its byte count. Known exception codes get a name in
    // parentheses; unknown ones such as 77 give only the number.
    EXPECT_EQ(ErrorNumber(Result::Read(4)), 0);
    EXPECT_EQ(ErrorText(Result{}), "ok");
    EXPECT_EQ(ErrorText(Result::DeviceException(2)), "exception 2 (illegal data address)");
    EXPECT_EQ(ErrorText(Result::DeviceException(77)), "exception 77");
}

// Every result as its kind: what the gateway counts and the exchanges'
// outcomes come from; the exception code stays with the result.
TEST(ClientResults, ClassifiedByKind) {
    using namespace device;
    // BufferTooSmall counts as a bad frame, and NotOpen and LinkBroken count as the link being
    // down. Results of a read carry kind None whatever their byte count. The exception code is
    // kept only on exception results and is 0 everywhere else.
    struct {
        Result result;
        FailureKind kind;
        uint8_t exception;
    } const table[] = {
        {Result{}, FailureKind::None, 0},
        {Result::Read(2), FailureKind::None, 0},
        {Result::Read(250), FailureKind::None, 0},
        {Status::NoAnswer, FailureKind::NoAnswer, 0},
        {Status::BadFrame, FailureKind::BadFrame, 0},
        {Status::BufferTooSmall, FailureKind::BadFrame, 0},
        {Status::NotOpen, FailureKind::LinkDown, 0},
        {Status::LinkBroken, FailureKind::LinkDown, 0},
        {Status::OpenFailed, FailureKind::Other, 0},
        {Status::PermissionDenied, FailureKind::Other, 0},
        {Status::BadArgument, FailureKind::Other, 0},
        {Status::Cancelled, FailureKind::Other, 0},
        {Result::DeviceException(1), FailureKind::Exception, 1},
        {Result::DeviceException(255), FailureKind::Exception, 255},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.result);
        EXPECT_EQ(KindOf(row.result), row.kind);
        EXPECT_EQ(row.result.exception, row.exception);
    }
}

// Transport errors become NoAnswer, BadFrame or LinkBroken. Each libmodbus exception errno carries
// its Modbus code, so EMBXILADD becomes exception 2.
TEST(ClientResults, LibmodbusErrorsMapAtOneBoundary) {
    using namespace device;
    struct {
        int err;
        device::Result expected;
    } const table[] = {
        {ETIMEDOUT, Status::NoAnswer},
        {EMBBADCRC, Status::BadFrame},
        {EMBBADDATA, Status::BadFrame},
        {EMBBADSLAVE, Status::BadFrame},
        {EMBMDATA, Status::BadFrame},
        {EMBBADEXC, Status::BadFrame},
        {EMBXILFUN, Result::DeviceException(1)},
        {EMBXILADD, Result::DeviceException(2)},
        {EMBXSFAIL, Result::DeviceException(4)},
        {EMBXGTAR, Result::DeviceException(11)},
        {ECONNRESET, Status::LinkBroken},
        {EPIPE, Status::LinkBroken},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::MapModbusErrno(row.err), row.expected) << row.err;

    // Errors from opening a port have their own mapping; an errno it does not single out, such as
    // EIO, falls back to OpenFailed.
    EXPECT_EQ(device::MapOpenErrno(EACCES), Status::PermissionDenied);
    EXPECT_EQ(device::MapOpenErrno(EPERM), Status::PermissionDenied);
    EXPECT_EQ(device::MapOpenErrno(ENOENT), Status::NoSuchPort);
    EXPECT_EQ(device::MapOpenErrno(ENXIO), Status::NoSuchPort);
    EXPECT_EQ(device::MapOpenErrno(ENOTTY), Status::SetupFailed);
    EXPECT_EQ(device::MapOpenErrno(EBUSY), Status::PortInUse);
    EXPECT_EQ(device::MapOpenErrno(EIO), Status::OpenFailed);
}

TEST(ModbusFrame, CrcOfAKnownRequest) {
    // 01 03 00 00 00 02 goes on the line as ... C4 0B.
    const Bytes req = device::BuildRead03(1, 0, 2);
    // The low byte of the returned value is the first one on the line, which is why C4 0B compares
    // as 0x0BC4.
    EXPECT_EQ(device::ModbusCrc16(req.data(), req.size()), 0x0BC4);
}

// Answers here carry no CRC. A read answer needs the request's unit and function, a count byte of
// twice the registers asked for (4 for 2), and exactly that many data bytes. An exception answer
// is the function plus 0x80 and one code byte, three bytes in all. A write answer must echo the
// request byte for byte.
TEST(ModbusFrame, AnswerChecks) {
    const Bytes read = device::BuildRead03(1, 0, 2);
    const Bytes write = device::BuildWrite06(1, 50, 0x5A01);
    struct {
        const char* name;
        // A reference is enough here, since `read` and `write` outlive the table.
        const Bytes& request;
        Bytes answer;
        device::Result expected;
    } const table[] = {
        {"read ok", read, {1, 3, 4, 0, 22, 2, 3}, {}},
        {"read other unit", read, {2, 3, 4, 0, 22, 2, 3}, device::Status::BadFrame},
        {"read other function", read, {1, 4, 4, 0, 22, 2, 3}, device::Status::BadFrame},
        {"read count byte off", read, {1, 3, 6, 0, 22, 2, 3}, device::Status::BadFrame},
        {"read data short", read, {1, 3, 4, 0, 22, 2}, device::Status::BadFrame},
        {"read data long", read, {1, 3, 4, 0, 22, 2, 3, 9}, device::Status::BadFrame},
        {"exception", read, {1, 0x83, 2}, device::Result::DeviceException(2)},
        {"exception of other function", read, {1, 0x86, 2}, device::Status::BadFrame},
        {"exception too long", read, {1, 0x83, 2, 0}, device::Status::BadFrame},
        {"empty", read, {}, device::Status::BadFrame},
        {"write echo", write, write, {}},
        {"write echo other value", write, {1, 6, 0, 50, 0x5A, 0x02}, device::Status::BadFrame},
        {"write echo other register", write, {1, 6, 0, 51, 0x5A, 0x01}, device::Status::BadFrame},
        {"write exception", write, {1, 0x86, 1}, device::Result::DeviceException(1)},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::CheckAnswer(row.request, row.answer), row.expected) << row.name;
}

// The limits are 1 to 125 registers, a range that ends within 65535 (start 65535 with 2 registers
// runs past it), a unit below 256, and a 16-bit write address. A buffer of 3 bytes for 2 registers
// (4 needed) gives BufferTooSmall instead. Every bad call fails on its argument even though no
// link is open; only the valid calls below report NotOpen.
TEST(ClientArguments, RejectedWithoutTraffic) {
    using namespace device;
    ModbusClient client;
    uint8_t buf[256];
    EXPECT_EQ(client.ReadRegisters(1, 0, 0, buf, sizeof buf, 100, 0), Status::BadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 126, buf, sizeof buf, 100, 0), Status::BadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 65535, 2, buf, sizeof buf, 100, 0), Status::BadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, nullptr, 4, 100, 0), Status::BadArgument);
    EXPECT_EQ(client.ReadRegisters(256, 0, 2, buf, sizeof buf, 100, 0), Status::BadArgument);
    EXPECT_EQ(client.ReadRegisters(1, 0, 2, buf, 3, 100, 0), Status::BufferTooSmall);
    EXPECT_EQ(client.WriteRegister(1, 65536, 0, 100, 0), Status::BadArgument);
    // Valid requests with no link open.
    EXPECT_EQ(client.ReadRegisters(1, 0, 125, buf, 250, 100, 0), Status::NotOpen);
    EXPECT_EQ(client.WriteRegister(1, 50, 0, 100, 0), Status::NotOpen);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.SetSerialSettings(SerialSettings{}), Status::NotOpen);
    // An address that does not parse, and port 0, both give BadArgument rather than OpenFailed.
    EXPECT_EQ(client.OpenTcp("not an address", 502), Status::BadArgument);
    EXPECT_EQ(client.OpenTcp("127.0.0.1", 0), Status::BadArgument);
}

// A missing path, an empty name, COM0 (which resolves to nothing) and a bare name resolved under
// /dev all give NoSuchPort, in both framings.
TEST(ClientOpen, FailuresSayWhy) {
    using namespace device;
    ModbusClient client;
    const SerialSettings line;
    for (SerialFraming framing : {SerialFraming::Rtu, SerialFraming::Ascii}) {
        EXPECT_EQ(client.OpenSerial("/dev/kr370-no-such-port", framing, line), Status::NoSuchPort);
        EXPECT_EQ(client.OpenSerial("", framing, line), Status::NoSuchPort);
        EXPECT_EQ(client.OpenSerial("COM0", framing, line), Status::NoSuchPort);
        EXPECT_EQ(client.OpenSerial("kr370-no-such-port", framing, line), Status::NoSuchPort);
    }
    // The same client went through every failed open and still has no link.
    EXPECT_FALSE(client.IsOpen());
    // Port 1 on loopback: nothing listens there in a test environment.
    EXPECT_EQ(client.OpenTcp("127.0.0.1", 1), Status::OpenFailed);
    EXPECT_FALSE(client.IsOpen());
}

// A file that opens but is no terminal takes no line settings: that is said,
// not dropped, and no link stays open.
TEST(ClientOpen, SetupFailureIsItsOwnFailure) {
    using namespace device;
    // The process id in the name keeps test runs that happen at the same time from sharing one
    // file.
    const fs::path file = fs::temp_directory_path() / ("kr370-notatty-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    ModbusClient client;
    for (SerialFraming framing : {SerialFraming::Rtu, SerialFraming::Ascii}) {
        EXPECT_EQ(client.OpenSerial(file.string(), framing, SerialSettings{}), Status::SetupFailed);
        EXPECT_FALSE(client.IsOpen());
    }
    fs::remove(file);
}

TEST(ClientOpen, PermissionDeniedIsItsOwnFailure) {
    // When a non-root user opens the file with every permission bit cleared, the open fails with
    // EACCES, which maps to PermissionDenied.
    if (geteuid() == 0) GTEST_SKIP() << "root opens any device; the errno mapping is tested above";
    const fs::path file =
        fs::temp_directory_path() / ("kr370-noaccess-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    ::chmod(file.c_str(), 0);
    device::ModbusClient client;
    for (device::SerialFraming framing : {device::SerialFraming::Rtu, device::SerialFraming::Ascii})
        EXPECT_EQ(client.OpenSerial(file.string(), framing, device::SerialSettings{}),
                  device::Status::PermissionDenied);
    fs::remove(file);
}

// The command-line tool names this group when access to a port is denied.
TEST(SerialPorts, OwnerGroupOfADeviceFile) {
    // The expected name comes from the file's group id through stat and getgrgid; a path that does
    // not exist gives an empty string.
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
    // The bare name resolves under /dev to a file that does not exist, so no owner group is found
    // and the fallback group is returned.
    EXPECT_EQ(device::PortAccessGroup("kr370-no-such-port"), "dialout");
    fs::remove(file);
}

// COMn maps to /dev/ttyS(n-1) in either letter case, so com12 gives ttyS11. Bare names get /dev/
// in front, and absolute paths pass through unchanged. COM0 and the empty name give an empty path,
// while COMX, which has no number, is treated as a bare name.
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

// ttyS ports come from the sys tree and are kept only when their type is not 0, with paths built
// under dev. Other names come from the dev files; tty1, ttyUSBx and console are not listed, nor is
// a ttyUSB0 that exists only in sys. The list is sorted by prefix and then by number, so ttyUSB2
// comes before ttyUSB10. COM numbers are the kept ttyS numbers plus one, so ttyS0 and ttyS10 give
// 1 and 11.
TEST(SerialPorts, ListsRealUartsAndAdapters) {
    const fs::path root = fs::temp_directory_path() / ("kr370-ports-" + std::to_string(getpid()));
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    // Writes a port's type file, a number followed by a newline, in its own sys directory.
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
