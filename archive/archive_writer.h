#pragma once
// The archive writer thread: once per wall-clock second in which the device
// was read it appends one record of the live values to the day's file in the
// archive folder, and reports file errors in a blocking box, repeated errors
// at most once per eleven seconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive_format.h"
#include "archive/archive_platform.h"

namespace device {
struct LiveValues;
}

namespace archive {

// How often the clock is looked at.
inline constexpr int kLookIntervalMs = 250;
// Reports stay quiet until more than this many new seconds have passed.
inline constexpr int kQuietSeconds = 10;
// Highest N tried for a rejected file's new name "<name>.rejected-N".
inline constexpr int kMaxRejectedNames = 999;

// What a writer of its own folder does when the folder is not there.
enum class MissingFolder {
    Report,
    Make,  // made again (its parent must exist), for folders no one else manages
};

class ArchiveWriter {
public:
    // Writes into `folder` (ending with a separator).
    ArchiveWriter(device::LiveValues& values, const ArchivePlatform& platform,
                  std::u16string folder, MissingFolder missing = MissingFolder::Report);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Runs while `values.running` is non-zero; flushes and closes the file at
    // the end. Returns 0.
    int Run();

    // One look at the clock, for a thread that drives many writers: a new
    // second gets its record (or the file's opening, or a report). The platform's
    // clock and sleeper are not used then.
    void Tick(const LocalTime& now);
    // Flushes and closes the day's file; the next Tick opens it again.
    void Close() { CloseFile(true); }
    // Leaves the flushes of files started or closed to the caller, who pushes
    // those of many writers to the disk at once (FileSystem::FlushAll).
    void DeferFlushes() { deferFlushes_ = true; }
    // True once after a flush was left to the caller.
    bool TakeFlushDue() { return std::exchange(flushDue_, false); }

private:
    void NewSecond(const LocalTime& now);
    void OpenDayFile(const LocalTime& now);
    void StartFile(const LocalTime& now);
    void CheckFile(const LocalTime& now, uint64_t size);
    void RejectFile(const LocalTime& now);
    void WriteRecord(const LocalTime& now);
    void CloseFile(bool flush);
    void Flush();
    // Shows the report, the key's text followed by the day file's path and
    // `more`, when allowed (or when `always`), then starts the quiet period.
    void Report(language::Key key, const LocalTime& now, bool always = false,
                const std::u16string& more = {});
    device::LiveValues& values_;
    ArchivePlatform platform_;
    std::u16string folder_;
    MissingFolder missing_ = MissingFolder::Report;

    std::unique_ptr<File> file_;
    std::string path_;
    LocalTime fileDate_;
    uint64_t appendAt_ = 0;
    int lastSecond_ = 0;
    bool reportAllowed_ = true;
    int quietSeconds_ = 0;
    // The day's file whose start or check failed last. Reopening it does not end
    // the quiet period, so a file that keeps failing (a full disk, a rejected
    // file that cannot be moved aside) is not reported every second.
    std::string failedPath_;
    // values_.readSerial when the previous record was taken.
    uint32_t recordedSerial_ = 0;
    bool deferFlushes_ = false;
    bool flushDue_ = false;
};

// The thread routine the dashboard starts: the writer on the real clock and
// files, showing its reports in `reports`. Returns 0.
int ArchiveWriterThread(device::LiveValues& values, std::u16string folder,
                        language::MessageBox& reports, const language::LanguageTable& texts);

}  // namespace archive
