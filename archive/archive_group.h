#pragma once
// The archive writers of many devices on one thread and one clock: each new
// second every device's writer takes its step (a record, the day file's
// opening or a report), so a site of many devices costs one thread, not one
// per device. Files started or closed in a step are pushed to the disk
// together afterwards: one wait, not one per device at midnight or a stop.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_platform.h"
#include "archive/archive_writer.h"

namespace device {
struct LiveValues;
}

namespace archive {

class ArchiveGroup {
public:
    // The devices' folders are on the file system that holds `root`.
    ArchiveGroup(const ArchivePlatform& platform, std::string root);
    ~ArchiveGroup();
    ArchiveGroup(const ArchiveGroup&) = delete;
    ArchiveGroup& operator=(const ArchiveGroup&) = delete;

    // The device's writer of its own folder (ending with a separator), from the
    // next second on. `values` must stay until the device is removed.
    void Add(const std::string& device, device::LiveValues& values, std::u16string folder,
             MissingFolder missing = MissingFolder::Make);
    // Flushes and closes the devices' files; their values may go afterwards.
    void Remove(const std::vector<std::string>& devices);
    size_t Size() const;

    // Looks at the clock until RequestStop(), then flushes and closes every file.
    void Run();
    void RequestStop() { stop_.request_stop(); }

    // Run() on a thread of its own, and its end.
    void Start();
    void Stop();

private:
    // Pushes the flushes the writers left, if any, to the disk.
    void FlushDue(const std::vector<ArchiveWriter*>& writers);

    ArchivePlatform platform_;
    std::string root_;
    std::stop_source stop_;
    std::thread thread_;
    int lastSecond_ = -1;

    mutable std::mutex mu_;  // held while the writers step, never while sleeping
    std::map<std::string, std::unique_ptr<ArchiveWriter>> writers_;
};

}  // namespace archive
