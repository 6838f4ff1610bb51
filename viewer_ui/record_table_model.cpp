/*
 * Serves a day's records to a Qt table view, reading each row through a record cache only when the
 * view asks for it. SetSource resets the whole model. SetRowCount adds or removes rows only at the
 * end, so the rows already shown stay in place as the file grows or is cut. Column 0 is the time
 * of day, and each later column maps to a file column index. Rows get a background mark after a
 * gap in the series given to SetGaps, and red text with a tooltip reason when CheckRecord finds
 * the record damaged.
 */
#include "viewer_ui/record_table_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <climits>

#include "viewer/csv_export.h"
#include "viewer/record_format.h"
#include "viewer_ui/texts.h"

namespace viewer {
namespace {

// Qt counts rows as int, so a larger count is held at INT_MAX and the records past it are not
// shown.
int ClampRows(uint64_t rows) {
    return static_cast<int>(std::min<uint64_t>(rows, INT_MAX));
}

const QColor kGapMark(255, 224, 150);

}  // namespace

RecordTableModel::RecordTableModel(const language::LanguageTable& texts, QObject* parent)
    : QAbstractTableModel(parent), texts_(texts) {}

void RecordTableModel::SetSource(RecordSource* source, std::vector<size_t> columns) {
    beginResetModel();
    source_ = source;
    columns_ = std::move(columns);
    // The count is read only here; any later growth reaches the model through SetRowCount.
    rows_ = source != nullptr ? ClampRows(source->RecordCount()) : 0;
    cache_.SetSource(source);
    endResetModel();
}

void RecordTableModel::SetRowCount(uint64_t rows) {
    // With no source the table stays empty, whatever count is passed.
    const int wanted = source_ != nullptr ? ClampRows(rows) : 0;
    if (wanted > rows_) {
        beginInsertRows(QModelIndex(), rows_, wanted - 1);
        rows_ = wanted;
        endInsertRows();
    } else if (wanted < rows_) {
        beginRemoveRows(QModelIndex(), wanted, rows_ - 1);
        rows_ = wanted;
        // After a cut, cached records may stand for rows that no longer exist, so the cache is
        // emptied; on growth it is kept.
        cache_.Clear();
        endRemoveRows();
    }
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || source_ == nullptr) return 0;
    return 1 + static_cast<int>(columns_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || source_ == nullptr || index.row() >= rows_) return {};
    // Alignment and background are answered before any record is read, so these roles cost no file
    // access.
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    // The first record after a gap is marked, and tells how long it was.
    const Gap* gap =
        gaps_ != nullptr ? gaps_->GapBefore(static_cast<uint64_t>(index.row())) : nullptr;
    if (role == Qt::BackgroundRole) return gap != nullptr ? QVariant(QBrush(kGapMark)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole) return {};
    // A record the cache cannot give yields an empty cell rather than an error.
    const ArchiveRecord* record = cache_.Record(static_cast<uint64_t>(index.row()));
    if (record == nullptr) return {};
    if (role != Qt::DisplayRole) {
        // A damaged record stays in the table, in red, with the reason.
        const archive::RecordFault fault = archive::CheckRecord(*record, source_->ColumnInfo());
        if (role == Qt::ForegroundRole) {
            return fault != archive::RecordFault::None ? QVariant(QBrush(QColor(227, 0, 0)))
                                                       : QVariant();
        }
        QStringList tips;
        if (gap != nullptr) tips << GapText(texts_, *gap);
        if (fault != archive::RecordFault::None) {
            tips << Text(texts_, language::key::TEXT_ARC_DAMAGED) + QStringLiteral(": ") +
                        DamageReason(texts_, fault);
        }
        return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    if (index.column() == 0) return QString::fromStdString(FormatTimeOfDay(record->timeOfDay));
    // Display column 1 maps to the first chosen file column, so one is subtracted; at() throws on
    // an index past the chosen columns.
    const size_t c = columns_.at(static_cast<size_t>(index.column() - 1));
    return QString::fromStdString(FormatValue(*record, c, source_->ColumnInfo()[c].typeCode));
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers count from 1, while the records are indexed from 0.
    if (orientation == Qt::Vertical) return section + 1;
    if (source_ == nullptr) return {};
    if (section == 0) return Text(texts_, language::key::TEXT_ARC_TIME);
    if (section < 1 || section > static_cast<int>(columns_.size())) return {};
    return QString::fromStdU16String(
        ColumnTitle(source_->ColumnInfo()[columns_[static_cast<size_t>(section - 1)]]));
}

}  // namespace viewer
