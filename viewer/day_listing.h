#pragma once
// The archive folder's files, day files newest first, each checked with the
// archive reader so damaged files are marked with the reason.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"

namespace viewer {

struct DayEntry {
    std::string fileName;
    std::string path;
    // Date from a "YYYY-MM-DD.acv" name; year 0 when the name is not one.
    int year = 0;
    int month = 0;
    int day = 0;
    archive::ReaderError error = archive::ReaderError::None;
    uint64_t records = 0;

    bool IsDayFile() const { return year != 0; }
    bool Readable() const { return error == archive::ReaderError::None; }
};

// Parses "YYYY-MM-DD.acv"; false for any other name.
bool ParseDayFileName(const std::string& name, int* year, int* month, int* day);

// Regular files of the folder named "YYYY-MM-DD.acv", anything else ending in
// ".acv", and the copies the writer sets aside ("<name>.acv.rejected-N").
// Day files come first, newest first; the rest follows by name.
std::vector<DayEntry> ListDayFiles(const std::string& folder);

}  // namespace viewer
