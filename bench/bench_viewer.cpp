// Opening a full day's archive file in the viewer (table and chart shown)
// against reading the file's bytes once, and the memory the open day takes
// against the file's size. Also the chart's redraw of a full day against a
// hundred records. Run offscreen: QT_QPA_PLATFORM=offscreen bench_viewer
// [--screenshot out.png]

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "viewer/chart_panel.h"
#include "viewer/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A day as the writer leaves it in mode 8 with a humidity sensor: count,
// temperature, humidity, relay and supply vary through the day.
void WriteDay(const std::string& path, uint32_t records) {
    using namespace archive;
    std::vector<uint8_t> bytes;
    const auto header = EncodeHeader(MakeHeader(2024, 3, 7));
    bytes.insert(bytes.end(), header.begin(), header.end());
    const char16_t* names[] = {u"Счётчик",       u"Напряжение", u"Ток",      u"Температура",
                               u"Темп. датчика", u"Влажность",  u"Давление", u"Реле",
                               u"Питание",       u"Вход IO2"};
    const char16_t* units[] = {u"", u"В", u"мА", u"°C", u"°C", u"%", u"Па", u"", u"В", u""};
    for (size_t c = 0; c < kColumnCount; ++c) {
        ColumnDescriptor d;
        MakeDescriptor(kColumns[c].typeCode, names[c], units[c], &d);
        const auto e = EncodeDescriptor(d);
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    for (uint32_t i = 0; i < records; ++i) {
        ArchiveRecord r;
        r.timeOfDay = i;
        r.SetInt(0, static_cast<int32_t>(i * 3));
        r.SetFloat(4,
                   std::round(200.0f + 50.0f * std::sin(static_cast<float>(i) / 8000.0f)) / 10.0f);
        r.SetFloat(5,
                   std::round(450.0f + 100.0f * std::cos(static_cast<float>(i) / 5000.0f)) / 10.0f);
        r.SetFlag(7, (i / 600) % 2 == 1);
        r.SetFloat(8, 24.0f + static_cast<float>(i % 17) / 100.0f);
        const auto e = EncodeRecord(r);
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

double ReadBytesOnceMs(const std::string& path, size_t size) {
    std::vector<char> buffer(size);
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer.data() + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return Ms(Clock::now() - start);
}

// Bytes the program has allocated and not freed.
double HeapKb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

// Drops the file's pages from the page cache, so the next read goes to the disk.
void Evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

long RssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Opens the day and paints the window once, as the screen would show it.
double OpenAndShowMs(viewer::MainWindow& w, const QString& path) {
    const auto start = Clock::now();
    w.OpenDay(path);
    // Layout and chart geometry are updated by posted events, as on screen.
    QApplication::processEvents();
    const QPixmap shot = w.grab();
    return Ms(Clock::now() - start) + (shot.isNull() ? 1e9 : 0);
}

// Opens the day without painting: file to table model and decimated chart series.
double OpenOnlyMs(viewer::MainWindow& w, const QString& path) {
    const auto start = Clock::now();
    w.OpenDay(path);
    return Ms(Clock::now() - start);
}

double RedrawMs(viewer::MainWindow& w) {
    auto* chart = w.Chart();
    const auto range = chart->VisibleRange();
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        chart->SetVisibleRange(range.from + i, range.to - i);  // a new range each time
        QApplication::processEvents();
        const QPixmap shot = chart->View()->grab();
        times.push_back(Ms(Clock::now() - start) + (shot.isNull() ? 1e9 : 0));
    }
    chart->ResetView();
    QApplication::processEvents();
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string screenshot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--screenshot") screenshot = argv[i + 1];
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench-viewer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "full");
    std::filesystem::create_directories(dir / "small");
    const std::string full = (dir / "full" / "2024-03-07.acv").string();
    const std::string small = (dir / "small" / "2024-03-07.acv").string();
    WriteDay(full, 86400);
    WriteDay(small, 100);
    const size_t fileSize = std::filesystem::file_size(full);

    std::vector<double> reads;
    for (int i = 0; i < 7; ++i) reads.push_back(ReadBytesOnceMs(full, fileSize));
    const double readMs = Median(reads);

    viewer::MainWindow w;
    w.resize(1600, 1000);
    w.show();
    QApplication::processEvents();
    w.OpenFolder(QString::fromStdString((dir / "small").string()));
    QApplication::processEvents();
    // Warm-up with the small day: fonts, chart items and code paths are in place.
    OpenAndShowMs(w, QString::fromStdString(small));
    OpenAndShowMs(w, QString::fromStdString(small));
    const long rssSmall = RssKb();
    const double heapSmall = HeapKb();
    const double firstOpenMs = OpenAndShowMs(w, QString::fromStdString(full));
    const long rssFull = RssKb();
    const double heapFull = HeapKb();
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) opens.push_back(OpenAndShowMs(w, QString::fromStdString(full)));
    const long rssRepeated = RssKb();
    const double openMs = Median(opens);
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) loads.push_back(OpenOnlyMs(w, QString::fromStdString(full)));
    OpenAndShowMs(w, QString::fromStdString(full));
    const double redrawFullMs = RedrawMs(w);
    if (!screenshot.empty()) w.grab().save(QString::fromStdString(screenshot));

    std::vector<double> coldReads, coldOpens;
    for (int i = 0; i < 5; ++i) {
        Evict(full);
        coldReads.push_back(ReadBytesOnceMs(full, fileSize));
        Evict(full);
        coldOpens.push_back(OpenAndShowMs(w, QString::fromStdString(full)));
    }

    std::vector<double> smallOpens;
    for (int i = 0; i < 5; ++i)
        smallOpens.push_back(OpenAndShowMs(w, QString::fromStdString(small)));
    const double redrawSmallMs = RedrawMs(w);

    const double dayKb = heapFull - heapSmall;
    const double rssDayKb = static_cast<double>(rssFull - rssSmall);
    std::printf("file: %zu bytes, %d records\n", fileSize, 86400);
    std::printf("%-46s %10s %10s %7s %6s\n", "measure", "value", "baseline", "ratio", "goal");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n", "open full day + paint vs read bytes once",
                openMs, readMs, openMs / readMs, "<= 3");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n", "cold cache: open + paint vs read bytes once",
                Median(coldOpens), Median(coldReads), Median(coldOpens) / Median(coldReads),
                "<= 3");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n", "open full day without paint vs read bytes",
                Median(loads), readMs, Median(loads) / readMs, "info");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n",
                "first open of the full day vs read bytes once", firstOpenMs, readMs,
                firstOpenMs / readMs, "info");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n", "open 100 records + paint vs full day",
                Median(smallOpens), openMs, Median(smallOpens) / openMs, "info");
    std::printf("%-46s %8.1fms %8.1fms %7.2f %6s\n", "chart redraw full day vs 100 records",
                redrawFullMs, redrawSmallMs, redrawFullMs / redrawSmallMs, "~1");
    std::printf("%-46s %8.0fKB %8.0fKB %7.2f %6s\n", "heap in use by the open day vs file size",
                dayKb, static_cast<double>(fileSize) / 1024,
                dayKb * 1024 / static_cast<double>(fileSize), "< 2");
    std::printf("%-46s %8.0fKB %8.0fKB %7.2f %6s\n", "resident growth on opening vs file size",
                rssDayKb, static_cast<double>(fileSize) / 1024,
                rssDayKb * 1024 / static_cast<double>(fileSize), "< 2");
    std::printf("rss: 100 records open %ld KB, full day open %ld KB, after 5 more opens %ld KB\n",
                rssSmall, rssFull, rssRepeated);
    std::filesystem::remove_all(dir);
    return 0;
}
