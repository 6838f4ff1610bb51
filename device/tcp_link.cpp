// Modbus TCP over libmodbus: libmodbus connects and cuts answers out of the
// stream; the MBAP header is built and checked here so that an answer is
// matched to its request by transaction id.

#include <modbus/modbus.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "device/link.h"
#include "device/modbus_frame.h"

namespace device {

void SetLibmodbusTimeouts(modbus_t* ctx, Clock::duration response, Clock::duration byte) {
    using std::chrono::microseconds;
    const auto r = std::max<int64_t>(std::chrono::duration_cast<microseconds>(response).count(), 1);
    const auto b = std::max<int64_t>(std::chrono::duration_cast<microseconds>(byte).count(), 0);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(r / 1000000),
                                static_cast<uint32_t>(r % 1000000));
    modbus_set_byte_timeout(ctx, static_cast<uint32_t>(b / 1000000),
                            static_cast<uint32_t>(b % 1000000));
}

// libmodbus waits with select(), which on Linux counts the time down across
// the bytes of one answer; with the byte time-out off the whole answer must
// arrive before the deadline.
void SetLibmodbusDeadline(modbus_t* ctx, Clock::time_point deadline) {
    SetLibmodbusTimeouts(
        ctx, std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1)),
        Clock::duration::zero());
}

namespace {

class TcpLink : public Link {
public:
    explicit TcpLink(modbus_t* ctx) : ctx_(ctx) {}
    ~TcpLink() override {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }

    void Flush() override {
        if (!broken_) modbus_flush(ctx_);
    }

    Result Send(const std::vector<uint8_t>& body, Clock::time_point deadline) override {
        // The device restarted or the network dropped us: connect again inside this try.
        if (broken_) {
            modbus_close(ctx_);
            SetLibmodbusDeadline(ctx_, deadline);
            if (modbus_connect(ctx_) != 0) return Status::LinkBroken;
            broken_ = false;
        }
        ++tid_;
        std::vector<uint8_t> frame = {
            static_cast<uint8_t>(tid_ >> 8),        static_cast<uint8_t>(tid_),       0, 0,
            static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
        frame.insert(frame.end(), body.begin(), body.end());
        Trace(true, frame.data(), frame.size());
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = send(modbus_get_socket(ctx_), frame.data() + done,
                                   frame.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken_ = true;
                return Status::LinkBroken;
            }
            done += static_cast<size_t>(n);
        }
        return {};
    }

    Result Receive(std::vector<uint8_t>& body, Clock::time_point deadline) override {
        uint8_t buf[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            if (Clock::now() >= deadline) return Status::NoAnswer;
            SetLibmodbusDeadline(ctx_, deadline);
            const int rc = modbus_receive_confirmation(ctx_, buf);
            if (rc < 0) {
                const Result result = MapModbusErrno(errno);
                if (result == Status::LinkBroken) broken_ = true;
                return result;
            }
            Trace(false, buf, static_cast<size_t>(rc));
            const size_t size = static_cast<size_t>(rc);
            if (size < kTcpHeaderSize + 2 || buf[2] != 0 || buf[3] != 0 ||
                static_cast<size_t>(buf[4] << 8 | buf[5]) != size - kTcpHeaderSize)
                return Status::BadFrame;
            // The answer to a request that already timed out: ours may still follow.
            if ((buf[0] << 8 | buf[1]) != tid_) continue;
            body.assign(buf + kTcpHeaderSize, buf + size);
            return {};
        }
    }

private:
    modbus_t* ctx_;
    uint16_t tid_ = 0;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<Link> OpenTcpLink(const std::string& address, uint16_t port,
                                  uint32_t connectTimeoutMs, Result& result) {
    modbus_t* ctx = modbus_new_tcp(address.c_str(), port);
    if (!ctx) {
        result = Status::BadArgument;
        return nullptr;
    }
    SetLibmodbusDeadline(ctx, Clock::now() + std::chrono::milliseconds(connectTimeoutMs));
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        result = Status::OpenFailed;
        return nullptr;
    }
    result = {};
    return std::make_unique<TcpLink>(ctx);
}

}  // namespace device
