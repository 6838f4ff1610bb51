/*
 * Writes one holding register; the value may be given as unsigned or as a negative number that is
 * sent in two's complement.
 */
#include "cli/link_options.h"

namespace cli {

int RunWrite(const LinkOptions& options, std::vector<std::string> args) {
    uint32_t reg = 0;
    uint16_t value = 0;
    if (args.size() != 2) return UsageError("write wants REG VALUE");
    if (!ParseUnsigned(args[0], 0xFFFF, reg)) return UsageError("bad REG " + args[0]);
    // A negative value is stored as 65536 minus its size, so -1 writes 65535.
    if (!ParseRegisterValue(args[1], value))
        return UsageError("VALUE wants 0..65535 or -32768..-1");
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    const device::Result rc =
        link.Client().WriteRegister(options.unit, reg, value, options.timeoutMs, options.retries);
    if (!rc.Ok()) return Fail("write " + std::to_string(reg) + ": " + device::ErrorText(rc));
    return kExitOk;
}

}  // namespace cli
