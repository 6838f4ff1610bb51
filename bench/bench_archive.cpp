// Cost of the archive writer and speed of the archive reader.
//
//   bench_archive [runs]
//
// Writer: one whole day (86,400 records) written through the real writer loop
// and POSIX files to a temporary folder, with a clock that only moves when the
// writer sleeps, so no real time is spent waiting. Prints the CPU time of the
// writer thread per record, against a budget of 1 % of one core (10 ms per
// record, one record per second).
//
// Reader: a full day's file (86,400 records, 7.26 MB) read and decoded by
// ArchiveReader in ranges (goal: at most 1.2 times the plain read) and record
// by record, against a plain sequential read() of the same bytes. Page cache
// warm; best of `runs`, and the spread of the ratio over the runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "device/live_values.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kDayRecords = 86400;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Local time of a counter that moves only when the writer sleeps; converted
// with localtime_r as the system clock is.
class SteppedClock final : public archive::Clock, public archive::Sleeper {
public:
    SteppedClock(time_t start, device::LiveValues& values, int64_t stopAfterMs)
        : startMs_(static_cast<int64_t>(start) * 1000),
          nowMs_(startMs_ + 100),
          stopMs_(startMs_ + stopAfterMs),
          values_(values) {}
    archive::LocalTime Now() override {
        const time_t t = static_cast<time_t>(nowMs_ / 1000);
        struct tm tm {};
        localtime_r(&t, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    void SleepMs(int ms) override {
        nowMs_ += ms;
        if (nowMs_ >= stopMs_) values_.running = 0;
        // The device answers all along: every block read between two looks.
        for (size_t block = 0; block < 5; ++block) values_.BlockRead(block);
    }

private:
    int64_t startMs_;
    int64_t nowMs_;
    int64_t stopMs_;
    device::LiveValues& values_;
};

class NoReports final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string&, language::BoxIcon,
                             language::BoxButtons) override {
        std::fprintf(stderr, "report: %s\n", language::ToUtf8(text).c_str());
        ++count;
        return language::BoxAnswer::Ok;
    }
    int count = 0;
};

std::string MakeTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bench-archive-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern + "/";
}

// Writes a whole day starting at local midnight; returns the file's path.
std::string WriteDay(const std::string& folder, double* cpuPerRecord, double* wallPerRecord,
                     uint64_t* records) {
    struct tm tm {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_isdst = -1;
    const time_t midnight = mktime(&tm);

    device::LiveValues values;
    values.running = 1;
    values.mode = 8;
    values.digitalSensor = 4;
    values.pulseCount = 123456;
    values.digitalTemperature = 215;
    values.pressure = 1013250;
    values.supplyVoltage = 2410;
    // Stops at 23:59:59.850 of the same day: records for seconds 1..86399.
    SteppedClock clock(midnight, values, 86399 * 1000 + 750);
    NoReports reports;
    const language::LanguageTable noTexts{};
    archive::ArchiveWriter writer(values,
                                  {&clock, &clock, &archive::PosixFileSystem(), &reports, &noTexts},
                                  language::ToUtf16(folder));
    const auto wallStart = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    writer.Run();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = Since(wallStart);

    const std::string path = folder + "2024-03-07.acv";
    archive::ArchiveReader reader;
    if (reader.Open(path) != archive::ReaderError::None || reports.count != 0) {
        std::fprintf(stderr, "the written day cannot be read back\n");
        std::exit(1);
    }
    *records = reader.RecordCount();
    *cpuPerRecord = cpu / static_cast<double>(*records);
    *wallPerRecord = wall / static_cast<double>(*records);
    return path;
}

// Appends one record so the file holds exactly a full day.
void CompleteDay(const std::string& path) {
    archive::ArchiveReader reader;
    reader.Open(path);
    const uint64_t missing = kDayRecords - reader.RecordCount();
    auto file = archive::PosixFileSystem().OpenOrCreate(path);
    for (uint64_t i = 0; i < missing; ++i) {
        archive::ArchiveRecord r;
        r.timeOfDay = static_cast<uint32_t>(i);
        const auto bytes = archive::EncodeRecord(r);
        file->WriteAt(*file->Size(), bytes.data(), bytes.size());
    }
}

double PlainRead(const std::string& path, uint64_t* checksum) {
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t sum = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i += 84) sum += buffer[static_cast<size_t>(i)];
    }
    close(fd);
    *checksum += sum;
    return Since(start);
}

double ReaderRanges(const std::string& path, uint64_t* checksum) {
    const auto start = Clock::now();
    archive::ArchiveReader reader;
    if (reader.Open(path) != archive::ReaderError::None) std::exit(1);
    std::vector<archive::ArchiveRecord> chunk;
    uint64_t sum = 0;
    for (uint64_t first = 0; first < reader.RecordCount(); first += chunk.size()) {
        reader.ReadRecords(first, 4096, &chunk);
        for (const auto& r : chunk) sum += r.timeOfDay + static_cast<uint64_t>(r.Int(0));
    }
    *checksum += sum;
    return Since(start);
}

double ReaderOneByOne(const std::string& path, uint64_t* checksum) {
    const auto start = Clock::now();
    archive::ArchiveReader reader;
    if (reader.Open(path) != archive::ReaderError::None) std::exit(1);
    archive::ArchiveRecord r;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < reader.RecordCount(); ++i) {
        reader.ReadRecord(i, &r);
        sum += r.timeOfDay;
    }
    *checksum += sum;
    return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string folder = MakeTempFolder();

    double cpuPerRecord = 0;
    double wallPerRecord = 0;
    uint64_t written = 0;
    const std::string path = WriteDay(folder, &cpuPerRecord, &wallPerRecord, &written);
    const double budget = 0.010;  // 1 % of a core at one record per second
    std::printf("writer: %llu records of one day through POSIX files\n",
                static_cast<unsigned long long>(written));
    std::printf("  CPU per record   %8.2f us   (budget %.0f us, ratio %.4f)\n", cpuPerRecord * 1e6,
                budget * 1e6, cpuPerRecord / budget);
    std::printf("  wall per record  %8.2f us\n", wallPerRecord * 1e6);

    CompleteDay(path);
    struct stat st {};
    stat(path.c_str(), &st);
    std::printf("reader: full day, %lld bytes, %llu records, best of %d\n",
                static_cast<long long>(st.st_size), static_cast<unsigned long long>(kDayRecords),
                runs);
    uint64_t checksum = 0;
    double plain = 1e9, ranges = 1e9, single = 1e9;
    std::vector<double> rangeRatios;
    for (int i = 0; i < runs; ++i) {
        const double p = PlainRead(path, &checksum);
        const double r = ReaderRanges(path, &checksum);
        plain = std::min(plain, p);
        ranges = std::min(ranges, r);
        single = std::min(single, ReaderOneByOne(path, &checksum));
        rangeRatios.push_back(r / p);
    }
    std::sort(rangeRatios.begin(), rangeRatios.end());
    const double n = static_cast<double>(kDayRecords);
    std::printf("  plain read()            %8.2f ms  %12.0f records/s  ratio 1.00\n", plain * 1e3,
                n / plain);
    std::printf("  reader, ranges of 4096  %8.2f ms  %12.0f records/s  ratio %.2f  (goal <= 1.2)\n",
                ranges * 1e3, n / ranges, ranges / plain);
    std::printf("  reader, one by one      %8.2f ms  %12.0f records/s  ratio %.2f\n", single * 1e3,
                n / single, single / plain);
    std::printf("  ranges / plain per run: %.2f .. %.2f, median %.2f\n", rangeRatios.front(),
                rangeRatios.back(), rangeRatios[rangeRatios.size() / 2]);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));

    std::filesystem::remove_all(folder);
    return 0;
}
