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

private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

// "Kind:Format:Address" of a descriptor.
std::string SettingsKey(const ParamRegister& reg);
// The value text of an item as saved; nothing for a kind above 3.
std::optional<std::string> SettingsValue(const ParamItem& item, const ParamRegister& reg);

// Writes the grid to a file. The marks stay as they are: they tell what
// differs from the device, which a file does not change. The progress bar
// runs over the items. Returns 1 or -1 (item without descriptor, unknown kind,
// file that cannot be replaced or written).
int SaveParameterFileTo(const std::string& path, const ParameterGrid& grid,
                        const LocalDateTime& now, ProgressBar& progress);
// Loads the file's values into the grid without accepting them. Returns 1 or
// -1 (file unreadable, item without descriptor, unknown kind).
int LoadParameterFileFrom(const std::string& path, const ParameterGrid& grid,
                          ProgressBar& progress);

// The dialog's operations: ask for the file, then save or load. 0 when the
// operator cancels the file dialog.
int SaveParameterFile(const ParameterGrid& grid, FileDialogs& dialogs, ProgressBar& progress);
int LoadParameterFile(const ParameterGrid& grid, FileDialogs& dialogs, ProgressBar& progress);

enum class FileCommand { Save, Load };
// The save and load buttons: run, report, offer a repeat after a failure.
void RunFileCommand(FileCommand command, const ParameterGrid& grid, FileDialogs& dialogs,
                    MessageBox& box, ProgressBar& progress);

// "2024-03-05.kr370"
std::u16string ProposedFileName(const LocalDateTime& now);

}  // namespace params
