#pragma once
// Language table: every visible text is looked up by key in a UTF-8 file
// loaded at start-up.

#include <string>
#include <string_view>
#include <vector>

#include "files/small_file.h"
#include "language/keys.h"

namespace language {

inline constexpr int kKeyUnits = 128;
inline constexpr int kTextUnits = 320;

struct LanguageEntry {
    char16_t key[kKeyUnits];
    char16_t text[kTextUnits];
};

// A language file is a few tens of kilobytes; links to one are followed (a
// package may place it by link), anything but a regular file is refused.
inline constexpr size_t kMaxLanguageFileBytes = 1 << 20;
inline files::Limits LanguageFileLimits(
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    return {.maxBytes = kMaxLanguageFileBytes, .links = files::Links::Follow, .deadline = deadline};
}

// The texts of one language file. Each program loads its own at start-up and
// passes it to what shows texts; tests build as many as they like.
class LanguageTable {
public:
    // Replaces the entries with the file's; false when it cannot be read: a
    // missing or forbidden file leaves the entries as they were, any other
    // refusal (a FIFO, device, folder, too large) empties them.
    bool Load(const std::string& path);

    // Text of the key; the key itself when missing.
    const char16_t* Text(Key key) const;
    // For a key put together at run time (a parameter's prefix and "_N"),
    // which no constant can check.
    std::u16string ComposedText(std::u16string_view key) const;
    // UTF-8 form for code that is not Qt (command-line tool, printf formats).
    std::string TextUtf8(Key key) const;

    bool Empty() const { return items_.empty(); }

private:
    // The key itself when missing, "NULL_TEXT" for null.
    const char16_t* Lookup(const char16_t* key) const;

    std::vector<LanguageEntry> items_;
};

// The text of one key in a language file other than the loaded one (the
// language's own "NAME"); empty when the file or the key is missing.
std::u16string FileText(const std::string& path, Key key);

// UTF-8 conversions for code that is not Qt.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view utf8);

}  // namespace language
