#include "archive/archive_writer.h"

#include <algorithm>

#include "device/live_values.h"
#include "language/language_table.h"

namespace archive {

namespace {

bool SameDate(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

ArchiveWriter::ArchiveWriter(device::LiveValues& values, const ArchivePlatform& platform,
                             std::u16string folder, MissingFolder missing)
    : values_(values),
      platform_(platform),
      folder_(std::move(folder)),
      missing_(missing),
      recordedSerial_(values.readSerial.load()) {}

ArchiveWriter::~ArchiveWriter() = default;

int ArchiveWriter::Run() {
    for (;;) {
        const LocalTime now = platform_.clock->Now();
        if (now.second == lastSecond_) {
            if (values_.running.load() == 0) break;
            platform_.sleeper->SleepMs(kLookIntervalMs);
        } else {
            Tick(now);
        }
        if (values_.running.load() == 0) break;
    }
    CloseFile(true);
    return 0;
}

void ArchiveWriter::Tick(const LocalTime& now) {
    if (now.second == lastSecond_) return;
    lastSecond_ = now.second;
    if (!reportAllowed_ && ++quietSeconds_ > kQuietSeconds) {
        reportAllowed_ = true;
        quietSeconds_ = 0;
    }
    NewSecond(now);
}

void ArchiveWriter::NewSecond(const LocalTime& now) {
    // Each file holds one day, so timeOfDay never starts again inside a file.
    if (file_ && !SameDate(now, fileDate_)) CloseFile(true);
    if (file_ && !file_->IsAt(path_)) {
        // Deleted or replaced by another program: records would go nowhere.
        CloseFile(false);
        Report(language::key::MSG_DBWRITE_ERR, now);
        return;
    }
    if (!file_) {
        OpenDayFile(now);
        return;
    }
    WriteRecord(now);
}

void ArchiveWriter::OpenDayFile(const LocalTime& now) {
    const auto name = DayFileName(folder_, now.year, now.month, now.day);
    std::unique_ptr<File> file;
    OpenFault fault = OpenFault::Failed;
    if (name) {
        file = platform_.files->OpenOrCreate(*name, fault);
        if (!file && fault == OpenFault::NoFolder && missing_ == MissingFolder::Make &&
            platform_.files->MakeFolder(name->substr(0, name->rfind('/'))))
            file = platform_.files->OpenOrCreate(*name, fault);
    }
    if (!file && fault == OpenFault::NotAFile) {
        // A link or the like in the day file's place is moved aside like a
        // file of foreign content; what it points to is never touched.
        path_ = *name;
        RejectFile(now);
        return;
    }
    if (!file) {
        Report(language::key::MSG_DBCREATE_ERR, now);
        return;
    }
    if (*name != failedPath_) reportAllowed_ = true;
    file_ = std::move(file);
    path_ = *name;
    fileDate_ = now;
    const auto size = file_->Size();
    if (!size) {
        CloseFile(false);
        return;
    }
    if (*size < kHeaderSize) {
        StartFile(now);
    } else {
        CheckFile(now, *size);
    }
}

void ArchiveWriter::StartFile(const LocalTime& now) {
    const auto header = EncodeHeader(MakeHeader(now.year, now.month, now.day));
    if (!file_->Truncate(0) ||
        file_->WriteAt(0, header.data(), header.size()) != static_cast<int64_t>(kHeaderSize)) {
        CloseFile(false);
        Report(language::key::MSG_DBWRITE_ERR, now, failedPath_ != path_);
        failedPath_ = path_;
        return;
    }
    for (size_t c = 0; c < kColumnCount; ++c) {
        const ColumnDefinition& column = kColumns[c];
        const char16_t* unit = column.unitKey ? platform_.texts->Text(column.unitKey) : u"";
        // A missing descriptor is found by the check when the file is reopened.
        if (!WriteColumnDescriptor(column.typeCode, platform_.texts->Text(column.nameKey), unit,
                                   file_.get(), kHeaderSize + c * kDescriptorSize)) {
            CloseFile(false);
            failedPath_ = path_;
            return;
        }
    }
    Flush();
    appendAt_ = kDataOffset;
    failedPath_.clear();
}

void ArchiveWriter::CheckFile(const LocalTime& now, uint64_t size) {
    std::array<uint8_t, kHeaderSize> bytes;
    if (file_->ReadAt(0, bytes.data(), bytes.size()) != static_cast<int64_t>(kHeaderSize)) {
        CloseFile(false);
        return;
    }
    const ArchiveHeader header = DecodeHeader(bytes);
    if (CheckHeader(header, size) != HeaderFault::None) {
        RejectFile(now);
        return;
    }
    appendAt_ = AppendPosition(header, size);
    if (!file_->Truncate(appendAt_)) {
        CloseFile(false);
        return;
    }
    failedPath_.clear();
}

void ArchiveWriter::RejectFile(const LocalTime& now) {
    CloseFile(false);
    // The content is kept under a name that no longer ends in ".acv". When no
    // such name can be taken the file is left as it is, and said so.
    int kept = 0;
    for (int n = 1; n <= kMaxRejectedNames; ++n) {
        const RenameResult result =
            platform_.files->RenameNoReplace(path_, path_ + ".rejected-" + std::to_string(n));
        if (result == RenameResult::Ok) kept = n;
        if (result != RenameResult::TargetExists) break;
    }
    // A file that keeps failing is reported only after the quiet period.
    const bool always = failedPath_ != path_;
    if (kept > 0) {
        Report(language::key::MSG_DBFILE_ERR, now, always,
               platform_.texts->Text(language::key::MSG_DBFILE_KEPT) +
                   DayFileText(folder_, now.year, now.month, now.day) + u".rejected-" +
                   language::ToUtf16(std::to_string(kept)));
    } else {
        Report(language::key::MSG_DBFILE_KEEP_ERR, now, always);
    }
    failedPath_ = path_;
}

void ArchiveWriter::WriteRecord(const LocalTime& now) {
    // A second in which nothing was read gets no record, so an outage shows as
    // a gap; a block whose latest read failed holds an older answer, not one
    // of this second. The masks are taken before the fields they vouch for.
    const uint32_t fresh = values_.freshBlocks.load();
    const uint32_t serial = values_.readSerial.load();
    if (fresh != device::kAllLiveBlocks || serial == recordedSerial_) return;
    recordedSerial_ = serial;
    const auto bytes = EncodeRecord(BuildRecord(values_, TimeOfDay(now)));
    if (file_->WriteAt(appendAt_, bytes.data(), bytes.size()) ==
        static_cast<int64_t>(kRecordSize)) {
        appendAt_ += kRecordSize;
        return;
    }
    // Back onto the record grid; the next record overwrites from here anyway.
    file_->Truncate(appendAt_);
    Report(language::key::MSG_DBWRITE_ERR, now);
}

void ArchiveWriter::CloseFile(bool flush) {
    if (!file_) return;
    if (flush) Flush();
    file_.reset();
}

void ArchiveWriter::Flush() {
    if (deferFlushes_) {
        flushDue_ = true;
    } else {
        file_->Flush();
    }
}

void ArchiveWriter::Report(language::Key key, const LocalTime& now, bool always,
                           const std::u16string& more) {
    if (!reportAllowed_ && !always) return;
    const std::u16string text = std::u16string(platform_.texts->Text(key)) +
                                DayFileText(folder_, now.year, now.month, now.day) + more;
    platform_.reports->Show(text, platform_.texts->Text(language::key::MSG_TITLE_ERROR),
                            language::BoxIcon::Error, language::BoxButtons::Ok);
    reportAllowed_ = false;
    quietSeconds_ = 0;
}

int ArchiveWriterThread(device::LiveValues& values, std::u16string folder,
                        language::MessageBox& reports, const language::LanguageTable& texts) {
    const ArchivePlatform platform{&SystemClock(), &SystemSleeper(), &PosixFileSystem(), &reports,
                                   &texts};
    return ArchiveWriter(values, platform, std::move(folder)).Run();
}

}  // namespace archive
