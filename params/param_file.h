#pragma once
// Parameter files "*.kr370": INI-style text with the sections "Information"
// (format version and time of saving) and "Settings" (one entry per catalogue
// item keyed "Kind:Format:Address"). Lines end in CR LF; only ASCII is written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/catalogue.h"
#include "params/ui_ports.h"

namespace params {

// Results of the file commands.
inline constexpr int kFileDone = 1;
inline constexpr int kFileCancelled = 0;
inline constexpr int kFileFailed = -1;

// Longest value text read from a file.
inline constexpr size_t kMaxIniValue = 127;
// A parameter file is some 500 bytes; a larger one is not read.
inline constexpr size_t kMaxParameterFileBytes = 64 * 1024;

// Reads a parameter file's text: a regular file (never a folder, FIFO or
// device, which could block or never end) of at most kMaxParameterFileBytes.
// False with the reason in `error` otherwise.
bool ReadParameterText(const std::string& path, std::string& text, std::string& error);

// Entries of an INI text, looked up as the profile-file functions do: section
// and key names without regard to ASCII case, the first matching section and
// its first matching key, white space around names and values dropped, one
// pair of matching quotes around a value removed, a value cut to 127
// characters. CR, LF and CR LF all end a line.
class IniText {
public:
    explicit IniText(std::string_view text);
    static std::optional<IniText> ReadFile(const std::string& path);
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // The 1-based line of the entry Get finds, or 0 when there is none.
    int Line(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string key, value;
        int line = 0;
    };
    const Entry* Find(std::string_view section, std::string_view key) const;
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

// "Kind:Format:Address" of a descriptor.
std::string SettingsKey(const ParamRegister& reg);

// Why the password entry cannot be loaded, or empty when it can: groups of
// four characters, the last one perhaps shorter, each one character read as
// a hexadecimal number; at most eight of them; a first one that is not 0;
// only characters the device can hold before the first 0 (the password ends
// there, as the device pads it).
std::string PasswordEntryFault(std::string_view value);
// The value text of an item as saved; nothing for a kind above 3.
std::optional<std::string> SettingsValue(const ParamItem& item, const ParamRegister& reg);

// Writes the grid to a file, readable by its owner only since it holds the
// device password; the password entry is padded with U+0000 to the eight
// registers, as a password read from the device is. The marks stay as they
// are: they tell what differs from the device, which a file does not change.
// The progress bar runs over the items. A file already there is replaced only
// by a whole new one. Returns 1 or -1 (item without descriptor, unknown kind,
// file that cannot be replaced or written).
int SaveParameterFileTo(const std::string& path, const ParameterGrid& grid,
                        const LocalDateTime& now, ProgressBar& progress);
// Loads the file's values into the grid without accepting them. Returns 1 or
// -1 (file unreadable, item without descriptor, unknown kind, a damaged
// password entry: then no item is touched). Without a password entry the
// password item is left as it is.
int LoadParameterFileFrom(const std::string& path, const ParameterGrid& grid,
                          ProgressBar& progress);
int LoadParameterText(const IniText& ini, const ParameterGrid& grid, ProgressBar& progress);

// A numeric entry that its item could not take as written.
struct FileAdjustment {
    std::string key;       // "Kind:Format:Address"
    std::u16string name;   // the item's name
    std::string fileText;  // the entry as the file holds it
    int line = 0;          // the entry's line in the file
    // The value the item took (in the file's units), or nothing when the
    // entry is no number at all and the item keeps its value.
    std::optional<int32_t> taken;
    // Whether the entry is a whole decimal number (an optional sign and
    // digits), clamped at most; false when only a part of it was read.
    bool whole = false;
};
// The entries of list, integer and decimal items that are not a whole
// decimal number, or that the item clamped or cut to its range.
std::vector<FileAdjustment> FileAdjustments(const IniText& ini,
                                            const language::LanguageTable& texts);

// The dialog's operations: ask for the file, then save or load. 0 when the
// operator cancels the file dialog.
int SaveParameterFile(const ParameterGrid& grid, FileDialogs& dialogs,
                      const language::LanguageTable& texts, ProgressBar& progress);
int LoadParameterFile(const ParameterGrid& grid, FileDialogs& dialogs,
                      const language::LanguageTable& texts, ProgressBar& progress);

enum class FileCommand { Save, Load };
// The save and load buttons: run, report, offer a repeat after a failure.
void RunFileCommand(FileCommand command, const ParameterGrid& grid, FileDialogs& dialogs,
                    MessageBox& box, const language::LanguageTable& texts, ProgressBar& progress);

// "2024-03-05.kr370"
std::u16string ProposedFileName(const LocalDateTime& now);

}  // namespace params
