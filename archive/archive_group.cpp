/*
 * Runs the archive writers of all added devices from one polling loop. Run reads the clock, and
 * when the seconds field differs from the last one seen it ticks every writer under mu_, then
 * issues one file-system flush if any writer left one due. Add and Remove change the writer map
 * under the same lock. Writers are set to defer their flushes, so FlushDue can merge them into a
 * single FlushAll on the root.
 */
#include "archive/archive_group.h"

#include "device/live_values.h"

namespace archive {

ArchiveGroup::ArchiveGroup(const ArchivePlatform& platform, std::string root)
    : platform_(platform), root_(std::move(root)) {}

ArchiveGroup::~ArchiveGroup() {
    Stop();
}

void ArchiveGroup::Add(const std::string& device, device::LiveValues& values, std::u16string folder,
                       MissingFolder missing) {
    auto writer = std::make_unique<ArchiveWriter>(values, platform_, std::move(folder), missing);
    writer->DeferFlushes();
    std::lock_guard lock(mu_);
    // A device added twice replaces its earlier writer.
    writers_[device] = std::move(writer);
}

void ArchiveGroup::Remove(const std::vector<std::string>& devices) {
    std::vector<std::unique_ptr<ArchiveWriter>> gone;
    {
        std::lock_guard lock(mu_);
        for (const std::string& device : devices) {
            auto it = writers_.find(device);
            if (it == writers_.end()) continue;
            gone.push_back(std::move(it->second));
            writers_.erase(it);
        }
    }
    // Flushed outside the lock: the other devices' records do not wait for the disk.
    std::vector<ArchiveWriter*> closed;
    for (auto& writer : gone) {
        writer->Close();
        closed.push_back(writer.get());
    }
    FlushDue(closed);
}

void ArchiveGroup::FlushDue(const std::vector<ArchiveWriter*>& writers) {
    bool due = false;
    // TakeFlushDue is called before the ||, so every writer's flag is taken rather than skipped
    // once due is already true.
    for (ArchiveWriter* writer : writers) due = writer->TakeFlushDue() || due;
    if (due) platform_.files->FlushAll(root_);
}

size_t ArchiveGroup::Size() const {
    std::lock_guard lock(mu_);
    return writers_.size();
}

void ArchiveGroup::Run() {
    while (!stop_.stop_requested()) {
        const LocalTime now = platform_.clock->Now();
        if (now.second != lastSecond_) {
            lastSecond_ = now.second;
            std::lock_guard lock(mu_);
            std::vector<ArchiveWriter*> stepped;
            stepped.reserve(writers_.size());
            for (auto& [device, writer] : writers_) {
                writer->Tick(now);
                stepped.push_back(writer.get());
            }
            FlushDue(stepped);
        }
        if (stop_.stop_requested()) break;
        // The sleep happens outside the lock and ends early on a stop request.
        platform_.sleeper->SleepMsUnlessStopped(kLookIntervalMs, stop_.get_token());
    }
    std::lock_guard lock(mu_);
    std::vector<ArchiveWriter*> closed;
    for (auto& [device, writer] : writers_) {
        writer->Close();
        closed.push_back(writer.get());
    }
    FlushDue(closed);
}

void ArchiveGroup::Start() {
    if (thread_.joinable()) return;
    // A fresh stop_source lets a group that was stopped start again instead of ending at once.
    stop_ = std::stop_source();
    thread_ = std::thread([this] { Run(); });
}

void ArchiveGroup::Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace archive
