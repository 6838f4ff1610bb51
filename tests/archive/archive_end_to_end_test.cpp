// The whole road of a value: the simulator over loopback TCP, the connection
// manager with the real poller and the real archive writer thread, the
// system clock, a day file on disk, and the reader.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive_test_util.h"
#include "dashboard/connection_manager.h"
#include "device/modbus_client.h"
#include "language/language_table.h"
#include "operation/local_queue.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "sim/sim_server.h"
#include "tests/wait_for.h"

namespace {

// No language file: the keys stand for the texts.
const language::LanguageTable kNoTexts{};

using testing_support::WaitFor;

// A record a second, on a loaded machine.
constexpr int kRecordWaitMs = 30000;

using namespace archive;

using dashboard::ControlId;

class SilentView final : public dashboard::ConnectionView, public language::MessageBox {
public:
    void SetControlText(ControlId, const std::string&) override {}
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons) override {
        errors.push_back(language::ToUtf8(text));
        return language::BoxAnswer::Ok;
    }
    void SetBusyControl(ControlId) override {}
    void ShowConnection(const dashboard::ConnectionLook&) override {}
    std::vector<std::string> errors;
};

class RecordingBox final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(language::ToUtf8(text));
        return language::BoxAnswer::Ok;
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

std::string DayPath(const std::string& folder) {
    const LocalTime now = SystemClock().Now();
    return *DayFileName(language::ToUtf16(folder), now.year, now.month, now.day);
}

class ArchiveEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimConfig cfg;
        cfg.animate = false;
        cfg.mode = 2;
        sim_ = sim::SimServer::StartTcp(cfg);
        ASSERT_NE(sim_, nullptr);
        // Relay on, pulse count 0x00010002, 12.34 V, supply 24.10 V, mode 2.
        const std::pair<uint16_t, uint16_t> regs[] = {{2, 0x0008}, {3, 0},    {4, 1},  {5, 2},
                                                      {6, 1234},   {7, 2410}, {100, 2}};
        for (auto [reg, value] : regs) sim_->SetRegister(reg, value);

        settings::ProgramSettings& s = settings_;
        settings::SetFieldText(s.portName, u"Modbus TCP");
        s.ipAddress = 0x7F000001;
        s.tcpPort = sim_->Port();
        s.unitId = 1;
        s.archiveEnabled = 1;
        settings::SetFieldText(s.archiveFolder, language::ToUtf16(dir_.Folder()));
        manager_ = std::make_unique<dashboard::ConnectionManager>(
            view_, view_, kNoTexts, client_, values_, settings_, runner_,
            [this](device::LiveValues& values) {
                return ArchiveWriterThread(values, language::ToUtf16(dir_.Folder()), box_,
                                           kNoTexts);
            });
    }

    void TearDown() override {
        manager_.reset();
        client_.Close();
    }

    // A press of the connect button, and the wait for what it started.
    void Toggle() {
        manager_->ToggleConnection();
        while (runner_.Busy()) window_.HandleEvents();
    }

    uint64_t RecordCount(const std::string& path) {
        ArchiveReader reader;
        return reader.Open(path) == ReaderError::None ? reader.RecordCount() : 0;
    }

    std::vector<ArchiveRecord> Records(const std::string& path) {
        ArchiveReader reader;
        EXPECT_EQ(reader.Open(path), ReaderError::None);
        std::vector<ArchiveRecord> out;
        reader.ReadRecords(0, SIZE_MAX, &out);
        return out;
    }

    // Waits for a record that satisfies `match`, at most 30 s.
    bool WaitForRecord(const std::string& path,
                       const std::function<bool(const ArchiveRecord&)>& match) {
        return WaitFor(
            [&] {
                for (const ArchiveRecord& r : Records(path))
                    if (match(r)) return true;
                return false;
            },
            kRecordWaitMs);
    }

    archive_test::TempDir dir_;
    std::unique_ptr<sim::SimServer> sim_;
    SilentView view_;
    RecordingBox box_;
    device::ModbusClient client_;
    device::LiveValues values_;
    settings::ProgramSettings settings_ =
        settings::DefaultSettings(settings::ProgramPaths::OfExecutable());
    operation::LocalQueue window_;
    operation::Runner runner_{window_};
    std::unique_ptr<dashboard::ConnectionManager> manager_;
};

TEST_F(ArchiveEndToEnd, SimulatorValuesReachTheDayFile) {
    const LocalTime startDay = SystemClock().Now();
    const std::string path = DayPath(dir_.Folder());

    Toggle();
    ASSERT_TRUE(view_.errors.empty()) << view_.errors[0];
    ASSERT_EQ(values_.running, 1u);
    ASSERT_TRUE(WaitFor([&] { return RecordCount(path) >= 3; }, kRecordWaitMs))
        << "no records in " << path;

    // Another mode: the digital sensor with air pressure.
    // The sensor's registers first, and the mode only once the poller has them
    // all, so no record mixes a half-written pressure with the new mode.
    const std::pair<uint16_t, uint16_t> sensor[] = {
        {11, 215}, {12, 456}, {13, 0x000F}, {14, 0x7602}, {101, 4}};
    for (auto [reg, value] : sensor) sim_->SetRegister(reg, value);
    ASSERT_TRUE(WaitFor([&] { return values_.pressure == 1013250 && values_.digitalSensor == 4; },
                        kRecordWaitMs));
    sim_->SetRegister(100, 8);
    ASSERT_TRUE(WaitForRecord(path, [](const ArchiveRecord& r) { return r.Int(6) != 0; }));
    // One more whole record after the change settled.
    const uint64_t settled = RecordCount(path);
    ASSERT_TRUE(WaitFor([&] { return RecordCount(path) >= settled + 1; }, kRecordWaitMs));

    Toggle();  // disconnect: the writer flushes and closes
    EXPECT_EQ(values_.running, 0u);
    const LocalTime endDay = SystemClock().Now();
    if (endDay.day != startDay.day) GTEST_SKIP() << "ran across midnight";

    {
        std::lock_guard<std::mutex> lock(box_.mutex);
        EXPECT_TRUE(box_.shown.empty()) << box_.shown[0];
    }
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ((size - 1204) % 84, 0u);
    const auto records = Records(path);
    ASSERT_GE(records.size(), 4u);
    bool sawMode2 = false;
    bool sawMode8 = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const ArchiveRecord& r = records[i];
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(r.timeOfDay, records[i - 1].timeOfDay + 1);
        }
        EXPECT_EQ(r.Int(0), 0x00010002);  // pulse count, every mode
        EXPECT_EQ(r.Flag(7), 1);          // relay on
        EXPECT_FLOAT_EQ(r.Float(8), 24.1f);
        EXPECT_EQ(r.Flag(9), 0);
        if (r.Int(6) == 0) {
            EXPECT_FLOAT_EQ(r.Float(1), 12.34f);  // mode 2
            EXPECT_EQ(r.Float(4), 0.0f);
            sawMode2 = true;
        } else {
            EXPECT_EQ(r.Int(6), 1013250);  // 0x000F7602
            EXPECT_FLOAT_EQ(r.Float(4), 21.5f);
            EXPECT_EQ(r.Float(1), 0.0f);
            EXPECT_EQ(r.Float(5), 0.0f);  // kind 4 has no humidity
            sawMode8 = true;
        }
        for (size_t c : {2, 3}) EXPECT_EQ(r.Float(c), 0.0f) << c;
    }
    EXPECT_TRUE(sawMode2);
    EXPECT_TRUE(sawMode8);

    // Reconnecting on the same day appends after the last whole record.
    Toggle();
    ASSERT_TRUE(WaitFor([&] { return RecordCount(path) >= records.size() + 2; }, kRecordWaitMs));
    Toggle();
    const auto after = Records(path);
    ASSERT_GE(after.size(), records.size() + 2);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(after[i].timeOfDay, records[i].timeOfDay);
        EXPECT_EQ(after[i].columnSlots, records[i].columnSlots);
    }
    EXPECT_GT(after[records.size()].timeOfDay, records.back().timeOfDay);
}

}  // namespace
