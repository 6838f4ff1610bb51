// Writes the seed corpus of the archive reader fuzzer: well-formed day files
// and typical damage, each prefixed with the two bytes the target uses to pick
// the length seen at its first look.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../viewer_test_files.h"

using namespace viewer_test;

namespace {

void Seed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes,
          uint16_t firstLook = 0xFFFF) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(firstLook >> 8),
                                static_cast<uint8_t>(firstLook & 0xFF)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    WriteBytes(folder + "/" + name, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const auto record = [](size_t i) {
        auto r = VoltageRecord(static_cast<uint32_t>(86395 + i) % 86400,
                               1.5f * static_cast<float>(i), static_cast<uint32_t>(i), i % 2 == 1);
        r.SetFloat(4, 20.5f);
        r.SetInt(6, 101325);
        return r;
    };
    const auto good = DayBytes(12, record);
    Seed(dir, "good", good);
    Seed(dir, "good-growing", good, 40);  // 1480 bytes at the first look
    Seed(dir, "head-only", HeadBytes());
    auto cut = good;
    cut.resize(good.size() - 30);
    Seed(dir, "cut-mid-record", cut);
    auto bad = good;
    Put32(bad, 30, 0xFFFFFFFFu);
    Seed(dir, "huge-data-offset", bad);
    bad = good;
    Put32(bad, 18, 100000);
    Put32(bad, 26, 800004);
    Seed(dir, "huge-columns", bad);
    bad = good;
    for (size_t u = 0; u < 48; ++u) bad[64 + 2 + 2 * u] = 'N';
    Seed(dir, "unterminated-name", bad);
    Seed(dir, "short", std::vector<uint8_t>(good.begin(), good.begin() + 70));
    bad = good;
    Put32(bad, archive::kDataOffset + archive::kRecordSize * 2, 86400);
    bad[archive::kDataOffset + archive::kRecordSize * 5 + 4 + 7 * archive::kSlotSize] = 2;
    Seed(dir, "damaged-records", bad);
    return 0;
}
