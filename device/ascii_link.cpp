// Modbus ASCII over our own serial port: ':' , hex pairs, LRC, CR LF.

#include <algorithm>

#include "device/ascii_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

class AsciiLink : public SerialLink {
public:
    AsciiLink() = default;
    SerialPort port;

    void Flush() override {
        port.Flush();
        pending_.clear();
    }

    int32_t Send(const std::vector<uint8_t>& body, Clock::time_point deadline) override {
        const std::string frame = AsciiEncode(body.data(), body.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
        Trace(true, bytes, frame.size());
        return port.Write(bytes, frame.size(), deadline);
    }

    int32_t Receive(std::vector<uint8_t>& body, Clock::time_point deadline) override {
        uint8_t chunk[256];
        for (;;) {
            // Bytes before ':' are line noise; a second ':' starts the frame over.
            size_t start = pending_.find(':');
            size_t end = std::string::npos;
            while (start != std::string::npos) {
                end = pending_.find_first_of(":\n", start + 1);
                if (end == std::string::npos || pending_[end] == '\n') break;
                start = end;
            }
            if (start == std::string::npos) {
                pending_.clear();
            } else {
                pending_.erase(0, start);
                if (end != std::string::npos) {
                    end -= start;
                    const std::string frame = pending_.substr(0, end + 1);
                    pending_.erase(0, end + 1);
                    Trace(false, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
                    return AsciiDecodeFrame(frame, body) == AsciiDecode::Ok ? 0 : kBadFrame;
                }
                if (pending_.size() >= kAsciiMaxFrameChars) {
                    pending_.clear();
                    return kBadFrame;
                }
            }
            const int n = port.Read(chunk, sizeof chunk, deadline);
            if (n < 0) return kLinkBroken;
            if (n == 0) {
                // Cut off at the deadline: part of a frame is a bad frame, nothing is no answer.
                const bool partial = !pending_.empty();
                pending_.clear();
                return partial ? kBadFrame : kNoAnswer;
            }
            pending_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
        }
    }

    int ReadRaw(uint8_t* out, size_t max, Clock::time_point deadline) override {
        pending_.clear();
        return port.Read(out, max, deadline);
    }

    int32_t Configure(const SerialSettings& settings) override {
        pending_.clear();
        return ApplySerialSettings(port.Fd(), settings);
    }

private:
    std::string pending_;
};

}  // namespace

std::unique_ptr<Link> OpenAsciiLink(const std::string& path, const SerialSettings& settings,
                                    int32_t& result) {
    auto link = std::make_unique<AsciiLink>();
    result = link->port.Open(path, settings);
    if (result != 0) return nullptr;
    return link;
}

}  // namespace device
