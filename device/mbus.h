#pragma once
// Modbus client interface: one serial and one TCP link, function 03 reads and
// function 06 writes to whichever link is open (TCP when both are). Every
// exchange (request and its answer, with retries) runs whole under one lock, so
// the poller thread and the window thread may share the link.
//
// Tries: a call makes 1 + `retries` tries, each allowed `timeoutMs` for the
// whole answer. A time-out, a bad frame or a broken link is tried again; a
// device exception is not (the device did answer). Stale input is flushed
// before every try. TCP answers are matched by transaction id and a broken TCP
// connection is re-established by the next try; a TCP call blocks at most
// (1 + retries) time-outs, 0.9 s for 300 ms with 2 retries.
//
// A serial answer carries nothing that ties it to its request, so a late one
// is kept off the line instead: after a try ends without a valid answer, no
// request (the retry, or the next call from any thread) goes out until the
// line has been quiet for one time-out after that try's deadline. What arrives
// meanwhile is dropped, and each byte restarts the quiet time-out, up to two
// time-outs after the deadline. The first good answer after such a try is held
// back for half a time-out (20 ms at least): if a second good frame follows,
// the first was a late answer and the second one is taken. A serial call thus
// blocks at most 3 * (1 + retries) time-outs plus that half, 2.85 s for 300 ms
// with 2 retries (1.8 s against a silent device). An answer that comes more
// than one time-out after its try's deadline, with the line quiet until then,
// can still be taken for the next request's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Serial framing.
enum MBUS_PROTOCOL : uint32_t { MBUS_PROTOCOL_RTU = 0, MBUS_PROTOCOL_ASCII = 1 };

enum MBUS_COM_SPEED : uint32_t {
    MBUS_COM_SPEED_1200 = 0,
    MBUS_COM_SPEED_2400 = 1,
    MBUS_COM_SPEED_4800 = 2,
    MBUS_COM_SPEED_9600 = 3,
    MBUS_COM_SPEED_14400 = 4,
    MBUS_COM_SPEED_19200 = 5,
};

enum MBUS_COM_BITS : uint32_t { MBUS_COM_BITS_7 = 0, MBUS_COM_BITS_8 = 1 };
enum MBUS_COM_PARITY : uint32_t {
    MBUS_COM_PARITY_NONE = 0,
    MBUS_COM_PARITY_ODD = 1,
    MBUS_COM_PARITY_EVEN = 2
};
enum MBUS_COM_STOP : uint32_t { MBUS_COM_STOP_1 = 0, MBUS_COM_STOP_2 = 1 };

// Failure results. Every failure is negative, so callers that OR write results
// together and test "above 0" never mistake one for success.
enum MbusError : int32_t {
    MBUS_ERR_NO_ANSWER = -1,        // time-out on every try
    MBUS_ERR_BAD_FRAME = -2,        // CRC/LRC, wrong unit, function, byte count, garbage
    MBUS_ERR_BUFFER_SMALL = -3,     // answer larger than the caller's buffer
    MBUS_ERR_NOT_OPEN = -4,         // no link open
    MBUS_ERR_OPEN_FAILED = -5,      // port or connection could not be opened
    MBUS_ERR_PERMISSION = -6,       // serial port exists but access is denied
    MBUS_ERR_NO_SUCH_PORT = -7,     // serial port does not exist
    MBUS_ERR_ARGUMENT = -8,         // invalid argument (count, address, null buffer)
    MBUS_ERR_IO = -9,               // link broke while sending or receiving
    MBUS_ERR_EXCEPTION_BASE = -256  // device exception N is MBUS_ERR_EXCEPTION_BASE - N
};

inline constexpr int32_t MbusExceptionResult(int code) {
    return MBUS_ERR_EXCEPTION_BASE - code;
}
// The device exception code carried by a result, or 0 when it is not an exception.
inline constexpr int MbusExceptionCode(int32_t result) {
    return (result <= MBUS_ERR_EXCEPTION_BASE - 1 && result >= MBUS_ERR_EXCEPTION_BASE - 255)
               ? MBUS_ERR_EXCEPTION_BASE - result
               : 0;
}

// Short English text for a result, for the command-line tool.
std::string Mbus_ErrorText(int32_t result);

int32_t Mbus_ComAvailableList(uint8_t* ports, uint32_t size);
void Mbus_SetProtocol(uint32_t protocol);
// "/dev/ttyUSB0", "ttyUSB0" or "COMn" (= /dev/ttyS(n-1)); opens 9600 baud,
// 8N1 for RTU and 7N1 for ASCII until Mbus_ComSetup says otherwise.
int32_t Mbus_ComOpen(const char* portName);
// Applies these line settings to the open port; 0 or a failure.
int32_t Mbus_ComSetup(uint32_t speed, uint32_t bits, uint32_t parity, uint32_t stop);
int32_t Mbus_TcpOpen(const char* address, uint32_t port);
int32_t Mbus_ComIsOpen();
int32_t Mbus_TcpIsOpen();
void Mbus_ComClose();
void Mbus_TcpClose();
// Reads return the data byte count (2 per register) and refuse count 0 or above
// 125, and a buffer smaller than 2 * count, before sending anything.
// Writes return 1. Every failure is negative (MbusError).
int32_t Mbus_Read03(uint32_t unitId, uint32_t firstRegister, uint32_t count, uint8_t* buffer,
                    uint32_t bufferSize, uint32_t timeoutMs, uint32_t retries);
int32_t Mbus_Write06(uint32_t unitId, uint32_t reg, int32_t value, uint32_t timeoutMs,
                     uint32_t retries);

// Serial devices present on this machine by name ("/dev/ttyUSB0", ...), for the settings dialog.
std::vector<std::string> Mbus_ComNameList();

// Frame trace: called with true for a frame sent, false for one received.
using MbusTraceFn = std::function<void(bool sent, const uint8_t* data, size_t size)>;
void Mbus_SetTrace(MbusTraceFn fn);
