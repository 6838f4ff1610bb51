#include <cstdio>

#include "cli/link_options.h"
#include "device/command_codes.h"
#include "device/mbus.h"

namespace cli {

// As the connection manager identifies: registers 0 and 1, up to ten reads.
int RunIdentify(const LinkOptions& options, std::vector<std::string> args) {
    constexpr int kTries = 10;
    if (!args.empty()) return UsageError("identify takes no arguments");
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    uint8_t buf[4];
    int32_t rc = MBUS_ERR_NO_ANSWER;
    for (int i = 0; i < kTries && rc <= 0; ++i)
        rc = Mbus_Read03(options.unit, device::kRegDeviceType, 2, buf, sizeof buf,
                         options.timeoutMs, options.retries);
    if (rc <= 0) return Fail("identify: " + Mbus_ErrorText(rc));
    const unsigned type = buf[0] << 8 | buf[1];
    if (type != device::kDeviceTypeKR370 && type != device::kDeviceTypeKR370Alt)
        return Fail("identify: unknown device type " + std::to_string(type));
    if (buf[2] == 0 && buf[3] == 0) return Fail("identify: firmware 0");
    std::printf("type %u firmware %u.%u\n", type, buf[2], buf[3]);
    return kExitOk;
}

}  // namespace cli
