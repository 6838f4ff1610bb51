// The POSIX file system under the writer: a fake clock still drives it, but the
// files are real, so deleting, replacing and sharing behave as on the target.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive_test_util.h"
#include "device/live_values.h"
#include "fake_platform.h"
#include "fake_poller.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

using namespace archive;
using archive_test::FakeClock;
using archive_test::FakeReportBox;
using archive_test::FakeSleeper;
using archive_test::ReadFile;
using archive_test::TempDir;
using archive_test::WriteFile;

constexpr int64_t kStart = 1709805600000;  // 2024-03-07 10:00:00
// Ms(s, ms) is a fake-clock instant s seconds and ms milliseconds after kStart. The tests put
// their events at half seconds, so they fall between the whole seconds at which records are
// written.
int64_t Ms(int64_t seconds, int64_t ms = 0) {
    return kStart + seconds * 1000 + ms;
}

// PosixFileSystem opens real files in a TempDir. A missing parent folder makes OpenOrCreate return
// null without creating the folder.
TEST(PosixFiles, OpenCreateAndShare) {
    TempDir dir;
    FileSystem& fs = PosixFileSystem();
    EXPECT_EQ(fs.OpenOrCreate(dir.Folder() + "missing/x.acv"), nullptr);  // no folder made
    EXPECT_FALSE(std::filesystem::exists(dir.Folder() + "missing"));
    EXPECT_EQ(fs.OpenRead(dir.Folder() + "absent"), nullptr);

    auto writer = fs.OpenOrCreate(dir.Folder() + "a");
    ASSERT_NE(writer, nullptr);
    // WriteAt returns the number of bytes written.
    EXPECT_EQ(writer->WriteAt(0, "hello", 5), 5);
    // Another reader sees the bytes at once, without a flush.
    auto reader = fs.OpenRead(dir.Folder() + "a");
    ASSERT_NE(reader, nullptr);
    char buf[8] = {};
    // 8 bytes are asked for from offset 1, but only 4 exist after it. ReadAt returns the count it
    // actually read.
    EXPECT_EQ(reader->ReadAt(1, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ello");
    // The truncation by the writer shows at once in the reader's Size. Both handles refer to the
    // one file.
    EXPECT_TRUE(writer->Truncate(2));
    EXPECT_EQ(reader->Size(), 2u);
    EXPECT_TRUE(writer->Flush());
}

// RenameNoReplace never overwrites. A taken target gives TargetExists and leaves both files' bytes
// as they were. A free target moves the file, and a missing source gives Failed.
TEST(PosixFiles, RenameNeverReplaces) {
    TempDir dir;
    FileSystem& fs = PosixFileSystem();
    WriteFile(dir.Folder() + "a", {1});
    WriteFile(dir.Folder() + "b", {2});
    EXPECT_EQ(fs.RenameNoReplace(dir.Folder() + "a", dir.Folder() + "b"),
              RenameResult::TargetExists);
    EXPECT_EQ(ReadFile(dir.Folder() + "a"), std::vector<uint8_t>{1});
    EXPECT_EQ(ReadFile(dir.Folder() + "b"), std::vector<uint8_t>{2});
    EXPECT_EQ(fs.RenameNoReplace(dir.Folder() + "a", dir.Folder() + "c"), RenameResult::Ok);
    EXPECT_FALSE(std::filesystem::exists(dir.Folder() + "a"));
    EXPECT_EQ(ReadFile(dir.Folder() + "c"), std::vector<uint8_t>{1});
    EXPECT_EQ(fs.RenameNoReplace(dir.Folder() + "none", dir.Folder() + "d"), RenameResult::Failed);
}

// IsAt compares the open file with whatever file is now at the path, not with the name. Another
// file renamed over the path makes it false, even though the path still exists.
TEST(PosixFiles, NoticesDeletedAndReplacedFiles) {
    TempDir dir;
    const std::string path = dir.Folder() + "f";
    auto file = PosixFileSystem().OpenOrCreate(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsAt(path));
    WriteFile(dir.Folder() + "g", {1});
    std::filesystem::rename(dir.Folder() + "g", path);  // replaced by another file
    EXPECT_FALSE(file->IsAt(path));
    auto second = PosixFileSystem().OpenOrCreate(path);
    EXPECT_TRUE(second->IsAt(path));
    // Moved aside, and a link to it put in its place: the name is not the file.
    std::filesystem::rename(path, dir.Folder() + "aside");
    std::filesystem::create_symlink(dir.Folder() + "aside", path);
    // The path now holds a symlink to this same file. IsAt is still false, because the link itself
    // is what sits at the path.
    EXPECT_FALSE(second->IsAt(path));
    EXPECT_TRUE(second->IsAt(dir.Folder() + "aside"));
    // With the link removed, nothing is at the path, and IsAt stays false.
    unlink(path.c_str());
    EXPECT_FALSE(second->IsAt(path));
}

// FlushAll takes a folder path. It fails for a folder that does not exist and for a path naming a
// regular file.
TEST(PosixFiles, FlushAllNeedsAnExistingFolder) {
    TempDir dir;
    EXPECT_TRUE(PosixFileSystem().FlushAll(dir.Folder()));
    EXPECT_FALSE(PosixFileSystem().FlushAll(dir.Folder() + "none/"));
    WriteFile(dir.Folder() + "f", {1});
    EXPECT_FALSE(PosixFileSystem().FlushAll(dir.Folder() + "f"));  // not a folder
}

// OpenOrCreate refuses symlinks, whether or not they point to an existing file. It also refuses
// FIFOs and folders, and reports NotAFile for each.
TEST(PosixFiles, LinksAndOtherNonFilesAreNeverOpened) {
    TempDir dir;
    TempDir elsewhere;
    const std::string target = elsewhere.Folder() + "precious";
    WriteFile(target, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::string link = dir.Folder() + "link.acv";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = dir.Folder() + "dangling.acv";
    ASSERT_EQ(symlink((elsewhere.Folder() + "new").c_str(), dangling.c_str()), 0);
    const std::string fifo = dir.Folder() + "fifo.acv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(dir.Folder() + "folder.acv");

    FileSystem& fs = PosixFileSystem();
    for (const std::string& path : {link, dangling, fifo, dir.Folder() + "folder.acv"}) {
        SCOPED_TRACE(path);
        OpenFault fault = OpenFault::None;
        EXPECT_EQ(fs.OpenOrCreate(path, fault), nullptr);
        EXPECT_EQ(fault, OpenFault::NotAFile);
    }
    // The refused link's target keeps all nine of its bytes.
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The dangling link's target is not created by the refused open either.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Folder() + "new"));

    OpenFault fault = OpenFault::None;
    EXPECT_EQ(fs.OpenOrCreate(dir.Folder() + "missing/x.acv", fault), nullptr);
    // NoFolder tells a missing parent folder apart from NotAFile. The writer can then decide
    // whether to make the folder.
    EXPECT_EQ(fault, OpenFault::NoFolder);
    EXPECT_TRUE(fs.MakeFolder(dir.Folder() + "missing"));
    // MakeFolder succeeds on a folder that already exists. It makes only the last level, so a
    // missing parent makes it fail.
    EXPECT_TRUE(fs.MakeFolder(dir.Folder() + "missing"));  // already there
    EXPECT_NE(fs.OpenOrCreate(dir.Folder() + "missing/x.acv", fault), nullptr);
    EXPECT_EQ(fault, OpenFault::None);
    EXPECT_FALSE(fs.MakeFolder(dir.Folder() + "none/inner"));  // one level only
}

// Runs ArchiveWriter on real files in a TempDir, timed by the fake clock. Reports go to
// FakeReportBox, and texts stays empty unless a test loads a language file.
class PosixWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = language::ToUtf16(dir.Folder());
        values.mode = 3;
        values.analogValue = 1550;
    }
    void RunUntil(int64_t untilMs) {
        values.running = 1;
        // Clearing running at untilMs is what lets Run return in these tests. With that stop,
        // Ms(6) leaves records of seconds 2 to 5.
        clock.At(untilMs, [this] { values.running = 0; });
        // Each call builds a new writer from the current folder and texts. A second call in one
        // test starts afresh while the clock goes on.
        ArchiveWriter(values, {&clock, &sleeper, &PosixFileSystem(), &box, &texts}, folder).Run();
    }
    std::vector<ArchiveRecord> Records() {
        ArchiveReader reader;
        // Records opens the day file again by its path, so it reads whatever file is at that name
        // after the run.
        EXPECT_EQ(reader.Open(day), ReaderError::None);
        std::vector<ArchiveRecord> out;
        reader.ReadRecords(0, SIZE_MAX, &out);
        return out;
    }

    TempDir dir;
    // The writer names its file after the fake clock's day. Every test here therefore reads this
    // one path.
    std::string day = dir.Folder() + "2024-03-07.acv";
    std::u16string folder;
    FakeClock clock{2024, 3, 7, 10, 0, 0, 100};
    FakeSleeper sleeper{clock};
    FakeReportBox box{clock};
    device::LiveValues values;
    archive_test::FakePoller poller{clock, values};
    language::LanguageTable texts;
};

TEST_F(PosixWriterTest, RecordsAreReadableWhileTheWriterRuns) {
    uint64_t seenWhileRunning = 0;
    clock.At(Ms(4, 500), [&] {
        ArchiveReader reader;
        ASSERT_EQ(reader.Open(day), ReaderError::None);
        // The reader opens the file while the writer still holds it. It already sees the three
        // records written so far.
        seenWhileRunning = reader.RecordCount();
    });
    RunUntil(Ms(6));
    EXPECT_EQ(seenWhileRunning, 3u);  // 2, 3, 4
    const auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    // The analogValue of 1550 set in SetUp comes back as 15.5 in column 2.
    EXPECT_FLOAT_EQ(records[0].Float(2), 15.5f);
    // The size is the 1204 bytes before the records plus 4 records of 84 bytes each, 1540 bytes in
    // all.
    EXPECT_EQ(std::filesystem::file_size(day), 1204u + 84 * 4);
}

TEST_F(PosixWriterTest, DeletedFileIsRecreated) {
    // After the unlink the writer's descriptor still accepts writes, as POSIX allows. The two
    // records found are only those in the file made at 5.
    clock.At(Ms(3, 500), [&] { unlink(day.c_str()); });
    RunUntil(Ms(8));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR" + day);
    // Noticed at 4 (box until 5.6), created at 5, records 6 and 7.
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].timeOfDay, 36006u);
}

TEST_F(PosixWriterTest, RemovedFolderIsRecoveredWhenItReturns) {
    clock.At(Ms(3, 500), [&] { std::filesystem::remove_all(dir.Folder()); });
    // The folder is gone from 3.5 to 9.5. The writer keeps trying, without reporting again, and
    // only a later open succeeds.
    clock.At(Ms(9, 500), [&] { std::filesystem::create_directory(dir.Folder()); });
    RunUntil(Ms(13));
    // One report; the failed opens while the folder is away stay quiet.
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR" + day);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);  // reopened at 10, records 11 and 12
    EXPECT_EQ(records[0].timeOfDay, 36011u);
}

// By default the writer does not make a missing folder. It reports the create error with the full
// day-file path instead.
TEST_F(PosixWriterTest, MissingFolderIsNotCreated) {
    folder = language::ToUtf16(dir.Folder() + "DB_Files/");
    RunUntil(Ms(3));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBCREATE_ERR" + dir.Folder() + "DB_Files/2024-03-07.acv");
    EXPECT_FALSE(std::filesystem::exists(dir.Folder() + "DB_Files"));
}

TEST_F(PosixWriterTest, RejectedFileKeepsItsContentUnderAnotherName) {
    std::vector<uint8_t> garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7);
    WriteFile(day, garbage);
    // ".rejected-1" is already taken, so the rejected day file goes to ".rejected-2". The file
    // already there keeps its single byte.
    WriteFile(day + ".rejected-1", {9});
    RunUntil(Ms(5));
    ASSERT_EQ(box.shown.size(), 1u);
    // The report joins the error text, the rejected path, the kept text and the new name, in that
    // order.
    EXPECT_EQ(box.shown[0].text, "MSG_DBFILE_ERR" + day + "MSG_DBFILE_KEPT" + day + ".rejected-2");
    EXPECT_EQ(ReadFile(day + ".rejected-1"), std::vector<uint8_t>{9});
    EXPECT_EQ(ReadFile(day + ".rejected-2"), garbage);
    EXPECT_EQ(Records().size(), 2u);  // started at 2, records 3 and 4
}

// The day file replaced by a link to a file elsewhere, at the start and while
// open: the link is moved aside, the file it points to stays as it was and the
// records go on in a fresh day file.
TEST_F(PosixWriterTest, DayFileReplacedByALinkIsRejectedAndItsTargetUntouched) {
    TempDir elsewhere;
    const std::string target = elsewhere.Folder() + "victim";
    // The victim's bytes are checked at the end. No rename, truncation or write may have reached
    // the file behind the link.
    const std::vector<uint8_t> victim{'s', 'e', 'c', 'r', 'e', 't', '.', '.', '\n'};
    WriteFile(target, victim);
    ASSERT_EQ(symlink(target.c_str(), day.c_str()), 0);
    clock.At(Ms(20, 500), [&] {
        unlink(day.c_str());
        // A link is put back at the day path while the writer has its own file open. This gives
        // the write error and then a second rejection.
        ASSERT_EQ(symlink(target.c_str(), day.c_str()), 0);
    });
    RunUntil(Ms(28));
    ASSERT_EQ(box.shown.size(), 3u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBFILE_ERR" + day + "MSG_DBFILE_KEPT" + day + ".rejected-1");
    EXPECT_EQ(box.shown[1].text, "MSG_DBWRITE_ERR" + day);
    EXPECT_EQ(box.shown[2].text, "MSG_DBFILE_ERR" + day + "MSG_DBFILE_KEPT" + day + ".rejected-2");
    EXPECT_EQ(ReadFile(target), victim);
    for (const char* n : {".rejected-1", ".rejected-2"})
        EXPECT_EQ(std::filesystem::read_symlink(day + n), target);
    EXPECT_FALSE(std::filesystem::is_symlink(day));
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);  // fresh at 24, records 25 to 27
    EXPECT_EQ(records[0].timeOfDay, 36025u);
}

TEST_F(PosixWriterTest, OwnFolderRemovedWhileRunningIsMadeAgain) {
    // This local folder is given to the writer in place of the fixture's, with
    // MissingFolder::Make.
    const std::string folder = dir.Folder() + "boiler";
    const std::string boilerDay = folder + "/2024-03-07.acv";
    std::filesystem::create_directory(folder);
    // The writer's own folder is removed at 3.5. Because of MissingFolder::Make it is made again,
    // with a single write report.
    clock.At(Ms(3, 500), [&] { std::filesystem::remove_all(folder); });
    values.running = 1;
    clock.At(Ms(9), [this] { values.running = 0; });
    ArchiveWriter(values, {&clock, &sleeper, &PosixFileSystem(), &box, &texts},
                  language::ToUtf16(folder + "/"), MissingFolder::Make)
        .Run();
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "MSG_DBWRITE_ERR" + boilerDay);
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(boilerDay), ReaderError::None);
    EXPECT_EQ(reader.RecordCount(), 3u);  // made again at 5, records 6 to 8
}

TEST_F(PosixWriterTest, ColumnTextsAndReportsComeFromTheLanguageFile) {
    const std::string lng = dir.Folder() + "test.lng";
    const std::string longName(60, 'x');
    const std::string text = "DB_PARAM_01=Напряжение\nDB_V=В\nDB_PARAM_02=" + longName +
                             "\nDB_MA=миллиампер\nDB_PARAM_07=Реле\n"
                             "MSG_DBCREATE_ERR=Нет папки: \nMSG_TITLE_ERROR=Ошибка\n";
    // The language file is a list of key=value lines. The report and caption keys here replace the
    // keys in the texts the writer shows.
    WriteFile(lng, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(texts.Load(lng));

    RunUntil(Ms(3));
    ArchiveReader reader;
    ASSERT_EQ(reader.Open(day), ReaderError::None);
    const auto& columns = reader.Columns();
    EXPECT_EQ(columns[1].name, u"Напряжение");
    EXPECT_EQ(columns[1].unit, u"В");
    // A value too long for the column name or unit is not cut short. The writer's own default is
    // used in its place: "name" for the 60 x's and "name2" for the 10-letter unit.
    EXPECT_EQ(columns[2].name, u"name");   // 60 characters do not fit
    EXPECT_EQ(columns[2].unit, u"name2");  // nor do 10
    EXPECT_EQ(columns[7].name, u"Реле");
    // A key missing from the file stands for its own text, for the name as for the unit.
    EXPECT_EQ(columns[3].name, u"DB_PARAM_03");  // missing key: the key itself
    EXPECT_EQ(columns[3].unit, u"DB_DGR");

    // The second run opens a missing folder, so the report is built from the loaded texts. The
    // value's trailing space does not reach the report.
    folder = language::ToUtf16(dir.Folder() + "none/");
    RunUntil(Ms(6));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Нет папки:" + dir.Folder() + "none/2024-03-07.acv");
    EXPECT_EQ(box.shown[0].caption, "Ошибка");
}

}  // namespace
