#pragma once
// Serial device handling on this platform: port names, the list of ports
// present, and a raw termios port with deadline-bound reads.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "device/modbus_error.h"

namespace device {

struct SerialSettings {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';  // 'N', 'O', 'E'
    int stopBits = 1;
};

// The speeds a link offers, in the order of the settings' speed index.
inline constexpr int kSerialBauds[] = {1200, 2400, 4800, 9600, 14400, 19200};

// One character on the line: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds CharacterTime(const SerialSettings& settings);
// The silence that ends an RTU frame and must come before the next one: 3.5
// characters, and 1.75 ms above 19200 baud.
std::chrono::nanoseconds RtuFrameSilence(const SerialSettings& settings);

// "COM3" -> "/dev/ttyS2", "ttyUSB0" -> "/dev/ttyUSB0", a path stays as it is;
// empty for an empty name or "COM0".
std::string ResolvePortName(const std::string& name);

// Serial devices present: ttyS with a real UART behind it, ttyUSB, ttyACM,
// ttyAMA, rfcomm. The roots are parameters so tests can build a fake tree.
std::vector<std::string> ListSerialDevices(const std::string& sysClassTty = "/sys/class/tty",
                                           const std::string& dev = "/dev");
// ttyS numbers with a real UART, as "COMn" numbers (n = ttyS index + 1), ascending.
std::vector<int> ListComNumbers(const std::string& sysClassTty = "/sys/class/tty");

// Name of the group that owns a device file, empty when unknown.
std::string PortOwnerGroup(const std::string& path);
// The group a user joins to open the port named so: its owner group, or
// "dialout" (the usual one) when that is unknown.
std::string PortAccessGroup(const std::string& portName);

// Sets a baud rate termios has no constant for (14400) on an open tty.
bool SetCustomBaud(int fd, int baud);

// Raw mode with these line settings on an open tty; Ok or SetupFailed.
Result ApplySerialSettings(int fd, const SerialSettings& settings);

// True when termios has a constant for `baud`; others need SetCustomBaud.
bool HasBaudConstant(int baud);

// Waits until input is there on a tty or `deadline`, to the microsecond: 1
// when there is, 0 at the deadline, -1 when the port broke.
int WaitSerialInput(int fd, std::chrono::steady_clock::time_point deadline);
// Waits until input is there on a non-blocking tty or `deadline`; reads what
// is available into `out` (at most `max` bytes). Returns the count, 0 at the
// deadline, or -1 when the port broke.
int ReadSerial(int fd, uint8_t* out, size_t max, std::chrono::steady_clock::time_point deadline);

// A serial device is this program's alone while it is open: an advisory lock
// (flock, which other careful serial programs take too) on a descriptor of
// its own, taken before the port is opened for the line, then exclusive mode
// on the descriptor the line uses, so that no other program's requests and
// answers mix with ours.
//
// Opens `path` and takes the lock: the descriptor, or -1 with `result` set
// (PortInUse when another program holds the port). Closing it frees the lock.
int LockSerialPort(const std::string& path, Result& result);
// Exclusive mode on and off. A pseudo terminal keeps it after the descriptor
// is closed while its master is open, which would refuse the next open of the
// port, ours included: turn it off before closing.
void SetSerialExclusive(int fd, bool on);
// Lock and exclusive mode on one descriptor (the ASCII link's); close it with
// CloseSerialExclusive.
int OpenSerialExclusive(const std::string& path, Result& result);
void CloseSerialExclusive(int fd);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Ok or a failure (permission, no such port, in use, open failed, setup failed).
    Result Open(const std::string& path, const SerialSettings& settings);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void Flush();
    // Ok or LinkBroken; gives up at `deadline`.
    Result Write(const uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline);
    // ReadSerial on this port.
    int Read(uint8_t* out, size_t max, std::chrono::steady_clock::time_point deadline);

private:
    int fd_ = -1;
};

}  // namespace device
