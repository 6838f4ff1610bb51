#pragma once
// What the settings window does with its controls, apart from the widgets:
// list contents and selections, validation of the edit fields in their fixed
// order, and how each change lands in the settings record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "language/keys.h"
#include "settings/program_settings.h"

namespace settings {

inline constexpr char kModbusTcpChoice[] = "Modbus TCP";
// The program's title, which the window's validation messages carry.
inline constexpr language::Key kProgramTitleKey = language::key::IDD_VKR370_DIALOG;
inline constexpr int kPasswordMaxChars = 15;

// Serial ports found on the machine, then the stored port when it names an
// existing device the listing lacks (a pty link), then "Modbus TCP".
std::vector<std::string> BuildConnectionList(const std::vector<std::string>& serialPorts,
                                             const std::string& storedPortName,
                                             bool storedPortExists);

// Index of the first entry that begins with `prefix` (ASCII case ignored);
// 0 when none does; -1 for an empty list.
int SelectByPrefix(const std::vector<std::string>& entries, const std::string& prefix);

// A language file offered in the list, under the language's own name.
struct LanguageChoice {
    std::string file;
    std::u16string shown;
    bool operator==(const LanguageChoice&) const = default;
};

// Language files offered: names that fit the field, in the order given, each
// shown by its "NAME" entry (`nameOf` gives it, empty when there is none) or
// else by its file name.
std::vector<LanguageChoice> LanguageChoices(
    const std::vector<std::string>& fileNames,
    const std::function<std::u16string(const std::string&)>& nameOf);

enum class Field { None, TcpPort, UnitId, Password, ArchiveCheck, ArchiveFolder };
// BadCharacter: a character the device password cannot hold (badChar).
enum class FieldError { None, NotANumber, OutOfRange, TooLong, BadCharacter };

struct FieldTexts {
    std::string tcpPort;
    std::string unitId;
    std::u16string password;
    bool archiveChecked = false;
    std::u16string archiveFolder;
};

struct Validation {
    Field failedField = Field::None;
    FieldError error = FieldError::None;
    int32_t rangeMin = 0;
    int32_t rangeMax = 0;
    char16_t badChar = 0;
    // Values read before the first failure.
    std::optional<uint32_t> tcpPort;
    std::optional<uint32_t> unitId;
    std::optional<std::u16string> password;
    std::optional<bool> archiveChecked;
    std::optional<std::u16string> archiveFolder;

    bool ok() const { return failedField == Field::None; }
};

// Reads the fields in the window's order and stops at the first that fails.
Validation ValidateFields(const FieldTexts& texts);

// The text for a failed field in the interface language: "%1" and "%2" in
// the language's text stand for the limits.
std::u16string ValidationMessage(const Validation& v, const language::LanguageTable& texts);

// Applies what the validation reached to the record.
void ApplyValidated(const Validation& v, ProgramSettings& s);

// Copies a chosen connection into portName; true when it is the TCP choice.
bool ApplyConnectionChoice(const std::string& entry, ProgramSettings& s);

// Ticking the archive box with an empty folder fills in the default.
void ApplyArchiveCheck(bool checked, const ProgramPaths& paths, ProgramSettings& s);

// A folder chosen in the folder dialog, with a trailing '/'; none when the
// dialog was cancelled or the result would not fit the field.
std::optional<std::u16string> FolderFromChosenFolder(const std::u16string& chosen);

void SetLanguageFile(const std::string& name, ProgramSettings& s);

}  // namespace settings
