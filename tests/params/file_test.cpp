/*
 * Saves a built parameter grid to a .kr370 text file and loads such files back. The file has CR LF
 * lines, an [Information] section with the version and a timestamp, and a [Settings] section whose
 * entries are "kind:format:address=value", the password as hexadecimal digits. Loading is
 * exercised against hand-written, out-of-range and damaged files, password entries, non-regular or
 * oversized paths and failing saves. The tests also check that saved files are readable by their
 * owner only and that a failed save keeps the old file. RunFileCommand is driven through fake
 * dialogs, message boxes and progress, which record what the command asked and showed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "params/catalogue.h"
#include "params/param_file.h"
#include "tests/params/ui_fakes.h"

using namespace params;
using params_test::FakeDialogs;
using params_test::FakeMessages;
using params_test::FakeProgress;

namespace {

// No language file: the texts are their keys.
const language::LanguageTable kNoTexts{};

// Reads in binary so that CR LF line ends and every other byte are compared exactly.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes in binary so that NUL bytes, lone CRs and LF-only lines reach the file unchanged.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class ParamFile : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process and test name, so tests running in parallel or one after another
        // never share files.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("params_file_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // Every test starts from a freshly built grid with catalogue defaults and key texts.
        BuildParameterGrid(grid, kNoTexts);
    }
    void TearDown() override {
        ReleaseParameterGrid(grid);
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    template <typename T>
    T& Item(int g, int i) {
        // Casting to a reference throws std::bad_cast if the item is of another class, which fails
        // the test.
        return dynamic_cast<T&>(*grid.GetItem(g, i));
    }
    // Returns the loader's result, kFileDone or kFileFailed.
    int Load(const std::string& bytes) {
        WriteAll(Path("in.kr370"), bytes);
        return LoadParameterFileFrom(Path("in.kr370"), grid, progress);
    }
    // The threshold item (0,4) has range -500..2500 and default 250. Most tests use it to see
    // whether anything of a file was loaded.
    ParamInt& UpTresh() { return Item<ParamInt>(0, 4); }
    ParamPassword& Password() { return Item<ParamPassword>(1, 5); }

    std::filesystem::path dir_;
    ParameterList grid;
    FakeProgress progress;
};

// The settings of a freshly built grid in catalogue order. The first field is the kind (0 list, 1
// text, 2 integer, 3 decimal), the second is the format, the third is the register address.
const char kFreshSettings[] =
    "[Settings]\r\n"
    "0:1:100=1\r\n0:1:101=0\r\n3:0:102=0\r\n2:1:103=0\r\n2:0:104=250\r\n2:0:105=0\r\n"
    "0:1:106=0\r\n2:1:107=100\r\n2:1:108=8000\r\n"
    "0:1:109=0\r\n2:1:110=1\r\n0:1:111=3\r\n0:1:112=0\r\n0:1:116=0\r\n"
    "1:4:117=00700061006B0074006F000000000000\r\n"
    "0:1:113=3\r\n0:1:114=0\r\n0:1:115=0\r\n";

}  // namespace

// The six fields of the timestamp are written zero-padded, giving "2024-03-05 09:07:03".
TEST_F(ParamFile, FreshGridSavedByteForByte) {
    ASSERT_EQ(SaveParameterFileTo(Path("a.kr370"), grid, {2024, 3, 5, 9, 7, 3}, progress),
              kFileDone);
    EXPECT_EQ(ReadAll(Path("a.kr370")),
              std::string("[Information]\r\nVersion=1.0\r\nDateTime=2024-03-05 09:07:03\r\n") +
                  kFreshSettings);
    // One progress step per item: the range is set to 18 and all 18 steps are reached.
    EXPECT_EQ(progress.high, 18);
    EXPECT_EQ(progress.pos, 18);
}

TEST_F(ParamFile, SaveWritesCurrentValuesAndKeepsTheMarks) {
    UpTresh().LoadValue(-500);
    Item<ParamDecimal>(0, 2).LoadValue(15);
    // A list index past its options is saved as the raw 7, not changed.
    Item<ParamList>(0, 0).LoadValue(7);  // beyond the options: saved unchanged
    Password().LoadValue(std::u16string(u"ab\0\0\0\0\0\0", 8));
    ASSERT_TRUE(UpTresh().IsModified());

    ASSERT_EQ(SaveParameterFileTo(Path("b.kr370"), grid, {2026, 12, 31, 23, 59, 58}, progress),
              kFileDone);
    const std::string text = ReadAll(Path("b.kr370"));
    EXPECT_NE(text.find("DateTime=2026-12-31 23:59:58\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n0:1:100=7\r\n"), std::string::npos);
    // The decimal is saved as its raw tenths, 15, not as 1.5.
    EXPECT_NE(text.find("\r\n3:0:102=15\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n2:0:104=-500\r\n"), std::string::npos);
    // A text read from the device is saved whole, U+0000 included.
    EXPECT_NE(text.find("\r\n1:4:117=00610062000000000000000000000000\r\n"), std::string::npos);
    // A file changes nothing in the device: what was marked stays marked.
    ForEachItem(grid, [](ParamItem& item) {
        // Saving neither accepts values nor clears marks. Each item is still modified exactly when
        // its value differs from the accepted one.
        EXPECT_EQ(item.IsModified(), item.IsValueChanged()) << language::ToUtf8(item.GetName());
        return true;
    });
    EXPECT_TRUE(UpTresh().IsModified());
    EXPECT_TRUE(Password().IsModified());
    EXPECT_EQ(UpTresh().AcceptedValue(), 250);
}

// The second save replaces the file whole: only the later timestamp appears, with no trace of the
// first save.
TEST_F(ParamFile, SavingTwiceReplacesTheFile) {
    ASSERT_EQ(SaveParameterFileTo(Path("c.kr370"), grid, {2024, 1, 2, 3, 4, 5}, progress),
              kFileDone);
    ASSERT_EQ(SaveParameterFileTo(Path("c.kr370"), grid, {2024, 1, 2, 3, 4, 6}, progress),
              kFileDone);
    const std::string text = ReadAll(Path("c.kr370"));
    EXPECT_EQ(text,
              std::string("[Information]\r\nVersion=1.0\r\nDateTime=2024-01-02 03:04:06\r\n") +
                  kFreshSettings);
}

TEST_F(ParamFile, RoundTripMarksOnlyDifferingItems) {
    UpTresh().LoadValue(1200);
    Password().LoadValue(u"Пароль1");
    ASSERT_EQ(SaveParameterFileTo(Path("d.kr370"), grid, {2024, 3, 5, 0, 0, 0}, progress),
              kFileDone);

    // A second grid loads what the first saved, so the comparison is with untouched defaults.
    ParameterList other;
    BuildParameterGrid(other, kNoTexts);
    ASSERT_EQ(LoadParameterFileFrom(Path("d.kr370"), other, progress), kFileDone);
    auto& up = dynamic_cast<ParamInt&>(*other.GetItem(0, 4));
    auto& pw = dynamic_cast<ParamPassword&>(*other.GetItem(1, 5));
    EXPECT_EQ(up.Value(), 1200);
    // An item whose loaded value differs from its accepted value is marked modified. An equal one,
    // such as (0,5), stays unmarked.
    EXPECT_TRUE(up.IsModified());
    EXPECT_EQ(up.AcceptedValue(), 250);                             // loading does not accept
    EXPECT_EQ(pw.GetValueText(), std::u16string(u"Пароль1\0", 8));  // padded like the device's
    EXPECT_TRUE(pw.IsModified());
    EXPECT_FALSE(other.GetItem(0, 5)->IsModified());
    ReleaseParameterGrid(other);
}

// The threshold is accepted at 300 first, so a missing entry can be told apart from the default
// 250. The section name matches regardless of case. Entries in other sections are ignored, and so
// is a second [Settings] section. A value that is not a number, or is empty, keeps the accepted
// value. A value is read as the leading number of the text, cut to 127 characters: 126 zeros and
// "99" become 126 zeros and "9", that is 9.
TEST_F(ParamFile, HandWrittenFileLoadsByTheRules) {
    UpTresh().LoadValue(300);
    UpTresh().AcceptValue();
    const std::string file =
        "; written by hand\n"
        "[other]\n2:0:105=77\n"
        "[SETTINGS]\n"
        "0:1:100 = 2\n"  // spaces around '='
        "3:0:102=-15\n"
        "2:1:103=abc\n"      // not a number: the accepted value
        "2:0:105=\"-42\"\n"  // quotes removed
        "2:1:107=12abc\n"    // number read from the start
        "2:1:108=\n"         // empty
        "0:1:109=70000\n"    // low 16 bits of a list index
        "2:1:110=" +
        std::string(126, '0') +
        "99\n"  // cut to 127 characters: 9
        "1:4:117=00610062006300640065000000000000\n"
        "0:1:113=1\n0:1:113=2\n"    // first entry counts
        "[Settings]\n0:1:114=1\n";  // a second section of the same name is not read
    ASSERT_EQ(Load(file), kFileDone);

    EXPECT_EQ(Item<ParamList>(0, 0).Value(), 2);
    EXPECT_EQ(Item<ParamDecimal>(0, 2).Value(), -15);
    EXPECT_EQ(Item<ParamDecimal>(0, 2).FormatProperty(), u"-1.5");
    EXPECT_EQ(Item<ParamInt>(0, 3).Value(), 0);
    EXPECT_FALSE(Item<ParamInt>(0, 3).IsModified());
    EXPECT_EQ(UpTresh().Value(), 300);  // missing: the accepted value
    EXPECT_FALSE(UpTresh().IsModified());
    EXPECT_EQ(Item<ParamInt>(0, 5).Value(), -42);
    EXPECT_EQ(Item<ParamInt>(0, 7).Value(), 12);
    EXPECT_EQ(Item<ParamInt>(0, 8).Value(), 8000);
    // A list index keeps only its low 16 bits: 70000 becomes 4464.
    EXPECT_EQ(Item<ParamList>(1, 0).Value(), 70000 & 0xFFFF);
    EXPECT_EQ(Item<ParamInt>(1, 1).Value(), 9);
    EXPECT_EQ(Password().GetValueText(), std::u16string(u"abcde\0\0\0", 8));
    EXPECT_EQ(Item<ParamList>(2, 0).Value(), 1);
    EXPECT_EQ(Item<ParamList>(2, 1).Value(), 0);
    // Progress still reaches all 18 items, even though several entries were missing or unreadable.
    EXPECT_EQ(progress.pos, 18);
}

// The password entry: groups of four hexadecimal digits, the last perhaps
// shorter, one character each; 32 digits as read from the device, four per
// character as typed. An entry that cannot be read as a password the device
// holds makes the file damaged, and nothing of it is loaded.
TEST_F(ParamFile, PasswordEntries) {
    // Each case gives a password entry, whether the file loads, and the text the password item
    // then holds.
    const struct {
        const char* value;
        bool loads;
        std::u16string text;
    } cases[] = {
        {"00610062006300640065000000000000", true, std::u16string(u"abcde\0\0\0", 8)},
        {"0041004200430044004500460047004A", true, u"ABCDEFGJ"},
        {"041F0430044004380436003100000000", true, std::u16string(u"Париж1\0\0", 8)},
        {"00700061006B0074006F", true, u"pakto"},  // typed: five characters
        {"0070", true, u"p"},
        {"00700061002D006B0074006F", true, u"pa-kto"},
        {"00610020007E", true, u"a ~"},
        {"0061006241", true, u"abA"},  // a trailing group of two digits
        {"006100627", false, u""},     // of one: U+0007, which the device cannot hold
        {"0061062", true, u"ab"},      // of three
        {"0x610062006300640065000000000000", true, std::u16string(u"abcde\0\0\0", 8)},
        {"00610000006200000000000000000000", true, std::u16string(u"a\0b\0\0\0\0\0", 8)},
        {"006100620063006400650066006700680069", false, u""},  // nine characters
        {"", false, u""},
        {"0061 0062006300640065000000000000", false, u""},  // " 006": U+0006
        {"0061zz62006300640065000000000000", false, u""},
        {"00000061006200630064006500000000", false, u""},  // would be empty
        {"00000000000000000000000000000000", false, u""},
        {"006100E9000000000000000000000000", false, u""},  // é has no byte in the device
        {"00610401", false, u""},                          // nor has Ё
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh grid, so nothing loaded by an earlier case is carried
        // over.
        ReleaseParameterGrid(grid);
        BuildParameterGrid(grid, kNoTexts);
        const int result =
            Load(std::string("[Settings]\r\n2:0:104=7\r\n1:4:117=") + c.value + "\r\n");
        EXPECT_EQ(result, c.loads ? kFileDone : kFileFailed) << c.value;
        // A bad password entry fails the whole file: the threshold entry before it is not loaded
        // either, and both items keep their defaults.
        EXPECT_EQ(UpTresh().Value(), c.loads ? 7 : 250) << c.value;
        EXPECT_EQ(Password().GetValueText(), c.loads ? c.text : u"pakto") << c.value;
        // The password counts as modified only when the loaded text differs from the default once
        // trailing NULs are ignored.
        EXPECT_EQ(Password().IsModified(), c.loads && !EqualUpToNul(c.text, u"pakto")) << c.value;
        // PasswordEntryFault returns an empty reason exactly for the entries that load.
        EXPECT_EQ(PasswordEntryFault(c.value).empty(), c.loads) << c.value;
    }
    // Without the entry the password is left as it is and the rest loads.
    Password().LoadValue(u"edited");
    // A file without a password entry is not damaged: the edited password stays and the other
    // entries load.
    ASSERT_EQ(Load("[Settings]\r\n2:0:104=9\r\n"), kFileDone);
    EXPECT_EQ(Password().GetValueText(), u"edited");
    EXPECT_EQ(UpTresh().Value(), 9);
}

TEST_F(ParamFile, OutOfRangeValuesClampedAndMarked) {
    // Each value is clamped to its item's range and marked modified: 99999 gives 2500, the large
    // negative gives -500, and 500 tenths gives 99, the decimal's maximum.
    ASSERT_EQ(Load("[Settings]\r\n2:0:104=99999\r\n2:0:105=-99999999999999\r\n3:0:102=500\r\n"),
              kFileDone);
    EXPECT_EQ(UpTresh().Value(), 2500);
    EXPECT_TRUE(UpTresh().IsModified());
    EXPECT_EQ(Item<ParamInt>(0, 5).Value(), -500);
    EXPECT_EQ(Item<ParamDecimal>(0, 2).Value(), 99);
}

TEST_F(ParamFile, DamagedFilesLoadWithoutHarm) {
    std::string garbage;
    // A fixed, repeatable run of 4096 bytes, so failures can be reproduced.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
    // Every damaged file still loads with kFileDone. Only the entries that can be read take
    // effect.
    const struct {
        const char* what;
        std::string bytes;
        int32_t upTresh;
        std::u16string password;
    } cases[] = {
        {"empty file", "", 250, u"pakto"},
        {"no Settings section", "[Information]\r\nVersion=7.3\r\n2:0:104=5\r\n", 250, u"pakto"},
        {"binary garbage", garbage, 250, u"pakto"},
        {"garbage after a good entry", "[Settings]\n2:0:104=7\n" + garbage, 7, u"pakto"},
        {"no line ends", "[Settings]2:0:104=9", 250, u"pakto"},
        {"lone CR", "[Settings]\r2:0:104=-3\r1:4:117=00610000000000000000000000000000", -3,
         std::u16string(u"a\0\0\0\0\0\0\0", 8)},
        {"NUL inside",
         std::string("[Settings]\n2:0:104=1\0"
                     "2\n",
                     21),
         1, u"pakto"},
        {"key without section", "2:0:104=5\n[Settings]\n", 250, u"pakto"},
        {"unterminated section", "[Settings\n2:0:104=5\n", 250, u"pakto"},
        {"long line", "[Settings]\n2:0:104=" + std::string(60000, '7'), 2500, u"pakto"},
        {"UTF-8 mark", "\xEF\xBB\xBF[Settings]\n2:0:104=11\n", 11, u"pakto"},
    };
    for (const auto& c : cases) {
        ReleaseParameterGrid(grid);
        BuildParameterGrid(grid, kNoTexts);
        ASSERT_EQ(Load(c.bytes), kFileDone) << c.what;
        EXPECT_EQ(UpTresh().Value(), c.upTresh) << c.what;
        EXPECT_EQ(Password().GetValueText(), c.password) << c.what;
    }
}

// Only a regular file of parameter-file size is read: a folder, a FIFO
// (which would block) or a device (which never ends) fail with the reason.
TEST_F(ParamFile, OnlyRegularFilesOfBoundedSizeAreRead) {
    // The large file is the header plus kMaxParameterFileBytes more bytes, so it is over the
    // limit. The symbolic link points at a regular file and must be read like it.
    std::filesystem::create_directories(Path("folder.kr370"));
    ASSERT_EQ(::mkfifo(Path("fifo.kr370").c_str(), 0600), 0);
    WriteAll(Path("big.kr370"), "[Settings]\n" + std::string(kMaxParameterFileBytes, ';'));
    WriteAll(Path("fits.kr370"), "[Settings]\r\n2:0:104=12\r\n");
    std::filesystem::create_symlink(Path("fits.kr370"), Path("link.kr370"));
    const struct {
        std::string path;
        const char* error;  // empty: read
    } cases[] = {
        {Path("folder.kr370"), "is a folder, not a parameter file"},
        {Path("fifo.kr370"), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {Path("big.kr370"), "is larger than 65536 bytes: not a parameter file"},
        {Path("missing.kr370"), "cannot be opened: No such file or directory"},
        {Path("fits.kr370"), ""},
        {Path("link.kr370"), ""},
    };
    for (const auto& c : cases) {
        std::string text, error;
        // ReadParameterText succeeds exactly when no reason is given, and it returns that reason
        // word for word.
        EXPECT_EQ(ReadParameterText(c.path, text, error), *c.error == 0) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        // LoadParameterFileFrom must reach the same verdict as ReadParameterText for each path.
        EXPECT_EQ(LoadParameterFileFrom(c.path, grid, progress),
                  *c.error == 0 ? kFileDone : kFileFailed)
            << c.path;
    }
    // The last cases to load, the file and the link to it, leave the threshold at 12.
    EXPECT_EQ(UpTresh().Value(), 12);
}

// The file holds the device password: only its owner may read it, whatever
// the umask, also when it replaces a file that others could read.
TEST_F(ParamFile, SavedFilesAreTheOwnersOnly) {
    // With a umask of 0, a 0600 result can only come from the save itself. The existing file is
    // first opened to everyone, to check that replacing it narrows its permissions too.
    const mode_t old = ::umask(0);
    WriteAll(Path("open.kr370"), "x");
    std::filesystem::permissions(Path("open.kr370"), std::filesystem::perms::all);
    for (const char* name : {"new.kr370", "open.kr370"}) {
        ASSERT_EQ(SaveParameterFileTo(Path(name), grid, {}, progress), kFileDone);
        struct stat st {};
        ASSERT_EQ(::stat(Path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ::umask(old);
}

TEST_F(ParamFile, FailuresReported) {
    EXPECT_EQ(LoadParameterFileFrom(Path("missing.kr370"), grid, progress), kFileFailed);
    // The folder the path needs does not exist, so the save fails.
    EXPECT_EQ(SaveParameterFileTo(Path("no/such/dir/x.kr370"), grid, {}, progress), kFileFailed);

    // An existing "file" that cannot be deleted.
    std::filesystem::create_directories(Path("busy.kr370/inner"));
    // A directory that is not empty stands where the file should go and cannot be replaced.
    EXPECT_EQ(SaveParameterFileTo(Path("busy.kr370"), grid, {}, progress), kFileFailed);

    // An item without descriptor, and one of an unknown kind.
    ParameterList broken;
    const int g = broken.AddGroup(u"G");
    // An item built with a null register descriptor makes both save and load fail.
    broken.AddItem(g, std::make_unique<ParamInt>(u"n", 1, 0, 9, u"d", nullptr));
    EXPECT_EQ(SaveParameterFileTo(Path("e.kr370"), broken, {}, progress), kFileFailed);
    WriteAll(Path("f.kr370"), "[Settings]\n");
    EXPECT_EQ(LoadParameterFileFrom(Path("f.kr370"), broken, progress), kFileFailed);

    // A descriptor with value kind 7, which matches none of the kinds, also makes both fail.
    ParamRegister odd(static_cast<ValueKind>(7), 1, 200);
    ParameterList unknown;
    const int u = unknown.AddGroup(u"G");
    unknown.AddItem(u, std::make_unique<ParamInt>(u"n", 1, 0, 9, u"d", &odd));
    EXPECT_EQ(SaveParameterFileTo(Path("g.kr370"), unknown, {}, progress), kFileFailed);
    EXPECT_EQ(LoadParameterFileFrom(Path("f.kr370"), unknown, progress), kFileFailed);
}

// A save that fails part-way leaves the file that was there, and no other.
TEST_F(ParamFile, FailedSaveKeepsTheOldFile) {
    ASSERT_EQ(SaveParameterFileTo(Path("keep.kr370"), grid, {2024, 1, 2, 3, 4, 5}, progress),
              kFileDone);
    const std::string before = ReadAll(Path("keep.kr370"));
    ParameterList broken;
    const int g = broken.AddGroup(u"G");
    broken.AddItem(g, std::make_unique<ParamInt>(u"n", 1, 0, 9, u"d", nullptr));
    // The failing save leaves the earlier file's bytes as they were.
    EXPECT_EQ(SaveParameterFileTo(Path("keep.kr370"), broken, {}, progress), kFileFailed);
    EXPECT_EQ(ReadAll(Path("keep.kr370")), before);

    std::filesystem::create_directories(Path("folder.kr370"));
    // Saving onto a folder fails and leaves the folder in place.
    EXPECT_EQ(SaveParameterFileTo(Path("folder.kr370"), grid, {}, progress), kFileFailed);
    EXPECT_TRUE(std::filesystem::is_directory(Path("folder.kr370")));

    std::vector<std::string> names;
    // Only the two names the test created remain: no partly written or temporary file is left
    // behind.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.kr370", "keep.kr370"}));
}

TEST_F(ParamFile, SaveCommandProposesDatedNameAndReports) {
    FakeDialogs dialogs;
    FakeMessages box;
    // The path is given without an extension, and the command appends ".kr370".
    dialogs.paths.push_back(Path("chosen"));  // typed without extension
    RunFileCommand(FileCommand::Save, grid, dialogs, box, kNoTexts, progress);
    // The proposed name and the file's DateTime show the same date. The filter and the default
    // extension are built from the extension text.
    EXPECT_EQ(dialogs.proposed, "2024-03-05.kr370");
    EXPECT_EQ(dialogs.extension, "kr370");
    EXPECT_EQ(dialogs.filter, "TEXT_DEVFNAME_FILTER (*.kr370)|*.kr370||");
    ASSERT_EQ(box.Texts(), std::vector<std::string>{"MSG_SAVETOFILE_OK"});
    EXPECT_EQ(box.shown[0].caption, "MSG_TITLE_INFO");
    EXPECT_NE(ReadAll(Path("chosen.kr370")).find("DateTime=2024-03-05 09:07:03\r\n"),
              std::string::npos);
    // Progress is back at 0 once the command ends.
    EXPECT_EQ(progress.pos, 0);
}

TEST_F(ParamFile, FailedCommandOffersRepeatAndCancelEndsSilently) {
    FakeDialogs dialogs;
    FakeMessages box;
    // Fails, Yes; fails again, Yes; then the dialog is cancelled.
    dialogs.paths = {Path("no/dir/a.kr370"), Path("no/dir/b.kr370")};
    box.answers = {BoxAnswer::Yes, BoxAnswer::Yes};
    RunFileCommand(FileCommand::Save, grid, dialogs, box, kNoTexts, progress);
    EXPECT_EQ(dialogs.asked, 3);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"MSG_SAVETOFILE_ERR", "MSG_SAVETOFILE_ERR"}));
    // The error box offers Yes and No, with No as the default.
    EXPECT_EQ(box.shown[0].buttons, BoxButtons::YesNoDefaultNo);
    EXPECT_EQ(box.shown[0].caption, "MSG_TITLE_ERROR");
    EXPECT_EQ(progress.pos, 0);

    FakeMessages noBox;
    FakeDialogs once;
    once.paths = {Path("missing.kr370"), Path("in.kr370")};
    // The box has no answers queued, so the default No is taken. The dialog is not opened again,
    // and the second path is never used.
    RunFileCommand(FileCommand::Load, grid, once, noBox, kNoTexts, progress);  // No is the default
    EXPECT_EQ(once.asked, 1);
    EXPECT_EQ(noBox.Texts(), std::vector<std::string>{"MSG_LOADFROMFILE_ERR"});
}

TEST_F(ParamFile, LoadCommandLoadsAndReports) {
    // The upper-case extension of the chosen file is carried into the dialog's extension and
    // filter.
    WriteAll(Path("x.KR370"), "[Settings]\r\n2:0:104=777\r\n");
    FakeDialogs dialogs;
    FakeMessages box;
    dialogs.paths.push_back(Path("x.KR370"));
    RunFileCommand(FileCommand::Load, grid, dialogs, box, kNoTexts, progress);
    EXPECT_EQ(dialogs.extension, "KR370");
    EXPECT_EQ(dialogs.filter, "TEXT_DEVFNAME_FILTER (*.KR370)|*.KR370||");
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"MSG_LOADFROMFILE_OK"});
    EXPECT_EQ(UpTresh().Value(), 777);
    EXPECT_EQ(progress.pos, 0);
    // The progress history holds 20 positions: 0, one for each of the 18 items, then 0 again.
    EXPECT_EQ(progress.history.size(), 20u);  // 0, the 18 items, then 0

    FakeDialogs cancelled;
    FakeMessages silent;
    // A dialog with no path to return counts as cancelled: no message and no load.
    RunFileCommand(FileCommand::Load, grid, cancelled, silent, kNoTexts, progress);
    EXPECT_TRUE(silent.shown.empty());
    EXPECT_EQ(progress.pos, 0);
}
