#pragma once
// What the panel's benchmarks share: CPU and wall time in their units, and the
// program settings of a link to a simulator on loopback TCP.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>

#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace bench {

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_THREAD.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Default settings, then Modbus TCP to 127.0.0.1:port with the archive off.
inline settings::ProgramSettings SimulatorOverTcp(uint16_t port) {
    settings::ProgramSettings s = settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    settings::SetFieldText(s.portName, u"Modbus TCP");
    s.ipAddress = 0x7F000001;
    s.tcpPort = port;
    s.archiveEnabled = 0;
    return s;
}

}  // namespace bench
