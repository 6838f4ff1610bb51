#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
constexpr FieldSpan kFields[] = {
    {"languageFile", 15, 256}, {"portName", 271, 128},     {"baudIndex", 399, 4},
    {"parity", 403, 4},        {"stopBits", 407, 4},       {"protocol", 411, 4},
    {"ipAddress", 415, 4},     {"tcpPort", 419, 4},        {"unitId", 423, 4},
    {"password", 427, 32},     {"archiveEnabled", 459, 4}, {"archiveFolder", 463, 1024},
};

void PutText(Bytes& b, size_t offset, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        b[offset + 2 * i] = static_cast<uint8_t>(text[i]);
        b[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

void PutU32(Bytes& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes WithHeader() {
    Bytes b(1487, 0);
    std::memcpy(b.data(), "KR-370 settings", 15);
    return b;
}

Bytes DefaultBytes(const std::u16string& archiveFolder) {
    Bytes b = WithHeader();
    PutText(b, 15, u"russian.lng");
    PutText(b, 271, u"COM1");
    PutU32(b, 399, 3);
    PutU32(b, 403, 0);
    PutU32(b, 407, 1);
    PutU32(b, 411, 0);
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

ProgramSettings CustomRecord() {
    ProgramSettings s{};
    s.SetDefaults();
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

ProgramSettings Defaults() {
    ProgramSettings s{};
    s.SetDefaults();
    return s;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr370-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        settings::SetProgramFolder(dir_);
        path_ = dir_ + "/settings.bin";
    }
    void TearDown() override {
        settings::SetProgramFolder("");
        fs::remove_all(dir_);
    }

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
    unsigned Mode() const {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(SettingsFile, PathsFollowTheProgramFolder) {
    EXPECT_EQ(settings::ProgramFolder(), dir_ + "/");
    EXPECT_EQ(settings::SettingsFilePath(), path_);
    EXPECT_EQ(FieldText(Defaults().archiveFolder), ArchiveDefault());
}

TEST_F(SettingsFile, MissingFileIsCreatedWithDefaults) {
    ProgramSettings s = CustomRecord();
    EXPECT_TRUE(s.Load());
    ExpectSameRecord(s, Defaults());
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

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        ProgramSettings s = CustomRecord();
        EXPECT_FALSE(s.Load());
        ExpectSameRecord(s, Defaults());
        EXPECT_EQ(Read(), DefaultBytes(ArchiveDefault()));
    }
}

TEST_F(SettingsFile, TruncatedBodyKeepsDefaultsForIncompleteFields) {
    const Bytes full = CustomBytes();
    const ProgramSettings fromFile = CustomRecord();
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
        ProgramSettings expected = Defaults();
        for (size_t i = 0; i < std::size(kFields); ++i) {
            if (kFields[i].offset + kFields[i].size <= cut) CopyField(i, fromFile, expected);
        }
        ProgramSettings s = Defaults();
        EXPECT_TRUE(s.Load());
        ExpectSameRecord(s, expected);
        EXPECT_EQ(Read(), part);  // not rewritten
    }
}

TEST_F(SettingsFile, ExtraBytesAreIgnored) {
    Bytes b = CustomBytes();
    b.insert(b.end(), 300, 0xAB);
    Write(b);
    ProgramSettings s = Defaults();
    EXPECT_TRUE(s.Load());
    ExpectSameRecord(s, CustomRecord());
    EXPECT_EQ(Read().size(), 1787u);
}

TEST_F(SettingsFile, NumbersAreNotRangeChecked) {
    Bytes b = CustomBytes();
    PutU32(b, 399, 7);
    PutU32(b, 403, 5);
    PutU32(b, 407, 3);
    PutU32(b, 411, 0xFFFFFFFF);
    PutU32(b, 419, 70000);
    Write(b);
    ProgramSettings s = Defaults();
    EXPECT_TRUE(s.Load());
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
    ProgramSettings s = Defaults();
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(s.ipAddress, 0x7F000001u);

    s.ipAddress = 0xC0A80164;  // 192.168.1.100
    EXPECT_TRUE(s.Save());
    const Bytes saved = Read();
    EXPECT_EQ(Bytes(saved.begin() + 415, saved.begin() + 419), (Bytes{0x64, 0x01, 0xA8, 0xC0}));
}

TEST_F(SettingsFile, UnterminatedTextFieldsAreCutAtTheirWidth) {
    Bytes b = CustomBytes();
    for (size_t i : {0, 1, 9, 11}) {
        for (size_t u = 0; u < kFields[i].size / 2; ++u) {
            PutText(b, kFields[i].offset + 2 * u, u"A");
        }
    }
    Write(b);
    ProgramSettings s = Defaults();
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(FieldText(s.languageFile), std::u16string(127, u'A'));
    EXPECT_EQ(FieldText(s.portName), std::u16string(63, u'A'));
    EXPECT_EQ(FieldText(s.password), std::u16string(15, u'A'));
    EXPECT_EQ(FieldText(s.archiveFolder), std::u16string(511, u'A'));
    // The numbers after each text field are intact.
    EXPECT_EQ(s.baudIndex, 5);
    EXPECT_EQ(s.archiveEnabled, 0);
    EXPECT_EQ(s.languageFile[127], u'\0');
    EXPECT_EQ(s.archiveFolder[511], u'\0');
}

TEST_F(SettingsFile, SaveRestrictsAccessToTheOwner) {
    const mode_t old = ::umask(0);  // the mode must not depend on the caller's umask
    EXPECT_TRUE(Defaults().Save());
    EXPECT_EQ(Mode(), 0600u);
    ::chmod(path_.c_str(), 0644);
    EXPECT_TRUE(Defaults().Save());
    EXPECT_EQ(Mode(), 0600u);
    ::umask(old);
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
    ProgramSettings s = CustomRecord();
    settings::SetFieldText(s.languageFile, u"русский.lng");
    settings::SetFieldText(s.archiveFolder, u"/home/оператор/\U0001F4C1/");
    s.baudIndex = -4;
    s.unitId = 0xFFFFFFFF;
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Read().size(), 1487u);
    ProgramSettings loaded = Defaults();
    EXPECT_TRUE(loaded.Load());
    ExpectSameRecord(loaded, s);
}

TEST_F(SettingsFile, SaveWritesTheExactLayout) {
    ASSERT_TRUE(CustomRecord().Save());
    EXPECT_EQ(Read(), CustomBytes());
}

TEST_F(SettingsFile, SaveReportsFailures) {
    settings::SetProgramFolder(dir_ + "/no/such/folder");
    EXPECT_FALSE(Defaults().Save());
    settings::SetProgramFolder(dir_);
    if (fs::exists("/dev/full")) {
        fs::create_symlink("/dev/full", path_);
        EXPECT_FALSE(Defaults().Save());  // opened, but the write fails
    }
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileLoadsDefaults) {
    fs::create_directory(path_);
    ProgramSettings s = CustomRecord();
    EXPECT_TRUE(s.Load());
    ExpectSameRecord(s, Defaults());
    EXPECT_FALSE(s.Save());
}

TEST_F(SettingsFile, DeepProgramFolderFallsBackToRelativeArchiveFolder) {
    // "<folder>/DB_Files/" has 10 units more than the folder text without its slash.
    const std::string fits = "/" + std::string(500, 'd');  // 511 units with "/DB_Files/"
    settings::SetProgramFolder(fits);
    std::u16string expected = std::u16string(u"/").append(500, u'd').append(u"/DB_Files/");
    ASSERT_EQ(expected.size(), 511u);
    EXPECT_EQ(FieldText(Defaults().archiveFolder), expected);

    settings::SetProgramFolder(fits + "d");
    EXPECT_EQ(FieldText(Defaults().archiveFolder), u"./DB_Files/");
}

TEST(SettingsGlobal, HoldsDefaultsBeforeMain) {
    const settings::ProgramSettings& g = settings::g_settings;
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
    struct {
        char16_t field[4];
        char16_t after[4];
    } block = {{u'a', u'b', u'c', u'd'}, {u'x', u'y', u'z', 0}};
    EXPECT_EQ(FieldText(block.field), u"abcd");
    EXPECT_EQ(settings::FieldTextUtf8(block.field), "abcd");
}

TEST(TextField, WritingCutsTerminatesAndKeepsSurrogatePairs) {
    struct Case {
        std::u16string in;
        std::u16string stored;
        bool whole;
    };
    const Case cases[] = {
        {u"", u"", true},
        {u"abc", u"abc", true},
        {u"abcd", u"abc", false},
        {u"ab\U0001F600", u"ab", false},  // the pair would not fit: dropped whole
        {u"a\U0001F600", u"a\U0001F600", true},
    };
    for (const Case& c : cases) {
        char16_t field[4] = {u'x', u'x', u'x', u'x'};
        EXPECT_EQ(settings::SetFieldText(field, c.in), c.whole);
        EXPECT_EQ(FieldText(field), c.stored);
        EXPECT_EQ(field[3], u'\0');
    }
    char16_t field[8];
    EXPECT_TRUE(settings::SetFieldTextUtf8(field, "порт"));
    EXPECT_EQ(settings::FieldTextUtf8(field), "порт");
}

}  // namespace
