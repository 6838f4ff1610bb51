// settings_probe FOLDER [UNIT | read]: loads the settings of the program in
// FOLDER as the panel does at start-up (and, given UNIT, saves them with that
// unit id), or with "read" as the viewer does, writing nothing; then prints
// what it used, one "name=value" per line.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/program_settings.h"
#include "settings/text_field.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const settings::ProgramPaths paths(argv[1]);
    settings::ProgramSettings s{};
    s.SetDefaults(paths);
    const bool readOnly = argc > 2 && std::string(argv[2]) == "read";
    const bool loaded = readOnly ? s.LoadWithoutWriting(paths) : s.Load(paths);
    int saved = -1;
    if (argc > 2 && !readOnly) {
        s.unitId = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        saved = s.Save(paths) ? 1 : 0;
    }
    std::printf("uid=%u\nfile=%s\nperuser=%d\nloaded=%d\nsaved=%d\nport=%s\nunit=%u\narchive=%s\n",
                static_cast<unsigned>(::geteuid()), settings::SettingsFilePath(paths).c_str(),
                settings::UsesPerUserSettings(paths) ? 1 : 0, loaded ? 1 : 0, saved,
                settings::FieldTextUtf8(s.portName).c_str(), s.unitId,
                settings::FieldTextUtf8(s.archiveFolder).c_str());
    return 0;
}
