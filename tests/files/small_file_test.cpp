// The small-file reader against what a user or an attacker may put where a
// file is expected: each is refused with its reason, and nothing blocks or grows.

#include "files/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace files;
namespace fs = std::filesystem;

class SmallFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in this array with a unique name and creates the folder, so
        // each test gets its own.
        char name[] = "/tmp/kr370-files-XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    // Removes the folder along with everything a test made in it.
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        // Binary mode writes the bytes exactly as given, so the sizes checked against 4096 are
        // exact.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

private:
    std::string dir_;
};

TEST_F(SmallFile, HostileFilesAreRefusedWithTheirReason) {
    Write("fits", "key=value\n");
    // 4097 bytes is one past maxBytes 4096, while "exact" sits right on the limit and must pass.
    Write("huge", std::string(4097, 'x'));
    Write("exact", std::string(4096, 'x'));
    fs::create_directory(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink(Path("fits"), Path("link"));
    fs::create_symlink(Path("fifo"), Path("link-to-fifo"));
    fs::create_symlink(Path("gone"), Path("dangling"));
    Write("secret", "x");
    // With no permission bits the open fails with Permission denied, except for root, which
    // ignores them; this is why that row depends on root.
    fs::permissions(Path("secret"), fs::perms::none);
    const bool root = ::geteuid() == 0;

    // Each row holds the path, the link policy, the expected refusal and reason, and the expected
    // text; nullptr skips the text check, and refused rows expect empty text.
    const struct {
        std::string path;
        Links links;
        Refusal refusal;
        const char* reason;
        const char* text;
    } cases[] = {
        {Path("fits"), Links::Follow, Refusal::None, "", "key=value\n"},
        {Path("exact"), Links::Follow, Refusal::None, "", nullptr},
        {Path("link"), Links::Follow, Refusal::None, "", "key=value\n"},
        {Path("link"), Links::Refuse, Refusal::Link, "is a symbolic link", ""},
        {Path("link-to-fifo"), Links::Follow, Refusal::NotRegular, "is not a regular file", ""},
        {Path("dangling"), Links::Follow, Refusal::Missing,
         "cannot be opened: No such file or directory", ""},
        {Path("huge"), Links::Follow, Refusal::TooLarge, "is larger than 4096 bytes", ""},
        {Path("folder"), Links::Follow, Refusal::Folder, "is a folder", ""},
        {Path("folder"), Links::Refuse, Refusal::Folder, "is a folder", ""},
        {Path("fifo"), Links::Follow, Refusal::NotRegular, "is not a regular file", ""},
        {Path("fifo"), Links::Refuse, Refusal::NotRegular, "is not a regular file", ""},
        {"/dev/zero", Links::Follow, Refusal::NotRegular, "is not a regular file", ""},
        {"/dev/null", Links::Follow, Refusal::NotRegular, "is not a regular file", ""},
        {Path("missing"), Links::Follow, Refusal::Missing,
         "cannot be opened: No such file or directory", ""},
        {Path("fits/below"), Links::Follow, Refusal::Missing, "cannot be opened: Not a directory",
         ""},
        {Path("secret"), Links::Follow, root ? Refusal::None : Refusal::Denied,
         root ? "" : "cannot be opened: Permission denied", root ? "x" : ""},
    };
    for (const auto& c : cases) {
        // Follow reads through a symbolic link to its target and Refuse rejects the link itself,
        // but a folder or FIFO named directly still gets its own reason. A path that goes through
        // a regular file ("fits/below") fails with Not a directory, which is classed as Missing.
        const FileText got = ReadSmallFile(c.path, {.maxBytes = 4096, .links = c.links});
        EXPECT_EQ(got.refusal, c.refusal) << c.path;
        EXPECT_EQ(got.reason, c.reason) << c.path;
        // A FileText converts to true exactly when nothing was refused.
        EXPECT_EQ(static_cast<bool>(got), c.refusal == Refusal::None) << c.path;
        if (c.text != nullptr) {
            EXPECT_EQ(got.text, c.text) << c.path;
        }
    }
    // The file of exactly maxBytes is read whole, not cut short.
    EXPECT_EQ(ReadSmallFile(Path("exact"), {.maxBytes = 4096}).text.size(), 4096u);
}

// A file whose size says nothing (as in /proc) is cut off by what is read,
// not by what stat said.
TEST_F(SmallFile, SizeIsCountedWhileReading) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    // stat reports size 0 for this file even though it holds text, so the limit can only be
    // enforced by counting while reading.
    ASSERT_EQ(st.st_size, 0);
    const FileText small = ReadSmallFile("/proc/self/status", {.maxBytes = 64});
    // 64 bytes is less than the status text, so the read is refused and no partial text is kept.
    EXPECT_EQ(small.refusal, Refusal::TooLarge);
    EXPECT_EQ(small.text, "");
    const FileText whole = ReadSmallFile("/proc/self/status", {.maxBytes = 1 << 20});
    ASSERT_TRUE(whole) << whole.reason;
    EXPECT_NE(whole.text.find("Name:"), std::string::npos);
}

TEST_F(SmallFile, PassedDeadlineStopsTheRead) {
    const std::string path = Write("fits", "abc");
    // A deadline one second in the past makes the read time out before any byte is taken.
    const FileText late = ReadSmallFile(
        path,
        {.maxBytes = 64, .deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    EXPECT_EQ(late.refusal, Refusal::TimedOut);
    EXPECT_EQ(late.reason, "took too long to read");
    EXPECT_EQ(late.text, "");
}

// The open file gives its descriptor and status to a caller that needs more
// than the text (settings.bin restricts its mode through it).
TEST_F(SmallFile, OpenFileKeepsItsDescriptor) {
    const std::string path = Write("fits", "abc");
    OpenFile file(path, {.maxBytes = 64, .links = Links::Refuse});
    ASSERT_TRUE(file) << file.Reason();
    EXPECT_TRUE(S_ISREG(file.Status().st_mode));
    EXPECT_EQ(file.Status().st_size, 3);
    // fchmod through the kept descriptor changes the file itself, as the stat by path below shows.
    EXPECT_EQ(::fchmod(file.Fd(), 0600), 0);
    std::string text;
    // Reading still works after the status and mode calls on the same descriptor.
    ASSERT_TRUE(file.ReadAll(text));
    EXPECT_EQ(text, "abc");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
