/*
 * Gives the viewer one day file as a RecordSource. DayFile hands the archive reader a SharedFile
 * and keeps its own shared handle to the same file. Refresh uses that handle to learn whether the
 * path still leads to the open file before it asks the reader to re-read. Open may be called again
 * at any time, because it closes first. Counts are clamped to kMaxDayRecords, and both read
 * methods check their ranges against that clamped count.
 */
#include "viewer/day_file.h"

#include <filesystem>

namespace viewer {
namespace {

// Hands the reader a file that DayFile keeps looking at too.
class SharedFile final : public archive::File {
public:
    explicit SharedFile(std::shared_ptr<archive::File> file) : file_(std::move(file)) {}
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        return file_->ReadAt(offset, buffer, size);
    }
    // This view only reads: writes fail, truncation is refused, and flush has nothing to do. The
    // shared_ptr keeps the file alive while either the reader or DayFile holds it.
    int64_t WriteAt(uint64_t, const void*, size_t) override { return -1; }
    std::optional<uint64_t> Size() override { return file_->Size(); }
    bool Truncate(uint64_t) override { return false; }
    bool Flush() override { return true; }
    bool IsAt(const std::string& path) override { return file_->IsAt(path); }

private:
    std::shared_ptr<archive::File> file_;
};

}  // namespace

archive::ReaderError DayFile::Open(const std::string& path) {
    // Opening a pipe put under the name would block until someone writes to it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        Close();
        path_ = path;
        // file_ stays empty here, so a later Refresh reports Missing. Path still gives the name
        // that was tried.
        lastError_ = archive::ReaderError::CannotOpen;
        return lastError_;
    }
    return Open(archive::PosixFileSystem().OpenRead(path), path);
}

archive::ReaderError DayFile::Open(std::unique_ptr<archive::File> file, const std::string& path) {
    Close();
    path_ = path;
    if (!file) {
        lastError_ = archive::ReaderError::CannotOpen;
        return lastError_;
    }
    file_ = std::move(file);
    lastError_ = reader_.Open(std::make_unique<SharedFile>(file_));
    // Dropping the handle on failure makes Refresh report Missing, not re-read a file the reader
    // rejected.
    if (lastError_ != archive::ReaderError::None) file_.reset();
    return lastError_;
}

void DayFile::Close() {
    reader_.Close();
    file_.reset();
    lastError_ = archive::ReaderError::NotOpen;
}

RefreshResult DayFile::Refresh() {
    if (!file_) return RefreshResult::Missing;
    // The name was removed or now leads to another file: Replaced when something exists under it,
    // Missing when nothing does.
    if (!file_->IsAt(path_)) {
        std::error_code ec;
        return std::filesystem::exists(path_, ec) ? RefreshResult::Replaced
                                                  : RefreshResult::Missing;
    }
    const uint64_t before = RecordCount();
    lastError_ = reader_.Refresh();
    if (lastError_ != archive::ReaderError::None) return RefreshResult::Damaged;
    const uint64_t after = RecordCount();
    // Counts are clamped, so growth beyond kMaxDayRecords shows as Unchanged. For example, 345600
    // before and 400000 after both give 345600.
    if (after > before) return RefreshResult::Grew;
    if (after < before) return RefreshResult::Shrunk;
    return RefreshResult::Unchanged;
}

bool DayFile::ReadRecords(uint64_t first, size_t count, std::vector<ArchiveRecord>* out) {
    // The test is written as count > RecordCount() - first so first + count cannot overflow. With
    // 12 records, first 10 and count 5 give 5 > 2, which fails.
    if (first > RecordCount() || count > RecordCount() - first) {
        out->clear();
        return false;
    }
    return reader_.ReadRecords(first, count, out) == archive::ReaderError::None &&
           out->size() == count;
}

bool DayFile::ReadRawRecords(uint64_t first, size_t count, uint8_t* out) {
    // The reader checked the header; the range is bounded by its record count.
    if (!file_ || first > RecordCount() || count > RecordCount() - first) return false;
    // Raw bytes are read past the reader, straight from the data offset. Record 3 starts at
    // dataOffset + 3 * kRecordSize.
    uint64_t offset = reader_.Header().dataOffset + first * archive::kRecordSize;
    size_t left = count * archive::kRecordSize;
    while (left > 0) {
        const int64_t n = file_->ReadAt(offset, out, left);
        // ReadAt may return fewer bytes than asked, hence the loop. Zero or less means an error,
        // or that the file ended sooner than the count says (for example, it was cut after the
        // last Refresh).
        if (n <= 0) return false;
        offset += static_cast<uint64_t>(n);
        out += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace viewer
