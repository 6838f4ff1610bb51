/*
 * Modbus ASCII framing helpers: hex digit values, LRC, encoding bytes into a frame and decoding
 * one back. AsciiEncode appends the LRC that AsciiDecodeFrame checks and strips, so decoding an
 * encoded frame gives back its bytes.
 */
#include "device/ascii_frame.h"

namespace device {

int AsciiHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint8_t AsciiLrc(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    // Two's complement of the byte sum, so the bytes plus the LRC sum to zero mod 256; for 01 03
    // the sum is 04 and the LRC is FC.
    return static_cast<uint8_t>(-sum);
}

std::string AsciiEncode(const uint8_t* data, size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Room for ':', two characters for each byte and for the LRC, then CR LF.
    out.reserve(1 + 2 * (size + 1) + 2);
    out.push_back(':');
    auto put = [&](uint8_t b) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    };
    for (size_t i = 0; i < size; ++i) put(data[i]);
    put(AsciiLrc(data, size));
    out += "\r\n";
    return out;
}

AsciiDecode AsciiDecodeFrame(std::string_view frame, std::vector<uint8_t>& out) {
    out.clear();
    // Shortest frame: ':' unit function LRC CR LF.
    if (frame.size() < 9 || frame.size() > kAsciiMaxFrameChars) return AsciiDecode::BadFrame;
    if (frame.front() != ':' || frame[frame.size() - 2] != '\r' || frame.back() != '\n')
        return AsciiDecode::BadFrame;
    // Drops ':' and CR LF, leaving only the hex pairs.
    std::string_view hex = frame.substr(1, frame.size() - 3);
    if (hex.size() % 2 != 0) return AsciiDecode::BadFrame;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = AsciiHexValue(hex[i]);
        int lo = AsciiHexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return AsciiDecode::BadFrame;
        // For example, "FC" gives 15 << 4 | 12, which is 0xFC.
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Never empty: the nine-character minimum guarantees at least three bytes.
    uint8_t lrc = bytes.back();
    bytes.pop_back();
    if (AsciiLrc(bytes.data(), bytes.size()) != lrc) return AsciiDecode::BadFrame;
    // `out` is filled only on success; every failure leaves it cleared.
    out = std::move(bytes);
    return AsciiDecode::Ok;
}

}  // namespace device
