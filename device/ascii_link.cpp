// Modbus ASCII: ':' , hex pairs, LRC, CR LF.

#include <algorithm>

#include "device/ascii_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

class AsciiLink : public SerialLink {
protected:
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& body) const override {
        const std::string frame = AsciiEncode(body.data(), body.size());
        return std::vector<uint8_t>(frame.begin(), frame.end());
    }

    Cut CutFrame(std::vector<uint8_t>& pending, std::vector<uint8_t>& body,
                 std::vector<uint8_t>& raw) const override {
        // Bytes before ':' are line noise; a second ':' starts the frame over.
        auto start = std::find(pending.begin(), pending.end(), ':');
        auto end = pending.end();
        while (start != pending.end()) {
            end = std::find_if(start + 1, pending.end(),
                               [](uint8_t c) { return c == ':' || c == '\n'; });
            if (end == pending.end() || *end == '\n') break;
            start = end;
        }
        pending.erase(pending.begin(), start);
        if (pending.empty()) return Cut::More;
        const auto lf = std::find(pending.begin(), pending.end(), '\n');
        if (lf == pending.end()) {
            if (pending.size() < kAsciiMaxFrameChars) return Cut::More;
            raw.swap(pending);
            pending.clear();
            return Cut::Bad;
        }
        raw.assign(pending.begin(), lf + 1);
        pending.erase(pending.begin(), lf + 1);
        const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
        return AsciiDecodeFrame(text, body) == AsciiDecode::Ok ? Cut::Frame : Cut::Bad;
    }

    // Part of a frame is a bad frame.
    int32_t CutOffResult() const override { return kBadFrame; }

    // Its frames mark their own start and end: no silence is owed.
    Clock::duration Silence(const SerialSettings&) const override { return {}; }
};

}  // namespace

std::unique_ptr<Link> OpenAsciiLink(const std::string& path, const SerialSettings& settings,
                                    int32_t& result) {
    auto link = std::make_unique<AsciiLink>();
    result = link->Open(path, settings);
    if (result != 0) return nullptr;
    return link;
}

}  // namespace device
