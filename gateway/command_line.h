#pragma once
// The gateway's command line: a configuration file to run or check, or one
// device given with the link options of kr370-cli.

#include <string>
#include <vector>

#include "gateway/config.h"

namespace gateway {

struct Invocation {
    enum class Mode { Run, Check, Help };
    Mode mode = Mode::Run;
    // The configuration file; empty when the command line gives the device.
    std::string configPath;
    // The whole configuration of a run without a file.
    GatewayConfig config;
};

// False with `error` set when the arguments (without the program name) are wrong.
bool ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation,
                      std::string& error);

const char* Usage();

}  // namespace gateway
