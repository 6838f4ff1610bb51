// Opening a full day's archive file in the viewer (table and chart shown)
// against reading the file's bytes once, and the memory the open day takes
// against the file's size. Also the chart's redraw of a full day against a
// hundred records. Run offscreen: QT_QPA_PLATFORM=offscreen bench_viewer
// [--screenshot out.png]
//
// "Open + paint" is the window's own repaint after the day is opened, as the
// screen shows it. "+ grab" renders the whole window once more into an image
// on top of that (how this program measured before; a user never waits for it).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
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
#include "language/language_table.h"
#include "viewer/day_series.h"
#include "viewer_ui/chart_panel.h"
#include "viewer_ui/main_window.h"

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

// Reads the file's bytes with read() calls of at most `piece` bytes each.
double ReadBytesMs(const std::string& path, size_t size, size_t piece) {
    std::vector<char> buffer(size);
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer.data() + done, std::min(piece, size - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return Ms(Clock::now() - start);
}

double ReadBytesOnceMs(const std::string& path, size_t size) {
    return ReadBytesMs(path, size, size);
}

// The same bytes in pieces of 1024 records, as the viewer reads them. From a
// cold cache this can be much faster than one read() of the whole file (the
// kernel reads ahead while the pieces are copied), so it is shown beside it.
double ReadBytesInPiecesMs(const std::string& path, size_t size) {
    return ReadBytesMs(path, size, 1024 * archive::kRecordSize);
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

// Counts the paints of the chart's and the table's viewports.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(viewer::MainWindow& w)
        : chart_(w.Chart()->View()->viewport()), table_(w.findChild<QTableView*>()->viewport()) {
        chart_->installEventFilter(this);
        table_->installEventFilter(this);
    }
    void Reset() { chartPaints_ = tablePaints_ = 0; }
    bool BothPainted() const { return chartPaints_ > 0 && tablePaints_ > 0; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (watched == chart_) ++chartPaints_;
            if (watched == table_) ++tablePaints_;
        }
        return false;
    }

private:
    QObject* chart_;
    QObject* table_;
    int chartPaints_ = 0;
    int tablePaints_ = 0;
};

// Opens the day and lets the window lay itself out and paint the chart and
// the table, as on screen; with grab, the whole window is then rendered once
// more into an image.
double OpenAndShowMs(viewer::MainWindow& w, PaintCounter& paints, const QString& path,
                     bool grab = false) {
    paints.Reset();
    const auto start = Clock::now();
    w.OpenDay(path);
    // The same day again draws the same lines, which the chart would not
    // repaint: it is asked to, as for a day of other values.
    w.Chart()->View()->viewport()->update();
    // Layout, chart geometry and the repaint are posted events, handled as on screen.
    while (!paints.BothPainted() && Clock::now() - start < std::chrono::seconds(5)) {
        QApplication::processEvents();
    }
    if (!paints.BothPainted()) return 1e9;
    if (grab && w.grab().isNull()) return 1e9;
    return Ms(Clock::now() - start);
}

// Bytes the series holds for the day's values (times and columns).
double SeriesKb(const viewer::DaySeries& series) {
    double bytes = static_cast<double>(series.X().size_bytes());
    for (size_t c : series.ValueColumns()) {
        bytes += static_cast<double>(
            std::visit([](auto v) { return v.size_bytes(); }, series.Values(c)));
    }
    return bytes / 1024;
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

    const language::LanguageTable noTexts{};
    const settings::ProgramPaths paths = settings::ProgramPaths::OfExecutable();
    viewer::MainWindow w(noTexts, paths);
    w.resize(1600, 1000);
    w.show();
    QApplication::processEvents();
    PaintCounter paints(w);
    const QString fullDay = QString::fromStdString(full);
    const QString smallDay = QString::fromStdString(small);
    w.OpenFolder(QString::fromStdString((dir / "small").string()));
    QApplication::processEvents();
    // Warm-up with the small day: fonts, chart items and code paths are in place.
    OpenAndShowMs(w, paints, smallDay, true);
    OpenAndShowMs(w, paints, smallDay, true);
    const long rssSmall = RssKb();
    const double heapSmall = HeapKb();
    const double firstOpenMs = OpenAndShowMs(w, paints, fullDay, true);
    const long rssFull = RssKb();
    const double heapFull = HeapKb();
    const double seriesKb = SeriesKb(w.Series());
    std::vector<double> opens, grabbed;
    for (int i = 0; i < 5; ++i) {
        opens.push_back(OpenAndShowMs(w, paints, fullDay));
        grabbed.push_back(OpenAndShowMs(w, paints, fullDay, true));
    }
    const long rssRepeated = RssKb();
    const double openMs = Median(opens);
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) loads.push_back(OpenOnlyMs(w, fullDay));
    OpenAndShowMs(w, paints, fullDay);
    const double redrawFullMs = RedrawMs(w);
    if (!screenshot.empty()) w.grab().save(QString::fromStdString(screenshot));

    std::vector<double> coldReads, coldPieces, coldOpens, coldGrabbed;
    for (int i = 0; i < 7; ++i) {
        Evict(full);
        coldReads.push_back(ReadBytesOnceMs(full, fileSize));
        Evict(full);
        coldPieces.push_back(ReadBytesInPiecesMs(full, fileSize));
        Evict(full);
        coldOpens.push_back(OpenAndShowMs(w, paints, fullDay));
        Evict(full);
        coldGrabbed.push_back(OpenAndShowMs(w, paints, fullDay, true));
    }
    const double coldReadMs = Median(coldReads);

    std::vector<double> smallOpens;
    for (int i = 0; i < 5; ++i) smallOpens.push_back(OpenAndShowMs(w, paints, smallDay));
    const double redrawSmallMs = RedrawMs(w);

    const double fileKb = static_cast<double>(fileSize) / 1024;
    const double dayKb = heapFull - heapSmall;
    const double rssDayKb = static_cast<double>(rssFull - rssSmall);
    const auto row = [](const char* what, double value, double base, const char* goal,
                        const char* unit = "ms") {
        std::printf("%-50s %8.1f%s %8.1f%s %7.2f %6s\n", what, value, unit, base, unit,
                    value / base, goal);
    };
    std::printf("file: %zu bytes, %d records\n", fileSize, 86400);
    std::printf("%-50s %10s %10s %7s %6s\n", "measure", "value", "baseline", "ratio", "goal");
    row("cold cache: open + paint vs read bytes once", Median(coldOpens), coldReadMs, "<= 2");
    row("cold cache: open + paint + grab vs read bytes once", Median(coldGrabbed), coldReadMs,
        "info");
    row("cold cache: open + paint vs read bytes in pieces", Median(coldOpens), Median(coldPieces),
        "info");
    row("open full day + paint vs read bytes once (warm)", openMs, readMs, "info");
    row("open full day + paint + grab vs read bytes (warm)", Median(grabbed), readMs, "info");
    row("open full day without paint vs read bytes (warm)", Median(loads), readMs, "info");
    row("first open of the full day + grab vs read (warm)", firstOpenMs, readMs, "info");
    row("open 100 records + paint vs full day", Median(smallOpens), openMs, "info");
    row("chart redraw full day vs 100 records", redrawFullMs, redrawSmallMs, "~1");
    row("heap in use by the open day vs file size", dayKb, fileKb, "<= 0.5", "KB");
    row("values held by the day's series vs file size", seriesKb, fileKb, "info", "KB");
    row("resident growth on opening vs file size", rssDayKb, fileKb, "info", "KB");
    std::printf("rss: 100 records open %ld KB, full day open %ld KB, after 10 more opens %ld KB\n",
                rssSmall, rssFull, rssRepeated);
    std::printf(
        "cold read of the bytes: once %.1f .. %.1f ms, in pieces %.1f .. %.1f ms; cold open + "
        "paint: %.1f .. %.1f ms\n",
        *std::min_element(coldReads.begin(), coldReads.end()),
        *std::max_element(coldReads.begin(), coldReads.end()),
        *std::min_element(coldPieces.begin(), coldPieces.end()),
        *std::max_element(coldPieces.begin(), coldPieces.end()),
        *std::min_element(coldOpens.begin(), coldOpens.end()),
        *std::max_element(coldOpens.begin(), coldOpens.end()));
    std::filesystem::remove_all(dir);
    return 0;
}
