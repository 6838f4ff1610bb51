/*
 * Lists an archive folder for the viewer. Only regular files whose names pass Listed are taken.
 * Each one is opened with DayFile to record its error and record count, and those whose names
 * parse as dates get year, month and day. The list is then sorted: dated files first, newest
 * first, then the rest by name.
 */
#include "viewer/day_listing.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "viewer/day_file.h"

namespace viewer {
namespace {

// Callers must keep from + count within the string; ParseDayFileName checks the length of 14
// first.
bool Digits(const std::string& s, size_t from, size_t count, int* out) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    *out = value;
    return true;
}

bool Listed(const std::string& name) {
    const auto ends = [&](const std::string& tail) {
        // The name must be longer than the tail, so a file called just ".acv" is not listed.
        return name.size() > tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends(".acv") || name.find(".acv.rejected-") != std::string::npos;
}

}  // namespace

bool ParseDayFileName(const std::string& name, int* year, int* month, int* day) {
    if (name.size() != 14 || name[4] != '-' || name[7] != '-' || name.compare(10, 4, ".acv") != 0) {
        return false;
    }
    int y = 0, m = 0, d = 0;
    if (!Digits(name, 0, 4, &y) || !Digits(name, 5, 2, &m) || !Digits(name, 8, 2, &d)) return false;
    // Year 0 is refused because DayEntry uses it to mark names that are not dates. Only the ranges
    // are checked here: month 1 to 12, day 1 to 31.
    if (y == 0 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    *year = y;
    *month = m;
    *day = d;
    return true;
}

std::vector<DayEntry> ListDayFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<DayEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    // An unreadable folder gives an empty list.
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while moving on stops the listing but keeps the entries found so far.
        if (ec) break;
        std::error_code typeEc;
        // Only regular files: opening a pipe that happens to carry the name would block.
        if (!it->is_regular_file(typeEc)) continue;
        DayEntry entry;
        entry.fileName = it->path().filename().string();
        if (!Listed(entry.fileName)) continue;
        entry.path = it->path().string();
        // On a name that does not parse, the fields keep their defaults, so year stays 0 and
        // IsDayFile is false.
        ParseDayFileName(entry.fileName, &entry.year, &entry.month, &entry.day);
        DayFile file;
        entry.error = file.Open(entry.path);
        // The count is the clamped one, so an oversized file lists at most kMaxDayRecords.
        entry.records = file.RecordCount();
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const DayEntry& a, const DayEntry& b) {
        if (a.IsDayFile() != b.IsDayFile()) return a.IsDayFile();
        if (a.IsDayFile()) {
            // Tuples compared with > sort later dates first.
            return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
        }
        return a.fileName < b.fileName;
    });
    return entries;
}

}  // namespace viewer
