/*
 * Serial port handling for this platform: it turns port names into device paths, lists the ports
 * present from sysfs and /dev, finds a device file's owner group, and drives a raw termios port.
 * Opening follows a fixed order: take the flock lock, turn on exclusive mode, then apply the line
 * settings; if the settings fail, exclusive mode is turned off and the descriptor is closed. Reads
 * and writes use a non-blocking descriptor, and each is bounded by a steady_clock deadline.
 * ReadSerial tries read() first and only waits in WaitSerialInput (ppoll) when no bytes are ready.
 * Character time and RTU silence come from the same SerialSettings that configure the line.
 */
#include "device/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device/modbus_error.h"
#include "device/modbus_frame.h"

namespace device {
namespace fs = std::filesystem;

std::chrono::nanoseconds CharacterTime(const SerialSettings& s) {
    // For 8N1 this is 1+8+0+1 = 10 bits, so at 9600 baud a character takes 1000000000*10/9600 =
    // 1041666 ns, about 1.04 ms.
    const int bits = 1 + s.dataBits + (s.parity == 'N' ? 0 : 1) + s.stopBits;
    return std::chrono::nanoseconds(1000000000LL * bits / s.baud);
}

std::chrono::nanoseconds RtuFrameSilence(const SerialSettings& s) {
    // Above 19200 baud the silence is a fixed 1.75 ms. At 9600 8N1 it is 1041666*7/2 = 3645833 ns,
    // about 3.65 ms.
    if (s.baud > 19200) return std::chrono::microseconds(1750);
    return CharacterTime(s) * 7 / 2;
}

std::string ResolvePortName(const std::string& name) {
    if (name.empty()) return {};
    // Only an all-digit suffix after "COM" or "com" matches. "COM" alone or "Com3" falls through
    // and becomes "/dev/COM" or "/dev/Com3".
    if (name.size() > 3 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0) &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long n = std::strtol(name.c_str() + 3, nullptr, 10);
        // "COM0" and numbers above 256 give an empty string. "COM3" gives n = 3 and maps to ttyS2.
        if (n < 1 || n > 256) return {};
        return "/dev/ttyS" + std::to_string(n - 1);
    }
    if (name.front() == '/') return name;
    return "/dev/" + name;
}

namespace {

// Index of a name like "ttyS12" after `prefix`, -1 when it is not one.
int IndexAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    int n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        // The n > 100000 check stops the loop before n*10 can leave int range. Any non-digit
        // character rejects the whole name.
        if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The 8250 driver registers ttyS0..N whether or not a UART answers; the
// serial core reports the port type, 0 (PORT_UNKNOWN) for an empty slot.
bool HasRealUart(const fs::path& ttyDir) {
    std::ifstream in(ttyDir / "type");
    int type = 0;
    // A missing or unreadable type file counts as no UART.
    return in >> type && type != 0;
}

}  // namespace

std::vector<int> ListComNumbers(const std::string& sysClassTty) {
    std::vector<int> numbers;
    std::error_code ec;
    // Through ec, a root that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(sysClassTty, ec)) {
        const int index = IndexAfter(entry.path().filename().string(), "ttyS");
        if (index >= 0 && HasRealUart(entry.path())) numbers.push_back(index + 1);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> ListSerialDevices(const std::string& sysClassTty, const std::string& dev) {
    static const char* const kPrefixes[] = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};
    std::vector<std::pair<std::string, int>> found;  // prefix, index: sorts ttyUSB2 before ttyUSB10
    for (int com : ListComNumbers(sysClassTty)) found.emplace_back("ttyS", com - 1);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev, ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : kPrefixes) {
            const int index = IndexAfter(name, prefix);
            if (index >= 0) found.emplace_back(prefix, index);
        }
    }
    // Pairs sort by prefix first, then by numeric index. ttyS entries keep their sysfs index but
    // get a path under `dev`.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto& [prefix, index] : found)
        out.push_back((fs::path(dev) / (prefix + std::to_string(index))).string());
    return out;
}

std::string PortOwnerGroup(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    struct group grp {};
    struct group* result = nullptr;
    char buf[4096];
    // A failed lookup or a gid with no group entry both give an empty name.
    if (getgrgid_r(st.st_gid, &grp, buf, sizeof buf, &result) != 0 || !result) return {};
    return result->gr_name;
}

std::string PortAccessGroup(const std::string& portName) {
    const std::string group = PortOwnerGroup(ResolvePortName(portName));
    // An empty or unresolvable name makes stat fail, so the result falls back to "dialout".
    return group.empty() ? "dialout" : group;
}

namespace {

speed_t BaudConstant(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            // 0 means termios has no constant for this rate, as with 14400; ApplySerialSettings
            // then calls SetCustomBaud.
            return 0;
    }
}

// Unix98 pty slaves (/dev/pts/N) use majors 136..143.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

int MillisUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, this gives 0, so poll returns at once.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SerialPort::~SerialPort() {
    Close();
}

Result ApplySerialSettings(int fd, const SerialSettings& settings) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return Status::SetupFailed;
    // Raw mode, with CLOCAL so modem-control lines are ignored and CREAD so the receiver is on.
    // Hardware and software flow control are both cleared.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Any dataBits other than 7 gives 8 bits. Any parity other than 'E' or 'O' gives none. Any
    // stopBits other than 2 gives one.
    tio.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity == 'E') tio.c_cflag |= PARENB;
    if (settings.parity == 'O') tio.c_cflag |= PARENB | PARODD;
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0 on the non-blocking descriptor, read() returns at once, and
    // waiting is left to poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = BaudConstant(settings.baud);
    if (speed != 0) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    // A pseudo terminal keeps 8 bits without parity whatever it is told, and
    // glibc reports that as EINVAL; the other settings did take effect.
    if (tcsetattr(fd, TCSANOW, &tio) != 0 && !(errno == EINVAL && IsPseudoTerminal(fd)))
        return Status::SetupFailed;
    // A pseudo terminal ignores the speed; a real port that refuses 14400 keeps 9600.
    if (speed == 0) SetCustomBaud(fd, settings.baud);
    // Bytes queued before the new settings took effect are discarded both ways.
    tcflush(fd, TCIOFLUSH);
    return {};
}

bool HasBaudConstant(int baud) {
    return BaudConstant(baud) != 0;
}

int LockSerialPort(const std::string& path, Result& result) {
    // O_NONBLOCK keeps write() and read() from blocking, so every wait goes through poll with a
    // deadline. O_NOCTTY keeps the port from becoming a controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result = MapOpenErrno(errno);
        return -1;
    }
    // The lock comes first: a port that another program holds by its lock
    // alone must not be left exclusive by us. Nothing touches the line before
    // the lock is ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK from a non-blocking flock means another descriptor holds the lock.
        result = errno == EWOULDBLOCK ? Status::PortInUse : MapOpenErrno(errno);
        ::close(fd);
        return -1;
    }
    result = {};
    return fd;
}

void SetSerialExclusive(int fd, bool on) {
    // Refused by a file that is no terminal; the line set-up then says so.
    if (fd >= 0) ::ioctl(fd, on ? TIOCEXCL : TIOCNXCL);
}

int OpenSerialExclusive(const std::string& path, Result& result) {
    const int fd = LockSerialPort(path, result);
    // When the lock fails, fd is -1, SetSerialExclusive does nothing, and the -1 and result pass
    // straight through.
    SetSerialExclusive(fd, true);
    return fd;
}

void CloseSerialExclusive(int fd) {
    if (fd < 0) return;
    SetSerialExclusive(fd, false);
    ::close(fd);
}

Result SerialPort::Open(const std::string& path, const SerialSettings& settings) {
    // Reopening first releases any descriptor this port already holds.
    Close();
    Result result;
    const int fd = OpenSerialExclusive(path, result);
    if (fd < 0) return result;
    result = ApplySerialSettings(fd, settings);
    if (!result.Ok()) {
        // fd_ stays -1, so after a failed Open, IsOpen is false.
        CloseSerialExclusive(fd);
        return result;
    }
    fd_ = fd;
    return {};
}

void SerialPort::Close() {
    // CloseSerialExclusive skips -1, so calling Close on a closed port does nothing.
    CloseSerialExclusive(fd_);
    fd_ = -1;
}

void SerialPort::Flush() {
    if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
}

Result SerialPort::Write(const uint8_t* data, size_t size,
                         std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN, EINTR or a zero-byte write all fall through to wait for POLLOUT.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return Status::LinkBroken;
        pollfd p{fd_, POLLOUT, 0};
        // The write gives up only when poll times out or fails and the deadline has already
        // passed. A poll error before the deadline loops again.
        if (poll(&p, 1, MillisUntil(deadline)) <= 0 && MillisUntil(deadline) == 0)
            return Status::LinkBroken;
    }
    return {};
}

int SerialPort::Read(uint8_t* out, size_t max, std::chrono::steady_clock::time_point deadline) {
    return ReadSerial(fd_, out, max, deadline);
}

int WaitSerialInput(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // To the microsecond: the silence RTU owes the line is 2 ms or less.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        const timespec wait{static_cast<time_t>(std::max<int64_t>(left.count(), 0) / 1000000000),
                            static_cast<long>(std::max<int64_t>(left.count(), 0) % 1000000000)};
        pollfd p{fd, POLLIN, 0};
        // ppoll takes a timespec, so the wait is finer than poll's milliseconds. A deadline
        // already past becomes a zero wait.
        const int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc < 0 && errno != EINTR) return -1;
        if (rc > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
        if (rc > 0 && (p.revents & POLLIN)) return 1;
        // A timeout, an EINTR or a bare POLLHUP all land here, and only the deadline ends the
        // loop.
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        // POLLHUP on a pty whose other end closed: keep waiting out the time-out.
        if (rc > 0) usleep(1000);
    }
}

int ReadSerial(int fd, uint8_t* out, size_t max, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const ssize_t n = ::read(fd, out, max);
        // Bytes already buffered are returned without waiting. A read of 0 bytes is treated like
        // EAGAIN, and the loop waits for input.
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
        const int waited = WaitSerialInput(fd, deadline);
        if (waited <= 0) return waited;
    }
}

}  // namespace device
