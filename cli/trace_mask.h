#pragma once
// The frame trace of --trace without the device password: the values of the
// password registers (51..58, and the password parameter 117..124) are shown
// as "**" in write requests, their echoes and the answers to reads that cover
// them. A serial frame with masked bytes has its checksum masked too, since
// the checksum would give the values away.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

enum class TraceFraming { Tcp, Rtu, Ascii };

class TraceMasker {
public:
    explicit TraceMasker(TraceFraming framing) : framing_(framing) {}

    // One trace line: ">" for a frame sent, "<" for one received, then each
    // byte as " XX", masked ones as " **". Answers are read against the last
    // request sent; a received frame that cannot be read as an answer to a
    // request that touched the password registers is masked whole.
    std::string Line(bool sent, const uint8_t* data, size_t size);

private:
    struct Request {
        uint8_t function = 0;
        uint16_t start = 0;
        uint16_t count = 0;
    };

    TraceFraming framing_;
    Request last_;
};

}  // namespace cli
