#pragma once
// The kr370-gateway program around a link factory, so that tests can run the
// whole program over links of their own.

#include "gateway/device_link.h"

namespace gateway {

// Exit status: 0 stopped by a signal or a valid --check, 1 a bad configuration
// or a listener that cannot be opened, 2 bad arguments.
int GatewayMain(int argc, char** argv, LinkFactory& factory);

}  // namespace gateway
