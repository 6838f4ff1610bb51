#pragma once
// The one UTF-8 decoder of the program: byte by byte, so a character may span
// the chunks a file is read in. Standard UTF-8: overlong forms, encoded
// surrogates and values above U+10FFFF are malformed.

#include <cstdint>

namespace language {

class Utf8Decoder {
public:
    // Calls onChar(code point) for each character and onMalformed() for each
    // sequence that ends without one. A byte that interrupts a sequence ends
    // it as malformed and then starts anew.
    template <typename OnChar, typename OnMalformed>
    void Feed(unsigned char b, OnChar&& onChar, OnMalformed&& onMalformed) {
        if (pending_ > 0) {
            if ((b & 0xC0) == 0x80) {
                cp_ = (cp_ << 6) | (b & 0x3F);
                if (--pending_ == 0) {
                    if (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF))
                        onMalformed();
                    else
                        onChar(cp_);
                }
                return;
            }
            pending_ = 0;
            onMalformed();
        }
        if (b < 0x80) {
            onChar(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            Start(1, b & 0x1F, 0x80);
        } else if (b >= 0xE0 && b <= 0xEF) {
            Start(2, b & 0x0F, 0x800);
        } else if (b >= 0xF0 && b <= 0xF4) {
            Start(3, b & 0x07, 0x10000);
        } else {
            onMalformed();
        }
    }

    // The input ended: a sequence still open is malformed.
    template <typename OnMalformed>
    void Finish(OnMalformed&& onMalformed) {
        if (pending_ > 0) {
            pending_ = 0;
            onMalformed();
        }
    }

private:
    void Start(int extra, uint32_t bits, uint32_t min) {
        pending_ = extra;
        cp_ = bits;
        min_ = min;
    }

    int pending_ = 0;
    uint32_t cp_ = 0;
    uint32_t min_ = 0;
};

}  // namespace language
