// kr370-cli live, relay and restart against the simulator over TCP.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "sim/sim_server.h"

namespace {

// Holds what one RunCli call left behind: its exit code and everything it wrote to stdout and
// stderr.
struct CliRun {
    int rc;
    std::string out, err;
};

class CliCore : public testing::Test {
protected:
    // KR370_PASSWORD is cleared first, so a value set by the shell or by an earlier test can never
    // supply the password to a test that expects none. Each test gets a fresh simulator with the
    // default configuration.
    void SetUp() override {
        ::unsetenv("KR370_PASSWORD");
        sim_ = sim::SimServer::StartTcp(sim::SimConfig{});
        ASSERT_NE(sim_, nullptr);
    }
    // Several tests set KR370_PASSWORD with setenv, so it is cleared again here and does not reach
    // the next test.
    void TearDown() override { ::unsetenv("KR370_PASSWORD"); }

    // Prepends --tcp with this test's simulator port, so every command talks to this simulator and
    // never to a real device. Both streams are flushed before the captures are read, so output
    // still buffered from the run is included.
    CliRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:" + std::to_string(sim_->Port())});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = cli::RunCli(args);
        std::fflush(stdout);
        std::fflush(stderr);
        CliRun r{rc, "", ""};
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    // Reads the device state straight from the simulator as bit 0x0008 of register 2. The relay
    // tests use this instead of trusting the exit code alone.
    bool RelayOn() const { return (sim_->GetRegister(2) & 0x0008) != 0; }

    std::unique_ptr<sim::SimServer> sim_;
};

// Splits output on newlines. A trailing newline adds no empty last element, so "a\nb\n" gives two
// lines, which lets the tests count records directly.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With --count 3 there must be exactly three text lines. Each one carries the default simulator's
// mode and firmware.
TEST_F(CliCore, LivePrintsOneRecordPerInterval) {
    const CliRun text = Cli({"live", "--count", "3", "--interval", "100"});
    ASSERT_EQ(text.rc, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 3u) << text.out;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("mode 2 "), std::string::npos) << line;
        EXPECT_NE(line.find("fw 2.3"), std::string::npos) << line;
    }

    // The same command with --json must print one object per line, and every field must appear as
    // a quoted key.
    const CliRun json = Cli({"live", "--count", "2", "--json", "--interval", "100"});
    ASSERT_EQ(json.rc, 0) << json.err;
    const auto records = Lines(json.out);
    ASSERT_EQ(records.size(), 2u);
    for (const std::string& r : records) {
        EXPECT_EQ(r.front(), '{');
        EXPECT_EQ(r.back(), '}');
        for (const char* key :
             {"status", "mode", "pulseCapture", "remoteLock", "pulseCount", "thresholdHigh",
              "thresholdLow", "analogValue", "supplyVoltage", "digitalSensor", "digitalTemperature",
              "humidity", "pressure", "firmwareWord", "running", "readCount"})
            EXPECT_NE(r.find(std::string("\"").append(key).append("\":")), std::string::npos)
                << key;
        // 515 is 0x0203, the firmware word that the text lines show as fw 2.3. The trailing comma
        // keeps 5150 or 22 from matching.
        EXPECT_NE(r.find("\"firmwareWord\":515,"), std::string::npos);
        EXPECT_NE(r.find("\"mode\":2,"), std::string::npos);
    }
    // The first record waits for a whole cycle of five blocks.
    // (A slow machine may let the poller start the next cycle before the line.)
    const size_t at = records[0].find("\"readCount\":");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "\"readCount\":". stoul stops at the following comma, so it reads just
    // the number.
    EXPECT_GE(std::stoul(records[0].substr(at + 12)), 5u) << records[0];
}

// While the device is silent the lines repeat the last values: they say they
// are not fresh, and stderr says when the answers stop and when they are back.
TEST_F(CliCore, LiveMarksLinesWithoutFreshValues) {
    // The simulator goes silent for 1.5 s, starting 1.2 s into a run of 16 records 300 ms apart,
    // about 4.8 s in total. That leaves fresh records both before and after the silent stretch.
    std::thread faults([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        sim::Faults silent;
        silent.silentBlocks = {2, 4, 11, 100, 103};
        sim_->SetFaults(silent);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sim_->ClearFaults();
    });
    // With a 100 ms timeout and no retries, a silent block fails quickly instead of retrying, so
    // the stale records show up while the faults last.
    const CliRun r = Cli({"--timeout", "100", "--retries", "0", "live", "--count", "16", "--json",
                          "--interval", "300"});
    faults.join();
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto records = Lines(r.out);
    ASSERT_EQ(records.size(), 16u);
    std::string freshness;
    for (const std::string& record : records) {
        // A record whose readCount is 0 counts as stale. It must end with "fresh":false, and every
        // other record must end with "fresh":true.
        const bool stale = record.find("\"readCount\":0,") != std::string::npos;
        EXPECT_NE(record.find(stale ? "\"fresh\":false}" : "\"fresh\":true}"), std::string::npos)
            << record;
        EXPECT_NE(record.find("\"mode\":2,"), std::string::npos) << record;  // the last values
        freshness += stale ? '-' : '+';
    }
    // Fresh, then a stretch without answers, then fresh again.
    EXPECT_EQ(freshness.front(), '+') << freshness;
    EXPECT_EQ(freshness.back(), '+') << freshness;
    const size_t firstStale = freshness.find('-');
    ASSERT_NE(firstStale, std::string::npos) << freshness;
    const size_t lastStale = freshness.rfind('-');
    // The first '+' after the first '-' must come right after the last '-'. This means the stale
    // records form one unbroken run: "++--++" passes, "+-+-+" fails.
    EXPECT_EQ(freshness.find('+', firstStale), lastStale + 1) << freshness;
    // The whole of stderr must be exactly two notices, one when the answers stop and one when they
    // return, not one per stale line.
    EXPECT_EQ(r.err,
              "kr370-cli: live: no answer from the device; the values shown are the last ones "
              "read\nkr370-cli: live: the device answers again\n");
}

TEST_F(CliCore, LiveRefusesAnUnknownDevice) {
    sim::SimConfig cfg;
    cfg.deviceType = 23;
    // Replaces the default simulator with one reporting another device type. Cli picks up the new
    // port because it reads sim_ on each call.
    sim_ = sim::SimServer::StartTcp(cfg);
    ASSERT_NE(sim_, nullptr);
    const CliRun r = Cli({"live", "--count", "1"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.empty());
}

// Relay and restart without any password must stop with exit code 2 and name the variable to set.
// The empty request log shows the check happens before any traffic.
TEST_F(CliCore, RelayAndRestartNeedAPassword) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"relay", "on"}, {"restart"}}) {
        const CliRun r = Cli(args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("KR370_PASSWORD"), std::string::npos);
    }
    EXPECT_TRUE(sim_->RequestLog().empty()) << "nothing sent without a password";
}

TEST_F(CliCore, RelayWithPasswordFromOptionOrEnvironment) {
    // The first command turns the relay on with the password given by the option alone.
    CliRun r = Cli({"relay", "on", "--password", "pakto"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(RelayOn());

    // The environment wins over the option; the password is never printed.
    ::setenv("KR370_PASSWORD", "pakto", 1);
    // The variable holds the accepted password and the option holds another one. Success therefore
    // shows the variable was used.
    r = Cli({"relay", "off", "--password", "secretword"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_FALSE(RelayOn());
    EXPECT_EQ(r.out.find("pakto"), std::string::npos);
    EXPECT_EQ(r.err.find("pakto"), std::string::npos);

    ::setenv("KR370_PASSWORD", "secret12", 1);
    // A password the simulator does not accept gives exit code 1 with an error message. The relay
    // stays off, and the password appears in neither stream.
    r = Cli({"relay", "on"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(RelayOn());
    EXPECT_EQ(r.out.find("secret12"), std::string::npos);
    EXPECT_EQ(r.err.find("secret12"), std::string::npos);
    EXPECT_FALSE(r.err.empty());
}

// A device password of Russian letters works from the command line too; a
// password the device cannot hold is refused before anything is sent.
TEST_F(CliCore, RussianPasswordAndCharactersWithoutAByte) {
    // Stores the device password in registers 117 to 124, one character value per register. The
    // command line must send the same values for the relay command to succeed.
    const uint16_t bytes[] = {0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, '1', '2'};  // "пароль12"
    for (int i = 0; i < 8; ++i) sim_->SetRegister(static_cast<uint16_t>(117 + i), bytes[i]);
    CliRun r = Cli({"relay", "on", "--password", "пароль12"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(RelayOn());

    // The log is cleared so the empty-log check below covers only the refused commands.
    sim_->ClearLog();
    // Each password holds a character outside the accepted set. The params case also names an
    // output path in a directory that does not exist, but the expected error is still the password
    // message, so the password is checked first.
    const std::vector<std::vector<std::string>> refused = {
        {"relay", "off", "--password", "ёлка"},
        {"restart", "--password", "pass\twd"},
        {"params", "--password", "café", "read", "-o", "/nonexistent/x.kr370"},
    };
    for (const auto& args : refused) {
        r = Cli(args);
        EXPECT_EQ(r.rc, 2) << args[0];
        EXPECT_NE(r.err.find("only printable ASCII characters (space to ~) and Russian letters"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(sim_->RequestLog().empty());
    // The refused "relay off" left the relay on from the earlier successful command.
    EXPECT_TRUE(RelayOn());
}

// The simulator counts restarts, so the count tells whether the device really restarted. A wrong
// password must give exit code 1 and leave the count at 1.
TEST_F(CliCore, RestartReportsWhatTheDeviceDid) {
    ::setenv("KR370_PASSWORD", "pakto", 1);
    CliRun r = Cli({"restart"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(sim_->RestartCount(), 1);

    ::setenv("KR370_PASSWORD", "wrong", 1);
    r = Cli({"restart"});
    EXPECT_EQ(r.rc, 1) << "a refused restart is not reported as done";
    EXPECT_EQ(sim_->RestartCount(), 1);
}

}  // namespace
