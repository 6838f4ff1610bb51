#pragma once
// Modbus ASCII framing: ':' then the bytes (unit, function, data) and their
// LRC as upper-case hex pairs, then CR LF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace device {

inline constexpr size_t kAsciiMaxFrameChars = 513;  // ':' + 2*255 + CR LF

// The value of one hex digit of a frame (either case); -1 for any other character.
int AsciiHexValue(char c);

uint8_t AsciiLrc(const uint8_t* data, size_t size);
std::string AsciiEncode(const uint8_t* data, size_t size);

enum class AsciiDecode { Ok, BadFrame };
// `frame` is one whole frame from ':' through CR LF. On Ok `out` holds unit,
// function and data without the LRC.
AsciiDecode AsciiDecodeFrame(std::string_view frame, std::vector<uint8_t>& out);

}  // namespace device
