/*
 * Tests the table model that shows an archive's records. Each test fills a MemorySource, publishes
 * it, then attaches it to a RecordTableModel through SetSource along with the record fields to
 * show. The tests then check headers, cell text, how many reads reach the source, the row signals
 * sent when the row count changes, and what happens when reads fail or the source is detached.
 */
#include <QSignalSpy>
#include <QtTest>

#include "tests/viewer/memory_source.h"
#include "viewer_ui/record_table_model.h"

using viewer_test::MemorySource;
using viewer_test::VoltageRecord;

namespace {
// No language file: the keys stand for the texts.
const language::LanguageTable kNoTexts{};
}  // namespace

class TableModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTimeThenValueColumnsWithTheFilesOwnNames();
    void readsOnlyTheRowsAsked();
    void growsAndShrinksAtTheEnd();
    void unreadableRowsStayEmpty();
};

void TableModelTest::showsTimeThenValueColumnsWithTheFilesOwnNames() {
    MemorySource src;
    src.Add(VoltageRecord(3723, 12.34f, 4294967295u, true, 24.1f));
    src.Publish();
    viewer::RecordTableModel model(kNoTexts);
    // Column 0 is always the time, and the listed fields follow in the given order, so four fields
    // give five columns.
    model.SetSource(&src, {0, 1, 7, 8});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 5);
    // No language is loaded in this test, so the time header shows its key.
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("TEXT_ARC_TIME"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Счётчик"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Напряжение (В)"));
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Питание (В)"));
    // Row headers count from 1, not 0.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
    // 3723 s is 1 h 2 min 3 s, so "01:02:03". Floats show two decimals, and the flag shows as "1".
    const QStringList expected = {"01:02:03", "4294967295", "12.34", "1", "24.10"};
    for (int c = 0; c < 5; ++c) QCOMPARE(model.index(0, c).data().toString(), expected[c]);
    // Column 5 is past columnCount, so its index is invalid.
    QVERIFY(!model.index(0, 5).isValid());
}

void TableModelTest::readsOnlyTheRowsAsked() {
    MemorySource src;
    for (uint32_t i = 0; i < 86400; ++i) src.Add(VoltageRecord(i, static_cast<float>(i) / 100.0f));
    src.Publish();
    viewer::RecordTableModel model(kNoTexts);
    model.SetSource(&src, {1});
    QCOMPARE(model.rowCount(), 86400);
    // Setting the source gives the row count without reading any record.
    QCOMPARE(src.reads, 0);
    QCOMPARE(model.index(50000, 1).data().toString(), QStringLiteral("500.00"));
    // 50001 s is 13 h (46800) plus 53 min (3180) plus 21 s. Rows 50000 and 50001 both fall in
    // block 195 of 256-row blocks, so one read serves both.
    QCOMPARE(model.index(50001, 0).data().toString(), QStringLiteral("13:53:21"));
    QCOMPARE(src.reads, 1);
    QVERIFY(src.recordsRead <= viewer::RecordCache::kBlockRecords);
    // Scrolling through every row keeps only a few blocks in memory and reads
    // each block once.
    src.reads = 0;
    for (int row = 0; row < 86400; ++row) model.index(row, 1).data();
    // 86400 rows in blocks of 256 need 338 reads, the last block being half full.
    QCOMPARE(src.reads, (86400 + 255) / 256);
}

void TableModelTest::growsAndShrinksAtTheEnd() {
    MemorySource src;
    for (uint32_t i = 0; i < 300; ++i) src.Add(VoltageRecord(i, 1.0f));
    src.Publish();
    viewer::RecordTableModel model(kNoTexts);
    model.SetSource(&src, {1});
    // With 256-row blocks, row 299 lies in the second block, which holds only 44 rows.
    QCOMPARE(model.index(299, 1).data().toString(), QStringLiteral("1.00"));  // partial last block
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    src.Add(VoltageRecord(300, 2.5f));
    src.Publish();
    model.SetRowCount(src.RecordCount());
    QCOMPARE(inserted.count(), 1);
    // The signal's arguments are parent, first and last, so one row is added at index 300.
    QCOMPARE(inserted.at(0).at(1).toInt(), 300);
    QCOMPARE(inserted.at(0).at(2).toInt(), 300);
    // Growing at the end inserts rows instead of resetting the model.
    QCOMPARE(reset.count(), 0);
    // The cached block of the old end is read again for the new row.
    QCOMPARE(model.index(300, 1).data().toString(), QStringLiteral("2.50"));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.SetRowCount(10);
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(removed.count(), 1);
}

void TableModelTest::unreadableRowsStayEmpty() {
    MemorySource src;
    for (uint32_t i = 0; i < 10; ++i) src.Add(VoltageRecord(i, 1.0f));
    src.Publish();
    viewer::RecordTableModel model(kNoTexts);
    model.SetSource(&src, {1});
    src.failReads = true;
    // A failed read leaves the cell with no data rather than a stale or zero value.
    QVERIFY(model.index(3, 1).data().isNull());
    // Detaching the source drops all rows and columns.
    model.SetSource(nullptr, {});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
}

// Runs the tests with a core application, with no widgets needed.
QTEST_GUILESS_MAIN(TableModelTest)
#include "table_model_test.moc"
