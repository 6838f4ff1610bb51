/*
 * Builds archive day files byte by byte for the viewer's tests, using the archive format's own
 * encoders. HeadBytes lays down the header and one descriptor per column, records are encoded and
 * appended after it, and DayBytes joins the two. WriteBytes and AppendBytes put bytes on disk,
 * either as a whole file or as growth of one, and Put32 patches bytes in place. TempDir owns a
 * fresh folder and deletes it with its contents on destruction.
 */
#pragma once
// Day files written by hand for the viewer's tests.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace viewer_test {

using archive::ArchiveRecord;

struct ColumnText {
    std::u16string name;
    std::u16string unit;
};

// Names and units as a Russian panel writes them.
inline std::vector<ColumnText> RussianColumns() {
    return {{u"Счётчик", u""},         {u"Напряжение", u"В"},
            {u"Ток", u"мА"},           {u"Температура", u"°C"},
            {u"Темп. датчика", u"°C"}, {u"Влажность", u"%"},
            {u"Давление", u"Па"},      {u"Реле", u""},
            {u"Питание", u"В"},        {u"Вход IO2", u""}};
}

// columns must hold at least kColumnCount entries, since every index below that count is read; the
// date goes only into the header.
inline std::vector<uint8_t> HeadBytes(const std::vector<ColumnText>& columns = RussianColumns(),
                                      int year = 2024, int month = 3, int day = 7) {
    using namespace archive;
    std::vector<uint8_t> out;
    const auto header = EncodeHeader(MakeHeader(year, month, day));
    out.insert(out.end(), header.begin(), header.end());
    for (size_t c = 0; c < kColumnCount; ++c) {
        ColumnDescriptor d;
        MakeDescriptor(kColumns[c].typeCode, columns[c].name.c_str(), columns[c].unit.c_str(), &d);
        const auto bytes = EncodeDescriptor(d);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

inline void AppendRecord(std::vector<uint8_t>& out, const ArchiveRecord& r) {
    const auto bytes = archive::EncodeRecord(r);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A mode-2 record as the writer fills it: count, voltage, relay, supply.
inline ArchiveRecord VoltageRecord(uint32_t timeOfDay, float volts, uint32_t count = 0,
                                   bool relay = false, float supply = 24.1f) {
    ArchiveRecord r;
    r.timeOfDay = timeOfDay;
    r.SetInt(0, static_cast<int32_t>(count));
    r.SetFloat(1, volts);
    r.SetFlag(7, relay);
    r.SetFloat(8, supply);
    return r;
}

// A file of n records made by `make(i)`.
inline std::vector<uint8_t> DayBytes(size_t n, const std::function<ArchiveRecord(size_t)>& make) {
    // Always uses the default Russian header dated 7 March 2024.
    auto out = HeadBytes();
    for (size_t i = 0; i < n; ++i) AppendRecord(out, make(i));
    return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void AppendBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Writes little-endian with no bounds check, so offset + 4 must not pass the end: 0x01020304 at
// offset 30 becomes bytes 04 03 02 01 at offsets 30 to 33.
inline void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kr370-viewer-XXXXXX").string();
        // mkdtemp replaces the X's with a unique suffix and creates the folder with access for its
        // owner only.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, so only one object deletes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace viewer_test
