// kr370-cli [link options] settings FOLDER: points the control panel installed
// in FOLDER at the device the link options name, by writing FOLDER/settings.bin.
// Fields the options do not cover keep what the file held. The folders stored
// and printed are absolute, so the panel finds them from wherever it starts.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "cli/link_options.h"
#include "device/serial_port.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace cli {
namespace {

bool ParseIpv4(const std::string& text, uint32_t& out) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out = a << 24 | b << 16 | c << 8 | d;
    return true;
}

}  // namespace

int RunSettings(const LinkOptions& options, std::vector<std::string> args) {
    if (args.size() != 1) return UsageError("settings wants the program FOLDER");
    if (options.kind == LinkOptions::Kind::None)
        return UsageError("settings needs --tcp or --serial to know where the device is");
    uint32_t ip = 0;
    if (options.kind == LinkOptions::Kind::Tcp && !ParseIpv4(options.host, ip))
        return UsageError("settings wants a dotted IPv4 address, not " + options.host);
    std::string folder = args[0];
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail("settings: " + folder + " is not a folder");
    std::error_code ec;
    folder = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (ec) return Fail("settings: " + args[0] + ": " + ec.message());
    if (folder.back() != '/') folder += '/';

    // A relative archive folder in the file comes back joined to this folder.
    const settings::ProgramPaths paths(folder);
    settings::ProgramSettings s{};
    s.SetDefaults(paths);
    s.Load(paths);
    if (options.kind == LinkOptions::Kind::Tcp) {
        s.ipAddress = ip;
        settings::SetFieldTextUtf8(s.portName, "Modbus TCP");
        s.tcpPort = options.port;
    } else {
        settings::SetFieldTextUtf8(s.portName, options.device);
        s.baudIndex = 3;
        for (int i = 0; i < static_cast<int>(std::size(device::kSerialBauds)); ++i)
            if (device::kSerialBauds[i] == options.serial.baud) s.baudIndex = i;
        s.parity = options.serial.parity == 'O' ? 1 : options.serial.parity == 'E' ? 2 : 0;
        s.stopBits = options.serial.stopBits == 2 ? 1 : 0;
        s.protocol = options.ascii ? 1 : 0;
    }
    s.unitId = options.unit;
    // The file the panel in that folder reads: the user's own copy when this
    // user cannot write beside the program.
    const std::string path = settings::SettingsFilePath(paths);
    if (!s.Save(paths)) return Fail("settings: cannot write " + path);
    std::printf("settings: %s now reaches the device by %s\n", path.c_str(),
                options.kind == LinkOptions::Kind::Tcp
                    ? (options.host + ":" + std::to_string(options.port)).c_str()
                    : options.device.c_str());
    return kExitOk;
}

}  // namespace cli
