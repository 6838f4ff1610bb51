/*
 * Turns the settings window's control contents into list entries, selections and checked values,
 * and writes accepted values into the ProgramSettings record. ValidateFields parses the fields in
 * a fixed order (TCP port, unit id, password, archive box, archive folder) and stops at the first
 * failure. ApplyValidated then copies whatever was reached, and ValidationMessage renders the
 * failure from the language table. Text limits count UTF-16 units against each field's capacity,
 * leaving one unit for the terminating NUL.
 */
#include "settings/settings_dialog_logic.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "device/password_codec.h"
#include "language/language_table.h"
#include "settings/text_field.h"

namespace settings {
namespace {

// Only ASCII letters fold. The cast to unsigned char keeps tolower defined for bytes above 127. An
// empty prefix matches any text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A whole decimal number in [lo, hi]; surrounding spaces are not accepted,
// as a numeric edit field would not accept them.
FieldError ParseWhole(const std::string& text, uint32_t lo, uint32_t hi, uint32_t& out) {
    // Ten digits still fit in uint64_t without overflow. Longer text is reported OutOfRange before
    // any digit is checked.
    if (text.empty() || text.size() > 10)
        return text.empty() ? FieldError::NotANumber : FieldError::OutOfRange;
    uint64_t v = 0;
    for (char c : text) {
        // Signs and spaces fail here, so "+5" gives NotANumber.
        if (c < '0' || c > '9') return FieldError::NotANumber;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // For example, "70000" against [1, 65535] gives OutOfRange.
    if (v < lo || v > hi) return FieldError::OutOfRange;
    out = static_cast<uint32_t>(v);
    return FieldError::None;
}

}  // namespace

std::vector<std::string> BuildConnectionList(const std::vector<std::string>& serialPorts,
                                             const std::string& storedPortName,
                                             bool storedPortExists) {
    std::vector<std::string> list = serialPorts;
    // The stored port is added only when its device exists, it is not the TCP entry, and it is not
    // already listed. "Modbus TCP" always comes last.
    if (storedPortExists && storedPortName != kModbusTcpChoice &&
        std::find(list.begin(), list.end(), storedPortName) == list.end())
        list.push_back(storedPortName);
    list.emplace_back(kModbusTcpChoice);
    return list;
}

int SelectByPrefix(const std::vector<std::string>& entries, const std::string& prefix) {
    if (entries.empty()) return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (StartsWithNoCase(entries[i], prefix)) return static_cast<int>(i);
    // No match still selects the first entry.
    return 0;
}

std::vector<LanguageChoice> LanguageChoices(
    const std::vector<std::string>& fileNames,
    const std::function<std::u16string(const std::string&)>& nameOf) {
    std::vector<LanguageChoice> out;
    for (const auto& file : fileNames) {
        // A name needing 128 or more units would lose its terminator in languageFile, so it is
        // skipped.
        if (language::ToUtf16(file).size() >= static_cast<size_t>(kLanguageFileUnits)) continue;
        std::u16string name = nameOf(file);
        out.push_back({file, name.empty() ? language::ToUtf16(file) : std::move(name)});
    }
    return out;
}

Validation ValidateFields(const FieldTexts& texts) {
    Validation v;
    uint32_t n = 0;
    // Records the failed field, the error and the limits, then returns v with the values parsed
    // before the failure.
    auto fail = [&](Field f, FieldError e, int32_t lo, int32_t hi) {
        v.failedField = f;
        v.error = e;
        v.rangeMin = lo;
        v.rangeMax = hi;
        return v;
    };
    if (FieldError e = ParseWhole(texts.tcpPort, 1, 65535, n); e != FieldError::None)
        return fail(Field::TcpPort, e, 1, 65535);
    v.tcpPort = n;
    if (FieldError e = ParseWhole(texts.unitId, 1, 247, n); e != FieldError::None)
        return fail(Field::UnitId, e, 1, 247);
    v.unitId = n;
    // The length is counted in UTF-16 units. At most 15 are allowed, and the message reports 15 as
    // the limit.
    if (texts.password.size() > static_cast<size_t>(kPasswordMaxChars))
        return fail(Field::Password, FieldError::TooLong, 0, kPasswordMaxChars);
    // Only the first eight characters go to the device, but the rest are the
    // device's password once it is eight characters longer.
    if (const auto bad = device::FirstUnencodable(texts.password)) {
        // Holds the first character that FirstUnencodable reported, for the message.
        v.badChar = *bad;
        return fail(Field::Password, FieldError::BadCharacter, 0, 0);
    }
    v.password = texts.password;
    // The archive box has no check of its own, so it is set whenever the password passes.
    v.archiveChecked = texts.archiveChecked;
    // The field holds 512 units, so the folder may have at most 511, and 511 is the reported
    // limit.
    if (texts.archiveFolder.size() >= static_cast<size_t>(kArchiveFolderUnits))
        return fail(Field::ArchiveFolder, FieldError::TooLong, 0, kArchiveFolderUnits - 1);
    v.archiveFolder = texts.archiveFolder;
    return v;
}

std::u16string ValidationMessage(const Validation& v, const language::LanguageTable& texts) {
    // Replaces only the first "%1" and the first "%2". A mark missing from the text is ignored.
    auto fill = [&texts](language::Key key, int32_t first, int32_t second) {
        std::u16string text = texts.Text(key);
        const std::pair<std::u16string_view, int32_t> marks[] = {{u"%1", first}, {u"%2", second}};
        for (const auto& [mark, value] : marks) {
            const size_t at = text.find(mark);
            if (at != std::u16string::npos)
                text.replace(at, mark.size(), language::ToUtf16(std::to_string(value)));
        }
        return text;
    };
    switch (v.error) {
        case FieldError::None:
            return {};
        case FieldError::NotANumber:
            return texts.Text(language::key::MSG_SETTINGS_NUMBER);
        case FieldError::OutOfRange:
            return fill(language::key::MSG_SETTINGS_RANGE, v.rangeMin, v.rangeMax);
        case FieldError::TooLong:
            // The limit goes into "%1", for example 15 for the password or 511 for the folder.
            return fill(language::key::MSG_SETTINGS_LENGTH, v.rangeMax, 0);
        case FieldError::BadCharacter: {
            std::u16string text = texts.Text(language::key::MSG_PASSWORD_CHAR);
            if (const size_t at = text.find(u"%1"); at != std::u16string::npos)
                text.replace(at, 2, 1, v.badChar);
            return text;
        }
    }
    return {};
}

void ApplyValidated(const Validation& v, ProgramSettings& s) {
    // Only the fields that were reached are written. When the unit id fails, the TCP port is still
    // applied.
    if (v.tcpPort) s.tcpPort = *v.tcpPort;
    if (v.unitId) s.unitId = *v.unitId;
    if (v.password) SetFieldText(s.password, *v.password);
    if (v.archiveChecked) s.archiveEnabled = *v.archiveChecked ? 1 : 0;
    if (v.archiveFolder) SetFieldText(s.archiveFolder, *v.archiveFolder);
}

bool ApplyConnectionChoice(const std::string& entry, ProgramSettings& s) {
    SetFieldTextUtf8(s.portName, entry);
    // Only the exact entry "Modbus TCP" counts as the TCP choice.
    return entry == kModbusTcpChoice;
}

void ApplyArchiveCheck(bool checked, const ProgramPaths& paths, ProgramSettings& s) {
    s.archiveEnabled = checked ? 1 : 0;
    // The default is filled in whenever the folder is empty, whether the box was ticked or
    // cleared.
    if (s.archiveFolder[0] == u'\0') SetFieldText(s.archiveFolder, DefaultArchiveFolder(paths));
}

std::optional<std::u16string> FolderFromChosenFolder(const std::u16string& chosen) {
    if (chosen.empty()) return std::nullopt;
    std::u16string folder = chosen;
    // "/home/u/db" becomes "/home/u/db/", and an existing slash is not doubled.
    if (folder.back() != u'/') folder.push_back(u'/');
    // The check runs after the slash is added, so a 511-unit choice without a slash reaches 512
    // and is refused.
    if (folder.size() >= static_cast<size_t>(kArchiveFolderUnits)) return std::nullopt;
    return folder;
}

void SetLanguageFile(const std::string& name, ProgramSettings& s) {
    const std::u16string wide = language::ToUtf16(name);
    // A name that is too long leaves the record unchanged.
    if (wide.size() >= static_cast<size_t>(kLanguageFileUnits)) return;
    SetFieldText(s.languageFile, wide);
}

}  // namespace settings
