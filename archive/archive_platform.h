#pragma once
// What the archive code needs of the platform: local time, sleeping, files and
// a blocking error box. Tests drive the writer through fakes of these; the
// POSIX implementations below are what the program uses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "language/language_table.h"
#include "language/message_box.h"

namespace archive {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime Now() = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void SleepMs(int ms) = 0;
    // As SleepMs, ended early once `stop` is requested: a stop of the
    // gateway's archives does not wait out a look's pause.
    virtual void SleepMsUnlessStopped(int ms, std::stop_token stop) {
        if (!stop.stop_requested()) SleepMs(ms);
    }
};

// An open file with positioned reads and writes, so several readers never
// fight over one file position.
class File {
public:
    virtual ~File() = default;
    // Bytes transferred (possibly fewer than asked), or -1 on error.
    virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
    virtual int64_t WriteAt(uint64_t offset, const void* data, size_t size) = 0;
    virtual std::optional<uint64_t> Size() = 0;
    virtual bool Truncate(uint64_t size) = 0;
    // Pushes written data to the disk.
    virtual bool Flush() = 0;
    // True while `path` still names this open file (another program may have
    // deleted or replaced it).
    virtual bool IsAt(const std::string& path) = 0;
};

enum class RenameResult { Ok, TargetExists, Failed };

// Why OpenOrCreate gave no file.
enum class OpenFault {
    None,
    NoFolder,  // the folder is not there
    NotAFile,  // a link, a folder or another non-file has the name; never followed
    Failed,
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Read-write, created when absent, shared with other programs. Null when it
    // cannot be opened, with `fault` saying why; the folder is never created.
    virtual std::unique_ptr<File> OpenOrCreate(const std::string& path, OpenFault& fault) = 0;
    std::unique_ptr<File> OpenOrCreate(const std::string& path) {
        OpenFault fault = OpenFault::None;
        return OpenOrCreate(path, fault);
    }
    // One folder (its parent must exist); true when it exists afterwards.
    virtual bool MakeFolder(const std::string& path) = 0;
    // Existing file, read only, shared.
    virtual std::unique_ptr<File> OpenRead(const std::string& path) = 0;
    // Never replaces an existing target.
    virtual RenameResult RenameNoReplace(const std::string& from, const std::string& to) = 0;
    // Pushes everything written on the file system that holds `folder` to the
    // disk, files closed since included: one wait for the files of many devices.
    virtual bool FlushAll(const std::string& folder) = 0;
};

struct ArchivePlatform {
    Clock* clock;
    Sleeper* sleeper;
    FileSystem* files;
    // Reports are shown with an error icon and OK; the writer waits for them.
    language::MessageBox* reports;
    // Column names, units and the reports' texts.
    const language::LanguageTable* texts;
};

// The program's platform: system local time, real sleeping and POSIX files.
Clock& SystemClock();
Sleeper& SystemSleeper();
FileSystem& PosixFileSystem();

// Reports for a writer without a window: written to standard error, never blocking.
language::MessageBox& StderrReportBox();

}  // namespace archive
