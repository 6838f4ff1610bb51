/*
 * Tests how DecodeLiveBlock turns a block's raw big-endian register bytes into LiveValues fields,
 * and that each block writes only its own fields. It also checks how LiveValues marks blocks known
 * and fresh, and what ClearValues keeps. Read maps a field name to its value so table rows can
 * name fields. Blocks are indexed in kLiveBlocks order, 0 to 4.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/live_poller.h"

namespace {

using device::DecodeLiveBlock;
using device::LiveValues;

struct Field {
    const char* name;
    int64_t expected;
};

// int64_t holds both unsigned 32-bit values and negative ones, so sign handling shows in the
// expected numbers. For example, pulseCount 0xFFFFFFFE stays positive while pressure reads -1.
int64_t Read(const LiveValues& v, const std::string& name) {
    if (name == "status") return v.status;
    if (name == "mode") return v.mode;
    if (name == "pulseCapture") return v.pulseCapture;
    if (name == "remoteLock") return v.remoteLock;
    if (name == "pulseCount") return v.pulseCount;
    if (name == "thresholdHigh") return v.thresholdHigh;
    if (name == "thresholdLow") return v.thresholdLow;
    if (name == "analogValue") return v.analogValue;
    if (name == "supplyVoltage") return v.supplyVoltage;
    if (name == "digitalSensor") return v.digitalSensor;
    if (name == "digitalTemperature") return v.digitalTemperature;
    if (name == "humidity") return v.humidity;
    if (name == "pressure") return v.pressure;
    // ADD_FAILURE is not fatal, so the remaining fields of the row are still checked.
    ADD_FAILURE() << "unknown field " << name;
    return 0;
}

struct DecodeCase {
    const char* what;
    size_t block;
    std::vector<uint8_t> bytes;
    std::vector<Field> fields;
};

TEST(LiveDecode, BlocksToFields) {
    // The high register comes first: block 1 bytes 00 01 00 02 give pulseCount 0x00010002. FF FF
    // reads as analogValue -1 but as supplyVoltage 65535. Block 2 bytes 00 01 86 A0 give pressure
    // 0x000186A0, which is 100000.
    const std::vector<DecodeCase> cases = {
        {"relay bit from registers 2-3", 0, {0x00, 0x08, 0x00, 0x00}, {{"status", 1 << 19}}},
        {"status high half first", 0, {0x60, 0x04, 0x00, 0x01}, {{"status", 0x60040001}}},
        {"counter, analog -1, supply 65535",
         1,
         {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF},
         {{"pulseCount", 0x00010002}, {"analogValue", -1}, {"supplyVoltage", 65535}}},
        {"counter top bit stays unsigned",
         1,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x04, 0xD2, 0x09, 0x6A},
         {{"pulseCount", 0xFFFFFFFE}, {"analogValue", 1234}, {"supplyVoltage", 2410}}},
        {"pressure 100000 from 0x0001 0x86A0",
         2,
         {0xFF, 0x38, 0x01, 0xF4, 0x00, 0x01, 0x86, 0xA0},
         {{"digitalTemperature", -200}, {"humidity", 500}, {"pressure", 100000}}},
        {"humidity 0xFFFF is unsigned",
         2,
         {0x00, 0xFA, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
         {{"digitalTemperature", 250}, {"humidity", 65535}, {"pressure", 0}}},
        {"pressure with the top bit is negative",
         2,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
         {{"pressure", -1}}},
        {"mode and sensor kind", 3, {0x00, 0x08, 0x00, 0x04}, {{"mode", 8}, {"digitalSensor", 4}}},
        {"mode 0xFFFF zero-extended",
         3,
         {0xFF, 0xFF, 0x80, 0x00},
         {{"mode", 65535}, {"digitalSensor", 32768}}},
        {"lock and thresholds signed, capture unsigned",
         4,
         {0xFF, 0xFF, 0x03, 0xE8, 0xFC, 0x18, 0x80, 0x00},
         {{"remoteLock", -1},
          {"thresholdHigh", 1000},
          {"thresholdLow", -1000},
          {"pulseCapture", 32768}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        LiveValues v;
        // A fresh LiveValues per row, so no row sees another row's fields.
        DecodeLiveBlock(c.block, c.bytes.data(), v);
        for (const Field& f : c.fields) EXPECT_EQ(Read(v, f.name), f.expected) << f.name;
    }
}

// Each block writes its own fields and nothing else.
TEST(LiveDecode, BlockTouchesOnlyItsFields) {
    const std::vector<std::vector<std::string>> owned = {
        {"status"},
        {"pulseCount", "analogValue", "supplyVoltage"},
        {"digitalTemperature", "humidity", "pressure"},
        {"mode", "digitalSensor"},
        {"remoteLock", "thresholdHigh", "thresholdLow", "pulseCapture"},
    };
    const std::vector<std::string> all = {
        "status",        "mode",          "pulseCapture",       "remoteLock",
        "pulseCount",    "thresholdHigh", "thresholdLow",       "analogValue",
        "supplyVoltage", "digitalSensor", "digitalTemperature", "humidity",
        "pressure"};
    // Every register becomes 0x1111, which is nonzero whether read signed or unsigned, so each
    // field a block writes reads nonzero. The check relies on the fields of a fresh LiveValues
    // reading zero.
    const uint8_t ones[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    for (size_t block = 0; block < owned.size(); ++block) {
        SCOPED_TRACE(block);
        LiveValues v;
        DecodeLiveBlock(block, ones, v);
        for (const std::string& name : all) {
            const bool mine =
                std::find(owned[block].begin(), owned[block].end(), name) != owned[block].end();
            EXPECT_EQ(Read(v, name) != 0, mine) << name;
        }
        // Decoding alone does not count as a read; readCount moves only through BlockRead.
        EXPECT_EQ(v.readCount, 0u);
    }
}

// A read marks its block known and fresh; a failed read takes back only the
// freshness; clearing forgets every block but leaves the numbers, which are
// no values then, and the counters.
TEST(LiveValues, BlockMarksAndClearing) {
    LiveValues v;
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t block = 0; block < device::kLiveBlocks.size(); ++block) {
        // Before block b is read, the snapshot mask holds every lower block: at b = 3 it is (1 <<
        // 3) - 1, which is 0b111.
        EXPECT_EQ(device::TakeSnapshot(v).blocks, (1u << block) - 1);
        DecodeLiveBlock(block, ff, v);
        v.BlockRead(block);
    }
    EXPECT_EQ(v.knownBlocks, device::kAllLiveBlocks);
    EXPECT_EQ(v.freshBlocks, device::kAllLiveBlocks);
    EXPECT_EQ(v.readSerial, 5u);
    EXPECT_EQ(v.readCount, 5u);
    EXPECT_EQ(device::TakeSnapshot(v).blocks, device::kAllLiveBlocks);

    // The failure clears only block 1's fresh bit (kMeasureBlock). Its known bit and readSerial
    // stay.
    v.BlockFailed(1);
    EXPECT_EQ(v.knownBlocks, device::kAllLiveBlocks);
    EXPECT_EQ(v.freshBlocks, device::kAllLiveBlocks & ~device::kMeasureBlock);
    EXPECT_EQ(v.readSerial, 5u);

    v.firmwareWord = 0x0203;
    v.running = 1;
    // ClearValues empties both masks and sets mode to 0xFFFF. It keeps firmwareWord, running,
    // readCount and readSerial.
    v.ClearValues();
    EXPECT_EQ(v.knownBlocks, 0u);
    EXPECT_EQ(v.freshBlocks, 0u);
    EXPECT_EQ(device::TakeSnapshot(v).blocks, 0u);
    EXPECT_EQ(v.mode, 0xFFFFu);
    EXPECT_EQ(v.firmwareWord, 0x0203u);
    EXPECT_EQ(v.running, 1u);
    EXPECT_EQ(v.readCount, 5u);
    EXPECT_EQ(v.readSerial, 5u);

    // The first read after clearing marks only the mode block, and readSerial carries on from 5 to
    // 6.
    v.BlockRead(3);
    EXPECT_EQ(device::TakeSnapshot(v).blocks, device::kModeBlock);
    EXPECT_EQ(v.readSerial, 6u);
}

}  // namespace
