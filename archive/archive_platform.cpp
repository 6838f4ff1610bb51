#include "archive/archive_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "language/language_table.h"

namespace archive {

namespace {

class SystemClockImpl final : public Clock {
public:
    LocalTime Now() override {
        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
};

class SystemSleeperImpl final : public Sleeper {
public:
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void SleepMsUnlessStopped(int ms, std::stop_token stop) override {
        std::mutex mu;
        std::condition_variable_any woken;
        std::unique_lock lock(mu);
        woken.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
    }
};

class PosixFile final : public File {
public:
    PosixFile(int fd, const struct stat& st) : fd_(fd), dev_(st.st_dev), ino_(st.st_ino) {}
    ~PosixFile() override { close(fd_); }

    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        for (;;) {
            const ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    // Loops over partial writes; a later failure still reports what was written.
    int64_t WriteAt(uint64_t offset, const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }

    std::optional<uint64_t> Size() override {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }

    bool Truncate(uint64_t size) override { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }

    bool Flush() override { return fsync(fd_) == 0; }

    // One lstat a look: while the name is this file's, its inode is still in
    // use, so no other file can have taken its number.
    bool IsAt(const std::string& path) override {
        struct stat named {};
        // A link put in the file's place is not the file, wherever it points.
        if (lstat(path.c_str(), &named) != 0) return false;
        return named.st_dev == dev_ && named.st_ino == ino_;
    }

private:
    int fd_;
    dev_t dev_;
    ino_t ino_;
};

class PosixFileSystemImpl final : public FileSystem {
public:
    std::unique_ptr<File> OpenOrCreate(const std::string& path, OpenFault& fault) override {
        // No lock is taken: other programs may read and write the file meanwhile.
        // A link is never followed: in a folder others may write to, it would
        // let them have any file of ours truncated.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            fault = errno == ENOENT                     ? OpenFault::NoFolder
                    : errno == ELOOP || errno == EISDIR ? OpenFault::NotAFile
                                                        : OpenFault::Failed;
            return nullptr;
        }
        struct stat st {};
        const bool stated = fstat(fd, &st) == 0;
        if (!stated || !S_ISREG(st.st_mode)) {
            close(fd);
            fault = stated ? OpenFault::NotAFile : OpenFault::Failed;
            return nullptr;
        }
        fault = OpenFault::None;
        return std::make_unique<PosixFile>(fd, st);
    }

    bool MakeFolder(const std::string& path) override {
        return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    }

    std::unique_ptr<File> OpenRead(const std::string& path) override {
        // Non-blocking, so a pipe put under the name is refused instead of
        // waiting for a writer; reads of a regular file do not heed the flag.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd, st);
    }

    RenameResult RenameNoReplace(const std::string& from, const std::string& to) override {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return RenameResult::Ok;
        }
        if (errno == EEXIST) return RenameResult::TargetExists;
        if (errno != EINVAL && errno != ENOSYS) return RenameResult::Failed;
        // File systems without the no-replace flag: a hard link never replaces either.
        if (link(from.c_str(), to.c_str()) != 0) {
            return errno == EEXIST ? RenameResult::TargetExists : RenameResult::Failed;
        }
        if (unlink(from.c_str()) != 0) {
            unlink(to.c_str());
            return RenameResult::Failed;
        }
        return RenameResult::Ok;
    }

    bool FlushAll(const std::string& folder) override {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool done = syncfs(fd) == 0;
        close(fd);
        return done;
    }
};

class StderrReports final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon, language::BoxButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", language::ToUtf8(title).c_str(),
                     language::ToUtf8(text).c_str());
        return language::CloseAnswer(buttons);
    }
};

}  // namespace

Clock& SystemClock() {
    static SystemClockImpl clock;
    return clock;
}

Sleeper& SystemSleeper() {
    static SystemSleeperImpl sleeper;
    return sleeper;
}

FileSystem& PosixFileSystem() {
    static PosixFileSystemImpl files;
    return files;
}

language::MessageBox& StderrReportBox() {
    static StderrReports box;
    return box;
}

}  // namespace archive
