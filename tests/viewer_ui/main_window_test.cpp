/*
 * Drives the viewer's main window end to end over day files written into a temporary folder. It
 * covers opening the newest day; following a file as it grows, is replaced or is damaged; moving
 * on to the next day; mouse zoom and pan; CSV and PNG export; and how damaged records, gaps,
 * pressure units and long column names are shown. Each test writes its files with the shared
 * helpers and opens the folder. It then checks the model, chart and widgets at once, or changes
 * the files and waits with QTRY for follow mode to catch up. Modal dialogs are answered by
 * zero-delay timers armed before the click that opens them.
 */
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "language/language_table.h"
#include "tests/viewer/viewer_test_files.h"
#include "viewer_ui/chart_panel.h"
#include "viewer_ui/main_window.h"
#include "viewer_ui/record_table_model.h"

using namespace viewer_test;

namespace {

// No language file: the windows show the keys themselves.
const language::LanguageTable kNoTexts{};
// Paths built from the location of the running test executable.
const settings::ProgramPaths kPaths = settings::ProgramPaths::OfExecutable();

// Follow-mode waits use this limit instead of QTRY's default of five seconds, which a few 500 ms
// polls on a busy machine could exceed.
constexpr int kWaitMs = 10000;  // generous: follow mode polls every 500 ms

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Encodes count records at 10:00:00 plus i seconds (36000 + i), with voltage i modulo 50 and
// counter i; for example, Records(100, 2) gives 10:01:40 at 0 V and 10:01:41 at 1 V.
std::vector<uint8_t> Records(uint32_t from, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = from; i < from + count; ++i) {
        AppendRecord(out, VoltageRecord(36000 + i, static_cast<float>(i % 50), i));
    }
    return out;
}

// Returns an empty string when the file cannot be opened, so a missing export fails the comparison
// with the expected text instead of stopping the test.
std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

}  // namespace

// Each slot is one test with its own temporary folder and window.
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
    void chartBreaksAtGapsAndTheTableMarksThem();
    void pressureIsShownInPascals();
    void columnBoxesWrapAndBoldHeadersFit();
};

void MainWindowTest::opensTheNewestDayWithTableAndChart() {
    TempDir dir;
    // One record per second for the whole day, 86400 rows, with voltage cycling from 0.0 to 49.9
    // V.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(86400, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(i),
                                        static_cast<float>(i % 500) / 10.0f);
               }));
    // A day with a header and no records.
    WriteBytes(dir.File("2024-03-06.acv"), HeadBytes());
    // Four bytes, too short for a header: it is listed as an entry but not readable, and since the
    // list runs newest first it is entry 2.
    WriteBytes(dir.File("2024-03-05.acv"), {'j', 'u', 'n', 'k'});

    viewer::MainWindow w(kNoTexts, kPaths);
    w.resize(1200, 800);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("ArcLog"));
    QCOMPARE(w.Entries().size(), 3u);
    QCOMPARE(Q(w.Entries()[0].fileName), QStringLiteral("2024-03-07.acv"));
    QVERIFY(!w.Entries()[2].Readable());
    QCOMPARE(w.Model()->rowCount(), 86400);
    QCOMPARE(w.Model()->columnCount(), 5);  // time, count, voltage, relay, supply
    // Row 86399 holds time 86399 s, which formats as 23:59:59.
    QCOMPARE(w.Model()->index(86399, 0).data().toString(), QStringLiteral("23:59:59"));
    // The measured voltage is charted by default, decimated to the plot width.
    QCOMPARE(w.Chart()->ShownColumns(), (std::vector<size_t>{1}));
    // Opened before the window had its size: the decimation follows the
    // plot's width once it is laid out, two points per pixel column at most.
    const double width = w.Chart()->View()->chart()->plotArea().width();
    // The plot must be wide enough for the point-count bounds below to say something about
    // decimation.
    QVERIFY(width > 500);
    // QTRY is needed because the first decimation ran before layout; more points than pixel
    // columns shows it was redone at the real width.
    QTRY_VERIFY(w.Chart()->PointCount(1) > width);
    QVERIFY2(w.Chart()->PointCount(1) <= 2 * width + 2,
             qPrintable(QString::number(w.Chart()->PointCount(1))));
}

void MainWindowTest::followsAGrowingFile() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    // 100 records, 10:00:00 to 10:01:39.
    auto day = HeadBytes();
    auto recs = Records(0, 100);
    day.insert(day.end(), recs.begin(), recs.end());
    WriteBytes(path, day);

    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 100);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 100u);

    // The writer appends a record and is caught in the middle of the next.
    auto more = Records(100, 2);
    AppendBytes(path, more);
    // The first 40 bytes of record 100 again, standing for a record caught mid-write, which the
    // row count of 102 leaves out.
    AppendBytes(path, std::vector<uint8_t>(more.begin(), more.begin() + 40));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 102, kWaitMs);
    QCOMPARE(w.Series().Size(), 102u);
    // Index 101 is record 101 at 36101 s, which is 10:01:41.
    QCOMPARE(w.Model()->index(101, 0).data().toString(), QStringLiteral("10:01:41"));
    // The chart shows the new records too.
    QVERIFY(w.Chart()->VisibleRange().to >= 36101);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 102u);

    // A column gets its first value: the table gains it without a reload.
    archive::ArchiveRecord r = VoltageRecord(36102, 3.0f);
    // No record so far has set column 3; this one gives it a value.
    r.SetFloat(3, 21.5f);
    std::vector<uint8_t> bytes;
    AppendRecord(bytes, r);
    // The tail of r from byte 40 on completes the cut record, so that row joins the first 40 bytes
    // of record 100 with the rest of r.
    AppendBytes(
        path, std::vector<uint8_t>(bytes.begin() + 40, bytes.end()));  // completes the partial one
    AppendRecord(bytes, r);
    // bytes now holds two copies of r, and the slice from offset 84 goes in next; together with
    // the completed record the rows must reach 104.
    AppendBytes(path, std::vector<uint8_t>(bytes.begin() + 84, bytes.end()));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 104, kWaitMs);
    // The table grows from five to six columns now that column 3 has a value.
    QCOMPARE(w.Model()->columnCount(), 6);
    QCOMPARE(w.Model()->index(103, 3).data().toString(), QStringLiteral("21.5"));
    // Rows read before the column appeared show it as zero, not blank.
    QCOMPARE(w.Model()->index(0, 3).data().toString(), QStringLiteral("0.0"));

    // Zoomed on the newest minute, the view moves along with new records.
    w.Chart()->SetVisibleRange(36043, 36103);
    AppendBytes(path, Records(104, 2));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 106, kWaitMs);
    // The range ended at or past the newest record (36102 s), so it moves with new records and
    // keeps its 60 s width: after 36104 and 36105 arrive, 36105 − 60 = 36045.
    QCOMPARE(w.Chart()->VisibleRange().to, 36105.0);
    QCOMPARE(w.Chart()->VisibleRange().from, 36045.0);
    // Zoomed on an earlier part, it stays where it is.
    w.Chart()->SetVisibleRange(36000, 36050);
    AppendBytes(path, Records(106, 1));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 107, kWaitMs);
    // The end stays at 36050 although the newest record is now 36106.
    QCOMPARE(w.Chart()->VisibleRange().to, 36050.0);
}

void MainWindowTest::survivesDeletionReplacementAndDamage() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    auto day = HeadBytes();
    auto recs = Records(0, 10);
    day.insert(day.end(), recs.begin(), recs.end());
    WriteBytes(path, day);
    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 10);

    // The followed file is removed while the window has it open.
    std::filesystem::remove(path);
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusText()->text().contains("MSG_ARC_FILE_GONE"), kWaitMs);
    QCOMPARE(w.Model()->rowCount(), 10);  // what was read stays on screen

    auto fresh = HeadBytes();
    auto five = Records(0, 5);
    fresh.insert(fresh.end(), five.begin(), five.end());
    // The file is written under another name and renamed over the path, so the viewer finds a
    // complete new file with five records, fewer than it had shown.
    WriteBytes(dir.File("tmp"), fresh);
    std::filesystem::rename(dir.File("tmp"), path);
    // Fewer rows than before: the replaced file is read afresh instead of being treated as grown.
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 5, kWaitMs);

    // Header damaged in place, then cut inside a record, then healthy again.
    auto bad = fresh;
    // Four bytes at offset 30, inside the header, get a large value; only the first 64 bytes are
    // written back in place, so the file keeps its size and its records.
    Put32(bad, 30, 0xFFFFFFF0u);
    {
        QFile f(Q(path));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(reinterpret_cast<const char*>(bad.data()), 64);
    }
    // A header that no longer reads leaves no rows and no open file.
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 0, kWaitMs);
    QVERIFY(!w.File().IsOpen());
    // Five records minus the last 50 bytes cuts into the fifth record, so four rows show.
    WriteBytes(path, std::vector<uint8_t>(fresh.begin(), fresh.end() - 50));
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 4, kWaitMs);

    // Cut below the records already shown.
    std::filesystem::resize_file(path, archive::kDataOffset + archive::kRecordSize);
    // Cut to the header plus one record, below the four rows shown: rows and series points the
    // file no longer has are dropped.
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
    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    auto* chart = w.Chart();
    QCOMPARE(chart->Shown().size(), 1u);
    QCOMPARE(chart->Shown()[0].stats.max, 100.0);

    // 100 s to 200 s inclusive is 101 records of 1.00 to 2.00 V, averaging 1.5 V.
    chart->SetVisibleRange(100, 200);
    const auto& stats = chart->Shown()[0].stats;
    QCOMPARE(stats.count, 101u);
    // i / 100.0f is exactly 1.0f and 2.0f at i = 100 and 200, so an exact comparison holds.
    QCOMPARE(stats.min, static_cast<double>(1.0f));
    QCOMPARE(stats.max, static_cast<double>(2.0f));
    QVERIFY(qAbs(stats.average - 1.5) < 1e-6);
    // Keeps the last vertical axis the chart has; only one series is shown here.
    QValueAxis* y = nullptr;
    for (auto* axis : chart->View()->chart()->axes(Qt::Vertical))
        y = qobject_cast<QValueAxis*>(axis);
    QVERIFY(y != nullptr);
    // Fitted: holds the visible values 1..2 V, not the 100 V outside the range.
    QVERIFY(y->min() <= 1.0 && y->max() >= 2.0);
    // A span under 5 V shows that the axis left out the 100 V records outside the range.
    QVERIFY2(y->max() - y->min() < 5.0,
             qPrintable(QStringLiteral("%1..%2").arg(y->min()).arg(y->max())));

    chart->ResetView();
    // The whole day again, on round times: 0 to 35 minutes in 5-minute steps.
    QCOMPARE(chart->VisibleRange().from, 0.0);
    // The last record, at 1999 s, rounds up to the next 5-minute mark, 2100 s.
    QCOMPARE(chart->VisibleRange().to, 2100.0);
    // The full view holds the 100 V records again.
    QVERIFY(y->max() > 100);
}

void MainWindowTest::exportsCsvAndPng() {
    TempDir dir;
    // Three records from 00:01:00 to 00:01:02, with voltage 0, 1.25 and 2.5 V, counter 0 to 2, and
    // the relay set only on the second.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(3, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(60 + i),
                                        1.25f * static_cast<float>(i), static_cast<uint32_t>(i),
                                        i == 1);
               }));
    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QString error;
    const QString csv = Q(dir.File("out.csv"));
    QVERIFY(w.ExportCsv(csv, std::nullopt, &error));
    // Column titles come from the file's descriptors with the unit in parentheses; the time
    // column's title stays a key because no language file is loaded.
    QCOMPARE(ReadAll(csv), std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                                       "00:01:00,0,0.00,0,24.10\r\n"
                                       "00:01:01,1,1.25,1,24.10\r\n"
                                       "00:01:02,2,2.50,0,24.10\r\n"));
    // The range is inclusive at both ends: 61 to 61 s gives only the record at 00:01:01.
    QVERIFY(w.ExportCsv(csv, viewer::TimeRange{61, 61}, &error));
    QCOMPARE(ReadAll(csv), std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                                       "00:01:01,1,1.25,1,24.10\r\n"));
    // A folder that does not exist makes the export fail and fills error with the export message
    // key.
    QVERIFY(!w.ExportCsv(Q(dir.File("no-such-folder/out.csv")), std::nullopt, &error));
    QVERIFY(error.contains("MSG_ARC_EXPORT_ERR"));

    const QString png = Q(dir.File("chart.png"));
    // The image only has to load and be larger than 100 px each way.
    QVERIFY(w.Chart()->SavePng(png));
    QImage image(png);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 100 && image.height() > 100);
}

void MainWindowTest::movesOnToTheNextDaysFile() {
    TempDir dir;
    // The last five seconds of the day, 23:59:55 to 23:59:59.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(5, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(86395 + i), 1.0f);
               }));
    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 5);
    // The writer starts the next day's file after midnight: first cut short,
    // then complete.
    const std::string next = dir.File("2024-03-08.acv");
    const auto head = HeadBytes();
    // Only the first 100 bytes of a header: the file already appears in the list, as the entry
    // count of two shows.
    WriteBytes(next, std::vector<uint8_t>(head.begin(), head.begin() + 100));
    QTRY_COMPARE_WITH_TIMEOUT(w.Entries().size(), 2u, kWaitMs);
    // Now the file is whole, and while following, the window moves on to this newer day.
    WriteBytes(next,
               DayBytes(2, [](size_t i) { return VoltageRecord(static_cast<uint32_t>(i), 2.0f); }));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(w.File().Path()).endsWith("2024-03-08.acv"),
                             kWaitMs);
    QCOMPARE(w.Model()->rowCount(), 2);

    // Without follow, the shown day stays.
    w.SetFollow(false);
    // A newer day appears, but with follow off the window keeps 8 March.
    WriteBytes(dir.File("2024-03-09.acv"),
               DayBytes(1, [](size_t) { return VoltageRecord(1, 1.0f); }));
    QTRY_COMPARE_WITH_TIMEOUT(w.Entries().size(), 3u, kWaitMs);
    QVERIFY(QString::fromStdString(w.File().Path()).endsWith("2024-03-08.acv"));
}

void MainWindowTest::mouseZoomsAndPans() {
    TempDir dir;
    // One hour of records, one per second, with voltage cycling from 0 to 99.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(3600, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(i), static_cast<float>(i % 100));
               }));
    viewer::MainWindow w(kNoTexts, kPaths);
    w.resize(1200, 900);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* chart = w.Chart();
    // Waits until layout has given the plot its size, because the wheel and drag positions are
    // taken from it.
    QTRY_VERIFY(chart->View()->chart()->plotArea().width() > 100);
    const QRectF area = chart->View()->chart()->plotArea();
    QWidget* viewport = chart->View()->viewport();
    const QPointF centre = chart->View()->mapFromScene(area.center());

    // An angle delta of 240 is two upward notches of 120, aimed at the middle of the plot and sent
    // to the viewport, where the view receives mouse input.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const viewer::TimeRange zoomed = chart->VisibleRange();
    // Less than 70 % of the 3599 s span, with both ends moved inward.
    QVERIFY2(zoomed.to - zoomed.from < 0.7 * 3599,
             qPrintable(QString::number(zoomed.to - zoomed.from)));
    QVERIFY(zoomed.from > 0 && zoomed.to < 3599);
    // Statistics follow the zoom, so fewer than all 3600 records are counted.
    QVERIFY(chart->Shown()[0].stats.count < 3600);

    // Shift and drag to the right: the view moves to earlier times.
    const QPoint from = centre.toPoint();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, from);
    // Built by hand so the move event carries the held left button and Shift.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(100, 0)),
                     viewport->mapToGlobal(QPointF(from + QPoint(100, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, from + QPoint(100, 0));
    const viewer::TimeRange panned = chart->VisibleRange();
    // Dragging right shows earlier times, while the width stays within one second of the zoomed
    // width.
    QVERIFY(panned.from < zoomed.from);
    QVERIFY(qAbs((panned.to - panned.from) - (zoomed.to - zoomed.from)) < 1.0);

    // A zoomed view is not pulled back by new records; reset shows all again.
    chart->ResetView();
    QCOMPARE(chart->VisibleRange().from, 0.0);
    // 3600 rather than 3599: the end lies on a round time past the last record.
    QCOMPARE(chart->VisibleRange().to, 3600.0);
}

namespace {

// Answers the file dialogs with fixed paths and counts the questions.
class FixedChooser final : public viewer::FileChooser {
public:
    // Returned by every SaveFile call; tests set it before each export.
    QString savePath;
    // One entry per save question, with the suggested name and filter joined by '|', so its size
    // counts the questions.
    QStringList filters;
    // Folder questions get an empty path.
    QString Folder(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString& suggested, const QString& filter) override {
        filters << suggested + QLatin1Char('|') + filter;
        return savePath;
    }
};

// Returns the first push button whose text matches exactly, or nullptr; with no language file the
// texts are keys.
QPushButton* ButtonWithText(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

}  // namespace

void MainWindowTest::exportButtonsAskAndWrite() {
    TempDir dir;
    // Five records from 01:00:00 to 01:00:04, with voltage 0 to 4 V.
    WriteBytes(dir.File("2024-03-07.acv"), DayBytes(5, [](size_t i) {
                   return VoltageRecord(static_cast<uint32_t>(3600 + i), static_cast<float>(i));
               }));
    viewer::MainWindow w(kNoTexts, kPaths);
    FixedChooser chooser;
    // Set before any export, so no real file dialog opens.
    w.SetFileChooser(&chooser);
    w.OpenFolder(Q(dir.Path()));
    w.show();

    // The range dialog: a time range from 01:00:01 to 01:00:02.
    chooser.savePath = Q(dir.File("range.csv"));
    // Armed before the click, because click() runs the modal dialog's own loop and returns only
    // once the dialog closes; the zero timer fires inside that loop, while the dialog is the
    // active modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == "IDC_ARC_RANGE_TIME") radio->setChecked(true);
        }
        const auto edits = dialog->findChildren<QTimeEdit*>();
        // The first edit is the start and the second the end, as the expected rows show.
        QCOMPARE(edits.size(), 2);
        edits[0]->setTime(QTime(1, 0, 1));
        edits[1]->setTime(QTime(1, 0, 2));
        dialog->accept();
    });
    QPushButton* csv = ButtonWithText(w, "IDC_ARC_EXPORT_CSV");
    QVERIFY(csv != nullptr);
    csv->click();
    // Exactly one save question, suggesting the day's date with a .csv ending, plus the CSV filter
    // key.
    QCOMPARE(chooser.filters, QStringList{"2024-03-07.csv|TEXT_ARC_CSV_FILTER"});
    const std::string text = ReadAll(chooser.savePath);
    // Only 01:00:01 and 01:00:02, both ends included, at 1 and 2 V.
    QCOMPARE(text, std::string("TEXT_ARC_TIME,Счётчик,Напряжение (В),Реле,Питание (В)\r\n"
                               "01:00:01,0,1.00,0,24.10\r\n"
                               "01:00:02,0,2.00,0,24.10\r\n"));
    // The status line names the written file.
    QVERIFY(w.StatusText()->text().contains("range.csv"));

    // The form a Russian spreadsheet opens: chosen in the dialog, and offered
    // again the next time.
    chooser.savePath = Q(dir.File("sheet.csv"));
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            // The plain form is still preselected on the second export.
            if (radio->text() == "IDC_ARC_CSV_PLAIN") QVERIFY(radio->isChecked());
            if (radio->text() == "IDC_ARC_CSV_SHEET") radio->setChecked(true);
        }
        // The range stays the whole day: the choices do not exclude each other.
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == "IDC_ARC_RANGE_DAY") QVERIFY(radio->isChecked());
        }
        dialog->accept();
    });
    csv->click();
    // The sheet form puts semicolons between fields and uses decimal commas, with marker bytes
    // before the header; all five records appear because the range is the whole day.
    QCOMPARE(ReadAll(chooser.savePath),
             std::string("\xEF\xBB\xBFTEXT_ARC_TIME;Счётчик;Напряжение (В);Реле;Питание (В)\r\n"
                         "01:00:00;0;0,00;0;24,10\r\n"
                         "01:00:01;0;1,00;0;24,10\r\n"
                         "01:00:02;0;2,00;0;24,10\r\n"
                         "01:00:03;0;3,00;0;24,10\r\n"
                         "01:00:04;0;4,00;0;24,10\r\n"));
    bool offeredAgain = false;
    // The dialog opens a third time only to see which form is preselected, then is cancelled.
    QTimer::singleShot(0, [&offeredAgain] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        for (auto* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio->text() == "IDC_ARC_CSV_SHEET") offeredAgain = radio->isChecked();
        }
        dialog->reject();
    });
    csv->click();
    QVERIFY(offeredAgain);
    // Drops the sheet export's question, so the size check below counts only questions asked after
    // it.
    chooser.filters.removeLast();

    // Cancelled dialog: nothing is asked or written.
    QTimer::singleShot(0, [] {
        // Copes with a missing dialog instead of failing inside the timer.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    csv->click();
    QCOMPARE(chooser.filters.size(), 1);

    chooser.savePath = Q(dir.File("chart.png"));
    // The PNG button asks once with the date and a .png ending, then writes an image that loads.
    ButtonWithText(w, "IDC_ARC_EXPORT_PNG")->click();
    QCOMPARE(chooser.filters.last(), QStringLiteral("2024-03-07.png|TEXT_ARC_PNG_FILTER"));
    QVERIFY(!QImage(chooser.savePath).isNull());
}

namespace {

// Returns the whole text of the first label containing part; an empty string means no label
// matched.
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
    // The first four bytes of the fourth record (index 3) are its time of day, set here to 90000
    // s.
    Put32(day, archive::kDataOffset + archive::kRecordSize * 3, 90000);  // row 4: 25:00:00
    // The first byte of column 7's slot in the seventh record, past its four time bytes; column 7
    // is the relay flag, and 3 is no flag value.
    day[archive::kDataOffset + archive::kRecordSize * 6 + 4 + 7 * archive::kSlotSize] = 3;
    WriteBytes(path, day);

    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QCOMPARE(w.Model()->rowCount(), 10);
    QCOMPARE(w.Model()->index(3, 0).data().toString(), QStringLiteral("25:00:00"));
    QCOMPARE(w.Model()->index(6, 3).data().toString(), QStringLiteral("1"));  // as a flag reads
    const QColor red(227, 0, 0);
    // Column 2, the voltage, is red in both damaged rows.
    for (int row : {3, 6}) {
        QCOMPARE(w.Model()->index(row, 2).data(Qt::ForegroundRole).value<QBrush>().color(), red);
    }
    // The reason shows on any cell of a damaged row: column 1 for the time fault, column 0 for the
    // flag fault.
    QCOMPARE(w.Model()->index(3, 1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("TEXT_ARC_DAMAGED: time of day is 24:00:00 or later"));
    QCOMPARE(w.Model()->index(6, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("TEXT_ARC_DAMAGED: a flag byte is neither 0 nor 1"));
    // A healthy row has neither colour nor tooltip.
    QVERIFY(!w.Model()->index(2, 2).data(Qt::ForegroundRole).isValid());
    QVERIFY(!w.Model()->index(2, 2).data(Qt::ToolTipRole).isValid());

    // Ten records minus two damaged ones leave eight chart points; the 9 V maximum belongs to a
    // healthy record.
    QCOMPARE(w.Series().Size(), 8u);
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 8u);
    QCOMPARE(w.Chart()->Shown()[0].stats.max, 9.0);
    // The title gives the damaged count and the 1-based row of the first one, 4, with its reason.
    QVERIFY2(!TextOfLabelWith(w,
                              "TEXT_ARC_BAD_RECORDS: 2; TEXT_ARC_FIRST_BAD 4: time of day is "
                              "24:00:00 or later")
                  .isEmpty(),
             "no damage in the title");

    QString error;
    const QString csv = Q(dir.File("out.csv"));
    QVERIFY(w.ExportCsv(csv, std::nullopt, &error));
    const std::string text = ReadAll(csv);
    // Nine line ends for the header plus eight records; the 25:00:00 record is absent.
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 9);  // header and eight records
    QVERIFY(text.find("25:00:00") == std::string::npos);

    // One more damaged record appended while the day is followed.
    archive::ArchiveRecord bad = VoltageRecord(36010, 10.0f);
    // Column 9 is a flag column, and 0x80 in its first byte is neither 0 nor 1, so this record is
    // damaged while the next one is healthy.
    bad.columnSlots[9][0] = 0x80;
    std::vector<uint8_t> more;
    AppendRecord(more, bad);
    AppendRecord(more, VoltageRecord(36011, 11.0f));
    AppendBytes(path, more);
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 12, kWaitMs);
    // QTRY again, since the title may update after the row count.
    QTRY_VERIFY_WITH_TIMEOUT(!TextOfLabelWith(w, "TEXT_ARC_BAD_RECORDS: 3; ").isEmpty(), kWaitMs);
    // Nine healthy records now, and the new 11 V record becomes the maximum.
    QCOMPARE(w.Series().Size(), 9u);
    QCOMPARE(w.Chart()->Shown()[0].stats.max, 11.0);
}

namespace {

// Where the chart puts a time (seconds of the day) and a value of a series.
QPointF ChartPosition(QChart* chart, double seconds, double value) {
    // X values are milliseconds from local midnight of 1 January 2000 plus seconds × 1000, and
    // mapToPosition converts them through the first series' axes.
    const double base =
        static_cast<double>(QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch());
    return chart->mapToPosition(QPointF(base + seconds * 1000, value), chart->series().first());
}

// The line's pieces as drawn: runs of points joined by straight lines.
QList<QPolygonF> Pieces(const QPainterPath& path) {
    // Each move element starts a new piece and each following element extends the last one, so an
    // empty path gives no pieces.
    QList<QPolygonF> pieces;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) pieces.append(QPolygonF());
        pieces.last().append(QPointF(e.x, e.y));
    }
    return pieces;
}

// Whether a pixel column of the grabbed chart shows the line's colour
// between the plot area's top and bottom.
bool ColumnHasLine(const QImage& image, int x, int top, int bottom, QColor line) {
    // Scans rows from top to bottom inclusive; a pixel whose summed RGB distance from the line
    // colour is under 30 counts as line.
    for (int y = top; y <= bottom; ++y) {
        const QColor c = image.pixelColor(x, y);
        if (qAbs(c.red() - line.red()) + qAbs(c.green() - line.green()) +
                qAbs(c.blue() - line.blue()) <
            30)
            return true;
    }
    return false;
}

}  // namespace

// Seconds without records are a gap: the drawn line ends before it and starts
// again after it (on screen too, not only in the path), statistics hold the
// records only, and the table marks the first record after each gap. Two
// seconds missing is no gap yet.
void MainWindowTest::chartBreaksAtGapsAndTheTableMarksThem() {
    TempDir dir;
    const std::string path = dir.File("2024-03-07.acv");
    std::vector<uint8_t> day = HeadBytes();
    // Adds records for seconds from to to, inclusive, after 10:00:00, with voltage 3.0 plus a
    // tenth of t modulo 20, giving 3.0 to 4.9 V.
    const auto add = [&day](uint32_t from, uint32_t to) {
        for (uint32_t t = from; t <= to; ++t) {
            AppendRecord(day, VoltageRecord(36000 + t, 3.0f + static_cast<float>(t % 20) / 10.0f));
        }
    };
    add(0, 99);     // rows 1..100
    add(160, 259);  // 60 s without records before
    add(262, 299);  // two seconds slipped: no gap
    add(310, 400);  // 10 s without records before
    WriteBytes(path, day);

    viewer::MainWindow w(kNoTexts, kPaths);
    w.resize(1200, 800);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QChart* chart = w.Chart()->View()->chart();
    QTRY_VERIFY(chart->plotArea().width() > 500);
    QCOMPARE(w.Chart()->ShownColumns(), (std::vector<size_t>{1}));
    // 100 + 100 + 38 + 91 = 329 records; the 3.0 V minimum falls on every t divisible by 20.
    QCOMPARE(w.Chart()->Shown()[0].stats.count, 329u);
    QCOMPARE(w.Chart()->Shown()[0].stats.min, 3.0);

    // The drawn path: three pieces, none joining records across a gap, laid
    // where the chart itself places those times and values.
    const struct {
        double from, to;  // the records either side
    } gaps[] = {{36099, 36160}, {36299, 36310}};
    // QTRY because the path is rebuilt after layout; there are three pieces, not four, because the
    // two-second slip does not break the line.
    QTRY_COMPARE(Pieces(w.Chart()->DrawnPath(1)).size(), 3);
    const QList<QPolygonF> pieces = Pieces(w.Chart()->DrawnPath(1));
    const QPointF first = ChartPosition(chart, 36000, 3.0);
    // The first piece starts at the first record, 36000 s at 3.0 V.
    QVERIFY2(QLineF(pieces[0].first(), first).length() < 1.0, "the line starts elsewhere");
    for (const auto& gap : gaps) {
        const double left = ChartPosition(chart, gap.from, 0).x();
        const double right = ChartPosition(chart, gap.to, 0).x();
        for (const QPolygonF& piece : pieces) {
            for (qsizetype k = 1; k < piece.size(); ++k) {
                // A segment running from at or left of the gap's left record to at or right of its
                // right one would span the gap; half a pixel allows for rounding.
                QVERIFY2(
                    !(piece[k - 1].x() <= left + 0.5 && piece[k].x() >= right - 0.5),
                    qPrintable(QStringLiteral("joined across %1..%2").arg(gap.from).arg(gap.to)));
            }
        }
    }
    // The pieces end and start at the gaps' records.
    QVERIFY(qAbs(pieces[0].last().x() - ChartPosition(chart, 36099, 0).x()) < 1.0);
    QVERIFY(qAbs(pieces[1].first().x() - ChartPosition(chart, 36160, 0).x()) < 1.0);
    QVERIFY(qAbs(pieces[2].first().x() - ChartPosition(chart, 36310, 0).x()) < 1.0);

    // On screen: no line inside the long gap, a line beside it.
    const QImage image = w.Chart()->View()->grab().toImage();
    const QColor line = qobject_cast<QLineSeries*>(chart->series().first())->color();
    const auto toView = [&](QPointF p) {
        return w.Chart()->View()->mapFromScene(chart->mapToScene(p));
    };
    // The plot area in view pixels, which gives the rows to scan.
    const QRect area(toView(chart->plotArea().topLeft()), toView(chart->plotArea().bottomRight()));
    const int gapLeft = toView(ChartPosition(chart, 36099, 0)).x();
    const int gapRight = toView(ChartPosition(chart, 36160, 0)).x();
    // The 60 s gap must be wide enough on screen to leave columns to check after the 4 px margins.
    QVERIFY(gapRight - gapLeft > 40);
    // Four pixels are left out on each side, where the pieces' ends and the pen width reach into
    // the gap.
    for (int x = gapLeft + 4; x <= gapRight - 4; ++x) {
        QVERIFY2(!ColumnHasLine(image, x, area.top(), area.bottom(), line),
                 qPrintable(QStringLiteral("line drawn at x %1 inside the gap").arg(x)));
    }
    // The line must show ten pixels outside each edge, so the check above cannot pass on an empty
    // chart.
    QVERIFY(ColumnHasLine(image, gapLeft - 10, area.top(), area.bottom(), line));
    QVERIFY(ColumnHasLine(image, gapRight + 10, area.top(), area.bottom(), line));

    // The table marks rows 101 and 239 (indices 100 and 238), not the slip.
    const auto marked = [&w](int row) {
        return w.Model()->index(row, 1).data(Qt::BackgroundRole).isValid();
    };
    // Index 100 is the record at 160 s, after the first 100 records; index 238 = 100 + 100 + 38 is
    // the record at 310 s.
    QVERIFY(marked(100));
    QVERIFY(marked(238));
    // Index 200 is the record at 262 s, after the two-second slip, and stays unmarked.
    QVERIFY(!marked(99) && !marked(101) && !marked(200));
    // The missing seconds 100 to 159 after 10:00:00 are 10:01:40 to 10:02:39, 60 in all.
    QCOMPARE(w.Model()->index(100, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("TEXT_ARC_GAP 10:01:40 .. 10:02:39, 60 TEXT_ARC_SECONDS"));
    QVERIFY(!w.Model()->index(200, 0).data(Qt::ToolTipRole).isValid());
    QVERIFY(!TextOfLabelWith(w, "TEXT_ARC_GAPS: 2").isEmpty());

    // Followed: a gap in the records written meanwhile shows too.
    std::vector<uint8_t> more;
    // Records at 420 to 429 s after the last one at 400 s: 19 missing seconds make a third gap.
    for (uint32_t t = 420; t < 430; ++t) AppendRecord(more, VoltageRecord(36000 + t, 4.0f));
    AppendBytes(path, more);
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 339, kWaitMs);
    QTRY_COMPARE(Pieces(w.Chart()->DrawnPath(1)).size(), 4);
    // Index 329 is the first appended record, after the 329 already shown.
    QVERIFY(marked(329));
    QVERIFY(!TextOfLabelWith(w, "TEXT_ARC_GAPS: 3").isEmpty());
}

// The file keeps pressure in tenths of a pascal; table, chart and statistics
// show pascals under the unit without the factor.
void MainWindowTest::pressureIsShownInPascals() {
    TempDir dir;
    auto columns = RussianColumns();
    // A unit with a 0.1 factor makes the viewer scale the values and drop the factor from the
    // unit.
    columns[6].unit = u"0.1 Па";
    auto day = HeadBytes(columns);
    for (uint32_t i = 0; i < 10; ++i) {
        auto r = VoltageRecord(100 + i, 1.0f);
        // 1013250 + i tenths of a pascal, so row 3 holds 1013253, shown as 101325.3.
        r.SetInt(6, 1013250 + static_cast<int32_t>(i));
        AppendRecord(day, r);
    }
    WriteBytes(dir.File("2024-03-07.acv"), day);
    viewer::MainWindow w(kNoTexts, kPaths);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    // FileColumns lists the file column behind each table column after time, so the table index is
    // one more than the position of file column 6.
    const int column = 1 + static_cast<int>(std::find(w.Model()->FileColumns().begin(),
                                                      w.Model()->FileColumns().end(), 6) -
                                            w.Model()->FileColumns().begin());
    QCOMPARE(w.Model()->headerData(column, Qt::Horizontal).toString(),
             QStringLiteral("Давление (Па)"));
    QCOMPARE(w.Model()->index(3, column).data().toString(), QStringLiteral("101325.3"));

    QCheckBox* box = nullptr;
    for (auto* b : w.findChildren<QCheckBox*>()) {
        if (b->text() == QStringLiteral("Давление (Па)")) box = b;
    }
    QVERIFY(box != nullptr);
    // Ticking the box charts pressure beside the default voltage.
    box->click();
    QCOMPARE(w.Chart()->ShownColumns(), (std::vector<size_t>{1, 6}));
    QValueAxis* pascal = nullptr;
    for (auto* axis : w.Chart()->View()->chart()->axes(Qt::Vertical)) {
        // The pressure axis is found by its title, which is the unit without the factor.
        if (axis->titleText() == QStringLiteral("Па")) pascal = qobject_cast<QValueAxis*>(axis);
    }
    QVERIFY(pascal != nullptr);
    // The axis fits 101325.0 to 101325.9 Pa closely, far below what raw tenths would need.
    QVERIFY2(pascal->min() <= 101325.0 && pascal->max() >= 101325.9 && pascal->max() < 101400,
             qPrintable(QStringLiteral("%1..%2").arg(pascal->min()).arg(pascal->max())));
    // The statistics table shows pascals too.
    auto* stats = w.Chart()->findChild<QTableWidget*>();
    QVERIFY(stats != nullptr);
    // Row 1 is the second shown series, pressure; the average is (1013250 + 1013259) / 2 / 10 =
    // 101325.45.
    QCOMPARE(stats->item(1, 1)->text(), QStringLiteral("101325.0"));
    QCOMPARE(stats->item(1, 2)->text(), QStringLiteral("101325.9"));
    QCOMPARE(stats->item(1, 3)->text(), QStringLiteral("101325.45"));
}

// Long column names in a narrow window: the boxes wrap onto more rows, each
// whole inside the window; bold headers (of a selected row) fit their columns.
void MainWindowTest::columnBoxesWrapAndBoldHeadersFit() {
    TempDir dir;
    // Names long enough that the ten boxes cannot share one row of a 760 px window.
    std::vector<ColumnText> columns = {{u"Счетчик импульсов", u""},
                                       {u"Напряжение", u"В"},
                                       {u"Ток", u"мА"},
                                       {u"Температура (аналоговый датчик)", u"°C"},
                                       {u"Температура (цифровой датчик)", u"°C"},
                                       {u"Влажность", u"%"},
                                       {u"Атмосферное давление", u"0.1 Па"},
                                       {u"Реле включено", u""},
                                       {u"Напряжение питания", u"В"},
                                       {u"Вход IO2 замкнут", u""}};
    auto day = HeadBytes(columns);
    for (uint32_t i = 0; i < 5; ++i) {
        auto r = VoltageRecord(100 + i, 1.0f, i, true);
        // Columns 2 to 6 and 9 get values too, so the table shows all ten file columns besides
        // time.
        for (size_t c : {2, 3, 4, 5}) r.SetFloat(c, 1.5f);
        r.SetInt(6, 1013250);
        r.SetFlag(9, true);
        AppendRecord(day, r);
    }
    WriteBytes(dir.File("2024-03-07.acv"), day);
    viewer::MainWindow w(kNoTexts, kPaths);
    w.resize(760, 700);
    w.OpenFolder(Q(dir.Path()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Model()->columnCount(), 11);

    const auto boxes = w.findChildren<QCheckBox*>();
    QSet<int> rows;
    int seen = 0;
    for (QCheckBox* box : boxes) {
        if (!box->property("column").isValid()) continue;  // "follow"
        ++seen;
        QTRY_VERIFY(box->isVisible());
        // Not squeezed below the width its text needs.
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->text()));
        const QRect inWindow(box->mapTo(&w, QPoint(0, 0)), box->size());
        QVERIFY2(w.rect().contains(inWindow), qPrintable(box->text()));
        // The distinct top edges count the rows the boxes wrapped onto.
        rows.insert(inWindow.top());
    }
    QCOMPARE(seen, 10);
    QVERIFY(rows.size() >= 2);
    // Wrapped rows do not overlap the chart below.
    const QRect chart(w.Chart()->mapTo(&w, QPoint(0, 0)), w.Chart()->size());
    // This loop also covers the follow box.
    for (QCheckBox* box : boxes) {
        const QRect inWindow(box->mapTo(&w, QPoint(0, 0)), box->size());
        QVERIFY2(!inWindow.intersects(chart), qPrintable(box->text()));
    }

    // Selecting a row is what makes the headers bold, so widths are checked against bold text.
    w.Table()->selectRow(2);
    QHeaderView* header = w.Table()->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The margin on each side of a header's text, taken from the current style.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < w.Model()->columnCount(); ++c) {
        const QString title = w.Model()->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(metrics.horizontalAdvance(title) + 2 * margin <= header->sectionSize(c),
                 qPrintable(title));
    }
}

// QTEST_MAIN rather than the guiless form, because these tests show widgets.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
