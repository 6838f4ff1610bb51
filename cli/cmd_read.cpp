/*
 * Reads COUNT holding registers from START in one request and prints each as its register number
 * and its unsigned 16-bit value.
 */
#include <cstdio>

#include "cli/link_options.h"

namespace cli {

int RunRead(const LinkOptions& options, std::vector<std::string> args) {
    uint32_t start = 0;
    uint32_t count = 0;
    if (args.size() != 2) return UsageError("read wants START COUNT");
    if (!ParseUnsigned(args[0], 0xFFFF, start)) return UsageError("bad START " + args[0]);
    // The sum keeps the last register at or below 65535: START 65500 with COUNT 40 gives 65540 and
    // is refused, while 65500 with 36 ends exactly at 65535.
    if (!ParseUnsigned(args[1], 125, count) || count == 0 || start + count > 0x10000)
        return UsageError("COUNT wants 1..125 registers inside 0..65535");
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    // Two bytes per register: 125 registers fill all 250 bytes.
    uint8_t buf[250];
    const device::Result rc = link.Client().ReadRegisters(
        options.unit, start, count, buf, sizeof buf, options.timeoutMs, options.retries);
    if (!rc.Ok()) {
        return Fail("read " + std::to_string(start) + " count " + std::to_string(count) + ": " +
                    device::ErrorText(rc));
    }
    for (uint32_t i = 0; i < count; ++i)
        std::printf("%u %u\n", start + i, static_cast<unsigned>(buf[2 * i] << 8 | buf[2 * i + 1]));
    return kExitOk;
}

}  // namespace cli
