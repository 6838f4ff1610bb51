/*
 * Implements the identify command: it opens a link from the link options and identifies the device
 * at the configured unit. It then prints the device type and firmware, or turns the failed status
 * into a one-line reason.
 */
#include <cstdio>

#include "cli/link_options.h"
#include "device/identify.h"

namespace cli {

// Identified gives empty text, NotKr370 names the type that was read, and NoFirmware has fixed
// text; the four link-level statuses fall through to the error text of the underlying result.
std::string IdentifyFailureText(const device::Identification& id) {
    switch (id.status) {
        case device::IdentifyStatus::Identified:
            return "";
        case device::IdentifyStatus::NotKr370:
            return "unknown device type " + std::to_string(id.deviceType);
        case device::IdentifyStatus::NoFirmware:
            return "firmware 0";
        case device::IdentifyStatus::NoAnswer:
        case device::IdentifyStatus::Exception:
        case device::IdentifyStatus::LinkFailure:
        case device::IdentifyStatus::Cancelled:
            break;
    }
    return device::ErrorText(id.result);
}

// As the panel identifies: its time-out and tries, whatever the link options say.
int RunIdentify(const LinkOptions& options, std::vector<std::string> args) {
    if (!args.empty()) return UsageError("identify takes no arguments");
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    const device::Identification id = device::Identify(link.Client(), options.unit);
    if (!id.Identified()) return Fail("identify: " + IdentifyFailureText(id));
    // Firmware prints as high byte, dot, low byte: 0x0203 prints 2.3.
    std::printf("type %u firmware %u.%u\n", id.deviceType, id.firmware >> 8, id.firmware & 0xFFu);
    return kExitOk;
}

}  // namespace cli
