/*
 * Holds the table of subcommands and the dispatcher that runs them. RunCli first answers --help
 * and runs archive without link options, then parses the link options, looks up the command named
 * next and gives it only the arguments after its name. Whenever the result is kExitUsage, whether
 * from parsing or from the command itself, the full usage text follows on stderr.
 */
#include "cli/commands.h"

#include <cstdio>

namespace cli {

int RunIdentify(const LinkOptions& options, std::vector<std::string> args);
int RunRead(const LinkOptions& options, std::vector<std::string> args);
int RunWrite(const LinkOptions& options, std::vector<std::string> args);
int RunLive(const LinkOptions& options, std::vector<std::string> args);
int RunRelay(const LinkOptions& options, std::vector<std::string> args);
int RunRestart(const LinkOptions& options, std::vector<std::string> args);
int RunArchive(const LinkOptions& options, std::vector<std::string> args);
int RunParams(const LinkOptions& options, std::vector<std::string> args);
int RunSettings(const LinkOptions& options, std::vector<std::string> args);

namespace {

// The order here is the order of the usage text; FindCommand returns the first entry whose name
// matches.
const Command kCommands[] = {
    {"identify", "", "device type and firmware", RunIdentify},
    {"read", "START COUNT", "holding registers, one \"REG VALUE\" per line", RunRead},
    {"write", "REG VALUE", "one register", RunWrite},
    {"live", "[--count N] [--interval MS] [--json]", "decoded live values, once per interval",
     RunLive},
    {"relay", "[--password TEXT] on|off", "switches the relay", RunRelay},
    {"restart", "[--password TEXT]", "restarts the device", RunRestart},
    {"archive", "FILE [--csv]", "prints an archive day file; needs no link", RunArchive},
    {"params", "[--password TEXT] read -o FILE.kr370 | write FILE.kr370 [--all] [--dry-run]",
     "all parameters: device to file, or file to device", RunParams},
    {"settings", "FOLDER", "writes FOLDER/settings.bin for the panel in FOLDER", RunSettings},
};

// Where descriptions start, as in the link options' text.
constexpr size_t kDescriptionColumn = 27;

}  // namespace

std::span<const Command> Commands() {
    return kCommands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    // Unknown names give nullptr, which RunCli reports as an unknown command.
    return nullptr;
}

std::string Usage() {
    std::string text = "usage: kr370-cli [link options] COMMAND [ARGS]\n\ncommands:\n";
    for (const Command& c : kCommands) {
        std::string line = std::string("  ") + c.name;
        // An empty synopsis adds no space after the name.
        if (c.usage[0]) line.append(" ").append(c.usage);
        // A synopsis too long for its column gets the description on the next line.
        if (line.size() + 2 > kDescriptionColumn)
            line.append("\n").append(kDescriptionColumn, ' ');
        else
            line.resize(kDescriptionColumn, ' ');
        text.append(line).append(c.what).append("\n");
    }
    text += "\nlink options:\n";
    text += LinkOptionsUsage();
    return text;
}

int RunCli(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(Usage().c_str(), stdout);
        return kExitOk;
    }
    // Reading an archive file needs no device, so no link options either.
    if (!args.empty() && args[0] == "archive") {
        const int rc =
            RunArchive(LinkOptions{}, std::vector<std::string>(args.begin() + 1, args.end()));
        if (rc == kExitUsage) std::fputs(Usage().c_str(), stderr);
        return rc;
    }
    LinkOptions options;
    size_t next = 0;
    std::string error;
    // Starting at kExitUsage lets every error branch below skip the command and reach the usage
    // print.
    int rc = kExitUsage;
    if (!ParseLinkOptions(args, options, next, error)) {
        UsageError(error);
    } else if (next >= args.size()) {
        UsageError("no command given");
    } else if (const Command* command = FindCommand(args[next])) {
        // The command name itself and everything before it are left out of the arguments passed
        // on.
        rc = command->run(options, std::vector<std::string>(args.begin() + next + 1, args.end()));
    } else {
        UsageError("unknown command " + args[next]);
    }
    if (rc == kExitUsage) std::fputs(Usage().c_str(), stderr);
    return rc;
}

}  // namespace cli
