/*
 * Tests the settings logic that runs without a window, using GoogleTest. It covers how the
 * connection list is built and which entry is selected by prefix, the order and effect of field
 * validation, how choices are applied to ProgramSettings, how a chosen folder is normalised, and
 * validation messages taken from a language file. kPaths is taken from the executable's location
 * and supplies the default archive folder used by SetDefaults and ApplyArchiveCheck.
 */
#include "settings/settings_dialog_logic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "language/language_table.h"

namespace {

// Where the default archive folder lies.
const settings::ProgramPaths kPaths = settings::ProgramPaths::OfExecutable();

using namespace settings;

// The order is: the listed ports, then the stored name only when it is not listed and the flag
// says it exists, then "Modbus TCP" last. "COM1" with false is left out. A stored name that is
// already listed, or that is "Modbus TCP", is not repeated.
TEST(ConnectionList, PortsThenStoredDeviceThenTcp) {
    EXPECT_EQ(BuildConnectionList({"/dev/ttyS2", "/dev/ttyUSB0"}, "COM1", false),
              (std::vector<std::string>{"/dev/ttyS2", "/dev/ttyUSB0", "Modbus TCP"}));
    // A pty the listing does not know stays selectable while it exists.
    EXPECT_EQ(BuildConnectionList({"/dev/ttyS2"}, "/tmp/pty/a", true),
              (std::vector<std::string>{"/dev/ttyS2", "/tmp/pty/a", "Modbus TCP"}));
    EXPECT_EQ(BuildConnectionList({"/dev/ttyS2"}, "/dev/ttyS2", true),
              (std::vector<std::string>{"/dev/ttyS2", "Modbus TCP"}));
    EXPECT_EQ(BuildConnectionList({}, "Modbus TCP", true),
              (std::vector<std::string>{"Modbus TCP"}));
}

// The match ignores case: "modbus tcp" selects entry 2. No match falls back to entry 0, and an
// empty list gives -1. An empty stored name matches the first entry, since every string begins
// with "".
TEST(ConnectionList, SelectsFirstEntryBeginningWithStoredName) {
    struct Case {
        std::vector<std::string> entries;
        std::string stored;
        int expected;
    } cases[] = {
        {{"COM3", "COM10", "Modbus TCP"}, "COM1", 1},  // COM10 begins with COM1
        {{"COM3", "COM10", "Modbus TCP"}, "modbus tcp", 2},
        {{"COM3", "Modbus TCP"}, "COM7", 0},
        {{"Modbus TCP"}, "COM1", 0},
        {{}, "COM1", -1},
        {{"/dev/ttyUSB0", "Modbus TCP"}, "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectByPrefix(c.entries, c.stored), c.expected) << c.stored;
}

// Fields are checked in the order TCP port, unit id, password. The port must be 1 to 65535; "-1"
// counts as not a number, and eleven digits count as out of range rather than as a parse failure.
// The unit id must be 1 to 247, and the password may have at most 15 characters: 16 fails.
TEST(Validation, ReadsFieldsInOrderAndStopsAtFirstFailure) {
    struct Case {
        FieldTexts texts;
        Field failed;
        FieldError error;
    } cases[] = {
        {{"502", "1", u"pakto", true, u"/a/"}, Field::None, FieldError::None},
        {{"0", "1", u"", false, u""}, Field::TcpPort, FieldError::OutOfRange},
        {{"65536", "1", u"", false, u""}, Field::TcpPort, FieldError::OutOfRange},
        {{"99999999999", "1", u"", false, u""}, Field::TcpPort, FieldError::OutOfRange},
        {{"", "1", u"", false, u""}, Field::TcpPort, FieldError::NotANumber},
        {{"5x", "1", u"", false, u""}, Field::TcpPort, FieldError::NotANumber},
        {{"-1", "1", u"", false, u""}, Field::TcpPort, FieldError::NotANumber},
        {{"502", "", u"", false, u""}, Field::UnitId, FieldError::NotANumber},
        {{"502", "248", u"", false, u""}, Field::UnitId, FieldError::OutOfRange},
        {{"502", "247", u"0123456789abcdef", false, u""}, Field::Password, FieldError::TooLong},
        {{"502", "247", u"0123456789abcde", false, u""}, Field::None, FieldError::None},
    };
    for (const auto& c : cases) {
        Validation v = ValidateFields(c.texts);
        EXPECT_EQ(v.failedField, c.failed) << c.texts.tcpPort << "/" << c.texts.unitId;
        EXPECT_EQ(v.error, c.error) << c.texts.tcpPort << "/" << c.texts.unitId;
    }
}

// The unit id 300 fails, so only the port 1502 is applied. The unit id, password and archive flag
// keep their defaults of 1, "pakto" and 1.
TEST(Validation, OnlyFieldsBeforeTheFailureTakeEffect) {
    ProgramSettings s;
    s.SetDefaults(kPaths);
    Validation v = ValidateFields({"1502", "300", u"secret", false, u"/x/"});
    ASSERT_EQ(v.failedField, Field::UnitId);
    ApplyValidated(v, s);
    EXPECT_EQ(s.tcpPort, 1502u);
    EXPECT_EQ(s.unitId, 1u);
    EXPECT_EQ(std::u16string(s.password), u"pakto");
    EXPECT_EQ(s.archiveEnabled, 1);

    // Every field is valid here, so all of them are applied, including archiveEnabled taken from
    // false.
    v = ValidateFields({"1502", "17", u"twelve-chars", false, u"/x/"});
    ASSERT_TRUE(v.ok());
    ApplyValidated(v, s);
    EXPECT_EQ(s.unitId, 17u);
    EXPECT_EQ(std::u16string(s.password), u"twelve-chars");
    EXPECT_EQ(s.archiveEnabled, 0);
    EXPECT_EQ(std::u16string(s.archiveFolder), u"/x/");
}

TEST(Choices, ConnectionAndArchiveAndLanguage) {
    ProgramSettings s;
    s.SetDefaults(kPaths);
    // ApplyConnectionChoice returns true only for the TCP entry; a serial port is stored and gives
    // false.
    EXPECT_TRUE(ApplyConnectionChoice("Modbus TCP", s));
    EXPECT_EQ(std::u16string(s.portName), u"Modbus TCP");
    EXPECT_FALSE(ApplyConnectionChoice("/dev/ttyUSB0", s));
    EXPECT_EQ(std::u16string(s.portName), u"/dev/ttyUSB0");

    // Ticking with an empty folder fills in the default; with a folder set only the flag changes.
    const std::u16string defaultFolder = s.archiveFolder;
    // A zero first character is enough to make the folder count as empty.
    s.archiveFolder[0] = u'\0';
    ApplyArchiveCheck(true, kPaths, s);
    EXPECT_EQ(std::u16string(s.archiveFolder), defaultFolder);
    std::fill(std::begin(s.archiveFolder), std::end(s.archiveFolder), u'\0');
    std::u16string custom = u"/data/arc/";
    std::copy(custom.begin(), custom.end(), s.archiveFolder);
    ApplyArchiveCheck(false, kPaths, s);
    EXPECT_EQ(s.archiveEnabled, 0);
    EXPECT_EQ(std::u16string(s.archiveFolder), custom);

    // A 128-character file name is left out of the choices. Setting it stores nothing:
    // languageFile still reads russian.lng afterwards.
    const std::string longName(128, 'x');
    // Each file under its own "NAME"; a file without one under its file name.
    const auto nameOf = [](const std::string& file) -> std::u16string {
        return file == "russian.lng" ? u"Русский" : u"";
    };
    EXPECT_EQ(LanguageChoices({"english.lng", longName, "russian.lng"}, nameOf),
              (std::vector<LanguageChoice>{{"english.lng", u"english.lng"},
                                           {"russian.lng", u"Русский"}}));
    SetLanguageFile(longName, s);
    EXPECT_EQ(std::u16string(s.languageFile), u"russian.lng");
    SetLanguageFile("english.lng", s);
    EXPECT_EQ(std::u16string(s.languageFile), u"english.lng");
}

// The separator is added once. An empty path yields nothing. A result of 511 characters fits,
// while "/" plus 510 letters plus the separator makes 512 and is refused.
TEST(Choices, ChosenFolderGetsTrailingSeparatorAndMustFit) {
    EXPECT_EQ(FolderFromChosenFolder(u"/home/op/archive"), u"/home/op/archive/");
    EXPECT_EQ(FolderFromChosenFolder(u"/home/op/archive/"), u"/home/op/archive/");
    EXPECT_EQ(FolderFromChosenFolder(u""), std::nullopt);
    EXPECT_EQ(FolderFromChosenFolder(u"/" + std::u16string(510, u'a')), std::nullopt);
    EXPECT_TRUE(FolderFromChosenFolder(u"/" + std::u16string(509, u'a')).has_value());
}

// mkstemp makes a unique file, which the language table then loads. The messages fill %1 and %2
// with the field's limits, and valid fields give an empty message.
TEST(Validation, MessagesComeFromTheLanguageWithTheirLimits) {
    char path[] = "/tmp/kr370-validation-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream f(path);
        f << "MSG_SETTINGS_NUMBER=Целое число.\n"
             "MSG_SETTINGS_RANGE=От %1 до %2.\n"
             "MSG_SETTINGS_LENGTH=Не более %1 символов.\n";
    }
    language::LanguageTable texts;
    ASSERT_TRUE(texts.Load(path));
    struct Case {
        FieldTexts texts;
        std::u16string message;
    } cases[] = {
        {{"", "1", u"", false, u""}, u"Целое число."},
        {{"0", "1", u"", false, u""}, u"От 1 до 65535."},
        {{"502", "248", u"", false, u""}, u"От 1 до 247."},
        {{"502", "1", u"0123456789abcdef", false, u""}, u"Не более 15 символов."},
        {{"502", "1", u"", false, u""}, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidationMessage(ValidateFields(c.texts), texts), c.message) << c.texts.tcpPort;

    // A language without the keys shows the key, as every other text does.
    std::ofstream(path, std::ios::trunc).flush();
    ASSERT_TRUE(texts.Load(path));
    EXPECT_EQ(ValidationMessage(ValidateFields({"0", "1", u"", false, u""}), texts),
              u"MSG_SETTINGS_RANGE");
    std::remove(path);
}

}  // namespace
