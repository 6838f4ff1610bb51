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

#include "device/mbus.h"
#include "device/mbus_frame.h"
#include "device/serial_port.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Distinct texts prove distinct codes: the 11 failures must give 11 different strings.
TEST(MbusResults, EveryFailureIsNegativeAndDistinct) {
    const int32_t failures[] = {
        MBUS_ERR_NO_ANSWER,   MBUS_ERR_BAD_FRAME,     MBUS_ERR_BUFFER_SMALL,   MBUS_ERR_NOT_OPEN,
        MBUS_ERR_OPEN_FAILED, MBUS_ERR_PERMISSION,    MBUS_ERR_NO_SUCH_PORT,   MBUS_ERR_ARGUMENT,
        MBUS_ERR_IO,          MbusExceptionResult(1), MbusExceptionResult(255)};
    std::set<std::string> texts;
    for (int32_t f : failures) {
        EXPECT_LT(f, 0);
        texts.insert(Mbus_ErrorText(f));
    }
    EXPECT_EQ(texts.size(), std::size(failures));
    // The exception code comes back out of a result. Any other result gives 0.
    EXPECT_EQ(MbusExceptionCode(MbusExceptionResult(2)), 2);
    EXPECT_EQ(MbusExceptionCode(MBUS_ERR_NO_ANSWER), 0);
    // A known code is named; an unknown one is shown by number only.
    EXPECT_EQ(Mbus_ErrorText(MbusExceptionResult(2)), "exception 2 (illegal data address)");
    EXPECT_EQ(Mbus_ErrorText(MbusExceptionResult(77)), "exception 77");
}

// Every libmodbus errno goes through one mapping: framing errors become a bad frame, exception
// errnos become exception results, and connection errors become I/O.
TEST(MbusResults, LibmodbusErrorsMapAtOneBoundary) {
    struct {
        int err;
        int32_t expected;
    } const table[] = {
        {ETIMEDOUT, MBUS_ERR_NO_ANSWER},     {EMBBADCRC, MBUS_ERR_BAD_FRAME},
        {EMBBADDATA, MBUS_ERR_BAD_FRAME},    {EMBBADSLAVE, MBUS_ERR_BAD_FRAME},
        {EMBMDATA, MBUS_ERR_BAD_FRAME},      {EMBBADEXC, MBUS_ERR_BAD_FRAME},
        {EMBXILFUN, MbusExceptionResult(1)}, {EMBXILADD, MbusExceptionResult(2)},
        {EMBXSFAIL, MbusExceptionResult(4)}, {EMBXGTAR, MbusExceptionResult(11)},
        {ECONNRESET, MBUS_ERR_IO},           {EPIPE, MBUS_ERR_IO},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::MapModbusErrno(row.err), row.expected) << row.err;

    // Open errors map on their own, so a missing device and a denied one read differently.
    EXPECT_EQ(device::MapOpenErrno(EACCES), MBUS_ERR_PERMISSION);
    EXPECT_EQ(device::MapOpenErrno(EPERM), MBUS_ERR_PERMISSION);
    EXPECT_EQ(device::MapOpenErrno(ENOENT), MBUS_ERR_NO_SUCH_PORT);
    EXPECT_EQ(device::MapOpenErrno(ENXIO), MBUS_ERR_NO_SUCH_PORT);
    EXPECT_EQ(device::MapOpenErrno(EBUSY), MBUS_ERR_OPEN_FAILED);
}

TEST(MbusFrame, CrcOfAKnownRequest) {
    // 01 03 00 00 00 02 goes on the line as ... C4 0B.
    const Bytes req = device::BuildRead03(1, 0, 2);
    // The returned value is sent low byte first, hence 0x0BC4 for C4 0B.
    EXPECT_EQ(device::ModbusCrc16(req.data(), req.size()), 0x0BC4);
}

// CheckAnswer gives 0 when the answer fits its request, and otherwise an error or exception
// result. It needs no link.
TEST(MbusFrame, AnswerChecks) {
    const Bytes read = device::BuildRead03(1, 0, 2);
    const Bytes write = device::BuildWrite06(1, 50, 0x5A01);
    struct {
        const char* name;
        const Bytes& request;
        Bytes answer;
        int32_t expected;
    } const table[] = {
        {"read ok", read, {1, 3, 4, 0, 22, 2, 3}, 0},
        {"read other unit", read, {2, 3, 4, 0, 22, 2, 3}, MBUS_ERR_BAD_FRAME},
        {"read other function", read, {1, 4, 4, 0, 22, 2, 3}, MBUS_ERR_BAD_FRAME},
        {"read count byte off", read, {1, 3, 6, 0, 22, 2, 3}, MBUS_ERR_BAD_FRAME},
        {"read data short", read, {1, 3, 4, 0, 22, 2}, MBUS_ERR_BAD_FRAME},
        {"read data long", read, {1, 3, 4, 0, 22, 2, 3, 9}, MBUS_ERR_BAD_FRAME},
        {"exception", read, {1, 0x83, 2}, MbusExceptionResult(2)},
        {"exception of other function", read, {1, 0x86, 2}, MBUS_ERR_BAD_FRAME},
        {"exception too long", read, {1, 0x83, 2, 0}, MBUS_ERR_BAD_FRAME},
        {"empty", read, {}, MBUS_ERR_BAD_FRAME},
        {"write echo", write, write, 0},
        {"write echo other value", write, {1, 6, 0, 50, 0x5A, 0x02}, MBUS_ERR_BAD_FRAME},
        {"write echo other register", write, {1, 6, 0, 51, 0x5A, 0x01}, MBUS_ERR_BAD_FRAME},
        {"write exception", write, {1, 0x86, 1}, MbusExceptionResult(1)},
    };
    for (const auto& row : table)
        EXPECT_EQ(device::CheckAnswer(row.request, row.answer), row.expected) << row.name;
}

// Both links are closed first, so a call that got past its argument checks would report NOT_OPEN
// instead.
TEST(MbusArguments, RejectedWithoutTraffic) {
    Mbus_ComClose();
    Mbus_TcpClose();
    uint8_t buf[256];
    EXPECT_EQ(Mbus_Read03(1, 0, 0, buf, sizeof buf, 100, 0), MBUS_ERR_ARGUMENT);
    // 126 registers is one more than the 125 allowed.
    EXPECT_EQ(Mbus_Read03(1, 0, 126, buf, sizeof buf, 100, 0), MBUS_ERR_ARGUMENT);
    // Starting at 65535, a second register would run past the address space.
    EXPECT_EQ(Mbus_Read03(1, 65535, 2, buf, sizeof buf, 100, 0), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(Mbus_Read03(1, 0, 2, nullptr, 4, 100, 0), MBUS_ERR_ARGUMENT);
    // Unit 256 does not fit in a byte.
    EXPECT_EQ(Mbus_Read03(256, 0, 2, buf, sizeof buf, 100, 0), MBUS_ERR_ARGUMENT);
    // The buffer size is checked before the link, like the other arguments.
    EXPECT_EQ(Mbus_Read03(1, 0, 2, buf, 3, 100, 0), MBUS_ERR_BUFFER_SMALL);
    EXPECT_EQ(Mbus_Write06(1, 65536, 0, 100, 0), MBUS_ERR_ARGUMENT);
    // Valid requests with no link open.
    EXPECT_EQ(Mbus_Read03(1, 0, 125, buf, 250, 100, 0), MBUS_ERR_NOT_OPEN);
    EXPECT_EQ(Mbus_Write06(1, 50, 0, 100, 0), MBUS_ERR_NOT_OPEN);
    EXPECT_EQ(Mbus_ComIsOpen(), 0);
    EXPECT_EQ(Mbus_TcpIsOpen(), 0);
    // Port settings need an open port.
    EXPECT_EQ(Mbus_ComSetup(MBUS_COM_SPEED_9600, MBUS_COM_BITS_8, 0, 0), MBUS_ERR_NOT_OPEN);
    EXPECT_EQ(Mbus_TcpOpen("not an address", 502), MBUS_ERR_ARGUMENT);
    EXPECT_EQ(Mbus_TcpOpen("127.0.0.1", 0), MBUS_ERR_ARGUMENT);
}

TEST(MbusOpen, FailuresSayWhy) {
    Mbus_SetProtocol(MBUS_PROTOCOL_RTU);
    EXPECT_EQ(Mbus_ComOpen("/dev/kr370-no-such-port"), MBUS_ERR_NO_SUCH_PORT);
    // The empty name and COM0 resolve to no path and are reported as a missing port.
    EXPECT_EQ(Mbus_ComOpen(""), MBUS_ERR_NO_SUCH_PORT);
    EXPECT_EQ(Mbus_ComOpen("COM0"), MBUS_ERR_NO_SUCH_PORT);
    Mbus_SetProtocol(MBUS_PROTOCOL_ASCII);
    // A bare name gets /dev/ prepended, which does not exist here.
    EXPECT_EQ(Mbus_ComOpen("kr370-no-such-port"), MBUS_ERR_NO_SUCH_PORT);
    EXPECT_EQ(Mbus_ComIsOpen(), 0);
    // Port 1 on loopback: nothing listens there in a test environment.
    EXPECT_EQ(Mbus_TcpOpen("127.0.0.1", 1), MBUS_ERR_OPEN_FAILED);
    EXPECT_EQ(Mbus_TcpIsOpen(), 0);
}

TEST(MbusOpen, PermissionDeniedIsItsOwnFailure) {
    // With mode 0 the file can be opened only by root, hence the skip.
    if (geteuid() == 0) GTEST_SKIP() << "root opens any device; the errno mapping is tested above";
    const fs::path file =
        fs::temp_directory_path() / ("kr370-noaccess-" + std::to_string(getpid()));
    { std::ofstream(file.string()) << ""; }
    ::chmod(file.c_str(), 0);
    // Both protocols report permission the same way.
    for (uint32_t protocol : {MBUS_PROTOCOL_RTU, MBUS_PROTOCOL_ASCII}) {
        Mbus_SetProtocol(protocol);
        EXPECT_EQ(Mbus_ComOpen(file.c_str()), MBUS_ERR_PERMISSION);
    }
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
    // A missing file gives an empty group name.
    EXPECT_EQ(device::PortOwnerGroup("/dev/kr370-no-such-port"), "");
    fs::remove(file);
}

// COMn maps to ttyS(n-1) whatever the letter case. Bare names gain /dev/, and absolute paths pass
// through. COM0 and the empty name give an empty path.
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

// Builds a fake sysfs and /dev. ttyS ports come from sysfs and are listed only where type is
// nonzero; ttyS1 is dropped although it has a dev file. Adapters come from the dev directory, so
// ttyUSB0, present only in sysfs, is not listed. Order is by name prefix, then by number: ttyUSB2
// comes before ttyUSB10.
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
    // ttyS0 and ttyS10 become COM1 and COM11.
    EXPECT_EQ(device::ListComNumbers(sys.string()), (std::vector<int>{1, 11}));
    fs::remove_all(root);
}

TEST(SerialPorts, AvailableListHonoursTheArraySize) {
    uint8_t ports[256];
    const int32_t all = Mbus_ComAvailableList(ports, sizeof ports);
    EXPECT_GE(all, 0);
    // The count equals the full list, which fits in 256 entries.
    EXPECT_EQ(all, static_cast<int32_t>(device::ListComNumbers().size()));
    uint8_t none[1] = {0xA5};
    // A zero size writes nothing and returns 0.
    EXPECT_EQ(Mbus_ComAvailableList(none, 0), 0);
    EXPECT_EQ(none[0], 0xA5);
}

}  // namespace
