/*
 * Checks how LanguageTable reads a language file: line splitting, trimming, comments, escapes,
 * UTF-8 decoding, length limits, 1024-byte chunk boundaries, and which paths Load refuses. Each
 * test writes bytes into a fresh temporary directory through the LanguageFile fixture, loads them,
 * and asks for keys through Lookup. Table-driven tests pass a list of Case rows to RunCases, which
 * loads every row into the same table. Each row therefore also checks that Load replaces whatever
 * the row before it left. The last two tests cover the free ToUtf8 and ToUtf16 conversions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "language/language_table.h"

namespace {

namespace fs = std::filesystem;
using language::LanguageTable;

// Gives each test its own directory under /tmp and one LanguageTable; files are written there, and
// the directory is removed with all it holds after the test.
class LanguageFile : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and the
        // name is read back from it only once the call has succeeded.
        char tmpl[] = "/tmp/kr370-lng-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all also clears the FIFOs, folders and links some tests create; a link is removed
    // itself, not followed.
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the bytes unchanged, truncating any earlier file of that name, and returns the full
    // path; the default name makes every Load overwrite the same file.
    std::string Write(const std::string& bytes, const std::string& name = "test.lng") {
        const std::string path = dir_ + "/" + name;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    bool Load(const std::string& bytes) { return table_.Load(Write(bytes)); }
    // Looks a key up; nullopt when the table lacks it (the key comes back).
    std::optional<std::u16string> Lookup(const std::u16string& key) const {
        // ComposedText gives back the key itself when the table has no entry, so an entry whose
        // text equals its key would also read as missing here.
        std::u16string got = table_.ComposedText(key);
        if (got == key) return std::nullopt;
        return got;
    }

    std::string dir_;
    LanguageTable table_;
};

// One lookup to check: the key and the text expected, or nullopt when the key must be absent.
struct Expect {
    std::u16string key;
    std::optional<std::u16string> text;  // nullopt: the key is not in the table
};
// One file's bytes and the lookups expected after loading it; name labels failures through
// SCOPED_TRACE.
struct Case {
    const char* name;
    std::string file;
    std::vector<Expect> expects;
};

// Loads each case through the given member into the fixture's one table and checks every lookup.
// ASSERT_TRUE returns from RunCases at the first file that fails to load, because later rows would
// otherwise be checked against stale entries.
void RunCases(LanguageFile& fixture, const std::vector<Case>& cases,
              bool (LanguageFile::*load)(const std::string&)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE((fixture.*load)(c.file));
        for (const Expect& e : c.expects) {
            // The key is traced in UTF-8 so that a failing Cyrillic or control-character key
            // prints readably.
            SCOPED_TRACE(language::ToUtf8(e.key));
            EXPECT_EQ(fixture.Lookup(e.key), e.text);
        }
    }
}

// Key and text are trimmed of spaces only, never tabs. A # in the first column, or right after a
// BOM, makes a comment; anywhere else it belongs to the key or text. A line without = is dropped
// whole, not joined to the next. The first of two equal keys stays, and keys are compared after
// trimming, so " A =3" does not replace A=1.
TEST_F(LanguageFile, LineRules) {
    const std::vector<Case> cases = {
        {"plain entry", "A=1\n", {{u"A", u"1"}}},
        {"BOM, Cyrillic, CR LF",
         "\xEF\xBB\xBFMSG_TITLE_ERROR=\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0\r\n",
         {{u"MSG_TITLE_ERROR", u"Ошибка"}}},
        {"CR LF between entries", "A=1\r\nB=2\r\n", {{u"A", u"1"}, {u"B", u"2"}}},
        {"lone CR", "A=1\rB=2\r", {{u"A", u"1"}, {u"B", u"2"}}},
        {"LF CR", "A=1\n\rB=2\n", {{u"A", u"1"}, {u"B", u"2"}}},
        {"last line without line end", "A=1\nB=2", {{u"A", u"1"}, {u"B", u"2"}}},
        {"spaces trimmed, tabs kept",
         "   KEY  =  some text  \n\tTAB\t=\tx\t\n",
         {{u"KEY", u"some text"}, {u"\tTAB\t", u"\tx\t"}, {u"TAB", std::nullopt}}},
        {"only the first = splits", "A=b=c#d\n", {{u"A", u"b=c#d"}}},
        {"comment at column 0",
         "#A=1\n# B=2\n",
         {{u"#A", std::nullopt},
          {u"A", std::nullopt},
          {u"# B", std::nullopt},
          {u"B", std::nullopt}}},
        {"# after a space is a key", " #C=3\n", {{u"#C", u"3"}}},
        {"# inside a key", "A#B=4\n", {{u"A#B", u"4"}}},
        {"comment after BOM", "\xEF\xBB\xBF#A=1\nB=2\n", {{u"#A", std::nullopt}, {u"B", u"2"}}},
        {"empty key", "=x\n", {{u"", u"x"}}},
        {"empty text", "A=\nB=   \n", {{u"A", u""}, {u"B", u""}}},
        {"empty lines add nothing", "\n\r\n\r\r\n\n", {{u"", std::nullopt}}},
        {"spaces-only line adds nothing", "   \nA=1\n", {{u"", std::nullopt}, {u"A", u"1"}}},
        {"first duplicate wins", "A=1\nA=2\nB=x\n A =3\n", {{u"A", u"1"}, {u"B", u"x"}}},
        {"case-sensitive",
         "KEY=1\n",
         {{u"KEY", u"1"}, {u"key", std::nullopt}, {u"KEY ", std::nullopt}, {u"KE", std::nullopt}}},
        {"line without = is discarded whole",
         "junk\nKEY=1\nmore junk\r\nK2=2\n",
         {{u"KEY", u"1"},
          {u"junkKEY", std::nullopt},
          {u"junk", std::nullopt},
          {u"K2", u"2"},
          {u"more junkK2", std::nullopt}}},
        {"last line without = adds nothing",
         "KEY=1\njunk",
         {{u"KEY", u"1"}, {u"junk", std::nullopt}}},
        {"comment as last line", "A=1\n#B=2", {{u"A", u"1"}, {u"#B", std::nullopt}}},
    };
    RunCases(*this, cases, &LanguageFile::Load);
}

// Only \n and \r in the text become a line feed and a carriage return; every other backslash, a
// doubled one included, stays as written, and keys keep their escapes untouched. Escapes are
// resolved after trimming, so the spaces around \n vanish while the line feed stays.
TEST_F(LanguageFile, Escapes) {
    const std::vector<Case> cases = {
        {"CR and LF", "A=one\\ntwo\\rthree\n", {{u"A", u"one\ntwo\rthree"}}},
        {"other backslashes stay", "A=a\\tb\\\\c\\\n", {{u"A", u"a\\tb\\\\c\\"}}},
        // No escape for the backslash itself: "\\n" is a backslash, then a line feed.
        {"backslash before \\n", "A=x\\\\ny\n", {{u"A", u"x\\\ny"}}},
        {"upper case N stays", "A=\\N\\R\n", {{u"A", u"\\N\\R"}}},
        {"resolved after trimming", "A=  \\n  \n", {{u"A", u"\n"}}},
        {"keys keep escapes", "K\\n=v\n", {{u"K\\n", u"v"}, {u"K\n", std::nullopt}}},
    };
    RunCases(*this, cases, &LanguageFile::Load);
}

// Bytes that do not form a valid one-, two- or three-byte sequence are dropped rather than
// replaced, four-byte characters are dropped whole, and U+FEFF is removed wherever it appears. A
// new lead byte abandons any unfinished sequence. The overlong row shows that decoding comes
// before line splitting: the dropped bytes never end a line. The last row shows there is no UTF-16
// detection.
TEST_F(LanguageFile, Utf8Decoding) {
    const std::vector<Case> cases = {
        {"two and three bytes", "A=\xC3\xA9\xE2\x82\xAC\xD0\xB6\n", {{u"A", u"é€ж"}}},
        {"key in Cyrillic", "\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7=v\n", {{u"КЛЮЧ", u"v"}}},
        {"four-byte sequence dropped", "A=x\xF0\x9F\x98\x80y\n", {{u"A", u"xy"}}},
        {"stray continuation bytes dropped", "A=x\x80\xBF\xBFy\n", {{u"A", u"xy"}}},
        {"continuation byte first in file",
         "\x80"
         "A=1\n",
         {{u"A", u"1"}}},
        {"lead without continuation", "A=x\xC3y\n", {{u"A", u"xy"}}},
        {"interrupted three-byte sequence is not completed later",
         "A=x\xE2\x82y\xAC\xACz\n",
         {{u"A", u"xyz"}}},
        {"lead byte restarts a sequence", "A=\xE2\xC3\xA9\n", {{u"A", u"é"}}},
        {"too many continuation bytes", "A=\xC3\xA9\xA9\xA9z\n", {{u"A", u"éz"}}},
        {"invalid lead bytes dropped", "A=a\xF8\xFC\xFE\xFF\x80z\n", {{u"A", u"az"}}},
        {"U+FEFF dropped anywhere",
         "A\xEF\xBB\xBF=a\xEF\xBB\xBF"
         "b\xEF\xBB\xBF\n",
         {{u"A", u"ab"}}},
        {"overlong line end is dropped, not a line end",
         "A=1\xC0\x8A"
         "B=2\n",
         {{u"A", u"1B=2"}}},
        {"overlong and surrogate forms dropped",
         "A=x\xE0\x80\xAFy\xED\xA0\x80z\n",
         {{u"A", u"xyz"}}},
        {"no UTF-16 reading",
         std::string("\xFF\xFE"
                     "A\0B\0=\0"
                     "1\0\n\0",
                     12),
         {{u"AB", std::nullopt}}},
    };
    RunCases(*this, cases, &LanguageFile::Load);
}

// Keys keep at most 127 characters and texts at most 319, counted as decoded characters before
// trimming and before escapes. Three leading spaces leave 124 key letters. With 318 letters, the
// 319th kept character is the backslash of \n, so it stays alone. With 317 letters the whole \n
// fits and becomes one line feed, and the b is cut.
TEST_F(LanguageFile, LengthLimitsCountRawCharacters) {
    const std::string key200(200, 'K');
    const std::string text400(400, 't');
    // 200 two-byte characters, 400 bytes, so the limits must count them as 200 characters, not as
    // bytes.
    const std::string cyr200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "\xD0\x96";  // Ж
        return s;
    }();
    const std::vector<Case> cases = {
        {"key 200", key200 + "=v\n", {{std::u16string(127, u'K'), u"v"}}},
        {"text 400", "A=" + text400 + "\n", {{u"A", std::u16string(319, u't')}}},
        {"key 127 exactly", std::string(127, 'K') + "=v\n", {{std::u16string(127, u'K'), u"v"}}},
        {"text 319 exactly",
         "A=" + std::string(319, 't') + "\n",
         {{u"A", std::u16string(319, u't')}}},
        {"Cyrillic counts characters, not bytes",
         cyr200 + "=" + cyr200 + "\n",
         {{std::u16string(127, u'Ж'), std::u16string(319 > 200 ? 200 : 319, u'Ж')}}},
        {"leading spaces count", "   " + key200 + "=v\n", {{std::u16string(124, u'K'), u"v"}}},
        // The limit applies before escapes: 318 letters and the backslash are kept, the n dropped.
        {"cut inside an escape",
         "A=" + std::string(318, 'a') + "\\n\n",
         {{u"A", std::u16string(318, u'a') + u"\\"}}},
        {"escapes shrink kept text",
         "A=" + std::string(317, 'a') + "\\nb\n",
         {{u"A", std::u16string(317, u'a') + u"\n"}}},
    };
    RunCases(*this, cases, &LanguageFile::Load);
}

// Places the bytes of interest right across the 1024-byte read boundary.
std::string PadTo(size_t offset) {
    // A comment line of the right length: "#", padding, "\n".
    EXPECT_GE(offset, 2u);
    // The line is exactly offset bytes long, so the next byte lands at position offset. Example:
    // PadTo(1018) is #, 1016 p's and \n, 1018 bytes in all. offset must be at least 2 for the #
    // and the line end.
    return "#" + std::string(offset - 2, 'p') + "\n";
}

TEST_F(LanguageFile, ChunkBoundaries) {
    std::vector<Case> cases;
    // A three-byte and a two-byte character starting at each offset around 1024.
    for (size_t start = 1020; start <= 1025; ++start) {
        // The line starts at start - 2, so after A= the character's first byte sits at start.
        // start runs from 1020 to 1025, which puts the 1024 boundary before, inside and after the
        // character's bytes.
        cases.push_back({"euro sign across the boundary",
                         PadTo(start - 2) + "A=\xE2\x82\xAC"
                                            "b\n",
                         {{u"A", u"€b"}}});
        cases.push_back({"two-byte character across the boundary",
                         PadTo(start - 2) + "A=\xD0\x96\n",
                         {{u"A", u"Ж"}}});
        // A=1 fills start - 4 to start - 2, the CR sits at start - 1 and the LF at start, so for
        // start 1024 the CR ends one chunk and the LF begins the next.
        cases.push_back({"CR LF across the boundary",
                         PadTo(start - 4) + "A=1\r\nB=2\n",
                         {{u"A", u"1"}, {u"B", u"2"}}});
        // The three BOM bytes take positions start to start + 2, so some starts split them across
        // chunks, and they must still vanish.
        cases.push_back({"BOM bytes across the boundary",
                         PadTo(start - 2) + "A=\xEF\xBB\xBFz\n",
                         {{u"A", u"z"}}});
    }
    // A line spanning the boundary, and one spanning two boundaries.
    cases.push_back(
        {"line across one boundary",
         PadTo(1000) + "LONGKEY_" + std::string(40, 'k') + "=" + std::string(100, 'v') + "\n",
         {{u"LONGKEY_" + std::u16string(40, u'k'), std::u16string(100, u'v')}}});
    // The 1500-byte comment itself crosses the boundary, and the entry after it must still be
    // read.
    cases.push_back(
        {"comment across the boundary then entry", PadTo(1500) + "A=1\n", {{u"A", u"1"}}});
    // A=x fills 1020 to 1022, so the four-byte sequence spans 1023 to 1026 across the boundary and
    // must still be dropped whole.
    cases.push_back({"four-byte sequence across the boundary",
                     PadTo(1020) + "A=x\xF0\x9F\x98\x80y\n",
                     {{u"A", u"xy"}}});
    RunCases(*this, cases, &LanguageFile::Load);
}

// 600 entries with CR LF, LF and lone CR line ends in turn. Each text is the trimmed part after =,
// so the spaces around it disappear.
TEST_F(LanguageFile, ManyEntriesAcrossManyChunks) {
    std::string file;
    for (int i = 0; i < 600; ++i) {
        file += "KEY_" + std::to_string(i) + " = \xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 " +
                std::to_string(i) +
                (i % 3 == 0   ? "\r\n"
                 : i % 3 == 1 ? "\n"
                              : "\r");
    }
    // Guards the premise that the file spans many 1024-byte chunks.
    ASSERT_GT(file.size(), 10u * 1024u);
    ASSERT_TRUE(Load(file));
    for (int i = 0; i < 600; ++i) {
        const std::u16string key = language::ToUtf16("KEY_" + std::to_string(i));
        EXPECT_EQ(Lookup(key), language::ToUtf16("Текст " + std::to_string(i)));
    }
}

// Random bytes may hold line ends, = signs and # anywhere. The newline after them ends whatever
// line they left open, so GOOD_KEY must be read intact. The fixed seed makes every run use the
// same bytes.
TEST_F(LanguageFile, BinaryGarbageLoadsWithoutHarm) {
    std::mt19937 rng(370);
    for (int round = 0; round < 20; ++round) {
        // Each round is 331 bytes longer, so the garbage ends at a different place within a
        // 1024-byte chunk.
        std::string garbage(5000 + round * 331, '\0');
        for (char& c : garbage) c = static_cast<char>(rng());
        SCOPED_TRACE(round);
        ASSERT_TRUE(Load(garbage + "\nGOOD_KEY=yes\n"));
        EXPECT_EQ(Lookup(u"GOOD_KEY"), u"yes");
    }
}

// An empty file loads successfully and clears the entry of the load before it.
TEST_F(LanguageFile, EmptyFileGivesEmptyTable) {
    ASSERT_TRUE(Load("A=1\n"));
    ASSERT_TRUE(Load(""));
    EXPECT_EQ(Lookup(u"A"), std::nullopt);
}

// A path that cannot be opened returns false and keeps the previous table, unlike the read error
// below.
TEST_F(LanguageFile, MissingFileLeavesTableUnchanged) {
    ASSERT_TRUE(Load("A=1\n"));
    EXPECT_FALSE(table_.Load(dir_ + "/absent.lng"));
    EXPECT_EQ(Lookup(u"A"), u"1");
}

// A directory opens but cannot be read; that failure returns false and leaves the table empty.
TEST_F(LanguageFile, ReadErrorEmptiesTable) {
    ASSERT_TRUE(Load("A=1\n"));
    fs::create_directory(dir_ + "/folder.lng");  // opens, but reading fails
    EXPECT_FALSE(table_.Load(dir_ + "/folder.lng"));
    EXPECT_EQ(Lookup(u"A"), std::nullopt);
}

// Whatever stands where a language file is expected: refused at once (no
// wait on a FIFO, no endless read of a device), the table left empty rather
// than half replaced. A link to a language file is followed.
TEST_F(LanguageFile, OnlyARegularFileOfLanguageSizeIsRead) {
    const std::string good = Write("A=2\n", "good.lng");
    fs::create_directory(dir_ + "/folder.lng");
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.lng").c_str(), 0600), 0);
    // One byte over kMaxLanguageFileBytes, all # with no line end, so even if it were read it
    // would be a single comment.
    Write(std::string(language::kMaxLanguageFileBytes + 1, '#'), "huge.lng");
    fs::create_symlink(good, dir_ + "/link.lng");
    fs::create_symlink("/dev/zero", dir_ + "/zero.lng");
    // Each case first loads A=1, so A must be missing after every refused path, and only the link
    // reads A=2. /dev/zero is tried both directly and through a link.
    const struct {
        std::string path;
        bool read;
    } cases[] = {
        {dir_ + "/fifo.lng", false}, {"/dev/zero", false},          {dir_ + "/zero.lng", false},
        {dir_ + "/huge.lng", false}, {dir_ + "/folder.lng", false}, {dir_ + "/link.lng", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Load("A=1\n"));
        EXPECT_EQ(table_.Load(c.path), c.read) << c.path;
        EXPECT_EQ(Lookup(u"A"), c.read ? std::optional<std::u16string>(u"2") : std::nullopt)
            << c.path;
    }
}

// The second load drops A entirely instead of merging with the first table.
TEST_F(LanguageFile, LoadReplacesTheTable) {
    ASSERT_TRUE(Load("A=1\nB=2\n"));
    ASSERT_TRUE(Load("B=3\n"));
    EXPECT_EQ(Lookup(u"A"), std::nullopt);
    EXPECT_EQ(Lookup(u"B"), u"3");
}

// One key of another file, read as the table reads it, leaves the loaded
// table as it is.
TEST_F(LanguageFile, FileTextReadsOneKeyOfAnotherFile) {
    ASSERT_TRUE(Load("NAME=Loaded\n"));
    const std::string other =
        Write("\xEF\xBB\xBF# list name\r\nHLP=x.html\r\n NAME = Deutsch \r\n", "other.lng");
    EXPECT_EQ(language::FileText(other, language::key::NAME), u"Deutsch");
    EXPECT_EQ(language::FileText(other, language::key::LOCALE), u"");
    EXPECT_EQ(language::FileText(dir_ + "/absent.lng", language::key::NAME), u"");
    fs::create_directory(dir_ + "/folder.lng");
    EXPECT_EQ(language::FileText(dir_ + "/folder.lng", language::key::NAME), u"");
    EXPECT_EQ(Lookup(u"NAME"), u"Loaded");
}

// A default Key reads as NULL_TEXT. ComposedText returns an unknown key unchanged. A key from
// language::key that the file lacks returns its own name, in both the UTF-16 and the UTF-8 form.
TEST_F(LanguageFile, TextSpecialArguments) {
    ASSERT_TRUE(Load("A=1\n"));
    EXPECT_EQ(std::u16string(table_.Text(language::Key())), u"NULL_TEXT");
    EXPECT_EQ(table_.ComposedText(u"A"), u"1");
    EXPECT_EQ(table_.ComposedText(u"MISSING_KEY"), u"MISSING_KEY");
    // A listed key missing from the file comes back as itself, its own text.
    EXPECT_EQ(table_.Text(language::key::NAME), language::key::NAME.Name());
    EXPECT_EQ(table_.TextUtf8(language::key::NAME), "NAME");
}

// Two threads read the loaded table at once, starting half the table apart so they ask for
// different keys at the same moment; each must find all 50 × 200 of its keys.
TEST_F(LanguageFile, ConcurrentLookupsAfterLoading) {
    std::string file;
    for (int i = 0; i < 200; ++i)
        file.append("K").append(std::to_string(i)).append("=v").append(std::to_string(i)) += '\n';
    ASSERT_TRUE(Load(file));
    // Each thread increments only its own counter, and the counters are read after join.
    auto reader = [this](int offset, int* found) {
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 200; ++i) {
                const std::u16string key =
                    language::ToUtf16(std::string("K").append(std::to_string((i + offset) % 200)));
                if (table_.ComposedText(key) != key) ++*found;
            }
        }
    };
    int a = 0;
    int b = 0;
    std::thread t1(reader, 0, &a);
    std::thread t2(reader, 100, &b);
    t1.join();
    t2.join();
    EXPECT_EQ(a, 50 * 200);
    EXPECT_EQ(b, 50 * 200);
}

// An unpaired surrogate becomes the three bytes of U+FFFD, and a surrogate pair becomes one
// four-byte sequence. An embedded NUL passes through, which is why those strings are built with
// explicit lengths.
TEST(Utf, ToUtf8) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"Ошибка", "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
        {u"€", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\xD83D"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                          // lone high surrogate
        {u"a\xDE00", "a\xEF\xBF\xBD"},  // lone low surrogate
        {u"\xD83D", "\xEF\xBF\xBD"},    // high surrogate at the end
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(language::ToUtf8(c.in), c.out);
}

// ToUtf16 replaces bad input with U+FFFD instead of dropping it as the file reader does. A
// truncated sequence, a three-byte overlong form, an encoded surrogate and a value past U+10FFFF
// each give one replacement; the two-byte overlong form gives two. The round trip keeps every
// valid code point, the highest included.
TEST(Utf, ToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xD0\x96", u"Ж"},
        {"\xE2\x82\xAC", u"€"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xFF"
         "a",
         u"\xFFFD"
         "a"},
        {"\xE2\x82"
         "a",
         u"\xFFFD"
         "a"},                            // truncated sequence
        {"\xE2\x82", u"\xFFFD"},          // truncated at the end
        {"\xC0\xAF", u"\xFFFD\xFFFD"},    // overlong
        {"\xE0\x80\xAF", u"\xFFFD"},      // overlong
        {"\xED\xA0\x80", u"\xFFFD"},      // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD"},  // beyond U+10FFFF
        {"\x80"
         "x",
         u"\xFFFD"
         "x"},  // stray continuation
    };
    for (const Case& c : cases) EXPECT_EQ(language::ToUtf16(c.in), c.out) << c.in;
    const std::u16string all = u"AЖ€\U0001F600\U0010FFFF";
    EXPECT_EQ(language::ToUtf16(language::ToUtf8(all)), all);
}

}  // namespace
