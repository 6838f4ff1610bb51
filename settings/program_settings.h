#pragma once
// The program settings record and its fixed-layout file "settings.bin":
// beside the executable when this user may write it there, else the user's own
// copy under the configuration folder.

#include <cstdint>
#include <string>

#include "language/language_table.h"

namespace settings {

// The folder a program's files are found from (settings.bin, Language/, Help/,
// the default archive folder), absolute and with a trailing '/'. Each program
// builds one at start-up and passes it down; tests build their own.
class ProgramPaths {
public:
    // A relative folder is taken from the working folder.
    explicit ProgramPaths(const std::string& folder);
    // The folder of the running executable.
    static ProgramPaths OfExecutable();

    const std::string& Folder() const { return folder_; }

private:
    ProgramPaths() = default;

    std::string folder_;
};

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

    void SetDefaults(const ProgramPaths& paths);
    // False only when an existing file was damaged (a wrong header, or no
    // regular file at all) and was reset. A text field read from the file
    // always ends with a NUL in its last unit; a relative archive folder comes
    // back absolute. An existing file that others may read is restricted to
    // its owner. The per-user file is created on first use, from the program
    // folder's file when that one can be read.
    bool Load(const ProgramPaths& paths);
    // Reads the file in use (the program folder's while the per-user copy does
    // not exist yet) and writes nothing; false when it is damaged, the record
    // then holds the defaults.
    bool LoadWithoutWriting(const ProgramPaths& paths);
    // False when the file cannot be opened or written, or is no regular file.
    // Creates it with owner-only access (it holds the password) and restricts
    // an existing file the same way.
    bool Save(const ProgramPaths& paths) const;
};

// A record holding the defaults; each program keeps its own and passes it on.
ProgramSettings DefaultSettings(const ProgramPaths& paths);

// Full path of the settings.bin in use: the program folder's when this user
// can create or write it, else PerUserSettingsPath().
std::string SettingsFilePath(const ProgramPaths& paths);
bool UsesPerUserSettings(const ProgramPaths& paths);
// "$XDG_CONFIG_HOME/kr370/settings.bin" (default ~/.config/kr370/); empty
// when the user has no home folder.
std::string PerUserSettingsPath();
// "$XDG_DATA_HOME/kr370/" (default ~/.local/share/kr370/); empty without a home.
std::string PerUserDataFolder();

// "DB_Files/" in the program folder, or in the per-user data folder while the
// per-user settings are in use; "./DB_Files/" when that would not fit the
// archiveFolder field.
std::u16string DefaultArchiveFolder(const ProgramPaths& paths);

// A relative folder joined to the program folder (never the working folder);
// an absolute or empty text, or one whose absolute form would not fit the
// archiveFolder field, comes back unchanged.
std::u16string AbsoluteArchiveFolder(const ProgramPaths& paths, std::u16string_view folder);

// "<program folder>Help/" and the help file the loaded language names.
std::string HelpFilePath(const ProgramPaths& paths, const language::LanguageTable& texts);

}  // namespace settings
