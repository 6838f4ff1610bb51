#pragma once
// The process-wide settings record and its fixed-layout file "settings.bin"
// beside the executable.

#include <cstdint>
#include <string>

namespace settings {

inline constexpr int kLanguageFileUnits = 128;
inline constexpr int kPortNameUnits = 64;
inline constexpr int kPasswordUnits = 16;
inline constexpr int kArchiveFolderUnits = 512;
inline constexpr int kSettingsFileSize = 1487;

struct ProgramSettings {
    uint32_t backColor;  // 0x00BBGGRR
    uint32_t textColor;
    uint32_t valueColor;
    char16_t languageFile[kLanguageFileUnits];
    char16_t portName[kPortNameUnits];
    int32_t baudIndex;
    int32_t parity;
    int32_t stopBits;
    int32_t protocol;
    uint32_t ipAddress;  // first octet in the most significant byte
    uint32_t tcpPort;
    uint32_t unitId;
    char16_t password[kPasswordUnits];
    int32_t archiveEnabled;
    char16_t archiveFolder[kArchiveFolderUnits];

    void SetDefaults();
    // False only when an existing file had a missing or wrong header and was reset.
    // A text field read from the file always ends with a NUL in its last unit.
    bool Load();
    // False when the file cannot be opened or written. Creates it with owner-only
    // access (it holds the password) and restricts an existing file the same way.
    bool Save() const;
};

// The one record; holds its defaults before main() runs.
extern ProgramSettings g_settings;

// Folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// Points the program folder elsewhere (the viewer, which lives one folder
// down; the command-line tool; tests); an empty text restores the default.
void SetProgramFolder(const std::string& folder);

// Full path of settings.bin.
std::string SettingsFilePath();

// "<program folder>DB_Files/", or "./DB_Files/" when that would not fit the
// archiveFolder field.
std::u16string DefaultArchiveFolder();

}  // namespace settings
