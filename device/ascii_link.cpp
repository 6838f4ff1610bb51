// Modbus ASCII: ':' , hex pairs, LRC, CR LF, on our own serial port.

#include <algorithm>

#include "device/ascii_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

class AsciiLink : public SerialLink {
public:
    Result Open(const std::string& path, const SerialSettings& settings) {
        const Result result = port_.Open(path, settings);
        if (result.Ok()) SetLine(settings);
        return result;
    }

protected:
    Result Transmit(const std::vector<uint8_t>& body, Clock::time_point deadline,
                    size_t& wireSize) override {
        const std::string frame = AsciiEncode(body.data(), body.size());
        const auto* wire = reinterpret_cast<const uint8_t*>(frame.data());
        Trace(true, wire, frame.size());
        wireSize = frame.size();
        return port_.Write(wire, frame.size(), deadline);
    }

    Got NextFrame(std::vector<uint8_t>& body, Clock::time_point until,
                  Clock::duration byteGap) override {
        // The start of a frame stays in `pending_` until its end comes.
        for (bool read = false;; read = true) {
            std::vector<uint8_t> raw;
            const Cut cut = CutFrame(body, raw);
            if (!raw.empty()) Trace(false, raw.data(), raw.size());
            if (cut == Cut::Frame) return Got::Frame;
            if (cut == Cut::Bad) return Got::BadFrame;
            if (read && byteGap > Clock::duration::zero()) return Got::Partial;
            uint8_t chunk[256];
            const int n = port_.Read(chunk, sizeof chunk, until);
            if (n < 0) return Got::LinkBroken;
            if (n == 0) return Got::Silent;
            pending_.insert(pending_.end(), chunk, chunk + n);
            SawInput();
        }
    }

    bool DropPartial() override {
        if (pending_.empty()) return false;
        Trace(false, pending_.data(), pending_.size());
        pending_.clear();
        return true;
    }

    // Part of a frame is a bad frame.
    Status CutOffResult() const override { return Status::BadFrame; }

    // Its frames mark their own start and end: no silence is owed.
    Clock::duration Silence(const SerialSettings&) const override { return {}; }

    Result ApplySettings(const SerialSettings& settings) override {
        pending_.clear();
        return ApplySerialSettings(port_.Fd(), settings);
    }

private:
    enum class Cut { Frame, Bad, More };

    // Takes the first frame off `pending_`: Frame with `body` (unit, function,
    // data), Bad when the bytes make no frame (they are dropped), More while
    // the frame is not whole. `raw` receives the bytes taken off, for the trace.
    Cut CutFrame(std::vector<uint8_t>& body, std::vector<uint8_t>& raw) {
        // Bytes before ':' are line noise; a second ':' starts the frame over.
        auto start = std::find(pending_.begin(), pending_.end(), ':');
        auto end = pending_.end();
        while (start != pending_.end()) {
            end = std::find_if(start + 1, pending_.end(),
                               [](uint8_t c) { return c == ':' || c == '\n'; });
            if (end == pending_.end() || *end == '\n') break;
            start = end;
        }
        pending_.erase(pending_.begin(), start);
        if (pending_.empty()) return Cut::More;
        const auto lf = std::find(pending_.begin(), pending_.end(), '\n');
        if (lf == pending_.end()) {
            if (pending_.size() < kAsciiMaxFrameChars) return Cut::More;
            raw.swap(pending_);
            pending_.clear();
            return Cut::Bad;
        }
        raw.assign(pending_.begin(), lf + 1);
        pending_.erase(pending_.begin(), lf + 1);
        const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
        return AsciiDecodeFrame(text, body) == AsciiDecode::Ok ? Cut::Frame : Cut::Bad;
    }

    SerialPort port_;
    std::vector<uint8_t> pending_;
};

}  // namespace

std::unique_ptr<Link> OpenAsciiLink(const std::string& path, const SerialSettings& settings,
                                    Result& result) {
    auto link = std::make_unique<AsciiLink>();
    result = link->Open(path, settings);
    if (!result.Ok()) return nullptr;
    return link;
}

}  // namespace device
