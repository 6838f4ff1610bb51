// kr370-cli settings FOLDER: the file it writes is the one the panel loads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/commands.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own fresh folder from mkdtemp, removed again in TearDown. `dir` keeps a
// trailing "/" so file names such as "settings.bin" can be appended to it directly.
class CliSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/kr370-cli-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the file the way the panel does: defaults first, then Load over them. If Load fails,
    // the test is marked failed but the defaults are still returned.
    settings::ProgramSettings Loaded() {
        const settings::ProgramPaths paths(dir);
        settings::ProgramSettings s{};
        s.SetDefaults(paths);
        EXPECT_TRUE(s.Load(paths));
        return s;
    }
    std::string dir;
};

// The first run stores a full serial link. The expectations show how the options are stored: 19200
// baud as index 5, even parity as 2, "--stop 2" as 1, and --ascii as protocol 1.
TEST_F(CliSettings, TcpLinkKeepsOtherFields) {
    ASSERT_EQ(cli::RunCli({"--serial", "/dev/ttyUSB1", "--baud", "19200", "--parity", "even",
                           "--stop", "2", "--ascii", "--unit", "9", "settings", dir}),
              0);
    settings::ProgramSettings s = Loaded();
    EXPECT_EQ(settings::FieldTextUtf8(s.portName), "/dev/ttyUSB1");
    EXPECT_EQ(s.baudIndex, 5);
    EXPECT_EQ(s.parity, 2);
    EXPECT_EQ(s.stopBits, 1);
    EXPECT_EQ(s.protocol, 1);
    EXPECT_EQ(s.unitId, 9u);

    ASSERT_EQ(cli::RunCli({"--tcp", "192.168.0.1:1502", "settings", dir}), 0);
    s = Loaded();
    EXPECT_EQ(settings::FieldTextUtf8(s.portName), "Modbus TCP");
    EXPECT_EQ(s.ipAddress, 0xC0A80001u);
    EXPECT_EQ(s.tcpPort, 1502u);
    EXPECT_EQ(s.baudIndex, 5);  // serial fields kept for a later switch back
    EXPECT_EQ(s.unitId, 1u);

    // The file keeps the fixed size kSettingsFileSize and is readable and writable only by its
    // owner (0600).
    struct stat st {};
    ASSERT_EQ(stat((dir + "settings.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, settings::kSettingsFileSize);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A relative FOLDER and a relative archive folder are stored absolute, so the
// panel finds them whatever folder it is started from.
TEST_F(CliSettings, FoldersAreStoredAbsolute) {
    // lexically_normal keeps the trailing slash of `dir`, so "DB_Files/" can be appended to
    // `absolute` without a separator.
    const std::string absolute = fs::path(dir).lexically_normal().string();
    const fs::path cwd = fs::current_path();
    // The working folder becomes the one above the temp folder, so `relative` is a relative path
    // that only resolves from there.
    fs::current_path(fs::path(absolute).parent_path().parent_path());
    const std::string relative = fs::relative(absolute).string();
    ASSERT_EQ(cli::RunCli({"--tcp", "127.0.0.1:1502", "settings", relative}), 0);
    settings::ProgramSettings s = Loaded();
    EXPECT_EQ(settings::FieldTextUtf8(s.archiveFolder), absolute + "DB_Files/");

    // A file that already names a relative archive folder: joined to FOLDER.
    settings::SetFieldText(s.archiveFolder, u"../arch/");
    // Save writes the relative archive folder straight into the file, without going through the
    // tool.
    ASSERT_TRUE(s.Save(settings::ProgramPaths(dir)));
    // The "/." suffix checks that an unnormalised FOLDER is accepted too. "../arch/" is then
    // resolved against FOLDER, giving the temp folder's parent followed by "/arch/".
    ASSERT_EQ(cli::RunCli({"--tcp", "127.0.0.1:1502", "settings", relative + "/."}), 0);
    fs::current_path(cwd);
    // The raw bytes are read rather than using Load, to see exactly what was stored. The loop
    // takes UTF-16 little-endian code units from byte 463 until a zero pair; the expectation shows
    // the archive folder is stored there.
    std::ifstream f(dir + "settings.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(bytes.size(), 1487u);
    std::u16string stored;
    for (size_t i = 463; i + 1 < bytes.size() && (bytes[i] || bytes[i + 1]); i += 2)
        stored += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                        static_cast<uint8_t>(bytes[i + 1]) << 8);
    // Widening each char to char16_t is enough here because the mkdtemp path is plain ASCII.
    const std::string parent = fs::path(absolute).parent_path().parent_path().string();
    EXPECT_EQ(stored, std::u16string(parent.begin(), parent.end()) + u"/arch/");
}

// Usage errors (no link, no folder) exit 2, and a FOLDER that does not exist exits 1. None of
// these runs may create settings.bin.
TEST_F(CliSettings, BadArguments) {
    EXPECT_EQ(cli::RunCli({"settings", dir}), 2);                       // no link
    EXPECT_EQ(cli::RunCli({"--tcp", "127.0.0.1:502", "settings"}), 2);  // no folder
    EXPECT_EQ(cli::RunCli({"--tcp", "127.0.0.1:502", "settings", dir + "nope"}), 1);
    EXPECT_FALSE(fs::exists(dir + "settings.bin"));
}

}  // namespace
