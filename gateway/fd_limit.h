#pragma once
// The gateway's open-file limit: the descriptors a configuration needs against
// RLIMIT_NOFILE, so that a site with many devices is refused at start, naming
// the numbers, instead of losing devices one by one once the limit is reached.

#include <cstddef>
#include <string>

#include "gateway/config.h"

namespace gateway {

// Descriptors of the program itself: standard streams, the event loop, the
// metrics listener and its connections, the broker, the log, files read on a
// reload.
inline constexpr size_t kFixedDescriptors = 64;

// One a link (a TCP endpoint's socket, a serial port), one a device whose
// day file the archive keeps open, and the fixed ones.
size_t DescriptorsNeeded(const GatewayConfig& config);

// Raises the soft limit to the hard one. False, with `error` naming the
// numbers, when `need` is above the hard limit.
bool RaiseDescriptorLimit(const GatewayConfig& config, std::string& error);

// Low descriptors kept aside at start for serial ports (device/low_descriptors.h):
// one a serial line of the configuration and a few for lines a reload adds.
size_t LowSlotsToKeep(const GatewayConfig& config);

// The soft limit in force now.
size_t DescriptorLimit();

}  // namespace gateway
