/*
 * Hands every argument after the program name to the CLI runner.
 */
#include "cli/commands.h"

int main(int argc, char** argv) {
    return cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
