#pragma once
// The day's records as a table: time of day, then the columns that hold
// values. Rows are read from the file when the view asks for them.

#include <QAbstractTableModel>
#include <vector>

#include "language/language_table.h"
#include "viewer/day_series.h"
#include "viewer/record_cache.h"
#include "viewer/record_source.h"

namespace viewer {

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordTableModel(const language::LanguageTable& texts, QObject* parent = nullptr);

    // Shows `rows` records of the source with the given columns (indices into
    // the file's ten); a null source empties the table.
    void SetSource(RecordSource* source, std::vector<size_t> columns);
    // The file grew (or, with fewer rows, was cut): adds or removes rows at
    // the end without touching the rows already shown.
    void SetRowCount(uint64_t rows);
    const std::vector<size_t>& FileColumns() const { return columns_; }
    // Rows after a gap in the series' records are marked; null for no marks.
    // The series must outlive the model's use of it.
    void SetGaps(const DaySeries* series) { gaps_ = series; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const language::LanguageTable& texts_;
    RecordSource* source_ = nullptr;
    const DaySeries* gaps_ = nullptr;
    std::vector<size_t> columns_;
    int rows_ = 0;
    mutable RecordCache cache_;
};

}  // namespace viewer
