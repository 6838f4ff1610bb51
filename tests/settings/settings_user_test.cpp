// Settings of a program folder the user cannot write: the user's own copy
// under ~/.config, made from the program folder's file, round trip across
// starts. Run by a user of its own, since the superuser ignores file modes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

struct Result {
    int status = -1;
    std::string out;
};

// Runs argv with the environment given, returning its exit status and stdout.
Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> args, vars;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
        args.push_back(nullptr);
        vars.push_back(nullptr);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Result r;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Fields Parse(const std::string& out) {
    Fields f;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return f;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class PerUserSettings : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr370-user-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
        // The probe is copied where the other user can run it.
        probe_ = base_ + "/settings_probe";
        fs::copy_file(KR_SETTINGS_PROBE, probe_);
        ASSERT_EQ(::chmod(probe_.c_str(), 0755), 0);
        program_ = base_ + "/program/";
        fs::create_directory(program_);

        if (::geteuid() != 0) {
            uid_ = ::geteuid();
            gid_ = ::getegid();
        } else {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to drop to";
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
            const std::string u = std::to_string(uid_), g = std::to_string(gid_);
            const std::vector<std::vector<std::string>> droppers = {
                {"/usr/bin/setpriv", "--reuid=" + u, "--regid=" + g, "--clear-groups", "--"},
                {"/usr/sbin/runuser", "-u", "nobody", "--"},
                {"/sbin/runuser", "-u", "nobody", "--"},
            };
            for (const auto& d : droppers) {
                if (::access(d[0].c_str(), X_OK) != 0) continue;
                std::vector<std::string> argv = d;
                argv.push_back(probe_);
                argv.push_back(base_ + "/nowhere");
                const Result r =
                    RunProgram(argv, {"HOME=" + base_ + "/nowhere", "PATH=/usr/bin:/bin"});
                if (r.status == 0 && Parse(r.out)["uid"] == u) {
                    dropper_ = d;
                    break;
                }
            }
            if (dropper_.empty())
                GTEST_SKIP() << "running as root and neither setpriv nor runuser can drop to "
                                "'nobody' here; file modes cannot be tested as root";
        }
        NewHome();
    }

    void TearDown() override { fs::remove_all(base_); }

    // A fresh home folder owned by the user the probe runs as.
    void NewHome() {
        home_ = base_ + "/home" + std::to_string(++homes_);
        fs::create_directory(home_);
        ASSERT_EQ(::chown(home_.c_str(), uid_, gid_), 0);
        ASSERT_EQ(::chmod(home_.c_str(), 0700), 0);
    }

    // The program folder's settings.bin as an installer would leave it.
    void WriteProgramFile(const std::u16string& port, const std::u16string& archive, mode_t mode) {
        const settings::ProgramPaths paths(program_);
        settings::ProgramSettings s{};
        s.SetDefaults(paths);
        settings::SetFieldText(s.portName, port);
        s.unitId = 9;
        settings::SetFieldText(s.archiveFolder, archive);
        ASSERT_TRUE(s.Save(paths));
        ASSERT_EQ(::chmod((program_ + "settings.bin").c_str(), mode), 0);
    }

    // The program folder as the user meets it: not writable.
    void LockProgramFolder() { ASSERT_EQ(::chmod(program_.c_str(), 0555), 0); }

    Fields Probe(const std::string& unit = {}) {
        std::vector<std::string> argv = dropper_;
        argv.push_back(probe_);
        argv.push_back(program_);
        if (!unit.empty()) argv.push_back(unit);
        std::vector<std::string> env = {"HOME=" + home_, "PATH=/usr/bin:/bin"};
        // Sanitizer options that name no file the other user might not reach.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        const Result r = RunProgram(argv, env);
        EXPECT_EQ(r.status, 0) << r.out;
        return Parse(r.out);
    }

    std::string UserFile() const { return home_ + "/.config/kr370/settings.bin"; }
    std::string UserArchive() const { return home_ + "/.local/share/kr370/DB_Files/"; }

    std::string base_, probe_, program_, home_;
    int homes_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<std::string> dropper_;
};

TEST_F(PerUserSettings, CopyOfTheProgramFolderFileSurvivesRestarts) {
    WriteProgramFile(u"Modbus TCP", u"/srv/kr370/archive/", 0644);
    const std::string programBytes = ReadBytes(program_ + "settings.bin");
    LockProgramFolder();

    Fields f = Probe();
    EXPECT_EQ(f["uid"], std::to_string(uid_));
    EXPECT_EQ(f["peruser"], "1");
    EXPECT_EQ(f["file"], UserFile());
    EXPECT_EQ(f["loaded"], "1");
    EXPECT_EQ(f["port"], "Modbus TCP");  // taken from the program folder's file
    EXPECT_EQ(f["unit"], "9");
    EXPECT_EQ(f["archive"], "/srv/kr370/archive/");
    struct stat st {};
    ASSERT_EQ(::stat(UserFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, settings::kSettingsFileSize);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, uid_);

    // A change saved in one run is there in the next; the program folder's
    // file stays as the installer left it.
    f = Probe("42");
    EXPECT_EQ(f["saved"], "1");
    f = Probe();
    EXPECT_EQ(f["unit"], "42");
    EXPECT_EQ(f["port"], "Modbus TCP");
    EXPECT_EQ(ReadBytes(program_ + "settings.bin"), programBytes);
}

// The viewer reads the settings the panel would use and creates nothing.
TEST_F(PerUserSettings, ViewerReadsWithoutWriting) {
    WriteProgramFile(u"Modbus TCP", u"/srv/kr370/archive/", 0644);
    LockProgramFolder();
    Fields f = Probe("read");
    EXPECT_EQ(f["file"], UserFile());
    EXPECT_EQ(f["loaded"], "1");
    EXPECT_EQ(f["port"], "Modbus TCP");  // the program folder's, while the user has none
    EXPECT_FALSE(fs::exists(home_ + "/.config"));
    EXPECT_FALSE(fs::exists(home_ + "/.local"));

    Probe("42");  // the panel makes the user's copy and saves a change
    f = Probe("read");
    EXPECT_EQ(f["unit"], "42");
}

TEST_F(PerUserSettings, DefaultsAndTheUsersOwnArchiveFolder) {
    struct Case {
        const char* name;
        bool programFile;
        mode_t mode;
        const char* port;
    };
    // Unreadable for the user: written by the superuser (0600) or without access.
    const mode_t unreadable = ::geteuid() == 0 ? 0600 : 0000;
    const Case cases[] = {
        {"no file beside the program", false, 0, "COM1"},
        {"a file the user cannot read", true, unreadable, "COM1"},
        {"a file naming the program folder's archive", true, 0644, "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(program_.c_str(), 0755);
        fs::remove(program_ + "settings.bin");
        if (c.programFile) {
            const std::u16string programArchive =
                std::u16string(program_.begin(), program_.end()) + u"DB_Files/";
            WriteProgramFile(u"/dev/ttyUSB0", programArchive, c.mode);
        }
        LockProgramFolder();
        NewHome();

        Fields f = Probe();
        EXPECT_EQ(f["file"], UserFile());
        EXPECT_EQ(f["port"], c.port);
        // The program folder's archive is not the user's to write either.
        EXPECT_EQ(f["archive"], UserArchive());
        EXPECT_TRUE(fs::is_directory(UserArchive()));
        EXPECT_EQ(::access(UserFile().c_str(), F_OK), 0);
    }
}

TEST_F(PerUserSettings, WritableProgramFolderKeepsItsOwnFile) {
    WriteProgramFile(u"Modbus TCP", u"/srv/kr370/archive/", 0600);
    // The folder and the file belong to the user: the portable layout.
    ASSERT_EQ(::chown(program_.c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown((program_ + "settings.bin").c_str(), uid_, gid_), 0);
    Fields f = Probe("5");
    EXPECT_EQ(f["peruser"], "0");
    EXPECT_EQ(f["file"], program_ + "settings.bin");
    EXPECT_EQ(f["saved"], "1");
    EXPECT_FALSE(fs::exists(UserFile()));
}

}  // namespace
