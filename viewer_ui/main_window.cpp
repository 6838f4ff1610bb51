/*
 * Main window of the archive viewer: the folder's day files on the left; on the right the chosen
 * day's title, column check boxes, chart and record table, with CSV and PNG export. A folder
 * watcher, debounced by a single-shot timer, relists the folder. A repeating poll timer checks the
 * open day file for growth, replacement, loss or damage, and feeds new records to the series, the
 * table model and the chart. The model and chart keep pointers into file_ and series_, so loading
 * goes through LoadCurrent, while ShowFault detaches them before the series is cleared. With
 * follow on, the chart view, the table and the day selection track the newest data.
 */
#include "viewer_ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "archive/archive_format.h"
#include "controls/help_window.h"
#include "device/quantities.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "viewer_ui/chart_panel.h"
#include "viewer_ui/flow_layout.h"
#include "viewer_ui/record_table_model.h"
#include "viewer_ui/texts.h"

namespace viewer {
namespace {

// Each folder change notice restarts the single-shot relist timer, so a burst of notices gives one
// listing this long after the last.
constexpr int kRelistDelayMs = 300;
// Poll relists on every tenth tick while the first entry is an unreadable day file.
constexpr int kRelistPolls = 10;
constexpr int kMinColumnWidth = 90;
// Preferred first chart column: the measured quantity of the device's mode
// (columns 1..6), else the supply voltage.
const size_t kSupplyColumn = archive::ColumnOf(device::QuantityId::SupplyVoltage);

// The window asks for folders and file names through chooser_; this implementation opens Qt's
// standard dialogs. An empty string means the user cancelled.
class DialogFileChooser final : public FileChooser {
public:
    explicit DialogFileChooser(const language::LanguageTable& texts) : texts_(texts) {}
    QString Folder(QWidget* parent, const QString& start) override {
        return QFileDialog::getExistingDirectory(
            parent, Text(texts_, language::key::IDC_ARC_OPEN_FOLDER), start);
    }
    QString SaveFile(QWidget* parent, const QString& suggested, const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, QString(), suggested, filter);
    }

private:
    const language::LanguageTable& texts_;
};

// F1 in the viewer's windows opens the help at the viewer's section.
void InstallHelp(QWidget* window, const language::LanguageTable& texts,
                 const settings::ProgramPaths& paths) {
    // The help path is built by a lambda holding references to texts and paths, so both must
    // outlive the window or dialog given here.
    controls::InstallHelpKey(
        window, texts,
        [&texts, &paths] { return QString::fromStdString(settings::HelpFilePath(paths, texts)); },
        "viewer");
}

QString DateText(const DayEntry& e) {
    // Each field is zero-padded to 4, 2 and 2 digits, so month 3 shows as 03.
    return QStringLiteral("%1-%2-%3")
        .arg(e.year, 4, 10, QLatin1Char('0'))
        .arg(e.month, 2, 10, QLatin1Char('0'))
        .arg(e.day, 2, 10, QLatin1Char('0'));
}

QString EntryText(const language::LanguageTable& texts, const DayEntry& e) {
    // An unreadable entry shows its fault instead of a record count; a file that is not a day file
    // keeps its file name and gets a note.
    const QString name = e.IsDayFile() ? DateText(e) : QString::fromStdString(e.fileName);
    if (!e.Readable())
        return name + QStringLiteral(" \u2014 ") + Text(texts, language::key::TEXT_ARC_DAMAGED) +
               QStringLiteral(": ") + FaultText(texts, e.error);
    QString text = name + QStringLiteral(" \u2014 ") + QString::number(e.records) +
                   QLatin1Char(' ') + Text(texts, language::key::TEXT_ARC_RECORDS);
    if (!e.IsDayFile())
        text += QStringLiteral(" (") + Text(texts, language::key::TEXT_ARC_NOT_DAY_FILE) +
                QLatin1Char(')');
    return text;
}

}  // namespace

// chooser_ starts out pointing at the dialog chooser owned by dialogs_. The poll timer runs from
// construction on; Poll does nothing while no day is open.
MainWindow::MainWindow(const language::LanguageTable& texts, const settings::ProgramPaths& paths,
                       QWidget* parent)
    : QMainWindow(parent),
      texts_(texts),
      paths_(paths),
      dialogs_(std::make_unique<DialogFileChooser>(texts)),
      chooser_(dialogs_.get()),
      watcher_(new QFileSystemWatcher(this)) {
    setWindowTitle(QStringLiteral("ArcLog"));
    BuildLayout();
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &MainWindow::Poll);
    poll_.start();
    relist_.setSingleShot(true);
    relist_.setInterval(kRelistDelayMs);
    connect(&relist_, &QTimer::timeout, this, &MainWindow::RefreshListing);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { relist_.start(); });
    InstallHelp(this, texts_, paths_);
}

MainWindow::~MainWindow() {
    // The model and chart point into file_ and series_; drop them first.
    model_->SetSource(nullptr, {});
    chart_->SetData(nullptr, nullptr, {});
}

void MainWindow::BuildLayout() {
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    folderLabel_ = new QLabel;
    folderLabel_->setWordWrap(true);
    auto* openFolder = new QPushButton(Text(texts_, language::key::IDC_ARC_OPEN_FOLDER));
    dayList_ = new QListWidget;
    leftLayout->addWidget(folderLabel_);
    leftLayout->addWidget(openFolder);
    leftLayout->addWidget(dayList_, 1);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    dayTitle_ = new QLabel;
    dayTitle_->setWordWrap(true);
    QFont bold = dayTitle_->font();
    bold.setBold(true);
    dayTitle_->setFont(bold);
    auto* tools = new QHBoxLayout;
    follow_ = new QCheckBox(Text(texts_, language::key::IDC_ARC_FOLLOW));
    follow_->setChecked(true);
    resetView_ = new QPushButton(Text(texts_, language::key::IDC_ARC_RESET_VIEW));
    exportCsv_ = new QPushButton(Text(texts_, language::key::IDC_ARC_EXPORT_CSV));
    exportPng_ = new QPushButton(Text(texts_, language::key::IDC_ARC_EXPORT_PNG));
    tools->addWidget(follow_);
    tools->addWidget(resetView_);
    tools->addStretch(1);
    tools->addWidget(exportCsv_);
    tools->addWidget(exportPng_);
    // The column boxes wrap onto more rows rather than being cut.
    auto* columnBoxes = new QWidget;
    columnChoice_ = new FlowLayout(columnBoxes);
    chart_ = new ChartPanel(texts_);
    model_ = new RecordTableModel(texts_, this);
    table_ = new QTableView;
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(chart_);
    split->addWidget(table_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    rightLayout->addWidget(dayTitle_);
    rightLayout->addLayout(tools);
    rightLayout->addWidget(columnBoxes);
    rightLayout->addWidget(split, 1);

    auto* main = new QSplitter(Qt::Horizontal);
    main->addWidget(left);
    main->addWidget(right);
    main->setStretchFactor(1, 1);
    main->setSizes({300, 1000});
    setCentralWidget(main);
    status_ = new QLabel;
    statusBar()->addWidget(status_, 1);
    resize(1280, 800);

    connect(openFolder, &QPushButton::clicked, this, &MainWindow::ChooseFolder);
    // ShowEntries blocks the list's signals, so only a user's choice or setCurrentRow outside it
    // opens a day here.
    connect(dayList_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(entries_.size())) {
            OpenDay(QString::fromStdString(entries_[static_cast<size_t>(row)].path));
        }
    });
    // Switching follow on jumps the chart back to the whole data and the table to its last row;
    // switching it off changes neither.
    connect(follow_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            chart_->ResetView();
            table_->scrollToBottom();
        }
    });
    connect(resetView_, &QPushButton::clicked, chart_, &ChartPanel::ResetView);
    connect(exportCsv_, &QPushButton::clicked, this, &MainWindow::AskExportCsv);
    connect(exportPng_, &QPushButton::clicked, this, &MainWindow::AskExportPng);
}

void MainWindow::SetStatus(const QString& text) {
    status_->setText(text);
}

void MainWindow::SetFollow(bool on) {
    follow_->setChecked(on);
}

void MainWindow::ChooseFolder() {
    const QString folder = chooser_->Folder(this, folder_);
    if (!folder.isEmpty()) OpenFolder(folder);
}

void MainWindow::OpenFolder(const QString& folder) {
    folder_ = folder;
    folderLabel_->setText(QDir::toNativeSeparators(folder));
    // The watcher follows only the open folder: the previous one is dropped, and a missing folder
    // is not watched.
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    if (QDir(folder).exists()) watcher_->addPath(folder);
    // Cleared before listing so no entry is kept selected as the open day.
    dayPath_.clear();
    RefreshListing();
    if (!QDir(folder).exists()) {
        ShowFault(Text(texts_, language::key::MSG_ARC_NO_FOLDER) + QLatin1Char(' ') +
                  QDir::toNativeSeparators(folder));
    } else if (entries_.empty()) {
        ShowFault(Text(texts_, language::key::TEXT_ARC_NO_FILES));
    } else {
        // setCurrentRow emits currentRowChanged when the row changes, which opens that entry.
        dayList_->setCurrentRow(0);
    }
}

void MainWindow::RefreshListing() {
    // The first readable day file in listing order, which this code treats as the newest day.
    const auto newestReadable = [this]() -> int {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].IsDayFile() && entries_[i].Readable()) return static_cast<int>(i);
        }
        return -1;
    };
    // Computed on the listing from before the refresh, so a day that was newest until a new file
    // appeared still counts as followed.
    int newest = newestReadable();
    // With nothing readable shown yet, the first day file to appear counts as the next day.
    const bool showingNewest =
        newest >= 0 ? QString::fromStdString(entries_[static_cast<size_t>(newest)].path) == dayPath_
                    : !file_.IsOpen();
    entries_ = ListDayFiles(QFile::encodeName(folder_).toStdString());
    ShowEntries();
    // Following the newest day: a new day's file takes over once the writer has started it.
    newest = newestReadable();
    if (showingNewest && follow_->isChecked() && newest >= 0 &&
        QString::fromStdString(entries_[static_cast<size_t>(newest)].path) != dayPath_) {
        // ShowEntries' signal blocker has ended, so this selection opens the new day through
        // currentRowChanged.
        dayList_->setCurrentRow(newest);
    }
}

void MainWindow::ShowEntries() {
    // Without the blocker, clearing and reselecting rows would reopen days.
    const QSignalBlocker block(dayList_);
    // The same files as before: texts change in place, the list keeps its scroll position.
    bool same = dayList_->count() == static_cast<int>(entries_.size());
    for (int i = 0; same && i < dayList_->count(); ++i) {
        same = dayList_->item(i)->data(Qt::UserRole).toString() ==
               QString::fromStdString(entries_[static_cast<size_t>(i)].path);
    }
    if (!same) dayList_->clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const DayEntry& e = entries_[i];
        const QString path = QString::fromStdString(e.path);
        QListWidgetItem* item =
            same ? dayList_->item(static_cast<int>(i)) : new QListWidgetItem(dayList_);
        item->setData(Qt::UserRole, path);
        item->setText(EntryText(texts_, e));
        item->setToolTip(
            QDir::toNativeSeparators(path) +
            (e.Readable() ? QString() : QLatin1Char('\n') + FaultText(texts_, e.error)));
        // Unreadable entries are drawn in red.
        item->setForeground(e.Readable() ? palette().color(QPalette::Text) : QColor(227, 0, 0));
        // Reselects the open day without reopening it, because the list's signals are blocked.
        if (path == dayPath_) dayList_->setCurrentRow(static_cast<int>(i));
    }
}

void MainWindow::OpenDay(const QString& path) {
    dayPath_ = path;
    LoadCurrent();
}

void MainWindow::ShowFault(const QString& text) {
    // The model and chart are detached before series_ is cleared, because both point into it.
    model_->SetGaps(nullptr);
    model_->SetSource(nullptr, {});
    chart_->SetData(nullptr, nullptr, {});
    series_.Clear();
    tableColumns_.clear();
    // With tableColumns_ empty, every column box is removed; chosen_ is kept for the next day.
    RebuildColumnChoice();
    dayTitle_->setText(text);
    exportCsv_->setEnabled(false);
    exportPng_->setEnabled(false);
}

void MainWindow::LoadCurrent() {
    // Reset so that, after a reload, a lost file is reported again.
    lastRefresh_ = RefreshResult::Unchanged;
    const archive::ReaderError error = file_.Open(QFile::encodeName(dayPath_).toStdString());
    if (error != archive::ReaderError::None) {
        // Poll now probes the path on each tick and reloads once the file opens cleanly.
        waitingForFile_ = true;
        ShowFault(QFileInfo(dayPath_).fileName() + QStringLiteral(": ") + FaultText(texts_, error));
        return;
    }
    series_.Clear();
    if (!series_.Extend(file_)) {
        waitingForFile_ = true;
        ShowFault(QFileInfo(dayPath_).fileName() + QStringLiteral(": ") +
                  FaultText(texts_, archive::ReaderError::CannotRead));
        return;
    }
    waitingForFile_ = false;
    // Order matters. The series is read first; the model, the boxes and the chart follow.
    // ChartColumns relies on chosen_ having been set by RebuildColumnChoice.
    tableColumns_ = series_.ValueColumns();
    model_->SetGaps(&series_);
    model_->SetSource(&file_, tableColumns_);
    FitTableColumns();
    RebuildColumnChoice();
    chart_->SetData(&series_, &file_.ColumnInfo(), ChartColumns());
    exportCsv_->setEnabled(true);
    exportPng_->setEnabled(true);
    if (follow_->isChecked()) table_->scrollToBottom();
    UpdateDayTitle();
}

void MainWindow::UpdateDayTitle() {
    const auto& h = file_.Header();
    dayTitle_->setText(
        QStringLiteral("%1 \u2014 %2-%3-%4 \u2014 %5 %6")
            .arg(QFileInfo(dayPath_).fileName())
            .arg(h.year, 4, 10, QLatin1Char('0'))
            .arg(h.month, 2, 10, QLatin1Char('0'))
            .arg(h.day, 2, 10, QLatin1Char('0'))
            .arg(file_.RecordCount())
            .arg(Text(texts_, language::key::TEXT_ARC_RECORDS)) +
        (file_.Clamped()
             ? QStringLiteral(" \u2014 ") + Text(texts_, language::key::TEXT_ARC_CLAMPED)
             : QString()) +
        (series_.Gaps().empty() ? QString()
                                : QStringLiteral(" \u2014 %1: %2")
                                      .arg(Text(texts_, language::key::TEXT_ARC_GAPS))
                                      .arg(series_.Gaps().size())) +
        (series_.Damaged().count > 0
             ? QStringLiteral(" \u2014 ") + DamageSummary(texts_, series_.Damaged())
             : QString()));
    // The list entry for this day gets the current record count and loses any earlier fault, so it
    // is no longer shown as damaged.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (QString::fromStdString(entries_[i].path) != dayPath_) continue;
        entries_[i].records = file_.RecordCount();
        entries_[i].error = archive::ReaderError::None;
        if (auto* item = dayList_->item(static_cast<int>(i))) {
            item->setText(EntryText(texts_, entries_[i]));
            item->setForeground(palette().color(QPalette::Text));
        }
    }
}

void MainWindow::Poll() {
    // A newest day file caught while the writer was starting it looks
    // damaged; the folder's change notice does not come again when it is complete.
    if (++pollCount_ % kRelistPolls == 0 && !entries_.empty() && entries_.front().IsDayFile() &&
        !entries_.front().Readable()) {
        RefreshListing();
    }
    if (dayPath_.isEmpty()) return;
    if (waitingForFile_) {
        // A damaged or vanished day may come back (the writer starts it afresh).
        DayFile probe;
        if (probe.Open(QFile::encodeName(dayPath_).toStdString()) == archive::ReaderError::None) {
            LoadCurrent();
        }
        return;
    }
    const RefreshResult result = file_.Refresh();
    // Used only for Missing, so the status line is set once when the file is lost rather than on
    // every tick.
    const bool changed = result != lastRefresh_;
    lastRefresh_ = result;
    switch (result) {
        case RefreshResult::Unchanged:
            return;
        case RefreshResult::Grew: {
            // Records that cannot be added incrementally are read again in full.
            if (!series_.Extend(file_)) {
                LoadCurrent();
                return;
            }
            if (series_.ValueColumns() != tableColumns_) {
                // A column got its first value (the device changed its mode).
                tableColumns_ = series_.ValueColumns();
                model_->SetSource(&file_, tableColumns_);
                FitTableColumns();
                RebuildColumnChoice();
            } else {
                // Same columns: the table only grows by the new rows.
                model_->SetRowCount(file_.RecordCount());
            }
            chart_->DataAppended(follow_->isChecked());
            if (follow_->isChecked()) table_->scrollToBottom();
            UpdateDayTitle();
            return;
        }
        case RefreshResult::Shrunk:
        case RefreshResult::Replaced:
            SetStatus(Text(texts_, language::key::MSG_ARC_FILE_CHANGED) + QLatin1Char(' ') +
                      QDir::toNativeSeparators(dayPath_));
            LoadCurrent();
            return;
        case RefreshResult::Missing:
            // What was read stays on screen; the day is reloaded if the name comes back.
            if (changed)
                SetStatus(Text(texts_, language::key::MSG_ARC_FILE_GONE) + QLatin1Char(' ') +
                          QDir::toNativeSeparators(dayPath_));
            return;
        case RefreshResult::Damaged: {
            // The error is read before Close, and Close releases the file so the probe in Poll can
            // open it afresh.
            const archive::ReaderError error = file_.LastError();
            waitingForFile_ = true;
            ShowFault(QFileInfo(dayPath_).fileName() + QStringLiteral(": ") +
                      FaultText(texts_, error));
            file_.Close();
            return;
        }
    }
}

void MainWindow::FitTableColumns() {
    // By the headers only: measuring the cells would read every record. The
    // headers of selected rows' columns are drawn bold: room for that.
    QFont font = table_->horizontalHeader()->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    for (int c = 0; c < model_->columnCount(); ++c) {
        const QString title = model_->headerData(c, Qt::Horizontal).toString();
        // Example: a header 70 pixels wide in bold gets max(90, 94) = 94; the 24 pixels give room
        // beyond the text.
        table_->setColumnWidth(c, std::max(kMinColumnWidth, metrics.horizontalAdvance(title) + 24));
    }
}

void MainWindow::RebuildColumnChoice() {
    std::vector<size_t> columns;
    if (file_.IsOpen()) columns = tableColumns_;
    // A default choice is made when there are columns but nothing chosen holds a value. It is the
    // first of the day's columns numbered 1..6, else the supply column. For example, columns {0,
    // 3, 9} choose {3}.
    if (!columns.empty() &&
        (chosen_.empty() || std::none_of(chosen_.begin(), chosen_.end(),
                                         [this](size_t c) { return series_.HoldsValues(c); }))) {
        chosen_.clear();
        for (size_t c : columns) {
            if (c >= 1 && c <= 6) {
                chosen_.push_back(c);
                break;
            }
        }
        if (chosen_.empty()) chosen_.push_back(kSupplyColumn);
    }
    const auto title = [this](size_t c) {
        return QString::fromStdU16String(ColumnTitle(file_.ColumnInfo()[c]));
    };
    // The same boxes as before (usually, for another day of the same device)
    // are kept: taking them out and putting them back lays the window out twice.
    bool same = columns.size() == columnBoxes_.size();
    for (size_t i = 0; same && i < columns.size(); ++i) {
        same = columnBoxes_[i]->property("column").toULongLong() == columns[i] &&
               columnBoxes_[i]->text() == title(columns[i]);
    }
    if (!same) {
        for (QCheckBox* box : columnBoxes_) delete box;
        columnBoxes_.clear();
        for (size_t c : columns) {
            auto* box = new QCheckBox(title(c));
            box->setProperty("column", static_cast<qulonglong>(c));
            // Every toggle collects all checked boxes in box order and redraws the chart.
            connect(box, &QCheckBox::toggled, this, [this] {
                chosen_.clear();
                for (QCheckBox* b : columnBoxes_) {
                    if (b->isChecked()) chosen_.push_back(b->property("column").toULongLong());
                }
                ApplyColumnChoice();
            });
            columnChoice_->addWidget(box);
            columnBoxes_.push_back(box);
        }
    }
    for (QCheckBox* box : columnBoxes_) {
        // Setting the check state silently avoids one ApplyColumnChoice per box.
        const QSignalBlocker block(box);
        const size_t c = box->property("column").toULongLong();
        box->setChecked(std::find(chosen_.begin(), chosen_.end(), c) != chosen_.end());
    }
}

std::vector<size_t> MainWindow::ChartColumns() const {
    std::vector<size_t> shown;
    // Keeps the chosen order and drops columns without a value in this day.
    for (size_t c : chosen_) {
        if (series_.HoldsValues(c)) shown.push_back(c);
    }
    return shown;
}

void MainWindow::ApplyColumnChoice() {
    chart_->SetShownColumns(ChartColumns());
}

bool MainWindow::ExportCsv(const QString& path, const std::optional<TimeRange>& range,
                           QString* error, CsvForm form) {
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
    bool ok = out.is_open() && WriteCsv(file_, tableColumns_, range,
                                        texts_.Text(language::key::TEXT_ARC_TIME), out, form);
    // The stream is checked after close, so a write that fails while flushing also counts as a
    // failure.
    out.close();
    ok = ok && !out.fail();
    if (!ok && error != nullptr) {
        *error = Text(texts_, language::key::MSG_ARC_EXPORT_ERR) + QLatin1Char(' ') +
                 QDir::toNativeSeparators(path);
    }
    return ok;
}

void MainWindow::AskExportCsv() {
    if (!file_.IsOpen()) return;
    QDialog dialog(this);
    dialog.setWindowTitle(Text(texts_, language::key::IDC_ARC_EXPORT_CSV));
    InstallHelp(&dialog, texts_, paths_);
    auto* whole = new QRadioButton(Text(texts_, language::key::IDC_ARC_RANGE_DAY));
    auto* part = new QRadioButton(Text(texts_, language::key::IDC_ARC_RANGE_TIME));
    whole->setChecked(true);
    const TimeRange visible = chart_->VisibleRange();
    // Times are clamped to the day and truncated to whole seconds: -12.7 gives 00:00:00, 3725.9
    // gives 01:02:05.
    const auto toTime = [](double seconds) {
        const int s = static_cast<int>(std::clamp(seconds, 0.0, kSecondsPerDay - 1));
        return QTime(0, 0).addSecs(s);
    };
    auto* from = new QTimeEdit(toTime(visible.from));
    auto* to = new QTimeEdit(toTime(visible.to));
    from->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    to->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // The range and the form are choices of their own.
    auto* rangeGroup = new QButtonGroup(&dialog);
    rangeGroup->addButton(whole);
    rangeGroup->addButton(part);
    auto* plain = new QRadioButton(Text(texts_, language::key::IDC_ARC_CSV_PLAIN));
    auto* sheet = new QRadioButton(Text(texts_, language::key::IDC_ARC_CSV_SHEET));
    (csvForm_ == CsvForm::Spreadsheet ? sheet : plain)->setChecked(true);
    auto* formGroup = new QButtonGroup(&dialog);
    formGroup->addButton(plain);
    formGroup->addButton(sheet);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* form = new QFormLayout(&dialog);
    form->addRow(whole);
    form->addRow(part);
    form->addRow(Text(texts_, language::key::TEXT_FROM), from);
    form->addRow(Text(texts_, language::key::TEXT_TO), to);
    form->addRow(plain);
    form->addRow(sheet);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return;
    // The chosen form is remembered for the next dialog, even if the save is then cancelled.
    csvForm_ = sheet->isChecked() ? CsvForm::Spreadsheet : CsvForm::Plain;

    std::optional<TimeRange> range;
    // Only a time range turns the edits into seconds from midnight; a whole day passes no range at
    // all.
    if (part->isChecked()) {
        range = TimeRange{static_cast<double>(QTime(0, 0).secsTo(from->time())),
                          static_cast<double>(QTime(0, 0).secsTo(to->time()))};
    }
    const QString suggested = QFileInfo(dayPath_).completeBaseName() + QStringLiteral(".csv");
    const QString path =
        chooser_->SaveFile(this, suggested, Text(texts_, language::key::TEXT_ARC_CSV_FILTER));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    SetStatus(ExportCsv(path, range, &error, csvForm_) ? QDir::toNativeSeparators(path) : error);
}

void MainWindow::AskExportPng() {
    if (!file_.IsOpen()) return;
    const QString suggested = QFileInfo(dayPath_).completeBaseName() + QStringLiteral(".png");
    const QString path =
        chooser_->SaveFile(this, suggested, Text(texts_, language::key::TEXT_ARC_PNG_FILTER));
    if (path.isEmpty()) return;
    SetStatus(chart_->SavePng(path) ? QDir::toNativeSeparators(path)
                                    : Text(texts_, language::key::MSG_ARC_EXPORT_ERR) +
                                          QLatin1Char(' ') + QDir::toNativeSeparators(path));
}

void MainWindow::Activate(const QString& folder) {
    // Absolute paths are compared, so two spellings of the open folder only relist it instead of
    // reopening it.
    if (!folder.isEmpty() && QDir(folder).absolutePath() != QDir(folder_).absolutePath()) {
        OpenFolder(folder);
    } else {
        RefreshListing();
    }
    showMaximized();
    raise();
    activateWindow();
}

}  // namespace viewer
