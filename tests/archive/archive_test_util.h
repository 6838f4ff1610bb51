/*
 * Builds the bytes of archive files by hand by chaining the archive encoders. The header for the
 * chosen day comes first, then one descriptor per column, then the records, in the order they lie
 * in a file. Put32 overwrites one 32-bit field in such bytes so a test can damage a single field.
 * TempDir makes a real folder under the system temporary directory and removes it with everything
 * in it when destroyed. WriteFile and ReadFile move bytes between that folder and memory.
 */
#pragma once
// Building archive files by hand for tests, and a temporary folder.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace archive_test {

// A well-formed file of `records` records, the record i with timeOfDay
// 1000 + i and column 0 = i.
inline std::vector<uint8_t> MakeFileBytes(size_t records, int day = 7) {
    using namespace archive;
    std::vector<uint8_t> out;
    const auto header = EncodeHeader(MakeHeader(2024, 3, day));
    out.insert(out.end(), header.begin(), header.end());
    for (size_t c = 0; c < kColumnCount; ++c) {
        ColumnDescriptor d;
        // Column c gets one character '0' + c after the word, so column 3's name ends in '3'.
        const std::u16string name = u"Колонка " + std::u16string(1, char16_t(u'0' + c));
        // Only column 1 gets a unit; every other column gets an empty one.
        MakeDescriptor(kColumns[c].typeCode, name.c_str(), c == 1 ? u"В" : u"", &d);
        const auto bytes = EncodeDescriptor(d);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (size_t i = 0; i < records; ++i) {
        ArchiveRecord r;
        r.timeOfDay = static_cast<uint32_t>(1000 + i);
        r.SetInt(0, static_cast<int32_t>(i));
        // Column 1 holds i / 4 (record 6 holds 1.5), and flag 7 is set only on odd records.
        r.SetFloat(1, static_cast<float>(i) / 4.0f);
        r.SetFlag(7, i % 2 == 1);
        const auto bytes = EncodeRecord(r);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

inline void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    // Least significant byte first: 0x01020304 at offset 14 puts 04 03 02 01 into bytes 14 to 17.
    // There is no bounds check, so offset + 4 must not exceed the size.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kr370-archive-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the pattern's own buffer, which is why a writable
        // copy is passed.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when the folder is already
        // gone.
        std::filesystem::remove_all(path_, ec);
    }
    // With a trailing '/', as the archive folder is kept.
    std::string Folder() const { return path_ + "/"; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the stream; a file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace archive_test
