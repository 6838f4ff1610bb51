/*
 * Sends one password-guarded command to the device (relay on, relay off or restart) and turns its
 * outcome into a message and an exit code. Run checks the password text before the link opens, so
 * a password the device could not take costs no connection. The command runs to its end through
 * RunBlocking before its result is read.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/link_options.h"
#include "device/command_codes.h"
#include "exchange/blocking_driver.h"
#include "exchange/guarded_command.h"

namespace cli {
namespace {

int Run(const LinkOptions& options, const std::string& what, uint16_t code,
        const std::string& password) {
    // A password that is empty, too long or holds characters the device cannot store ends here as
    // a usage error.
    if (const std::string error = PasswordError(password); !error.empty())
        return UsageError(what + ": " + error);
    LinkSession link(options);
    if (!link.Ok()) return kExitFailure;
    exchange::GuardedCommand command(static_cast<uint8_t>(options.unit),
                                     PasswordRegistersOf(password), code,
                                     {.strict = true, .probe = true, .clearingCounts = true});
    exchange::RunBlocking(link.Client(), command);
    // Only Done prints the "done" line and returns kExitOk; every other result returns
    // kExitFailure after one line on stderr.
    switch (command.Result()) {
        case exchange::CommandResult::Done:
            break;
        case exchange::CommandResult::Denied:
            return Fail(what + ": access denied: wrong device password");
        case exchange::CommandResult::NoAnswer:
            return Fail(what + ": the device does not answer");
        // Any result besides Done, Denied and NoAnswer lands here, reported as the device refusing
        // the command.
        default:
            return Fail(what + ": the device refused the command (is remote control allowed?)");
    }
    std::printf("%s: done\n", what.c_str());
    return kExitOk;
}

}  // namespace

int RunRelay(const LinkOptions& options, std::vector<std::string> args) {
    std::string password;
    const bool havePassword = TakePassword(args, password);
    // Exactly one argument, on or off, may be left once the password has been taken from args.
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
        return UsageError("relay wants on or off");
    if (!havePassword)
        return UsageError(
            "relay needs the device password: set KR370_PASSWORD or pass --password TEXT");
    const bool on = args[0] == "on";
    // The same label is used for the done line and for every failure message.
    return Run(options, on ? "relay on" : "relay off",
               on ? device::kCmdLoadOn : device::kCmdLoadOff, password);
}

int RunRestart(const LinkOptions& options, std::vector<std::string> args) {
    std::string password;
    const bool havePassword = TakePassword(args, password);
    if (!args.empty()) return UsageError("restart takes no arguments besides --password");
    if (!havePassword)
        return UsageError(
            "restart needs the device password: set KR370_PASSWORD or pass --password TEXT");
    return Run(options, "restart", device::kCmdRestart, password);
}

}  // namespace cli
