// Modbus RTU over libmodbus: libmodbus opens and sets up the port, frames
// requests with their CRC and cuts answers out of the byte stream by their
// function code, checking the CRC. Around it this link keeps what libmodbus
// does not: the port for this program alone, the silence before every
// request, and the accounting that tells an answer from a late one
// (serial_link.h).

#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "device/low_descriptors.h"
#include "device/modbus_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

// How long a frame that has begun outside a try may pause between its bytes
// before it counts as broken off; more than a relay's scheduling hiccups.
constexpr auto kMinByteGap = std::chrono::milliseconds(20);

class RtuLink : public SerialLink {
public:
    // Takes over `ctx`, connected, and `lockFd`, the port's lock.
    RtuLink(modbus_t* ctx, int lockFd) : ctx_(ctx), lockFd_(lockFd) {}
    ~RtuLink() override {
        const int fd = modbus_get_socket(ctx_);
        SetSerialExclusive(fd, false);
        modbus_set_socket(ctx_, ReturnLowDescriptor(fd));
        modbus_close(ctx_);
        modbus_free(ctx_);
        ::close(lockFd_);
    }

    // Exclusive mode, and the line settings that libmodbus did not set: all
    // of them unless `set`, else a speed termios has no constant for (it
    // falls back to 9600). Ok or SetupFailed.
    Result Start(const SerialSettings& settings, bool set) {
        const int fd = modbus_get_socket(ctx_);
        SetSerialExclusive(fd, true);
        if (!set) {
            const Result result = ApplySerialSettings(fd, settings);
            if (!result.Ok()) return result;
        } else if (!HasBaudConstant(settings.baud)) {
            SetCustomBaud(fd, settings.baud);
        }
        SetLine(settings);
        return {};
    }

protected:
    Result Transmit(const std::vector<uint8_t>& body, Clock::time_point deadline,
                    size_t& wireSize) override {
        // The frame as libmodbus puts it on the line, for the trace.
        std::vector<uint8_t> wire = body;
        const uint16_t crc = ModbusCrc16(wire.data(), wire.size());
        wire.push_back(static_cast<uint8_t>(crc));
        wire.push_back(static_cast<uint8_t>(crc >> 8));
        Trace(true, wire.data(), wire.size());
        wireSize = wire.size();
        // libmodbus writes once to its non-blocking descriptor.
        pollfd p{modbus_get_socket(ctx_), POLLOUT, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0)
            return Status::LinkBroken;
        const int sent = modbus_send_raw_request(ctx_, body.data(), static_cast<int>(body.size()));
        return sent == static_cast<int>(wire.size()) ? Result{} : Status::LinkBroken;
    }

    Got NextFrame(std::vector<uint8_t>& body, Clock::time_point until,
                  Clock::duration byteGap) override {
        const int waited = WaitSerialInput(modbus_get_socket(ctx_), until);
        if (waited == 0) return Got::Silent;
        if (waited < 0) return Got::LinkBroken;
        SawInput();
        // libmodbus checks the CRC only of frames from the unit it is set to;
        // the last request's is the likeliest.
        const auto owed = OwedRequests();
        if (!owed.empty()) modbus_set_slave(ctx_, owed.back()->front());
        const Clock::duration gap = byteGap > Clock::duration::zero()
                                        ? std::max<Clock::duration>(byteGap, kMinByteGap)
                                        : Clock::duration::zero();
        if (gap > Clock::duration::zero())
            SetLibmodbusTimeouts(ctx_, gap, gap);
        else
            SetLibmodbusDeadline(ctx_, until);
        uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH] = {};
        const int rc = modbus_receive_confirmation(ctx_, buf);
        const int err = errno;
        if (rc > 0) {
            SawInput();
            Trace(false, buf, static_cast<size_t>(rc));
            body.assign(buf, buf + rc - 2);
            return Got::Frame;
        }
        if (rc == 0) {
            SawInput();
            return OtherUnitsFrame(buf, body);
        }
        const Status status = MapModbusErrno(err).status;
        if (status == Status::NoAnswer) {
            // Cut off by the deadline, or broken off by silence outside a try.
            if (gap == Clock::duration::zero()) return Got::Silent;
            SawInput(Clock::now() - gap);
            return Got::BadFrame;
        }
        if (status != Status::BadFrame) return Got::LinkBroken;
        SawInput();
        return Got::BadFrame;
    }

    // A frame the deadline cut off is one that did not come in time.
    Status CutOffResult() const override { return Status::NoAnswer; }

    Clock::duration Silence(const SerialSettings& s) const override { return RtuFrameSilence(s); }

    // libmodbus reads the line settings only when it opens the port; later
    // settings go straight to its descriptor, so the port stays open.
    Result ApplySettings(const SerialSettings& settings) override {
        return ApplySerialSettings(modbus_get_socket(ctx_), settings);
    }

private:
    // A frame of another unit than libmodbus was set to: libmodbus took it off
    // the line whole but left its CRC unchecked and gives no length. An answer
    // to one of that unit's owed requests has a length the request tells; the
    // frame is taken at the first such length its CRC confirms.
    Got OtherUnitsFrame(const uint8_t* buf, std::vector<uint8_t>& body) {
        for (const std::vector<uint8_t>* request : OwedRequests()) {
            if (request->front() != buf[0]) continue;
            const size_t size =
                buf[1] == ((*request)[1] | kExceptionFlag) ? 3 : AnswerSize(*request);
            if (size + 2 > MODBUS_RTU_MAX_ADU_LENGTH || ModbusCrc16(buf, size + 2) != 0) continue;
            Trace(false, buf, size + 2);
            body.assign(buf, buf + size);
            return Got::Frame;
        }
        return Got::BadFrame;
    }

    modbus_t* ctx_;
    int lockFd_;
};

// A libmodbus context connected to `path` with these line settings, or null
// with `result` set.
modbus_t* Connect(const std::string& path, const SerialSettings& settings, Result& result) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), settings.baud, settings.parity, settings.dataBits,
                                   settings.stopBits);
    if (!ctx) {
        result = Status::BadArgument;
        return nullptr;
    }
    if (modbus_connect(ctx) != 0) {
        result = MapOpenErrno(errno);
        modbus_free(ctx);
        return nullptr;
    }
    result = {};
    return ctx;
}

}  // namespace

std::unique_ptr<Link> OpenRtuLink(const std::string& path, const SerialSettings& settings,
                                  Result& result) {
    // The lock before libmodbus opens the port: nothing touches the line of a
    // port that another program holds.
    const int lockFd = LockSerialPort(path, result);
    if (lockFd < 0) return nullptr;
    modbus_t* ctx = Connect(path, settings, result);
    // A pseudo terminal keeps 8 bits without parity whatever it is told, and
    // once it has been told parity glibc reports that as EINVAL: open at 8N1,
    // which every tty takes, and set the line on libmodbus's descriptor.
    bool settled = ctx != nullptr;
    if (!ctx && result == Status::SetupFailed) ctx = Connect(path, SerialSettings{}, result);
    if (!ctx) {
        ::close(lockFd);
        return nullptr;
    }
    // libmodbus waits with select(): its descriptor must be a low one.
    const int fd = MoveBelowSelectLimit(modbus_get_socket(ctx));
    if (fd < 0) {
        modbus_close(ctx);
        modbus_free(ctx);
        ::close(lockFd);
        result = Status::NoLowDescriptor;
        return nullptr;
    }
    modbus_set_socket(ctx, fd);
    auto link = std::make_unique<RtuLink>(ctx, lockFd);
    result = link->Start(settings, settled);
    if (!result.Ok()) return nullptr;
    return link;
}

}  // namespace device
