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

const Command kCommands[] = {
    {"identify", "", RunIdentify},
    {"read", "START COUNT", RunRead},
    {"write", "REG VALUE", RunWrite},
    {"live", "[--count N] [--interval MS] [--json]", RunLive},
    {"relay", "[--password TEXT] on|off", RunRelay},
    {"restart", "[--password TEXT]", RunRestart},
    {"archive", "FILE [--csv]", RunArchive},
    {"params", "[--password TEXT] read -o FILE.kr370 | write FILE.kr370 [--all] [--dry-run]",
     RunParams},
    {"settings", "FOLDER", RunSettings},
};

}  // namespace

std::span<const Command> Commands() {
    return kCommands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string Usage() {
    std::string text = "usage: kr370-cli [link options] COMMAND [ARGS]\n\ncommands:\n";
    for (const Command& c : kCommands) {
        text += "  ";
        text += c.name;
        if (c.usage[0]) text += std::string(" ") + c.usage;
        text += "\n";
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
    int rc = kExitUsage;
    if (!ParseLinkOptions(args, options, next, error)) {
        UsageError(error);
    } else if (next >= args.size()) {
        UsageError("no command given");
    } else if (const Command* command = FindCommand(args[next])) {
        rc = command->run(options, std::vector<std::string>(args.begin() + next + 1, args.end()));
    } else {
        UsageError("unknown command " + args[next]);
    }
    if (rc == kExitUsage) std::fputs(Usage().c_str(), stderr);
    return rc;
}

}  // namespace cli
