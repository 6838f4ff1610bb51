/*
 * Dumps an archive file to standard output as text or, with --csv, as CSV, and exits with failure
 * when the file will not open, cannot be read through, or holds damaged records. Arguments are
 * parsed first, then the reader is opened. The dump then fills a damaged-record tally, which is
 * checked only after all output has been flushed.
 */
#include <iostream>

#include "archive/archive_dump.h"
#include "archive/archive_reader.h"
#include "cli/link_options.h"

namespace cli {

// Needs no device: the link options are ignored.
int RunArchive(const LinkOptions&, std::vector<std::string> args) {
    bool csv = false;
    std::string path;
    for (const std::string& arg : args) {
        if (arg == "--csv") {
            csv = true;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return UsageError("archive wants FILE [--csv], not " + arg);
        }
    }
    if (path.empty()) return UsageError("archive wants FILE [--csv]");

    archive::ArchiveReader reader;
    archive::ReaderError error = reader.Open(path);
    if (error != archive::ReaderError::None) {
        return Fail(path + ": " + archive::ReaderErrorText(error));
    }
    std::ios::sync_with_stdio(false);
    archive::DamagedRecords damaged;
    error = csv ? archive::DumpCsv(reader, std::cout, &damaged)
                : archive::DumpText(reader, std::cout, &damaged);
    // Flushed before any Fail, so everything dumped is out before the error is reported.
    std::cout.flush();
    if (error != archive::ReaderError::None) {
        return Fail(path + ": " + archive::ReaderErrorText(error));
    }
    // The rest of the file is out; a damaged record still makes a damaged file.
    if (damaged.count > 0) return Fail(path + ": " + archive::DamagedRecordsText(damaged));
    return kExitOk;
}

}  // namespace cli
