// kr370-cli params read/write, run in-process against the simulator over TCP.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "device/command_codes.h"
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
};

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
           "1:4:117=00700061006B0074006F\r\n";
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
    server->ClearLog();
    ASSERT_EQ(Run({"write", Path("set.kr370"), "--all"}), 0);
    EXPECT_EQ(ParameterWrites(), 17 + 8);
    EXPECT_EQ(ParameterWrites(true), 8 + (17 + 16) + 8);  // with the access writes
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
        << "[Settings]\r\n2:0:104=1200\r\n1:4:117=00700061006B0074006F\r\n";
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
