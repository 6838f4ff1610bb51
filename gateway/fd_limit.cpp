/*
 * Estimates how many open files a configuration needs and checks that against RLIMIT_NOFILE, first
 * raising the soft limit as far as the hard limit allows. DescriptorsNeeded adds the fixed
 * descriptors, one per link, the server's listener and clients, and one per device when archiving.
 * RaiseDescriptorLimit compares that total with the limit in force and, when it is too low, fills
 * `error` with the counts. DescriptorLimit reports the current soft limit, using the largest
 * size_t when the limit is unlimited.
 */
#include "gateway/fd_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "gateway/modbus_server.h"

namespace gateway {

namespace {

std::string Count(rlim_t value) {
    // RLIM_INFINITY is shown as a word because printed as a number it would be a meaningless huge
    // value.
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

}  // namespace

size_t DescriptorsNeeded(const GatewayConfig& config) {
    size_t need = kFixedDescriptors + config.links.size();
    // The listener and its clients.
    if (config.modbusServer.enabled) need += 1 + kServerConnections;
    // Archive day files are counted only when an archive root is set, one per device across all
    // links.
    if (!config.archive.root.empty()) {
        for (const LinkConfig& link : config.links) need += link.devices.size();
    }
    return need;
}

size_t DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<size_t>(-1);
    return static_cast<size_t>(limit.rlim_cur);
}

bool RaiseDescriptorLimit(const GatewayConfig& config, std::string& error) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        error = std::string("cannot read the open-file limit: ") + std::strerror(errno);
        return false;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // When raising the limit is refused, the old soft value is restored so the check below
        // uses the limit really in force.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
    }
    const size_t need = DescriptorsNeeded(config);
    // Example: two links with 100 devices each, archive on, server off: 64 + 2 + 200 = 266, which
    // passes when the soft limit is at least 266.
    if (limit.rlim_cur == RLIM_INFINITY || need <= limit.rlim_cur) return true;
    size_t devices = 0;
    for (const LinkConfig& link : config.links) devices += link.devices.size();
    error = std::to_string(devices) + " devices on " + std::to_string(config.links.size()) +
            " links need " + std::to_string(need) + " open files (" +
            std::to_string(config.links.size()) + " links" +
            (config.archive.root.empty() ? std::string()
                                         : " + " + std::to_string(devices) + " archive files") +
            " + " + std::to_string(kFixedDescriptors) + "), but the limit is " +
            Count(limit.rlim_cur) + " (hard limit " + Count(limit.rlim_max) +
            "); raise it (LimitNOFILE= of the service, ulimit -Hn)";
    return false;
}

}  // namespace gateway
