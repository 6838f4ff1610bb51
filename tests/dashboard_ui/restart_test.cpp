// The panel's restart after a language change: the process replaces itself,
// so the process that started it keeps the same child.

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dashboard/restart.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(Restart, ExecutableFromLink) {
    const struct {
        const char* link;
        const char* executable;
    } cases[] = {
        {"/opt/kr370/program/kr370-panel", "/opt/kr370/program/kr370-panel"},
        // Updated while running: the file now at that path.
        {"/opt/kr370/program/kr370-panel (deleted)", "/opt/kr370/program/kr370-panel"},
        {"/opt/my (deleted) dir/kr370-panel", "/opt/my (deleted) dir/kr370-panel"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dashboard::ExecutableFromLink(c.link), c.executable);
}

TEST(Restart, OwnExecutableIsThisProgramFile) {
    const std::string self = dashboard::OwnExecutable();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::path(self).is_absolute());
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

TEST(Restart, FailedReplaceReturnsTheError) {
    EXPECT_EQ(dashboard::ReplaceProcess("/nonexistent/kr370-panel", {"kr370-panel"}), ENOENT);
    EXPECT_EQ(dashboard::ReplaceProcess("", {"kr370-panel"}), ENOENT);
}

struct ProbeRun {
    int number = 0;
    long pid = 0;
    std::string exe, language;
    int files = 0;
};

// The probe runs the real dashboard and settings window on a program folder
// of its own, changes the language and answers "restart now".
TEST(Restart, LanguageChangeKeepsTheProcessItsParentStarted) {
    const fs::path folder =
        fs::temp_directory_path() / ("kr370-restart-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "Language");
    for (const char* name : {"english.lng", "russian.lng"})
        fs::copy_file(fs::path(KR_DATA_DIR) / "Language" / name, folder / "Language" / name);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("KR_RESTART_PROBE_RUN");
    const std::string probe = KR_RESTART_PROBE;
    const std::string folderArg = folder.string();
    char* argv[] = {const_cast<char*>("restart_probe"), const_cast<char*>(folderArg.c_str()),
                    nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, probe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[512];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // The child may have ended already: WNOHANG then reaps it.
    pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == 0) {
        ::kill(child, SIGKILL);
        reaped = ::waitpid(child, &status, 0);
    }
    ASSERT_EQ(reaped, child) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;

    std::vector<ProbeRun> runs;
    std::istringstream lines(output);
    bool asked = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "box")
            asked = asked || line.find("Перезапустить") != std::string::npos ||
                    line.find("Restart") != std::string::npos;
        if (word != "run") continue;
        ProbeRun r;
        std::string w;
        in >> r.number >> w >> r.pid >> w >> r.exe >> w >> r.language >> w >> r.files;
        runs.push_back(r);
    }
    ASSERT_EQ(runs.size(), 2u) << output;
    EXPECT_TRUE(asked) << output;
    EXPECT_EQ(runs[0].number, 1);
    EXPECT_EQ(runs[1].number, 2);
    // The same process the parent started, running the probe's own file again.
    EXPECT_EQ(runs[0].pid, child);
    EXPECT_EQ(runs[1].pid, child);
    EXPECT_TRUE(fs::equivalent(runs[1].exe, probe));
    // The second run speaks the language chosen in the first.
    EXPECT_EQ(runs[0].language, "Русский");
    EXPECT_EQ(runs[1].language, "English");
    // Nothing of the first run stays open in the second.
    EXPECT_EQ(runs[1].files, runs[0].files) << output;
    fs::remove_all(folder);
}

}  // namespace
