#pragma once
// One day's archive file as a record source: the archive reader plus the
// checks the viewer needs while the file is shown (grown, cut, deleted,
// replaced).

#include <algorithm>
#include <memory>
#include <string>

#include "archive/archive_platform.h"
#include "archive/archive_reader.h"
#include "viewer/record_source.h"

namespace viewer {

// A day has 86,400 seconds; the clock set back or a date switch missed may
// add some. Records past this many are not shown, so a file of absurd size
// (a sparse file, a runaway writer) costs neither memory nor time.
inline constexpr uint64_t kMaxDayRecords = 4 * 86400;

class DayFile final : public RecordSource {
public:
    archive::ReaderError Open(const std::string& path);
    // Over a file opened elsewhere (tests); `path` is what Refresh compares with.
    archive::ReaderError Open(std::unique_ptr<archive::File> file, const std::string& path);
    void Close();
    bool IsOpen() const { return reader_.IsOpen(); }
    const std::string& Path() const { return path_; }
    const archive::ArchiveHeader& Header() const { return reader_.Header(); }
    // Why the last Open or Refresh failed.
    archive::ReaderError LastError() const { return lastError_; }

    const Columns& ColumnInfo() const override { return reader_.Columns(); }
    uint64_t RecordCount() const override {
        return std::min(reader_.RecordCount(), kMaxDayRecords);
    }
    // The file holds more records than a day can have; only the first are shown.
    bool Clamped() const { return reader_.RecordCount() > kMaxDayRecords; }
    RefreshResult Refresh() override;
    bool ReadRecords(uint64_t first, size_t count, std::vector<ArchiveRecord>* out) override;
    bool ReadRawRecords(uint64_t first, size_t count, uint8_t* out) override;

private:
    std::string path_;
    archive::ArchiveReader reader_;
    // The reader owns the file; this handle lets Refresh ask whether the
    // name still leads to it.
    std::shared_ptr<archive::File> file_;
    archive::ReaderError lastError_ = archive::ReaderError::NotOpen;
};

}  // namespace viewer
