// Modbus RTU: binary frames with a CRC, told apart by the silence between
// them; an answer's length follows from its function code.

#include "device/modbus_frame.h"
#include "device/serial_link.h"

namespace device {
namespace {

class RtuLink : public SerialLink {
protected:
    std::vector<uint8_t> Encode(const std::vector<uint8_t>& body) const override {
        std::vector<uint8_t> frame = body;
        const uint16_t crc = ModbusCrc16(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        return frame;
    }

    Cut CutFrame(std::vector<uint8_t>& pending, std::vector<uint8_t>& body,
                 std::vector<uint8_t>& raw) const override {
        if (pending.size() < 2) return Cut::More;
        const uint8_t function = pending[1];
        size_t length = 0;
        if (function & kExceptionFlag) {
            length = 5;
        } else if (function >= 1 && function <= 4) {
            if (pending.size() < 3) return Cut::More;
            length = 5 + size_t{pending[2]};
        } else if (function == 5 || function == 6 || function == 15 || function == 16) {
            length = 8;
        }
        // Without a length the rest cannot be framed until the line is quiet.
        if (length == 0 || length > kRtuMaxFrame) {
            raw.swap(pending);
            pending.clear();
            return Cut::Bad;
        }
        if (pending.size() < length) return Cut::More;
        if (ModbusCrc16(pending.data(), length) != 0) {
            raw.swap(pending);
            pending.clear();
            return Cut::Bad;
        }
        raw.assign(pending.begin(), pending.begin() + static_cast<long>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
        body.assign(raw.begin(), raw.end() - 2);
        return Cut::Frame;
    }

    // A frame the deadline cut off is one that did not come in time.
    int32_t CutOffResult() const override { return kNoAnswer; }

    Clock::duration Silence(const SerialSettings& s) const override { return RtuFrameSilence(s); }
};

}  // namespace

std::unique_ptr<Link> OpenRtuLink(const std::string& path, const SerialSettings& settings,
                                  int32_t& result) {
    auto link = std::make_unique<RtuLink>();
    result = link->Open(path, settings);
    if (result != 0) return nullptr;
    return link;
}

}  // namespace device
