/*
 * Lets the archive writer run against simulated time, files and dialogs. FakeClock holds a
 * millisecond counter and a queue of timed actions. Only FakeSleeper, FakeReportBox or a direct
 * Advance move it, so a test's scheduled events fire in time order while the writer sleeps or a
 * report is open. FakeFileSystem keeps each file as a shared node in a path-keyed map and each
 * folder as a set entry. A FakeFile holds the node itself, so erasing or renaming its path leaves
 * the handle writing to a node that IsAt no longer finds there. Switches and a capacity inject
 * faults, and counters record opens, folder makes and flushes.
 */
#pragma once
// Fakes of the archive platform: a clock that only moves when the writer
// sleeps or a report box is open, an in-memory file system with a disk
// capacity and removable folders, and a report box that records its messages.

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_platform.h"
#include "language/language_table.h"

namespace archive_test {

using archive::File;
using archive::LocalTime;

// Local time is modelled as UTC of a fake epoch-milliseconds counter.
class FakeClock final : public archive::Clock {
public:
    // timegm reads the fields as UTC, so the fake local time and UTC are the same instant.
    explicit FakeClock(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        nowMs_ = static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
    }

    // Each call counts as one look. Milliseconds are dropped, so 10:00:00.900 reads as second 0.
    LocalTime Now() override {
        ++looks;
        const time_t t = static_cast<time_t>(nowMs_ / 1000);
        struct tm tm {};
        gmtime_r(&t, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }

    int64_t NowMs() const { return nowMs_; }

    // Runs `action` once the clock reaches `atMs` (absolute fake milliseconds).
    void At(int64_t atMs, std::function<void()> action) {
        events_.emplace(atMs, std::move(action));
    }
    // The same, `afterMs` from now.
    void After(int64_t afterMs, std::function<void()> action) {
        At(nowMs_ + afterMs, std::move(action));
    }

    // Due events run in time order, and ties run in the order they were added, as the multimap
    // keeps them. The clock is set to each event's time before its action runs, so NowMs inside it
    // is right. The max keeps the clock from going back for events set in the past. An event is
    // erased before it runs, so its action may schedule more; those also fire in this call if due
    // by the target.
    void Advance(int64_t ms) {
        const int64_t target = nowMs_ + ms;
        while (!events_.empty() && events_.begin()->first <= target) {
            auto it = events_.begin();
            nowMs_ = std::max(nowMs_, it->first);
            auto action = std::move(it->second);
            events_.erase(it);
            action();
        }
        nowMs_ = target;
    }

    int looks = 0;

private:
    int64_t nowMs_ = 0;
    std::multimap<int64_t, std::function<void()>> events_;
};

class FakeSleeper final : public archive::Sleeper {
public:
    explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
    // Sleeping is how the writer's loop moves fake time; the total slept is kept for tests.
    void SleepMs(int ms) override {
        sleptMs += ms;
        clock_.Advance(ms);
    }
    int64_t sleptMs = 0;

private:
    FakeClock& clock_;
};

struct Report {
    std::string text;
    std::string caption;
    int64_t atMs;
};

// Stays "open" for closeAfterMs of fake time, as a user reading it would.
class FakeReportBox final : public language::MessageBox {
public:
    explicit FakeReportBox(FakeClock& clock) : clock_(clock) {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& title,
                             language::BoxIcon, language::BoxButtons) override {
        // Records the shown time, then holds fake time for closeAfterMs, firing events due
        // meanwhile. It always answers Ok.
        shown.push_back({language::ToUtf8(text), language::ToUtf8(title), clock_.NowMs()});
        clock_.Advance(closeAfterMs);
        return language::BoxAnswer::Ok;
    }
    std::vector<Report> shown;
    int64_t closeAfterMs = 1500;

private:
    FakeClock& clock_;
};

struct FakeNode {
    std::vector<uint8_t> data;
    int flushes = 0;
    bool link = false;  // a symbolic link: never opened, only renamed
};

class FakeFileSystem;

class FakeFile final : public File {
public:
    FakeFile(FakeFileSystem& fs, std::shared_ptr<FakeNode> node)
        : fs_(fs), node_(std::move(node)) {}
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override;
    int64_t WriteAt(uint64_t offset, const void* data, size_t size) override;
    std::optional<uint64_t> Size() override;
    bool Truncate(uint64_t size) override;
    bool Flush() override;
    bool IsAt(const std::string& path) override;

private:
    FakeFileSystem& fs_;
    std::shared_ptr<FakeNode> node_;
};

class FakeFileSystem final : public archive::FileSystem {
public:
    FakeFileSystem() = default;

    using archive::FileSystem::OpenOrCreate;
    std::unique_ptr<File> OpenOrCreate(const std::string& path,
                                       archive::OpenFault& fault) override {
        // Counted even when the open fails. The fault is preset to Failed so the first early
        // return carries it.
        ++opens;
        fault = archive::OpenFault::Failed;
        if (failOpen) return nullptr;
        if (!folders.count(FolderOf(path))) {
            fault = archive::OpenFault::NoFolder;
            return nullptr;
        }
        // An absent path gets an empty node, so opening creates the file. A link found here is
        // refused without being replaced.
        auto& node = files[path];
        if (!node) node = std::make_shared<FakeNode>();
        if (node->link) {
            fault = archive::OpenFault::NotAFile;
            return nullptr;
        }
        fault = archive::OpenFault::None;
        return std::make_unique<FakeFile>(*this, node);
    }

    bool MakeFolder(const std::string& path) override {
        // Counted even on failure. The path comes without a trailing slash: "/gw/boiler" is stored
        // as "/gw/boiler/" and needs "/gw/" to exist, while a parent of "/" or "" is always
        // accepted.
        ++folderMakes;
        // One level only: the parent must be there.
        const std::string folder = path + "/";
        const std::string parent = FolderOf(path);
        if (failMakeFolder || (!parent.empty() && parent != "/" && !folders.count(parent)))
            return false;
        folders.insert(folder);
        return true;
    }

    // No folder check; returns null only when the path has no node.
    std::unique_ptr<File> OpenRead(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return nullptr;
        return std::make_unique<FakeFile>(*this, it->second);
    }

    archive::RenameResult RenameNoReplace(const std::string& from, const std::string& to) override {
        // A failure is reported before a taken target. The node itself moves, so handles open on
        // it keep writing to the renamed file.
        if (failRename || !files.count(from) || !folders.count(FolderOf(to))) {
            return archive::RenameResult::Failed;
        }
        if (files.count(to)) return archive::RenameResult::TargetExists;
        files[to] = files[from];
        files.erase(from);
        return archive::RenameResult::Ok;
    }

    // Test helpers.
    bool FlushAll(const std::string& /*folder*/) override {
        // Always succeeds; it only counts calls.
        ++flushAlls;
        return true;
    }
    void AddFolder(const std::string& folder) { folders.insert(folder); }
    // The name must end with '/'. Only files directly inside are dropped, since FolderOf must
    // equal the name, so removing "/gw/" leaves files of "/gw/boiler/".
    void RemoveFolder(const std::string& folder) {
        folders.erase(folder);
        for (auto it = files.begin(); it != files.end();) {
            it = FolderOf(it->first) == folder ? files.erase(it) : std::next(it);
        }
    }
    void PutLink(const std::string& path) {
        auto node = std::make_shared<FakeNode>();
        node->link = true;
        files[path] = node;
    }
    void Put(const std::string& path, std::vector<uint8_t> data) {
        auto node = std::make_shared<FakeNode>();
        node->data = std::move(data);
        files[path] = node;
    }
    const std::vector<uint8_t>& Data(const std::string& path) const { return files.at(path)->data; }
    bool Has(const std::string& path) const { return files.count(path) != 0; }
    // Sums every node still in the map. A node erased from the map but held by an open FakeFile no
    // longer counts.
    uint64_t Used() const {
        uint64_t n = 0;
        for (const auto& [name, node] : files) n += node->data.size();
        return n;
    }

    static std::string FolderOf(const std::string& path) {
        const auto slash = path.rfind('/');
        // "/arc/2024-03-07.acv" gives "/arc/"; a path without a slash gives an empty string.
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    std::map<std::string, std::shared_ptr<FakeNode>> files;
    std::set<std::string> folders;
    // Shared by all files, against the sum Used returns.
    uint64_t capacity = UINT64_MAX;  // total bytes of all files
    bool failOpen = false;
    bool failRename = false;
    bool failMakeFolder = false;
    bool failReads = false;
    // Writes at or past this offset fail (0 bytes); UINT64_MAX = never.
    uint64_t failWritesFrom = UINT64_MAX;
    int opens = 0;
    int folderMakes = 0;
    int flushAlls = 0;
};

inline int64_t FakeFile::ReadAt(uint64_t offset, void* buffer, size_t size) {
    // Returns -1 on a forced failure, 0 at or past the end, and a short count at the tail.
    if (fs_.failReads) return -1;
    const auto& d = node_->data;
    if (offset >= d.size()) return 0;
    const size_t n = std::min<size_t>(size, d.size() - offset);
    std::memcpy(buffer, d.data() + offset, n);
    return static_cast<int64_t>(n);
}

inline int64_t FakeFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    auto& d = node_->data;
    size_t n = size;
    if (offset >= fs_.failWritesFrom) return -1;
    // A write straddling the limit is cut there: with the limit at 100, 50 bytes at offset 80
    // write 20.
    if (offset + n > fs_.failWritesFrom) n = static_cast<size_t>(fs_.failWritesFrom - offset);
    // Growth takes free space; a full disk cuts the write short.
    const uint64_t end = offset + n;
    if (end > d.size()) {
        const uint64_t used = fs_.Used();
        const uint64_t free = fs_.capacity > used ? fs_.capacity - used : 0;
        // Only bytes past the current end (or past the offset) are charged. With 10 bytes free, 84
        // bytes appended at the end write just 10.
        const uint64_t growth = end - std::max<uint64_t>(d.size(), offset);
        if (growth > free) n -= static_cast<size_t>(growth - free);
    }
    // A write cut to nothing reports -1 rather than 0.
    if (n == 0) return -1;
    if (offset + n > d.size()) d.resize(offset + n);
    std::memcpy(d.data() + offset, data, n);
    return static_cast<int64_t>(n);
}

inline std::optional<uint64_t> FakeFile::Size() {
    return node_->data.size();
}

inline bool FakeFile::Truncate(uint64_t size) {
    // Can also grow the file, filling with zeros, and never fails.
    node_->data.resize(size);
    return true;
}

inline bool FakeFile::Flush() {
    ++node_->flushes;
    return true;
}

inline bool FakeFile::IsAt(const std::string& path) {
    auto it = fs_.files.find(path);
    // False once the path was erased, renamed away or given a new node by Put or PutLink.
    return it != fs_.files.end() && it->second == node_;
}

}  // namespace archive_test
