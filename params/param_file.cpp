/*
 * Reads and writes parameter files. They are INI text with an [Information] header and a
 * [Settings] section keyed by each register's kind:format:address. Values are decimal numbers, or
 * four hex digits per character for the password. IniText parses the text once into sections and
 * entries that Get and Line search. SaveParameterFileTo writes through a temporary file,
 * LoadParameterText vets the password entry before loading anything, and FileAdjustments replays a
 * file on a scratch grid to report values the items would not keep. RunFileCommand ties these to
 * the file dialogs and message boxes and offers a retry after a failure.
 */
#include "params/param_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "device/password_codec.h"
#include "files/small_file.h"
#include "language/language_table.h"
#include "params/number_text.h"

namespace params {

// ---- reading INI text

namespace {

// \r and \n are absent because the line splitter has already removed them.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view TrimBlank(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case folding covers ASCII letters only; bytes above 0x7F must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

IniText::IniText(std::string_view text) {
    // A UTF-8 byte-order mark at the very start is dropped, so the first line can still be a
    // section header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find_first_of("\r\n");
        std::string_view line = TrimBlank(text.substr(0, end));
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
            text[next] == '\n')
            ++next;
        text.remove_prefix(next);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // The last ']' closes the name, so "[A]B]" names section "A]B". A '[' line with no ']'
            // is skipped, and the entries after it join the previous section.
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) continue;
            sections_.push_back(Section{std::string(TrimBlank(line.substr(1, close - 1))), {}});
            continue;
        }
        const size_t eq = line.find('=');
        // Lines without '=' are ignored, as are entries before any section.
        if (eq == std::string_view::npos || sections_.empty()) continue;
        std::string_view value = TrimBlank(line.substr(eq + 1));
        // One pair of matching quotes of either kind is stripped, and inner quotes stay; "'a'"
        // becomes a.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Values are cut to kMaxIniValue characters. PasswordEntryFault says "or more" when it
        // sees a value of that length.
        sections_.back().entries.push_back(
            Entry{std::string(TrimBlank(line.substr(0, eq))),
                  std::string(value.substr(0, std::min(value.size(), kMaxIniValue))), lineNumber});
    }
}

// Follows links and caps the size at kMaxParameterFileBytes. Each refusal becomes a message, and
// text is set only on success.
bool ReadParameterText(const std::string& path, std::string& text, std::string& error) {
    // A parameter file the user picked may well be a link to one.
    const files::FileText file = files::ReadSmallFile(
        path, {.maxBytes = kMaxParameterFileBytes, .links = files::Links::Follow});
    switch (file.refusal) {
        case files::Refusal::None:
            text = file.text;
            return true;
        case files::Refusal::Folder:
            error = "is a folder, not a parameter file";
            break;
        case files::Refusal::TooLarge:
            error = file.reason + ": not a parameter file";
            break;
        default:
            error = file.reason;
            break;
    }
    return false;
}

// Any read failure gives nullopt, and its message is dropped here.
std::optional<IniText> IniText::ReadFile(const std::string& path) {
    std::string text, error;
    if (!ReadParameterText(path, text, error)) return std::nullopt;
    return IniText(text);
}

// Names compare without regard to case. Only the first section with the name is searched, and its
// first matching key wins, so later duplicates are never seen.
const IniText::Entry* IniText::Find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!EqualNoCase(s.name, section)) continue;
        for (const Entry& e : s.entries) {
            if (EqualNoCase(e.key, key)) return &e;
        }
        return nullptr;
    }
    return nullptr;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
    const Entry* e = Find(section, key);
    if (e == nullptr) return std::nullopt;
    return e->value;
}

// 0 means absent, since real line numbers start at 1.
int IniText::Line(std::string_view section, std::string_view key) const {
    const Entry* e = Find(section, key);
    return e != nullptr ? e->line : 0;
}

// ---- keys and values

namespace {

// A negative snprintf result, an encoding error, gives an empty string. All callers here format
// short numbers and keys.
std::string Printf(const char* format, auto... args) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

// Only list and number items carry an accepted number; any other item gives 0.
int32_t AcceptedNumber(const ParamItem& item) {
    if (auto* list = dynamic_cast<const ParamList*>(&item)) return list->AcceptedValue();
    if (auto* n = dynamic_cast<const ParamNumber*>(&item)) return n->AcceptedValue();
    return 0;
}

std::optional<int32_t> NumberValue(const ParamItem& item) {
    if (auto* list = dynamic_cast<const ParamList*>(&item)) return list->Value();
    if (auto* n = dynamic_cast<const ParamNumber*>(&item)) return n->Value();
    return std::nullopt;
}

// False for an item that is neither a list nor a number; the load loop then stops.
bool LoadNumber(ParamItem& item, int32_t v) {
    if (auto* list = dynamic_cast<ParamList*>(&item)) {
        list->LoadValue(v);
    } else if (auto* n = dynamic_cast<ParamNumber*>(&item)) {
        n->LoadValue(v);
    } else {
        return false;
    }
    return true;
}

// An optional sign and digits, nothing else.
bool IsWholeDecimal(std::string_view t) {
    // For example, "+7" passes, while "12.5" and "0x10" fail. FileAdjustments uses this to flag
    // text that ScanDecimal read only in part.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// Groups of four characters, each one code unit; a group that does not begin
// a hexadecimal number gives none.
std::u16string DecodeHexText(std::string_view hex) {
    std::u16string text;
    for (size_t pos = 0; pos < hex.size(); pos += 4) {
        // A group that fails is skipped rather than ending the text, and only the low 16 bits are
        // kept, so "-001" gives 0xFFFF.
        if (const auto unit = ScanHexGroup(hex.substr(pos, 4))) {
            text.push_back(static_cast<char16_t>(*unit & 0xFFFFu));
        }
    }
    return text;
}

}  // namespace

// Three unsigned numbers joined by colons. Renumbering a kind, format or address in the catalogue
// changes the key, and files saved before then miss that entry.
std::string SettingsKey(const ParamRegister& reg) {
    return Printf("%u:%u:%u", static_cast<unsigned>(reg.Kind), static_cast<unsigned>(reg.Format),
                  static_cast<unsigned>(reg.Address));
}

// Checks the length, then each hex group, then emptiness, then each character. It returns the
// first problem as text, or an empty string when the entry can be loaded.
std::string PasswordEntryFault(std::string_view value) {
    // Groups of four digits, the last one perhaps shorter, each one character:
    // a password read from the device takes 32 digits, a typed one four per
    // character.
    constexpr size_t kDigits = 4 * device::kPasswordLength;
    // Length is checked first, so an overlong value fails before any group is parsed.
    if (value.size() > kDigits) {
        return "has more than " + std::to_string(device::kPasswordLength) + " characters (" +
               std::to_string(value.size()) + " digits" +
               (value.size() >= kMaxIniValue ? " or more" : "") +
               ", four per character): the device holds " + std::to_string(device::kPasswordLength);
    }
    std::u16string text;
    for (size_t pos = 0; pos < value.size(); pos += 4) {
        const std::string_view group = value.substr(pos, 4);
        const auto unit = ScanHexGroup(group);
        if (!unit) {
            return "has \"" + std::string(group) + "\" at character " + std::to_string(pos + 1) +
                   ", which is no hexadecimal number";
        }
        text.push_back(static_cast<char16_t>(*unit & 0xFFFFu));
    }
    // The password ends at the first NUL unit, so the zero padding the save adds is not part of
    // it. A value that starts with "0000" is empty.
    const size_t end = std::min(text.find(u'\0'), text.size());
    if (end == 0) return "gives an empty password";
    for (char16_t c : text.substr(0, end)) {
        if (!device::CanEncodePasswordChar(c)) {
            return "holds a character the device cannot hold (" + Printf("%.4X", unsigned{c}) + ")";
        }
    }
    return {};
}

// List values are written as unsigned, so a negative index would appear as a large number. Int and
// Double items write the int32 from NumberValue. An item that has neither gives nullopt, which
// stops the save.
std::optional<std::string> SettingsValue(const ParamItem& item, const ParamRegister& reg) {
    switch (reg.Kind) {
        case static_cast<int32_t>(ValueKind::List):
            if (auto v = NumberValue(item)) return Printf("%u", static_cast<unsigned>(*v));
            return std::nullopt;
        case static_cast<int32_t>(ValueKind::Int):
        case static_cast<int32_t>(ValueKind::Double):
            if (auto v = NumberValue(item)) return Printf("%ld", static_cast<long>(*v));
            return std::nullopt;
        case static_cast<int32_t>(ValueKind::Ascii): {
            auto* pw = dynamic_cast<const ParamPassword*>(&item);
            if (pw == nullptr) return std::nullopt;
            std::string hex;
            const std::u16string text = pw->GetValueText();
            // Each UTF-16 unit becomes four uppercase hex digits; 'A', for example, gives "0041".
            for (char16_t c : text) hex += Printf("%.4X", static_cast<unsigned>(c));
            // Padded to the registers, as a password read from the device is.
            for (size_t i = text.size(); i < static_cast<size_t>(reg.RegisterCount); ++i)
                hex += "0000";
            return hex;
        }
        default:
            return std::nullopt;
    }
}

// ---- save and load

std::u16string ProposedFileName(const LocalDateTime& now) {
    return Ascii16(Printf("%04u-%02u-%02u.kr370", now.year, now.month, now.day));
}

namespace {

std::u16string Filter(const language::LanguageTable& texts, const char* pattern) {
    // "%s (*.kr370)|*.kr370||" with the language's description of the files.
    return texts.Text(language::key::TEXT_DEVFNAME_FILTER) + Ascii16(pattern);
}

// A name typed without extension gets ".kr370".
std::string WithDefaultExtension(const std::string& path) {
    // Any extension counts, so "x.txt" keeps its own and "x" becomes "x.kr370". std::filesystem
    // sees no extension in ".profile", so that name gains one.
    return std::filesystem::path(path).has_extension() ? path : path + ".kr370";
}

// A short write or a failed flush both count as failure.
bool WriteAll(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int SaveParameterFileTo(const std::string& path, const ParameterGrid& grid,
                        const LocalDateTime& now, ProgressBar& progress) {
    // Written beside the target and renamed over it only when whole, so a
    // failed save leaves the file that was there. mkstemp makes it readable
    // by its owner only: it holds the device password.
    std::string temp = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX and opens the file; O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return kFileFailed;
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "wb"));
    if (!file) {
        // fdopen failed and did not adopt the descriptor, so it is closed by hand.
        close(fd);
        unlink(temp.c_str());
        return kFileFailed;
    }
    // Closes the stream before removing the temporary file, then hands kFileFailed back to the
    // caller.
    const auto fail = [&] {
        file.reset();
        unlink(temp.c_str());
        return kFileFailed;
    };
    // The loader reads only [Settings], so these lines only describe the file.
    const std::string header = "[Information]\r\nVersion=" + Printf("%d.%d", 1, 0) +
                               "\r\nDateTime=" +
                               Printf("%04u-%02u-%.02u %02u:%02u:%02u", now.year, now.month,
                                      now.day, now.hour, now.minute, now.second) +
                               "\r\n";
    if (!WriteAll(file.get(), header)) return fail();

    // Progress counts items, from 0 up to TotalItemCount.
    progress.SetRange(0, TotalItemCount(grid));
    progress.SetPos(0);
    int written = 0;
    const bool ok = ForEachItem(grid, [&](ParamItem& item) {
        const ParamRegister* reg = item.GetData();
        if (reg == nullptr) return false;
        const auto value = SettingsValue(item, *reg);
        if (!value) return false;
        // The [Settings] header goes out with the first item, so a save that fails on its first
        // item writes no section.
        const std::string line =
            (written == 0 ? "[Settings]\r\n" : "") + SettingsKey(*reg) + "=" + *value + "\r\n";
        if (!WriteAll(file.get(), line)) return false;
        progress.SetPos(++written);
        return true;
    });
    // An item without a register or a value aborts the save. fsync puts the data on disk before
    // the rename makes it visible under path.
    if (!ok || fsync(fileno(file.get())) != 0) return fail();
    // release hands over the stream so fclose runs only once. A failing fclose still discards the
    // temporary file.
    if (std::fclose(file.release()) != 0) {
        unlink(temp.c_str());
        return kFileFailed;
    }
    // rename replaces an existing target in one step within the same file system, and the
    // temporary file sits beside path.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kFileFailed;
    }
    return kFileDone;
}

int LoadParameterFileFrom(const std::string& path, const ParameterGrid& grid,
                          ProgressBar& progress) {
    // A file that cannot be read fails instead of loading as a file of missing entries.
    const auto ini = IniText::ReadFile(path);
    if (!ini) return kFileFailed;
    return LoadParameterText(*ini, grid, progress);
}

int LoadParameterText(const IniText& ini, const ParameterGrid& grid, ProgressBar& progress) {
    // A password entry that cannot be loaded makes the whole file damaged,
    // before anything is loaded.
    // Without the entry the password item is left as it is.
    const bool passwordSound = ForEachItem(grid, [&](ParamItem& item) {
        const ParamRegister* reg = item.GetData();
        // Only Ascii items are checked here; every other item passes.
        if (reg == nullptr || reg->Kind != static_cast<int32_t>(ValueKind::Ascii)) return true;
        const auto entry = ini.Get("Settings", SettingsKey(*reg));
        return !entry || PasswordEntryFault(*entry).empty();
    });
    if (!passwordSound) return kFileFailed;
    progress.SetRange(0, TotalItemCount(grid));
    progress.SetPos(0);
    int done = 0;
    const bool ok = ForEachItem(grid, [&](ParamItem& item) {
        const ParamRegister* reg = item.GetData();
        if (reg == nullptr) return false;
        const auto entry = ini.Get("Settings", SettingsKey(*reg));
        // A missing entry becomes empty text, which ScanDecimal rejects. The item then falls back
        // to its accepted value, and an unsaved edit is dropped.
        const std::string text = entry.value_or("");
        switch (reg->Kind) {
            case static_cast<int32_t>(ValueKind::List):
            case static_cast<int32_t>(ValueKind::Int):
            case static_cast<int32_t>(ValueKind::Double): {
                const auto number = ScanDecimal(std::string_view(text));
                // Text beyond the int32 range saturates first. The item's LoadValue decides what
                // it keeps, and FileAdjustments reports when that differs.
                const int32_t v = number ? SaturateToInt32(*number) : AcceptedNumber(item);
                if (!LoadNumber(item, v)) return false;
                break;
            }
            case static_cast<int32_t>(ValueKind::Ascii): {
                auto* pw = dynamic_cast<ParamPassword*>(&item);
                if (pw == nullptr) return false;
                // DecodeHexText would skip unreadable groups, but the first pass has already
                // refused such entries.
                if (entry) pw->LoadValue(DecodeHexText(*entry));
                break;
            }
            default:
                return false;
        }
        progress.SetPos(++done);
        return true;
    });
    // An item without a register or of an unknown kind stops the walk, and the items before it
    // stay loaded.
    return ok ? kFileDone : kFileFailed;
}

// Replays the numeric entries on a fresh catalogue grid, never the user's. It reports text that is
// not a plain decimal and numbers the item did not keep as written. If "300" is kept as 250, it
// reports taken 250 with whole true; "12abc" reports whole false.
std::vector<FileAdjustment> FileAdjustments(const IniText& ini,
                                            const language::LanguageTable& texts) {
    ParameterList scratch;
    BuildParameterGrid(scratch, texts);
    std::vector<FileAdjustment> found;
    ForEachItem(scratch, [&](ParamItem& item) {
        // Every scratch item has a register, since MakeItem always gives one.
        const ParamRegister* reg = item.GetData();
        const auto before = NumberValue(item);
        const auto text = ini.Get("Settings", SettingsKey(*reg));
        // Skips password items, for which NumberValue gives nothing, and entries that are absent.
        if (!before || !text) return true;
        const std::string key = SettingsKey(*reg);
        const int line = ini.Line("Settings", key);
        const auto number = ScanDecimal(std::string_view(*text));
        // Text with no leading number is reported with no taken value.
        if (!number) {
            found.push_back({key, item.GetName(), *text, line, std::nullopt, false});
            return true;
        }
        LoadNumber(item, SaturateToInt32(*number));
        const int32_t taken = *NumberValue(item);
        const bool whole = IsWholeDecimal(*text);
        if (!whole || taken != *number) {
            found.push_back({key, item.GetName(), *text, line, taken, whole});
        }
        return true;
    });
    // Frees the scratch registers before scratch goes out of scope.
    ReleaseParameterGrid(scratch);
    return found;
}

int SaveParameterFile(const ParameterGrid& grid, FileDialogs& dialogs,
                      const language::LanguageTable& texts, ProgressBar& progress) {
    // The save and open filters differ only in the letter case of the extension.
    const std::u16string filter = Filter(texts, " (*.kr370)|*.kr370||");
    const LocalDateTime now = dialogs.Now();
    // The proposed name and the header's time come from the same Now() call.
    const auto path = dialogs.AskSavePath(ProposedFileName(now), u"kr370", filter);
    if (!path) return kFileCancelled;
    return SaveParameterFileTo(WithDefaultExtension(*path), grid, now, progress);
}

int LoadParameterFile(const ParameterGrid& grid, FileDialogs& dialogs,
                      const language::LanguageTable& texts, ProgressBar& progress) {
    const auto path = dialogs.AskOpenPath(u"KR370", Filter(texts, " (*.KR370)|*.KR370||"));
    if (!path) return kFileCancelled;
    return LoadParameterFileFrom(*path, grid, progress);
}

// Loops only while a failure is answered Yes. Success shows one information box, a cancel ends
// quietly, and the progress bar is reset to 0 on every exit.
void RunFileCommand(FileCommand command, const ParameterGrid& grid, FileDialogs& dialogs,
                    MessageBox& box, const language::LanguageTable& texts, ProgressBar& progress) {
    const bool save = command == FileCommand::Save;
    for (;;) {
        const int r = save ? SaveParameterFile(grid, dialogs, texts, progress)
                           : LoadParameterFile(grid, dialogs, texts, progress);
        if (r == kFileDone) {
            ShowKeyed(box, texts,
                      save ? language::key::MSG_SAVETOFILE_OK : language::key::MSG_LOADFROMFILE_OK,
                      language::key::MSG_TITLE_INFO, BoxIcon::Information, BoxButtons::Ok);
            break;
        }
        if (r == kFileFailed && ShowKeyed(box, texts,
                                          save ? language::key::MSG_SAVETOFILE_ERR
                                               : language::key::MSG_LOADFROMFILE_ERR,
                                          language::key::MSG_TITLE_ERROR, BoxIcon::Error,
                                          BoxButtons::YesNoDefaultNo) == BoxAnswer::Yes) {
            continue;
        }
        break;
    }
    progress.SetPos(0);
}

}  // namespace params
