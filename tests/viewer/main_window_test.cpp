/*
 * Drives a real viewer::MainWindow against day files written into a temporary folder, then checks
 * what its table model, chart panel, status line and exports show. Each test builds its files with
 * the shared helpers, calls OpenFolder, shows the window, and then changes the files on disk. The
 * QTRY macros wait until the window's follow mode has noticed each change. No test shares a folder
 * or window with another. The expected texts hold untranslated keys such as "MSG_ARC_FILE_GONE"
 * for the viewer's own words, and Russian column names.
 */
#include <QApplication>
#include <QBrush>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "viewer/chart_panel.h"
#include "viewer/main_window.h"
#include "viewer/record_table_model.h"
#include "viewer_test_files.h"

using namespace viewer_test;

namespace {

// Used as the timeout of every wait that depends on a file change being picked up.
constexpr int kWaitMs = 10000;  // generous: follow mode polls every 500 ms

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Builds encoded records with no file head, for appending after HeadBytes or to an existing file.
// Record i has time 36000 + i, which is 10:00:00 plus i seconds, voltage i % 50 and count i. For
// example, Records(100, 2) gives the times 36100 and 36101, shown as 10:01:40 and 10:01:41.
std::vector<uint8_t> Records(uint32_t from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = from; i < from + count; ++i) {
        AppendRecord(out, VoltageRecord(36000 + i, static_cast<float>(i % 50), i));
    }
    return out;
}

// Returns an empty string when the file can't be opened, so a missing export fails the comparison
// instead of stopping the test.
std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

}  // namespace

// QtTest runs each private slot as one test. Each test makes its own TempDir and window.
class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensTheNewestDayWithTableAndChart();
    void followsAGrowingFile();
    void survivesDeletionReplacementAndDamage();
    void movesOnToTheNextDaysFile();
    void mouseZoomsAndPans();
    void exportButtonsAskAndWrite();
    void zoomFitsAxisAndStatisticsToTheVisibleRange();
    void exportsCsvAndPng();
    void damagedRecordsAreShownButNotCharted();
};

// Entries lists the folder newest first: index 0 is 03-07, and index 2 is the four-byte junk file,
// which is listed but not Readable.
void MainWindowTest::opensTheNewestDayWithTableAndChart() {
    TempDir dir;
    // One record per second for the whole day. The voltage is (i % 500) / 10, so it repeats 0.0 ..
    // 49.9 V.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(86400, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(i),
                                        static_cast<float>(i % 500) / 10.0f);
               }));
    WriteBytes(dir.File("2024-03-06.acv"), HeadBytes());
    WriteBytes(dir.File("2024-03-05.acv"), {'j', 'u', 'n', 'k'});

    viewer::MainWindow w;
    w.resize(1200, 800);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("ArcLog"));
    QCOMPARE(w.Entries().size(), 3u);
    QCOMPARE(Q(w.Entries()[0].fileName), QStringLiteral("2024-03-07.acv"));
    QVERIFY(!w.Entries()[2].Readable());
    // Every record of the day reaches the model: row 86399 is time 86399, shown as 23:59:59.
    QCOMPARE(w.Model()->rowCount(), 86400);
    QCOMPARE(w.Model()->columnCount(), 5);  // time, count, voltage, relay, supply
    QCOMPARE(w.Model()->index(86399, 0).data().toString(), QStringLiteral("23:59:59"));
    // The measured voltage is charted by default, decimated to the plot width.
    QCOMPARE(w.Chart()->ShownColumns(), (std::vector<size_t>{1}));
    // Opened before the window had its size: the decimation follows the
    // plot's width once it is laid out, two points per pixel column at most.
    const double width = w.Chart()->View()->chart()->plotArea().width();
    QVERIFY(width > 500);
    // QTRY is needed because the point count changes only after layout, once the first decimation
    // has run.
    QTRY_VERIFY(w.Chart()->PointCount(1) > width);
    QVERIFY2(w.Chart()->PointCount(1) <= 2 * width + 2,
             qPrintable(QString::number(w.Chart()->PointCount(1))));
}

// The file starts with 100 records; each later step appends bytes and waits for the poll.
void MainWindowTest::followsAGrowingFile() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    auto day = HeadBytes();
    auto recs = Records(0, 100);
    day.insert(day.end(), recs.begin(), recs.end());
    WriteBytes(path, day);

    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 100);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 100u);

    // The writer appends a record and is caught in the middle of the next.
    auto more = Records(100, 2);
    AppendBytes(path, more);
    // Adds only the first 40 bytes of record 100. The model must stop at 102 rows and not 103, so
    // a partial trailing record is never counted.
    AppendBytes(path, std::vector<uint8_t>(more.begin(), more.begin() + 40));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 102, kWaitMs);
    QCOMPARE(w.Series().Size(), 102u);
    QCOMPARE(w.Model()->index(101, 0).data().toString(), QStringLiteral("10:01:41"));
    // The chart shows the new records too.
    QVERIFY(w.Chart()->VisibleRange().to >= 36101);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 102u);

    // A column gets its first value: the table gains it without a reload.
    archive::ArchiveRecord r = VoltageRecord(36102, 3.0f);
    r.SetFloat(3, 21.5f);
    std::vector<uint8_t> bytes;
    AppendRecord(bytes, r);
    // Appends the tail of r after byte 40. This completes the record cut short above, so that row
    // mixes the head of record 100 with the rest of r.
    AppendBytes(
        path, std::vector<uint8_t>(bytes.begin() + 40, bytes.end()));  // completes the partial one
    AppendRecord(bytes, r);
    // The second copy of r is appended, which brings the rows to 104.
    AppendBytes(path, std::vector<uint8_t>(bytes.begin() + 84, bytes.end()));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 104, kWaitMs);
    QCOMPARE(w.Model()->columnCount(), 6);
    QCOMPARE(w.Model()->index(103, 3).data().toString(), QStringLiteral("21.5"));
    // Row 0 shows 0.0 in the new column: records read before the column appeared read as zero.
    QCOMPARE(w.Model()->index(0, 3).data().toString(), QStringLiteral("0.0"));

    // Zoomed on the newest minute, the view moves along with new records.
    w.Chart()->SetVisibleRange(36043, 36103);
    AppendBytes(path, Records(104, 2));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 106, kWaitMs);
    QCOMPARE(w.Chart()->VisibleRange().to, 36105.0);
    QCOMPARE(w.Chart()->VisibleRange().from, 36045.0);
    // Zoomed on an earlier part, it stays where it is.
    w.Chart()->SetVisibleRange(36000, 36050);
    AppendBytes(path, Records(106, 1));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 107, kWaitMs);
    QCOMPARE(w.Chart()->VisibleRange().to, 36050.0);
}

void MainWindowTest::survivesDeletionReplacementAndDamage() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    auto day = HeadBytes();
    auto recs = Records(0, 10);
    day.insert(day.end(), recs.begin(), recs.end());
    WriteBytes(path, day);
    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 10);

    // After deletion, the status line reports the loss and the rows already read stay.
    std::filesystem::remove(path);
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText()->text().contains("MSG_ARC_FILE_GONE"), kWaitMs);
    QCOMPARE(w.Model()->rowCount(), 10);  // what was read stays on screen

    auto fresh = HeadBytes();
    auto five = Records(0, 5);
    fresh.insert(fresh.end(), five.begin(), five.end());
    // The new file is written under another name and renamed, so the window never sees it half
    // written.
    WriteBytes(dir.File("tmp"), fresh);
    std::filesystem::rename(dir.File("tmp"), path);
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 5, kWaitMs);

    // Header damaged in place, then cut inside a record, then healthy again.
    auto bad = fresh;
    // A large value is written into a header field at byte 30. Only the first 64 bytes are
    // overwritten in place, and the records after them stay intact.
    Put32(bad, 30, 0xFFFFFFF0u);
    {
        QFile f(Q(path));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(reinterpret_cast<const char*>(bad.data()), 64);
    }
    // The broken header closes the file and empties the table.
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 0, kWaitMs);
    QVERIFY(!w.File().IsOpen());
    // Cutting 50 bytes breaks the last of the five records, so four whole records remain.
    WriteBytes(path, std::vector<uint8_t>(fresh.begin(), fresh.end() - 50));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 4, kWaitMs);

    // Cut below the records already shown.
    std::filesystem::resize_file(path, archive::kDataOffset + archive::kRecordSize);
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 1, kWaitMs);
    QCOMPARE(w.Series().Size(), 1u);
}

void MainWindowTest::zoomFitsAxisAndStatisticsToTheVisibleRange() {
    TempDir dir;
    // Voltage rises 0.00 .. 9.99 V over the first 1000 s, then jumps to 100 V.
    auto day = DayBytes(2000, [](size_t i) {
        return VoltageRecord(static_cast<uint32_t>(i),
                             i < 1000 ? static_cast<float>(i) / 100.0f : 100.0f);
    });
    WriteBytes(dir.File("2024-03-07.acv"), day);
    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    auto* chart = w.Chart();
    QCOMPARE(chart->Shown().size(), 1u);
    QCOMPARE(chart->Shown()[0].stats.max, 100.0);

    chart->SetVisibleRange(100, 200);
    const auto& stats = chart->Shown()[0].stats;
    // The range 100..200 includes both ends, so it holds 101 records. Their average is (100 + ...
    // + 200) / 100 / 101 = 1.5.
    QCOMPARE(stats.count, 101u);
    QCOMPARE(stats.min, static_cast<double>(1.0f));
    QCOMPARE(stats.max, static_cast<double>(2.0f));
    QVERIFY(qAbs(stats.average - 1.5) < 1e-6);
    QValueAxis* y = nullptr;
    // Keeps the last vertical axis; y stays null if that axis is not a QValueAxis.
    for (auto* axis : chart->View()->chart()->axes(Qt::Vertical))
        y = qobject_cast<QValueAxis*>(axis);
    QVERIFY(y != nullptr);
    // Fitted: holds the visible values 1..2 V, not the 100 V outside the range.
    QVERIFY(y->min() <= 1.0 && y->max() >= 2.0);
    QVERIFY2(y->max() - y->min() < 5.0,
             qPrintable(QStringLiteral("%1..%2").arg(y->min()).arg(y->max())));

    chart->ResetView();
    // The whole day again, on round times: 0 to 35 minutes in 5-minute steps.
    QCOMPARE(chart->VisibleRange().from, 0.0);
    QCOMPARE(chart->VisibleRange().to, 2100.0);
    // After the reset the 100 V records are visible again, so the axis must reach above 100.
    QVERIFY(y->max() > 100);
}

void MainWindowTest::exportsCsvAndPng() {
    TempDir dir;
    // Three records at 00:01:00..00:01:02, with voltage 1.25 * i and the relay set only for i ==
    // 1.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(3, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(60 + i),
                                        1.25f * static_cast<float>(i), static_cast<uint32_t>(i),
                                        i == 1);
               }));
    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QString error;
    const QString csv = Q(dir.File("out.csv"));
    QVERIFY(w.ExportCsv(csv, std::nullopt, &error));
    // Rows end in CRLF, and voltage and supply are written with two decimals.
    QCOMPARE(ReadAll(csv), std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                                       "00:01:00,0,0.00,0,24.10\r\n"
                                       "00:01:01,1,1.25,1,24.10\r\n"
                                       "00:01:02,2,2.50,0,24.10\r\n"));
    // A range whose from and to are both 61 gives exactly the record at 00:01:01, so both ends are
    // inclusive.
    QVERIFY(w.ExportCsv(csv, viewer::TimeRange{61, 61}, &error));
    QCOMPARE(ReadAll(csv), std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                                       "00:01:01,1,1.25,1,24.10\r\n"));
    // A missing folder makes the export fail, and the reason goes into error.
    QVERIFY(!w.ExportCsv(Q(dir.File("no-such-folder/out.csv")), std::nullopt, &error));
    QVERIFY(error.contains("MSG_ARC_EXPORT_ERR"));

    const QString png = Q(dir.File("chart.png"));
    QVERIFY(w.Chart()->SavePng(png));
    QImage image(png);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 100 && image.height() > 100);
}

void MainWindowTest::movesOnToTheNextDaysFile() {
    TempDir dir;
    // The last five seconds of the day, 86395..86399, so the next file belongs to the following
    // day.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(5, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(86395 + i), 1.0f);
               }));
    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 5);
    // The writer starts the next day's file after midnight: first cut short,
    // then complete.
    const std::string next = dir.File("2024-03-08.acv");
    const auto head = HeadBytes();
    WriteBytes(next, std::vector<uint8_t>(head.begin(), head.begin() + 100));
    // Even while only 100 bytes of its head exist, the new file already appears in Entries.
    QTRY_COMPARE_WITH_TIMEOUT(w.Entries().size(), 2u, kWaitMs);
    WriteBytes(next,
               DayBytes(2, [](size_t i) { return VoltageRecord(static_cast<uint32_t>(i), 2.0f); }));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(w.File().Path()).endsWith("2024-03-08.acv"),
                             kWaitMs);
    QCOMPARE(w.Model()->rowCount(), 2);

    // Without follow, the shown day stays.
    w.SetFollow(false);
    WriteBytes(dir.File("2024-03-09.acv"),
               DayBytes(1, [](size_t) { return VoltageRecord(1, 1.0f); }));
    QTRY_COMPARE_WITH_TIMEOUT(w.Entries().size(), 3u, kWaitMs);
    QVERIFY(QString::fromStdString(w.File().Path()).endsWith("2024-03-08.acv"));
}

void MainWindowTest::mouseZoomsAndPans() {
    TempDir dir;
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(3600, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(i), static_cast<float>(i % 100));
               }));
    viewer::MainWindow w;
    w.resize(1200, 900);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* chart = w.Chart();
    QTRY_VERIFY(chart->View()->chart()->plotArea().width() > 100);
    const QRectF area = chart->View()->chart()->plotArea();
    QWidget* viewport = chart->View()->viewport();
    const QPointF centre = chart->View()->mapFromScene(area.center());

    // The angle delta 240 is two wheel notches upward, aimed at the centre of the plot area. The
    // zoomed range must be narrower than 0.7 of the full 3599 s and must lie inside it.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const viewer::TimeRange zoomed = chart->VisibleRange();
    QVERIFY2(zoomed.to - zoomed.from < 0.7 * 3599,
             qPrintable(QString::number(zoomed.to - zoomed.from)));
    QVERIFY(zoomed.from > 0 && zoomed.to < 3599);
    // The statistics follow the visible range, so fewer than 3600 records are counted.
    QVERIFY(chart->Shown()[0].stats.count < 3600);

    // Shift and drag to the right: the view moves to earlier times.
    const QPoint from = centre.toPoint();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, from);
    // The move is sent by hand, with the left button in its buttons state, so the viewport sees a
    // drag with Shift held.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(100, 0)),
                     viewport->mapToGlobal(QPointF(from + QPoint(100, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, from + QPoint(100, 0));
    const viewer::TimeRange panned = chart->VisibleRange();
    QVERIFY(panned.from < zoomed.from);
    // Panning keeps the width of the view within one second.
    QVERIFY(qAbs((panned.to - panned.from) - (zoomed.to - zoomed.from)) < 1.0);

    // A zoomed view is not pulled back by new records; reset shows all again.
    chart->ResetView();
    QCOMPARE(chart->VisibleRange().from, 0.0);
    // The last record is at 3599 s, and the reset range ends at 3600.
    QCOMPARE(chart->VisibleRange().to, 3600.0);
}

namespace {

// Answers the file dialogs with fixed paths and counts the questions.
class FixedChooser final : public viewer::FileChooser {
public:
    QString savePath;
    QStringList filters;
    QString Folder(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString& suggested, const QString& filter) override {
        filters << suggested + QLatin1Char('|') + filter;
        return savePath;
    }
};

// Returns the first push button whose text matches exactly, or null. The buttons carry
// untranslated keys as their text.
QPushButton* ButtonWithText(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

}  // namespace

void MainWindowTest::exportButtonsAskAndWrite() {
    TempDir dir;
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(5, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(3600 + i), static_cast<float>(i));
               }));
    viewer::MainWindow w;
    FixedChooser chooser;
    // Installed before any click, so no real file dialog is ever opened.
    w.SetFileChooser(&chooser);
    w.OpenFolder(Q(dir.Path()));
    w.show();

    // The range dialog: a time range from 01:00:01 to 01:00:02.
    chooser.savePath = Q(dir.File("range.csv"));
    // The zero-delay timer fires inside the modal dialog's own event loop after the click. There
    // it switches the dialog to the time range and accepts it.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == "IDC_ARC_RANGE_TIME") radio->setChecked(true);
        }
        const auto edits = dialog->findChildren<QTimeEdit*>();
        QCOMPARE(edits.size(), 2);
        edits[0]->setTime(QTime(1, 0, 1));
        edits[1]->setTime(QTime(1, 0, 2));
        dialog->accept();
    });
    QPushButton* csv = ButtonWithText(w, "IDC_ARC_EXPORT_CSV");
    QVERIFY(csv != nullptr);
    csv->click();
    // The range dialog comes first. The save question follows, and its suggested name is the day
    // file's name with .csv.
    QCOMPARE(chooser.filters, QStringList{"2024-03-07.csv|TEXT_ARC_CSV_FILTER"});
    // Records are at 01:00:00..01:00:04 with voltage i, so the range 01:00:01..01:00:02 gives two
    // rows.
    const std::string text = ReadAll(chooser.savePath);
    QCOMPARE(text, std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                               "01:00:01,0,1.00,0,24.10\r\n"
                               "01:00:02,0,2.00,0,24.10\r\n"));
    QVERIFY(w.StatusText()->text().contains("range.csv"));

    // Cancelled dialog: nothing is asked or written.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    csv->click();
    // After the dialog is rejected, the chooser is not asked again: the count stays at one.
    QCOMPARE(chooser.filters.size(), 1);

    chooser.savePath = Q(dir.File("chart.png"));
    // No timer answers a dialog here, yet the PNG is written, so this button opens no range
    // dialog.
    ButtonWithText(w, "IDC_ARC_EXPORT_PNG")->click();
    QCOMPARE(chooser.filters.last(), QStringLiteral("2024-03-07.png|TEXT_ARC_PNG_FILTER"));
    QVERIFY(!QImage(chooser.savePath).isNull());
}

namespace {

// Returns the text of the first label that contains part, or an empty string.
QString TextOfLabelWith(QWidget& w, const QString& part) {
    for (auto* label : w.findChildren<QLabel*>()) {
        if (label->text().contains(part)) return label->text();
    }
    return {};
}

}  // namespace

// Damaged records stay in the table, in red with their reason, and are left
// out of the chart, its statistics and the CSV; the day's title counts them.
void MainWindowTest::damagedRecordsAreShownButNotCharted() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    auto day = DayBytes(10, [](size_t i) {
        return VoltageRecord(static_cast<uint32_t>(36000 + i), static_cast<float>(i));
    });
    // Record 3 gets time 90000, which is past the end of the day.
    Put32(day, archive::kDataOffset + archive::kRecordSize * 3, 90000);  // row 4: 25:00:00
    // Sets the first byte of slot 7 of record 6 to 3, which is neither 0 nor 1.
    day[archive::kDataOffset + archive::kRecordSize * 6 + 4 + 7 * archive::kSlotSize] = 3;
    WriteBytes(path, day);

    viewer::MainWindow w;
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 10);
    QCOMPARE(w.Model()->index(3, 0).data().toString(), QStringLiteral("25:00:00"));
    QCOMPARE(w.Model()->index(6, 3).data().toString(), QStringLiteral("1"));  // as a flag reads
    const QColor red(227, 0, 0);
    for (int row : {3, 6}) {
        // Both damaged rows are drawn in red; row 2, which is sound, has no colour or tooltip.
        QCOMPARE(w.Model()->index(row, 2).data(Qt::ForegroundRole).value<QBrush>().color(), red);
    }
    QCOMPARE(w.Model()->index(3, 1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("TEXT_ARC_DAMAGED: time of day is 24:00:00 or later"));
    QCOMPARE(w.Model()->index(6, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("TEXT_ARC_DAMAGED: a flag byte is neither 0 nor 1"));
    QVERIFY(!w.Model()->index(2, 2).data(Qt::ForegroundRole).isValid());
    QVERIFY(!w.Model()->index(2, 2).data(Qt::ToolTipRole).isValid());

    // Eight of the ten records reach the series and the statistics. The max 9.0 comes from record
    // 9, which is sound.
    QCOMPARE(w.Series().Size(), 8u);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 8u);
    QCOMPARE(w.Chart()->Shown()[0].stats.max, 9.0);
    // The title counts two damaged records and names the first by its 1-based row: 4 for index 3.
    QVERIFY2(!TextOfLabelWith(w,
                              "TEXT_ARC_BAD_RECORDS: 2; TEXT_ARC_FIRST_BAD 4: time of day is "
                              "24:00:00 or later")
                  .isEmpty(),
             "no damage in the title");

    QString error;
    const QString csv = Q(dir.File("out.csv"));
    QVERIFY(w.ExportCsv(csv, std::nullopt, &error));
    const std::string text = ReadAll(csv);
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 9);  // header and eight records
    QVERIFY(text.find("25:00:00") == std::string::npos);

    // One more damaged record appended while the day is followed.
    archive::ArchiveRecord bad = VoltageRecord(36010, 10.0f);
    bad.columnSlots[9][0] = 0x80;
    std::vector<uint8_t> more;
    AppendRecord(more, bad);
    AppendRecord(more, VoltageRecord(36011, 11.0f));
    AppendBytes(path, more);
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 12, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!TextOfLabelWith(w, "TEXT_ARC_BAD_RECORDS: 3; ").isEmpty(), kWaitMs);
    QCOMPARE(w.Series().Size(), 9u);
    QCOMPARE(w.Chart()->Shown()[0].stats.max, 11.0);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
