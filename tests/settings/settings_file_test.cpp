/*
 * Checks the binary settings record against a byte layout built independently here: a 15-byte
 * header followed by twelve fields in fixed order, 1487 bytes in all. PutText, PutU32 and
 * WithHeader build expected files, while CustomRecord and Defaults build the matching in-memory
 * records, and ExpectSameRecord compares them field by field, including three colours the file
 * never holds. The SettingsFile fixture gives each test a fresh temporary program folder,
 * redirects the per-user folders into it, and removes it afterwards. Tests either write bytes and
 * call Load or LoadWithoutWriting, or call Save and inspect the bytes, mode and place of the file.
 * UserFolders restores the environment at teardown, and the tests that change the working folder,
 * umask or file-size limit put them back themselves.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

namespace fs = std::filesystem;
using settings::FieldText;
using settings::ProgramSettings;
using Bytes = std::vector<uint8_t>;

// Byte offsets of the file layout, written out independently of the code.
struct FieldSpan {
    const char* name;
    size_t offset;
    size_t size;
};
// The offsets chain with no gaps, each field starting where the previous one ends: 15+256=271,
// 271+128=399, seven 4-byte numbers reach 427, the password ends at 459, and the archive folder
// ends at 463+1024=1487, the full record size. Text widths are in bytes, two per UTF-16 unit.
constexpr FieldSpan kFields[] = {
    {"languageFile", 15, 256}, {"portName", 271, 128},     {"baudIndex", 399, 4},
    {"parity", 403, 4},        {"stopBits", 407, 4},       {"protocol", 411, 4},
    {"ipAddress", 415, 4},     {"tcpPort", 419, 4},        {"unitId", 423, 4},
    {"password", 427, 32},     {"archiveEnabled", 459, 4}, {"archiveFolder", 463, 1024},
};

// Stores each UTF-16 unit low byte first and writes no terminator, so the text ends only where the
// buffer is already zero. Callers rely on WithHeader's zero fill or clear the field first.
void PutText(Bytes& b, size_t offset, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        b[offset + 2 * i] = static_cast<uint8_t>(text[i]);
        b[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Little-endian: 502 = 0x1F6 is written as F6 01 00 00.
void PutU32(Bytes& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes WithHeader() {
    // The zero fill leaves every field not written afterwards at 0 and terminates short texts.
    Bytes b(1487, 0);
    // Copies the 15 characters without their NUL; BadHeader shows that a change to any one of
    // these 15 bytes fails the load.
    std::memcpy(b.data(), "KR-370 settings", 15);
    return b;
}

// Expected bytes of a freshly written default file. The archive folder is a parameter because its
// default depends on the program folder.
Bytes DefaultBytes(const std::u16string& archiveFolder) {
    Bytes b = WithHeader();
    PutText(b, 15, u"russian.lng");
    PutText(b, 271, u"COM1");
    PutU32(b, 399, 3);
    PutU32(b, 403, 0);
    PutU32(b, 407, 1);
    PutU32(b, 411, 0);
    // Written as raw bytes, these read back little-endian as 0x7F000001, the address the defaults
    // test expects.
    const uint8_t ip[] = {0x01, 0x00, 0x00, 0x7F};
    std::memcpy(&b[415], ip, 4);
    PutU32(b, 419, 502);
    PutU32(b, 423, 1);
    PutText(b, 427, u"pakto");
    PutU32(b, 459, 1);
    PutText(b, 463, archiveFolder);
    return b;
}

// A file whose every field differs from its default.
Bytes CustomBytes() {
    Bytes b = WithHeader();
    PutText(b, 15, u"english.lng");
    PutText(b, 271, u"/dev/ttyUSB3");
    PutU32(b, 399, 5);
    PutU32(b, 403, 2);
    PutU32(b, 407, 0);
    PutU32(b, 411, 1);
    PutU32(b, 415, 0xC0A80164);
    PutU32(b, 419, 1502);
    PutU32(b, 423, 17);
    PutText(b, 427, u"secret");
    PutU32(b, 459, 0);
    PutText(b, 463, u"/var/lib/kr370/archive/");
    return b;
}

// Starts from SetDefaults so the colours, which the file does not carry, equal those of
// Defaults(). Every stored field is then set to the value CustomBytes writes, so both describe the
// same file.
ProgramSettings CustomRecord(const settings::ProgramPaths& paths) {
    ProgramSettings s{};
    s.SetDefaults(paths);
    settings::SetFieldText(s.languageFile, u"english.lng");
    settings::SetFieldText(s.portName, u"/dev/ttyUSB3");
    s.baudIndex = 5;
    s.parity = 2;
    s.stopBits = 0;
    s.protocol = 1;
    s.ipAddress = 0xC0A80164;
    s.tcpPort = 1502;
    s.unitId = 17;
    settings::SetFieldText(s.password, u"secret");
    s.archiveEnabled = 0;
    settings::SetFieldText(s.archiveFolder, u"/var/lib/kr370/archive/");
    return s;
}

// Copies field i (in file order) from one record to another.
void CopyField(size_t i, const ProgramSettings& from, ProgramSettings& to) {
    // The index follows kFields order; an index outside 0..11 copies nothing. Text fields are
    // copied whole, terminator and trailing units included.
    switch (i) {
        case 0:
            std::memcpy(to.languageFile, from.languageFile, sizeof to.languageFile);
            break;
        case 1:
            std::memcpy(to.portName, from.portName, sizeof to.portName);
            break;
        case 2:
            to.baudIndex = from.baudIndex;
            break;
        case 3:
            to.parity = from.parity;
            break;
        case 4:
            to.stopBits = from.stopBits;
            break;
        case 5:
            to.protocol = from.protocol;
            break;
        case 6:
            to.ipAddress = from.ipAddress;
            break;
        case 7:
            to.tcpPort = from.tcpPort;
            break;
        case 8:
            to.unitId = from.unitId;
            break;
        case 9:
            std::memcpy(to.password, from.password, sizeof to.password);
            break;
        case 10:
            to.archiveEnabled = from.archiveEnabled;
            break;
        case 11:
            std::memcpy(to.archiveFolder, from.archiveFolder, sizeof to.archiveFolder);
            break;
    }
}

// Text fields are compared through FieldText, so units after a terminator do not matter; numbers
// and colours must be equal.
void ExpectSameRecord(const ProgramSettings& a, const ProgramSettings& b) {
    EXPECT_EQ(a.backColor, b.backColor);
    EXPECT_EQ(a.textColor, b.textColor);
    EXPECT_EQ(a.valueColor, b.valueColor);
    EXPECT_EQ(FieldText(a.languageFile), FieldText(b.languageFile));
    EXPECT_EQ(FieldText(a.portName), FieldText(b.portName));
    EXPECT_EQ(a.baudIndex, b.baudIndex);
    EXPECT_EQ(a.parity, b.parity);
    EXPECT_EQ(a.stopBits, b.stopBits);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.ipAddress, b.ipAddress);
    EXPECT_EQ(a.tcpPort, b.tcpPort);
    EXPECT_EQ(a.unitId, b.unitId);
    EXPECT_EQ(FieldText(a.password), FieldText(b.password));
    EXPECT_EQ(a.archiveEnabled, b.archiveEnabled);
    EXPECT_EQ(FieldText(a.archiveFolder), FieldText(b.archiveFolder));
}

ProgramSettings Defaults(const settings::ProgramPaths& paths) {
    ProgramSettings s{};
    s.SetDefaults(paths);
    return s;
}

// Points the per-user folders into the test's folder for its lifetime.
class UserFolders {
public:
    // HOME is saved but not set here, so a test that changes it is undone as well. The names are
    // string literals, so the stored pointers stay valid.
    explicit UserFolders(const std::string& base) {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    }
    // Puts each variable back to its saved value, or removes it if it was unset before.
    ~UserFolders() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class SettingsFile : public ::testing::Test {
protected:
    // mkdtemp replaces the six Xs and creates a folder with a unique name. The environment is
    // redirected before paths_ is built and before any test body runs.
    void SetUp() override {
        char tmpl[] = "/tmp/kr370-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        user_ = std::make_unique<UserFolders>(dir_);
        paths_.emplace(dir_);
        path_ = dir_ + "/settings.bin";
    }
    // The environment is restored before the folder goes. remove_all deletes symbolic links a test
    // left inside without following them.
    void TearDown() override {
        user_.reset();
        fs::remove_all(dir_);
    }

    // Widens byte by byte, which is exact because the mkdtemp name is ASCII. The result is the
    // default archive folder for dir_.
    std::u16string ArchiveDefault() const {
        return std::u16string(dir_.begin(), dir_.end()) + u"/DB_Files/";
    }

    void Write(const Bytes& b) const {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Bytes Read() const {
        std::ifstream f(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    // Keeps the permission bits plus setuid, setgid and sticky, so 0600 means owner read and write
    // and nothing else.
    unsigned Mode() const {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    const settings::ProgramPaths& Paths() const { return *paths_; }

    std::string dir_;
    std::string path_;
    // The program folder of the test's loads and saves: dir_ unless it says otherwise.
    std::optional<settings::ProgramPaths> paths_;
    std::unique_ptr<UserFolders> user_;
};

// Folder() carries a trailing slash, and the settings file and default archive sit directly in it.
TEST_F(SettingsFile, PathsFollowTheProgramFolder) {
    EXPECT_EQ(Paths().Folder(), dir_ + "/");
    EXPECT_EQ(settings::SettingsFilePath(Paths()), path_);
    EXPECT_EQ(FieldText(Defaults(Paths()).archiveFolder), ArchiveDefault());
}

// Two program folders in one process: each record goes to its own folder's
// file and a relative archive folder joins its own folder.
TEST_F(SettingsFile, ProgramFoldersInOneProcessStayApart) {
    fs::create_directory(dir_ + "/other");
    const settings::ProgramPaths other(dir_ + "/other");
    // The same record is saved into two folders, the second time with unit 99, and each folder is
    // then loaded into a fresh record.
    ProgramSettings s = CustomRecord(Paths());
    settings::SetFieldText(s.archiveFolder, u"arc/");
    ASSERT_TRUE(s.Save(Paths()));
    s.unitId = 99;
    ASSERT_TRUE(s.Save(other));

    ProgramSettings here = Defaults(Paths());
    ProgramSettings there = Defaults(other);
    EXPECT_TRUE(here.Load(Paths()));
    EXPECT_TRUE(there.Load(other));
    EXPECT_EQ(here.unitId, 17u);
    EXPECT_EQ(there.unitId, 99u);
    // The relative "arc/" was stored as is and is joined on load to each record's own folder.
    EXPECT_EQ(FieldText(here.archiveFolder), ArchiveDefault().substr(0, dir_.size()) + u"/arc/");
    EXPECT_EQ(settings::FieldTextUtf8(there.archiveFolder), dir_ + "/other/arc/");
    EXPECT_EQ(settings::SettingsFilePath(other), dir_ + "/other/settings.bin");
}

// Load on a missing file returns true, replaces the custom values with defaults, and creates the
// default file readable and writable by the owner only.
TEST_F(SettingsFile, MissingFileIsCreatedWithDefaults) {
    ProgramSettings s = CustomRecord(Paths());
    EXPECT_TRUE(s.Load(Paths()));
    ExpectSameRecord(s, Defaults(Paths()));
    const Bytes b = Read();
    ASSERT_EQ(b.size(), 1487u);
    EXPECT_EQ(b, DefaultBytes(ArchiveDefault()));
    EXPECT_EQ(Mode(), 0600u);
}

TEST_F(SettingsFile, BadHeaderResetsFileAndReportsIt) {
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    // Three files are shorter than the header, fifteen have one header byte toggled by 0x20, and
    // one has the last header byte zeroed: nineteen cases in all.
    cases.push_back({"empty", {}});
    Bytes ten = CustomBytes();
    ten.resize(10);
    cases.push_back({"10 bytes", ten});
    Bytes fourteen = CustomBytes();
    fourteen.resize(14);
    cases.push_back({"14 bytes", fourteen});
    for (size_t i = 0; i < 15; ++i) {
        Bytes b = CustomBytes();
        b[i] ^= 0x20;
        cases.push_back({"byte " + std::to_string(i) + " changed", b});
    }
    Bytes zeroLast = CustomBytes();
    zeroLast[14] = 0;
    cases.push_back({"last header byte NUL", zeroLast});

    // Each case expects false from Load, the defaults in the record, and the file replaced by the
    // default bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        ProgramSettings s = CustomRecord(Paths());
        EXPECT_FALSE(s.Load(Paths()));
        ExpectSameRecord(s, Defaults(Paths()));
        EXPECT_EQ(Read(), DefaultBytes(ArchiveDefault()));
    }
}

TEST_F(SettingsFile, TruncatedBodyKeepsDefaultsForIncompleteFields) {
    const Bytes full = CustomBytes();
    const ProgramSettings fromFile = CustomRecord(Paths());
    // The cuts are the header alone, then for each field one byte in, half way, one byte short and
    // exactly at its end. For a 4-byte field that is offset+1, +2, +3 and +4.
    std::vector<size_t> cuts = {15};
    for (const FieldSpan& f : kFields) {
        cuts.push_back(f.offset + 1);
        cuts.push_back(f.offset + f.size / 2);
        cuts.push_back(f.offset + f.size - 1);
        cuts.push_back(f.offset + f.size);
    }
    for (size_t cut : cuts) {
        SCOPED_TRACE("file of " + std::to_string(cut) + " bytes");
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        Write(part);
        ProgramSettings expected = Defaults(Paths());
        for (size_t i = 0; i < std::size(kFields); ++i) {
            // Only fields lying wholly inside the cut come from the file. For example, a cut at
            // 272 loads languageFile (which ends at 271) and leaves portName at its default.
            if (kFields[i].offset + kFields[i].size <= cut) CopyField(i, fromFile, expected);
        }
        ProgramSettings s = Defaults(Paths());
        // A short body still counts as loaded, and the file is left untouched.
        EXPECT_TRUE(s.Load(Paths()));
        ExpectSameRecord(s, expected);
        EXPECT_EQ(Read(), part);  // not rewritten
    }
}

TEST_F(SettingsFile, ExtraBytesAreIgnored) {
    Bytes b = CustomBytes();
    // 1487 + 300 = 1787 bytes. The tail neither changes the record nor is cut off the file.
    b.insert(b.end(), 300, 0xAB);
    Write(b);
    ProgramSettings s = Defaults(Paths());
    EXPECT_TRUE(s.Load(Paths()));
    ExpectSameRecord(s, CustomRecord(Paths()));
    EXPECT_EQ(Read().size(), 1787u);
}

// Numbers are stored as read. 0xFFFFFFFF in the protocol field reads as -1, so that field is a
// signed 32-bit value, while 70000 in tcpPort exceeds 16 bits and is kept.
TEST_F(SettingsFile, NumbersAreNotRangeChecked) {
    Bytes b = CustomBytes();
    PutU32(b, 399, 7);
    PutU32(b, 403, 5);
    PutU32(b, 407, 3);
    PutU32(b, 411, 0xFFFFFFFF);
    PutU32(b, 419, 70000);
    Write(b);
    ProgramSettings s = Defaults(Paths());
    EXPECT_TRUE(s.Load(Paths()));
    EXPECT_EQ(s.baudIndex, 7);
    EXPECT_EQ(s.parity, 5);
    EXPECT_EQ(s.stopBits, 3);
    EXPECT_EQ(s.protocol, -1);
    EXPECT_EQ(s.tcpPort, 70000u);
}

TEST_F(SettingsFile, IpAddressIsLittleEndianWithFirstOctetHigh) {
    Bytes b = CustomBytes();
    const uint8_t ip[] = {0x01, 0x00, 0x00, 0x7F};
    std::memcpy(&b[415], ip, 4);
    Write(b);
    ProgramSettings s = Defaults(Paths());
    EXPECT_TRUE(s.Load(Paths()));
    EXPECT_EQ(s.ipAddress, 0x7F000001u);

    s.ipAddress = 0xC0A80164;  // 192.168.1.100
    EXPECT_TRUE(s.Save(Paths()));
    const Bytes saved = Read();
    // Save writes the low byte first, so 0xC0A80164 becomes 64 01 A8 C0.
    EXPECT_EQ(Bytes(saved.begin() + 415, saved.begin() + 419), (Bytes{0x64, 0x01, 0xA8, 0xC0}));
}

TEST_F(SettingsFile, UnterminatedTextFieldsAreCutAtTheirWidth) {
    Bytes b = CustomBytes();
    // Fields 0, 1, 9 and 11 of kFields are languageFile, portName, password and archiveFolder.
    // Each is filled with 'A' over its whole width so that no terminator remains.
    for (size_t i : {0, 1, 9, 11}) {
        for (size_t u = 0; u < kFields[i].size / 2; ++u) {
            PutText(b, kFields[i].offset + 2 * u, u"A");
        }
    }
    Write(b);
    ProgramSettings s = Defaults(Paths());
    EXPECT_TRUE(s.Load(Paths()));
    // A field of n bytes holds n/2 units, and the loaded text keeps n/2 − 1 of them. For example,
    // 256 bytes give 127 units, with the last unit set to NUL.
    EXPECT_EQ(FieldText(s.languageFile), std::u16string(127, u'A'));
    EXPECT_EQ(FieldText(s.portName), std::u16string(63, u'A'));
    EXPECT_EQ(FieldText(s.password), std::u16string(15, u'A'));
    // These 511 'A's form a relative path, but joined to the program folder they would overflow
    // the field, so they stay as read.
    EXPECT_EQ(FieldText(s.archiveFolder), std::u16string(511, u'A'));
    // The numbers after each text field are intact.
    EXPECT_EQ(s.baudIndex, 5);
    EXPECT_EQ(s.archiveEnabled, 0);
    EXPECT_EQ(s.languageFile[127], u'\0');
    EXPECT_EQ(s.archiveFolder[511], u'\0');
}

TEST_F(SettingsFile, SaveRestrictsAccessToTheOwner) {
    const mode_t old = ::umask(0);  // the mode must not depend on the caller's umask
    EXPECT_TRUE(Defaults(Paths()).Save(Paths()));
    EXPECT_EQ(Mode(), 0600u);
    ::chmod(path_.c_str(), 0644);
    // A file made readable by others is set back to 0600 by the next Save.
    EXPECT_TRUE(Defaults(Paths()).Save(Paths()));
    EXPECT_EQ(Mode(), 0600u);
    ::umask(old);
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
    ProgramSettings s = CustomRecord(Paths());
    // The Cyrillic text and a character outside the BMP, stored as a surrogate pair, check that
    // text survives as UTF-16 units. The negative and maximal numbers check that no sign or bits
    // are lost.
    settings::SetFieldText(s.languageFile, u"русский.lng");
    settings::SetFieldText(s.archiveFolder, u"/home/оператор/\U0001F4C1/");
    s.baudIndex = -4;
    s.unitId = 0xFFFFFFFF;
    ASSERT_TRUE(s.Save(Paths()));
    EXPECT_EQ(Read().size(), 1487u);
    ProgramSettings loaded = Defaults(Paths());
    EXPECT_TRUE(loaded.Load(Paths()));
    ExpectSameRecord(loaded, s);
}

TEST_F(SettingsFile, SaveWritesTheExactLayout) {
    // The saved custom record must match the independently built bytes exactly.
    ASSERT_TRUE(CustomRecord(Paths()).Save(Paths()));
    EXPECT_EQ(Read(), CustomBytes());
}

TEST_F(SettingsFile, SaveReportsFailures) {
    // Neither the program folder nor the per-user folder can take the file.
    fs::create_directory(dir_ + "/config");
    // A plain file occupies the name of the per-user folder, so creating that folder fails.
    std::ofstream(dir_ + "/config/kr370");  // a file where the folder belongs
    // A missing program folder sends Save to the per-user file, which cannot be created.
    paths_.emplace(dir_ + "/no/such/folder");
    EXPECT_FALSE(Defaults(Paths()).Save(Paths()));

    // Opened, but the write fails: the file size limit is below 1487 bytes.
    paths_.emplace(dir_);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with an error instead, and Save can report false.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 1000 bytes is below the 1487 that a record needs.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = Defaults(Paths()).Save(Paths());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The limit and the handler are restored before the result is checked.
    EXPECT_FALSE(saved);
}

// Whatever stands in settings.bin's place that is no regular file: start-up
// does not hang on it, reports it as damaged, and writes nothing through it.
TEST_F(SettingsFile, OnlyARegularFileIsReadOrWritten) {
    const std::string target = dir_ + "/elsewhere.bin";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Opening a FIFO for reading blocks until a writer appears, which is the hang this test guards
    // against. Each symlink case must not be followed.
    const Case cases[] = {
        {"folder", [&] { fs::create_directory(path_); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0); }},
        {"symlink to a settings file",
         [&] {
             // The target holds a valid custom file with mode 0644, so following the link would
             // load it and then restrict or overwrite it.
             std::ofstream(target, std::ios::binary)
                 .write(reinterpret_cast<const char*>(CustomBytes().data()), 1487);
             ::chmod(target.c_str(), 0644);
             fs::create_symlink(target, path_);
         }},
        {"dangling symlink", [&] { fs::create_symlink(target, path_); }},
        {"symlink to /dev/zero", [&] { fs::create_symlink("/dev/zero", path_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's link, folder or FIFO itself, not what a link points to.
        fs::remove_all(path_);
        fs::remove(target);
        c.make();
        const bool hadTarget = fs::exists(target);

        ProgramSettings s = CustomRecord(Paths());
        // Load, Save and LoadWithoutWriting all fail, and Load still resets the record to
        // defaults.
        EXPECT_FALSE(s.Load(Paths()));
        ExpectSameRecord(s, Defaults(Paths()));
        EXPECT_FALSE(Defaults(Paths()).Save(Paths()));
        EXPECT_FALSE(s.LoadWithoutWriting(Paths()));

        struct stat st {};
        // lstat examines the entry itself rather than a link's target, so this checks that the
        // entry was not replaced by a regular file.
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));  // still what it was
        EXPECT_EQ(fs::exists(target), hadTarget);
        if (hadTarget) {
            // The link's target is neither overwritten nor restricted.
            std::ifstream f(target, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(f), {}), CustomBytes());
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
}

// A file far larger than the record is not one: damaged, not read whole.
TEST_F(SettingsFile, HugeFileIsDamaged) {
    Bytes bytes = CustomBytes();
    // 8 << 20 is 8 MiB, over 5600 times the record's size. Even with a valid record at the start,
    // the load leaves defaults.
    bytes.resize(8 << 20, 0xAA);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    ProgramSettings s = CustomRecord(Paths());
    EXPECT_FALSE(s.LoadWithoutWriting(Paths()));
    ExpectSameRecord(s, Defaults(Paths()));
}

TEST_F(SettingsFile, LoadRestrictsAFileOthersCanRead) {
    // Any group or other bit (mode & 077) turns the mode into 0600: 0644, 0640, 0604 and 0666
    // become 0600, while 0600 and 0400 stay as they are.
    for (const mode_t mode : {0644, 0640, 0604, 0666, 0600, 0400}) {
        SCOPED_TRACE(mode);
        Write(CustomBytes());
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        ProgramSettings s = Defaults(Paths());
        EXPECT_TRUE(s.Load(Paths()));
        ExpectSameRecord(s, CustomRecord(Paths()));
        EXPECT_EQ(Mode(), (mode & 077) != 0 ? 0600u : static_cast<unsigned>(mode));
        EXPECT_EQ(Read(), CustomBytes());  // restricted, not rewritten
    }
}

TEST_F(SettingsFile, RelativeArchiveFolderIsTakenFromTheProgramFolder) {
    const std::u16string dir16(dir_.begin(), dir_.end());
    struct Case {
        std::u16string stored;
        std::u16string loaded;
    };
    // "../shared/" resolves to the parent of dir_. "./x/../" collapses although dir_/x does not
    // exist. Absolute and empty texts stay as stored. The 506-unit text, joined to dir_, would
    // exceed the 511 units the field holds.
    const Case cases[] = {
        {u"arch/", dir16 + u"/arch/"},
        {u"./x/../DB Files/", dir16 + u"/DB Files/"},
        {u"../shared/", dir16.substr(0, dir16.rfind(u'/')) + u"/shared/"},
        {u"/srv/kr370/", u"/srv/kr370/"},
        {u"", u""},
        // Joined it would not fit the field: kept as it is.
        {std::u16string(505, u'a') + u"/", std::u16string(505, u'a') + u"/"},
    };
    // Never against the working folder.
    const fs::path cwd = fs::current_path();
    // With the working folder set to /, any resolution against it would give a visibly different
    // result.
    fs::current_path("/");
    for (const Case& c : cases) {
        SCOPED_TRACE(language::ToUtf8(c.stored));
        Bytes b = CustomBytes();
        // Clears the whole archive field first, since PutText adds no terminator and the custom
        // path is longer than some stored texts.
        std::fill(b.begin() + 463, b.end(), 0);
        PutText(b, 463, c.stored);
        Write(b);
        ProgramSettings s = Defaults(Paths());
        EXPECT_TRUE(s.Load(Paths()));
        EXPECT_EQ(FieldText(s.archiveFolder), c.loaded);
    }
    fs::current_path(cwd);
    // AbsoluteArchiveFolder joins the same way when called directly.
    EXPECT_EQ(settings::AbsoluteArchiveFolder(Paths(), u"x/"), dir16 + u"/x/");
}

TEST_F(SettingsFile, RelativeProgramFolderIsMadeAbsolute) {
    const fs::path cwd = fs::current_path();
    // paths_ is built while the working folder is dir_, and the folder is changed afterwards.
    // Folder() still giving dir_/prog/ shows that the path was made absolute at construction.
    fs::current_path(dir_);
    fs::create_directory("prog");
    paths_.emplace("prog");
    fs::current_path("/");
    EXPECT_EQ(Paths().Folder(), dir_ + "/prog/");
    EXPECT_EQ(settings::SettingsFilePath(Paths()), dir_ + "/prog/settings.bin");
    fs::current_path(cwd);
}

// A program folder this user cannot write into (here: one that does not
// exist; modes are tested with a user of their own) sends the settings to the
// per-user file and the archive to the per-user data folder.
TEST_F(SettingsFile, UnusableProgramFolderUsesThePerUserFile) {
    paths_.emplace(dir_ + "/absent");
    // UserFolders points XDG_CONFIG_HOME and XDG_DATA_HOME at dir_/config and dir_/data, so the
    // per-user file and archive land inside the test folder.
    const std::string userFile = dir_ + "/config/kr370/settings.bin";
    const std::string userArchive = dir_ + "/data/kr370/DB_Files/";
    EXPECT_TRUE(settings::UsesPerUserSettings(Paths()));
    EXPECT_EQ(settings::SettingsFilePath(Paths()), userFile);
    EXPECT_EQ(settings::FieldTextUtf8(Defaults(Paths()).archiveFolder), userArchive);

    ProgramSettings s = CustomRecord(Paths());
    // Load creates the per-user folder with mode 0700, the file with mode 0600 holding the 1487
    // default bytes, and the archive folder.
    EXPECT_TRUE(s.Load(Paths()));
    ExpectSameRecord(s, Defaults(Paths()));
    struct stat st {};
    ASSERT_EQ(::stat(userFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1487);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir_ + "/config/kr370").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_directory(userArchive));  // ready for the archive writer

    // A save and a load through the same paths reach the same per-user file.
    s.unitId = 77;
    ASSERT_TRUE(s.Save(Paths()));
    ProgramSettings again = Defaults(Paths());
    EXPECT_TRUE(again.Load(Paths()));
    EXPECT_EQ(again.unitId, 77u);

    // XDG variables that are not absolute paths are ignored.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", dir_.c_str(), 1);
    // With XDG_CONFIG_HOME relative, the path falls back to HOME/.config.
    EXPECT_EQ(settings::PerUserSettingsPath(), dir_ + "/.config/kr370/settings.bin");
}

TEST_F(SettingsFile, DeepProgramFolderFallsBackToRelativeArchiveFolder) {
    // "<folder>/DB_Files/" has 10 units more than the folder text without its slash.
    std::string fits = dir_;
    // Appends '/' plus up to 100 'd's until the path is exactly 501 characters. From the
    // 26-character temporary name, four full segments reach 430, then '/' and 70 'd's reach 501.
    while (fits.size() < 501) {
        fits += '/';
        fits.append(std::min<size_t>(100, 501 - fits.size()), 'd');
    }
    ASSERT_EQ(fits.size(), 501u);
    fs::create_directories(fits);
    // A sibling folder one character longer, for the case that does not fit.
    fs::create_directories(fits + "d");
    paths_.emplace(fits);
    const std::u16string expected = language::ToUtf16(fits + "/DB_Files/");
    ASSERT_EQ(expected.size(), 511u);
    // 501 + 10 = 511 units, the most the archive field holds besides its terminator, so the
    // absolute default fits.
    EXPECT_EQ(FieldText(Defaults(Paths()).archiveFolder), expected);

    paths_.emplace(fits + "d");
    // 502 + 10 = 512 units does not fit, so the default falls back to the relative "./DB_Files/".
    EXPECT_EQ(FieldText(Defaults(Paths()).archiveFolder), u"./DB_Files/");
}

TEST(SettingsDefaults, NewRecordHoldsTheDefaults) {
    // Builds defaults for the running test binary's own folder; /proc/self/exe below gives that
    // folder independently.
    const settings::ProgramSettings g =
        settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    EXPECT_EQ(g.backColor, 0x00373333u);
    EXPECT_EQ(g.textColor, 0x00DADADAu);
    EXPECT_EQ(g.valueColor, 0x00D68739u);
    EXPECT_EQ(FieldText(g.languageFile), u"russian.lng");
    EXPECT_EQ(FieldText(g.portName), u"COM1");
    EXPECT_EQ(g.baudIndex, 3);
    EXPECT_EQ(g.parity, 0);
    EXPECT_EQ(g.stopBits, 1);
    EXPECT_EQ(g.protocol, 0);
    EXPECT_EQ(g.ipAddress, 0x7F000001u);
    EXPECT_EQ(g.tcpPort, 502u);
    EXPECT_EQ(g.unitId, 1u);
    EXPECT_EQ(FieldText(g.password), u"pakto");
    EXPECT_EQ(g.archiveEnabled, 1);
    const std::string exeFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(settings::FieldTextUtf8(g.archiveFolder), exeFolder + "/DB_Files/");
}

TEST(TextField, ReadingStopsAtTheWidth) {
    // A field with no terminator, followed directly by more text in the same struct.
    struct {
        char16_t field[4];
        char16_t after[4];
    } block = {{u'a', u'b', u'c', u'd'}, {u'x', u'y', u'z', 0}};
    // Reading takes the array's four units as its limit, so the following "xyz" is not appended.
    EXPECT_EQ(FieldText(block.field), u"abcd");
    EXPECT_EQ(settings::FieldTextUtf8(block.field), "abcd");
}

TEST(TextField, WritingCutsTerminatesAndKeepsSurrogatePairs) {
    struct Case {
        std::u16string in;
        std::u16string stored;
        bool whole;
    };
    // A 4-unit field keeps at most 3 units plus the NUL, and the returned flag tells whether the
    // whole input fit. A surrogate pair that would need units 2 and 3 is dropped whole rather than
    // split, while "a" plus a pair uses exactly 3 units.
    const Case cases[] = {
        {u"", u"", true},
        {u"abc", u"abc", true},
        {u"abcd", u"abc", false},
        {u"ab\U0001F600", u"ab", false},  // the pair would not fit: dropped whole
        {u"a\U0001F600", u"a\U0001F600", true},
    };
    for (const Case& c : cases) {
        // Prefilled with 'x' so the checks show that the terminator at index 3 is written even for
        // short input.
        char16_t field[4] = {u'x', u'x', u'x', u'x'};
        EXPECT_EQ(settings::SetFieldText(field, c.in), c.whole);
        EXPECT_EQ(FieldText(field), c.stored);
        EXPECT_EQ(field[3], u'\0');
    }
    char16_t field[8];
    // Four Cyrillic letters become four UTF-16 units, which fit an 8-unit field.
    EXPECT_TRUE(settings::SetFieldTextUtf8(field, "порт"));
    EXPECT_EQ(settings::FieldTextUtf8(field), "порт");
}

}  // namespace
