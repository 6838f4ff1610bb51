// Modbus RTU over libmodbus: libmodbus owns the port and cuts answers out of
// the byte stream by their function code, checking the CRC; the request frame
// is built here so the trace shows exactly what went on the line.

#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "device/modbus_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

class RtuLink : public SerialLink {
public:
    explicit RtuLink(modbus_t* ctx) : ctx_(ctx) {}
    ~RtuLink() override {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }

    void Flush() override { modbus_flush(ctx_); }

    int32_t Send(const std::vector<uint8_t>& body, Clock::time_point deadline) override {
        std::vector<uint8_t> frame = body;
        const uint16_t crc = ModbusCrc16(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        unit_ = body[0];
        Trace(true, frame.data(), frame.size());
        const int fd = modbus_get_socket(ctx_);
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = write(fd, frame.data() + done, frame.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return kLinkBroken;
            if (Clock::now() >= deadline) return kLinkBroken;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        return 0;
    }

    int32_t Receive(std::vector<uint8_t>& body, Clock::time_point deadline) override {
        uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH];
        SetLibmodbusDeadline(ctx_, deadline);
        // libmodbus drops frames of other units before the CRC check; it needs the unit.
        modbus_set_slave(ctx_, unit_);
        const int rc = modbus_receive_confirmation(ctx_, buf);
        if (rc < 0) return MapModbusErrno(errno);
        if (rc < 4) return kBadFrame;
        Trace(false, buf, static_cast<size_t>(rc));
        body.assign(buf, buf + rc - 2);
        return 0;
    }

    // libmodbus reads exactly one frame per call and keeps nothing between
    // calls, so its descriptor may be read directly.
    int ReadRaw(uint8_t* out, size_t max, Clock::time_point deadline) override {
        return ReadSerial(modbus_get_socket(ctx_), out, max, deadline);
    }

    // libmodbus reads the line settings only when it opens the port; later
    // settings go straight to its descriptor, so the port stays open.
    int32_t Configure(const SerialSettings& settings) override {
        return ApplySerialSettings(modbus_get_socket(ctx_), settings);
    }

private:
    modbus_t* ctx_;
    uint8_t unit_ = 1;
};

}  // namespace

std::unique_ptr<Link> OpenRtuLink(const std::string& path, const SerialSettings& settings,
                                  int32_t& result) {
    // libmodbus opens the port at 9600 8N1, which every tty takes; the line
    // settings follow on its descriptor, where a pseudo terminal's refusal
    // of parity is no failure.
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
    if (!ctx) {
        result = kBadArgument;
        return nullptr;
    }
    if (modbus_connect(ctx) != 0) {
        result = MapOpenErrno(errno);
        modbus_free(ctx);
        return nullptr;
    }
    result = ApplySerialSettings(modbus_get_socket(ctx), settings);
    if (result != 0) {
        modbus_close(ctx);
        modbus_free(ctx);
        return nullptr;
    }
    result = 0;
    return std::make_unique<RtuLink>(ctx);
}

}  // namespace device
