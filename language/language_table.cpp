/*
 * Parses language files of key=text lines into LanguageEntry records and looks texts up by key.
 * Bytes pass through a Utf8Decoder into a per-line state machine of key, text and comment states;
 * each line holding an '=' becomes one entry, with both parts trimmed of spaces and the \r and \n
 * escapes turned into line ends. Load swaps in a table only after the whole file has been parsed.
 * Lookup scans the entries in file order, so the first of duplicate keys wins, and falls back to
 * the key itself. ToUtf8 and ToUtf16 convert between the two encodings and turn unpaired
 * surrogates and malformed bytes into U+FFFD.
 */
#include "language/language_table.h"

#include "language/utf8.h"

namespace language {
namespace {

constexpr char16_t kNullText[] = u"NULL_TEXT";
constexpr char16_t kReplacement = 0xFFFD;
// One unit of each array is kept for the terminator: entries are value-initialized, so a key or
// text of at most size-1 units stays zero-terminated for Equal and for callers of Lookup.
constexpr int kMaxKeyChars = kKeyUnits - 1;
constexpr int kMaxTextChars = kTextUnits - 1;

enum class LineState { Key, Text, Comment };

// Collects the entries of one file. The decoder state and the working entry
// live here so that characters and lines may span read chunks.
class Parser {
public:
    explicit Parser(std::vector<LanguageEntry>& out) : out_(out) {}

    void Feed(const unsigned char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) DecodeByte(bytes[i]);
    }

    // A last line without a line end still counts.
    void Finish() { EndLine(); }

private:
    // Malformed bytes and characters beyond U+FFFF are dropped without a word.
    void DecodeByte(unsigned char b) {
        decoder_.Feed(
            b,
            [this](uint32_t cp) {
                // Characters above U+FFFF are not stored as surrogate pairs; they vanish from both
                // key and text.
                if (cp <= 0xFFFF) Character(static_cast<char16_t>(cp));
            },
            [] {});
    }

    void Character(char16_t c) {
        // A byte order mark is skipped wherever it appears, not only at the start of the file.
        if (c == 0xFEFF) return;
        // A \r\n pair ends the line twice; the second EndLine finds an empty line in the Key state
        // and appends nothing.
        if (c == u'\r' || c == u'\n') {
            EndLine();
            return;
        }
        switch (state_) {
            case LineState::Key:
                // '#' starts a comment only as the key's very first character: " #x=1" is an entry
                // whose key becomes "#x" after trimming.
                if (c == u'#' && keyLen_ == 0) {
                    state_ = LineState::Comment;
                } else if (c == u'=') {
                    // Only the first '=' splits the line; any later ones belong to the text.
                    state_ = LineState::Text;
                } else if (keyLen_ < kMaxKeyChars) {
                    key_[keyLen_++] = c;
                }
                break;
            case LineState::Text:
                if (textLen_ < kMaxTextChars) text_[textLen_++] = c;
                break;
            case LineState::Comment:
                break;
        }
    }

    // A line without "=" is discarded whole so it cannot spoil the next key.
    void EndLine() {
        // Lines that ended in the Key or Comment state produce nothing.
        if (state_ == LineState::Text) Append();
        keyLen_ = 0;
        textLen_ = 0;
        state_ = LineState::Key;
    }

    void Append() {
        LanguageEntry item{};
        // Only spaces are trimmed; tabs stay part of the key or text.
        std::u16string_view key = Trim(std::u16string_view(key_, keyLen_));
        std::u16string_view text = Trim(std::u16string_view(text_, textLen_));
        std::copy(key.begin(), key.end(), item.key);
        size_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            // Example: the text a, backslash, n, b becomes a, line feed, b; a backslash before any
            // other character, or at the end of the text, is kept as it is.
            if (text[i] == u'\\' && i + 1 < text.size() &&
                (text[i + 1] == u'r' || text[i + 1] == u'n')) {
                item.text[n++] = text[i + 1] == u'r' ? u'\r' : u'\n';
                ++i;
            } else {
                item.text[n++] = text[i];
            }
        }
        out_.push_back(item);
    }

    static std::u16string_view Trim(std::u16string_view s) {
        while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
        return s;
    }

    std::vector<LanguageEntry>& out_;
    Utf8Decoder decoder_;
    LineState state_ = LineState::Key;
    char16_t key_[kMaxKeyChars] = {};
    char16_t text_[kMaxTextChars] = {};
    int keyLen_ = 0;
    int textLen_ = 0;
};

// The entries of an open language file, which it closes; false on a read error.
// Reads a whole language file through the small-file reader and parses it.
files::FileText ReadEntries(const std::string& path, std::vector<LanguageEntry>& entries) {
    files::FileText file = files::ReadSmallFile(path, LanguageFileLimits());
    // A refused or failed read returns before parsing, leaving the entries untouched.
    if (!file) return file;
    Parser parser(entries);
    parser.Feed(reinterpret_cast<const unsigned char*>(file.text.data()), file.text.size());
    parser.Finish();
    return file;
}

bool Equal(const char16_t* a, const char16_t* b) {
    // Stops at a's terminator or at the first mismatch; the final compare also catches b being the
    // longer string.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

bool LanguageTable::Load(const std::string& path) {
    std::vector<LanguageEntry> entries;
    const files::FileText file = ReadEntries(path, entries);
    if (!file) {
        // A file that was opened and failed leaves no half table; one never opened keeps it.
        if (file.refusal != files::Refusal::Missing && file.refusal != files::Refusal::Denied)
            items_.clear();
        return false;
    }
    // The table is replaced whole, never merged with the previous one.
    items_ = std::move(entries);
    return true;
}

const char16_t* LanguageTable::Lookup(const char16_t* key) const {
    // A null key gets the fixed NULL_TEXT marker instead of a crash.
    if (key == nullptr) return kNullText;
    for (const LanguageEntry& item : items_) {
        if (Equal(item.key, key)) return item.text;
    }
    // An unknown key comes back as itself, the very pointer the caller passed.
    return key;
}

const char16_t* LanguageTable::Text(Key key) const {
    return Lookup(key.Name());
}

std::u16string LanguageTable::ComposedText(std::u16string_view key) const {
    // The view may lack a terminator, so it is copied first; the result is built from Lookup's
    // pointer before terminated is destroyed, which matters when that pointer is terminated's own
    // buffer.
    const std::u16string terminated(key);
    return Lookup(terminated.c_str());
}

std::string LanguageTable::TextUtf8(Key key) const {
    return ToUtf8(Text(key));
}

std::u16string FileText(const std::string& path, Key key) {
    std::vector<LanguageEntry> entries;
    // Reads the file afresh on each call; an unreadable file or a missing key gives an empty
    // string, unlike Lookup's fallback to the key.
    if (!ReadEntries(path, entries)) return {};
    for (const LanguageEntry& item : entries)
        if (std::u16string_view(item.key) == key.View()) return item.text;
    return {};
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
        // then written as four bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone high or low surrogate becomes U+FFFD.
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    Utf8Decoder decoder;
    const auto onChar = [&out](uint32_t cp) {
        // Example: U+1F600 less 0x10000 is 0xF600, whose top ten bits give D83D and whose low ten
        // bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    };
    const auto onMalformed = [&out] { out += kReplacement; };
    for (const char c : utf8) decoder.Feed(static_cast<unsigned char>(c), onChar, onMalformed);
    // Finish reports a sequence left unfinished at the end of the input through onMalformed.
    decoder.Finish(onMalformed);
    return out;
}

}  // namespace language
