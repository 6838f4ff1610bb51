// kr370-cli params read/write, run in-process against the simulator over TCP.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "device/command_codes.h"
#include "params/param_file.h"
#include "sim/sim_server.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CliParams : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("KR370_PASSWORD");
        sim::SimConfig cfg;
        cfg.animate = false;
        server = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(server, nullptr);
        dir = std::filesystem::path(::testing::TempDir()) /
              ("params_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        server->Stop();
        std::filesystem::remove_all(dir);
    }
    // Runs with standard output and error captured into out and err.
    int RunCaptured(std::vector<std::string> args) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = Run(std::move(args));
        std::fflush(stdout);
        std::fflush(stderr);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    int Run(std::vector<std::string> args, const std::string& password = "pakto") {
        std::vector<std::string> all = {"--tcp", "127.0.0.1:" + std::to_string(server->Port())};
        if (!password.empty()) {
            all.push_back("params");
            all.push_back("--password");
            all.push_back(password);
        } else {
            all.push_back("params");
        }
        all.insert(all.end(), args.begin(), args.end());
        return cli::RunCli(all);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    int ParameterWrites(bool passwordRegisters = false) const {
        int n = 0;
        for (const sim::LogEntry& e : server->RequestLog()) {
            n += e.function == 6 &&
                 (e.reg >= 100 || (passwordRegisters && e.reg >= 51 && e.reg <= 58));
        }
        return n;
    }
    int SaveCommands() const {
        int n = 0;
        for (const sim::LogEntry& e : server->RequestLog())
            n += e.function == 6 && e.reg == 50 && e.value == device::kCmdSaveParameters;
        return n;
    }

    std::unique_ptr<sim::SimServer> server;
    std::filesystem::path dir;
    std::string out, err;
};

constexpr char kPakto[] = "1:4:117=00700061006B0074006F000000000000\r\n";

}  // namespace

TEST_F(CliParams, ReadWritesTheDeviceValuesToAFile) {
    server->SetRegister(104, 0xFE0C);
    ASSERT_EQ(Run({"read", "-o", Path("dev.kr370")}), 0);
    const std::string text = ReadAll(Path("dev.kr370"));
    EXPECT_EQ(text.rfind("[Information]\r\nVersion=1.0\r\nDateTime=", 0), 0u);
    const size_t settings = text.find("[Settings]\r\n");
    ASSERT_NE(settings, std::string::npos);
    EXPECT_EQ(text.substr(settings),
              "[Settings]\r\n"
              "0:1:100=2\r\n0:1:101=0\r\n3:0:102=0\r\n2:1:103=0\r\n2:0:104=-500\r\n2:0:105=0\r\n"
              "0:1:106=0\r\n2:1:107=100\r\n2:1:108=8000\r\n"
              "0:1:109=0\r\n2:1:110=1\r\n0:1:111=3\r\n0:1:112=0\r\n0:1:116=0\r\n"
              "1:4:117=00700061006B0074006F000000000000\r\n"
              "0:1:113=3\r\n0:1:114=0\r\n0:1:115=0\r\n");
    EXPECT_EQ(ParameterWrites(), 0);
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
}

TEST_F(CliParams, WriteSendsWhatDiffersThenAllWithFlag) {
    std::ofstream(Path("set.kr370"), std::ios::binary)
        << "[Settings]\r\n2:0:104=1200\r\n0:1:114=1\r\n2:0:105=-20\r\n"
           "1:4:117=00700061006B0074006F000000000000\r\n";
    ASSERT_EQ(Run({"write", Path("set.kr370")}), 0);
    EXPECT_EQ(server->GetRegister(104), 1200);
    EXPECT_EQ(server->GetRegister(114), 1);
    EXPECT_EQ(server->GetRegister(105), static_cast<uint16_t>(-20));
    EXPECT_EQ(server->GetRegister(107), 100);  // not in the file: the device's value stays
    EXPECT_EQ(ParameterWrites(), 3);
    EXPECT_EQ(SaveCommands(), 1);

    // The same file again: nothing differs, only the save code goes out.
    server->ClearLog();
    ASSERT_EQ(Run({"write", Path("set.kr370")}), 0);
    EXPECT_EQ(ParameterWrites(), 0);
    EXPECT_EQ(SaveCommands(), 1);

    // With --all every item is sent: 17 registers and the password item's 8 + 8.
    // The access is left before each message (the read's and the write's)
    // and entered again for the write: three times the password, twice the clearing.
    server->ClearLog();
    ASSERT_EQ(Run({"write", Path("set.kr370"), "--all"}), 0);
    EXPECT_EQ(ParameterWrites(), 17 + 8);
    EXPECT_EQ(ParameterWrites(true), 8 + 8 + 8 + (17 + 16) + 8);
    EXPECT_EQ(SaveCommands(), 1);
}

TEST_F(CliParams, FileWithoutPasswordEntryIsRefusedAndDeviceUntouched) {
    std::ofstream(Path("nopw.kr370"), std::ios::binary) << "[Settings]\r\n2:0:104=1\r\n";
    EXPECT_EQ(Run({"write", Path("nopw.kr370")}), 1);
    EXPECT_TRUE(server->RequestLog().empty());
    EXPECT_EQ(server->GetRegister(117), 'p');
    EXPECT_EQ(server->GetRegister(104), 250);
    EXPECT_EQ(Run({"read", "-o", Path("x.kr370")}), 0);    // "pakto" still opens it
    EXPECT_EQ(Run({"write", Path("nopw.kr370")}, ""), 2);  // no password at all: usage
}

TEST_F(CliParams, RefusedWriteFailsWithoutSaving) {
    sim::Faults f;
    f.refusedRegisters = {104};
    server->SetFaults(f);
    std::ofstream(Path("set.kr370"), std::ios::binary)
        << "[Settings]\r\n2:0:104=1200\r\n1:4:117=00700061006B0074006F000000000000\r\n";
    EXPECT_EQ(Run({"write", Path("set.kr370")}), 1);
    EXPECT_EQ(SaveCommands(), 0);
    EXPECT_EQ(server->GetRegister(104), 250);
}

TEST_F(CliParams, BadArgumentsAndFiles) {
    EXPECT_EQ(Run({"read"}), 2);
    EXPECT_EQ(Run({"write"}), 2);
    EXPECT_EQ(Run({"erase"}), 2);
    EXPECT_EQ(Run({"write", Path("missing.kr370")}), 1);
    EXPECT_TRUE(server->RequestLog().empty());
    EXPECT_EQ(Run({"read", "-o", Path("x.kr370")}, "wrong"), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("x.kr370")));
    EXPECT_EQ(ParameterWrites(), 0);
}

// A password typed by the operator takes four digits per character: such a
// file changes the device's password, and the new one opens the device.
TEST_F(CliParams, TypedPasswordFileIsWritten) {
    for (int i = 0; i < 8; ++i)
        server->SetRegister(static_cast<uint16_t>(117 + i), i < 5 ? "oldpw"[i] : 0);
    std::ofstream(Path("typed.kr370"), std::ios::binary)
        << "[Settings]\r\n2:0:104=1200\r\n1:4:117=00700061006B0074006F\r\n";
    ASSERT_EQ(RunCaptured({"write", Path("typed.kr370")}), 1) << "still the old password";
    EXPECT_TRUE(server->RequestLog().size() <= 9u + 8u) << "password, probe, clearing only";

    ASSERT_EQ(Run({"write", Path("typed.kr370")}, "oldpw"), 0);
    const char expected[8] = {'p', 'a', 'k', 't', 'o', 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(117 + i)), expected[i]) << i;
    EXPECT_EQ(server->GetRegister(104), 1200);
    EXPECT_EQ(SaveCommands(), 1);
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);
    EXPECT_EQ(Run({"read", "-o", Path("back.kr370")}), 0);
    EXPECT_NE(ReadAll(Path("back.kr370")).find("1:4:117=00700061006B0074006F000000000000\r\n"),
              std::string::npos);
}

// A password entry that cannot be read as characters the device holds is
// refused with the reason and nothing reaches the device.
TEST_F(CliParams, DamagedPasswordEntryIsRefusedWithTheReason) {
    const struct {
        std::string entry;
        const char* reason;
    } cases[] = {
        {"", "gives an empty password"},
        {"0070zz61006B0074006F000000000000",
         "has \"zz61\" at character 5, which is no hexadecimal number"},
        {"00000070006100000000000000000000", "gives an empty password"},
        {"043F043E043B04350401000000000000", "holds a character the device cannot hold (0401)"},
        {"006100620063006400650066006700680069",
         "has more than 8 characters (36 digits, four per character): the device holds 8"},
        {std::string(10 * 1024 * 1024, '0'), "is larger than 65536 bytes: not a parameter file"},
        {std::string(50000, '0'), "has more than 8 characters (127 digits or more"},
    };
    for (const auto& c : cases) {
        std::ofstream(Path("bad.kr370"), std::ios::binary)
            << "[Settings]\r\n2:0:104=1200\r\n1:4:117=" << c.entry << "\r\n";
        EXPECT_EQ(RunCaptured({"write", Path("bad.kr370")}), 1) << c.reason;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_TRUE(server->RequestLog().empty()) << c.reason;
    }
    EXPECT_EQ(server->GetRegister(117), 'p');
    EXPECT_EQ(server->GetRegister(104), 250);
}

// Values the items had to clamp are listed before the link is even opened;
// --dry-run shows what would be sent and sends no parameter.
TEST_F(CliParams, AdjustedValuesListedAndDryRunSendsNothing) {
    std::ofstream(Path("odd.kr370"), std::ios::binary)
        << "[Settings]\r\n0:1:100=65537\r\n2:1:108=0\r\n2:1:110=200\r\n2:0:105=-20\r\n"
        << kPakto;
    const std::vector<std::string> adjusted = {
        "adjusted PAR_G1_TYPE_N (0:1:100): the file has \"65537\", takes 1\n",
        "adjusted PAR_G1_COUNT_DIV_N (2:1:108): the file has \"0\", takes 1\n",
        "adjusted PAR_G2_UID_N (2:1:110): the file has \"200\", takes 127\n",
    };
    server->SetRegister(100, 2);
    ASSERT_EQ(RunCaptured({"write", Path("odd.kr370"), "--dry-run"}), 0) << err;
    std::string expectedErr;
    for (const std::string& line : adjusted) expectedErr += "kr370-cli: params write: " + line;
    EXPECT_EQ(err, expectedErr);
    for (const char* line : {"would write PAR_G1_TYPE_N (0:1:100): 2 -> 1\n",
                             "would write PAR_G1_DW_TRESH_N (2:0:105): 0 -> -20\n",
                             "would write PAR_G1_COUNT_DIV_N (2:1:108): 8000 -> 1\n",
                             "would write PAR_G2_UID_N (2:1:110): 1 -> 127\n",
                             "4 parameters would be written; no parameter was written\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(ParameterWrites(), 0);
    EXPECT_EQ(SaveCommands(), 0);
    for (int reg = 51; reg <= 58; ++reg)
        EXPECT_EQ(server->GetRegister(static_cast<uint16_t>(reg)), 0);

    // Listed before anything is sent: also when the device cannot be reached.
    const uint16_t port = server->Port();
    server->Stop();
    EXPECT_EQ(cli::RunCli({"--tcp", "127.0.0.1:" + std::to_string(port), "--timeout", "50",
                           "params", "--password", "pakto", "write", Path("odd.kr370")}),
              1);

    // Whole numbers within range list nothing.
    EXPECT_TRUE(
        params::FileAdjustments(params::IniText("[Settings]\r\n2:0:104=+1200\r\n3:0:102=-15\r\n"),
                                language::LanguageTable{})
            .empty());
}

// A number that is not whole and decimal refuses the file, naming the entry and
// its line, before the link opens: a script must not write 25 for "25abc" or 0
// for "0x10". The window reads such text as before (file_test).
TEST_F(CliParams, NumbersThatAreNotWholeRefuseTheFile) {
    const char* const texts[] = {"0x10", "1e2", "25abc", "abc", "", "12 3", "2.5", "--4"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // CR LF, LF and a lone CR each end one line: the entry is on line 4.
        std::ofstream(Path("bad.kr370"), std::ios::binary)
            << "[Information]\r\nVersion=1\n[Settings]\r2:0:104=" << text << "\r\n"
            << kPakto;
        ASSERT_EQ(RunCaptured({"write", Path("bad.kr370")}), 1) << err;
        EXPECT_EQ(err, "kr370-cli: params write: " + Path("bad.kr370") +
                           ":4: 2:0:104 (PAR_G1_UP_TRESH_N) \"" + text +
                           "\" is not a whole decimal number\n");
        EXPECT_TRUE(server->RequestLog().empty());
    }
    // Every such entry is named; whole ones are not.
    std::ofstream(Path("bad.kr370"), std::ios::binary)
        << "[Settings]\r\n0:1:101=0x10\r\n2:0:104=+1200\r\n2:0:105=-15\r\n"
           "2:1:107=1e2\r\n"
        << kPakto;
    ASSERT_EQ(RunCaptured({"write", Path("bad.kr370"), "--dry-run"}), 1);
    const std::string prefix = "kr370-cli: params write: " + Path("bad.kr370");
    EXPECT_EQ(err, prefix +
                       ":2: 0:1:101 (PAR_G1_DSENS_N) \"0x10\" is not a whole decimal number\n" +
                       prefix +
                       ":5: 2:1:107 (PAR_G1_COUNT_DELAY_N) \"1e2\" is not a whole decimal "
                       "number\n");
    EXPECT_TRUE(server->RequestLog().empty());
    EXPECT_EQ(server->GetRegister(104), 250);
}

// Only a regular file of parameter-file size is read: a folder, a FIFO or a
// device fails with a message and without blocking.
TEST_F(CliParams, WriteOfSomethingElseThanAFile) {
    std::filesystem::create_directories(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    const std::pair<std::string, const char*> cases[] = {
        {Path("folder"), "is a folder, not a parameter file"},
        {Path("fifo"), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {Path("missing.kr370"), "cannot be opened: No such file or directory"},
    };
    for (const auto& [path, reason] : cases) {
        EXPECT_EQ(RunCaptured({"write", path}), 1) << path;
        EXPECT_EQ(err, "kr370-cli: params write: " + path + " " + reason + "\n");
    }
    EXPECT_TRUE(server->RequestLog().empty());
}

// The file written by params read holds the password: its owner's only.
TEST_F(CliParams, ReadFileIsTheOwnersOnly) {
    ASSERT_EQ(Run({"read", "-o", Path("dev.kr370")}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(Path("dev.kr370").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
