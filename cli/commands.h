#pragma once
// The kr370-cli subcommands. A subcommand lives in cmd_<name>.cpp (picked up
// by the build on its own) and joins the table in commands.cpp with one
// declaration and one line.

#include <span>
#include <string>
#include <vector>

#include "cli/link_options.h"

namespace cli {

struct Command {
    const char* name;
    // Arguments after the name, for the usage text, e.g. "START COUNT".
    const char* usage;
    // What it does, one line of the usage text (and of the manual page).
    const char* what;
    // Returns kExitOk, kExitFailure (after one line on stderr) or kExitUsage.
    int (*run)(const LinkOptions& options, std::vector<std::string> args);
};

std::span<const Command> Commands();
const Command* FindCommand(const std::string& name);

// Full usage text of the tool.
std::string Usage();

// Whole program: parses `args` (without the program name), runs the subcommand.
int RunCli(const std::vector<std::string>& args);

}  // namespace cli
