#pragma once
// The viewer's window: the folder's day files on the left; the chosen day's
// chart, statistics and table on the right, following the file as it grows.

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "language/language_table.h"
#include "settings/program_settings.h"
#include "viewer/csv_export.h"
#include "viewer/day_file.h"
#include "viewer/day_listing.h"
#include "viewer/day_series.h"

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace viewer {

class ChartPanel;
class RecordTableModel;

// Where the export and save dialogs ask; tests answer without a dialog.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual QString Folder(QWidget* parent, const QString& start) = 0;
    virtual QString SaveFile(QWidget* parent, const QString& suggested, const QString& filter) = 0;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    // The help pages are the panel's, found from `paths`.
    MainWindow(const language::LanguageTable& texts, const settings::ProgramPaths& paths,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    void SetFileChooser(FileChooser* chooser) { chooser_ = chooser; }
    void OpenFolder(const QString& folder);
    // Shows the day file at `path` (an entry of the listing or any file).
    void OpenDay(const QString& path);
    // A second start asked for this folder: open it and come forward.
    void Activate(const QString& folder);
    // Writes the day (or the time range) as CSV; the error text when it fails.
    bool ExportCsv(const QString& path, const std::optional<TimeRange>& range, QString* error,
                   CsvForm form = CsvForm::Plain);

    const QString& Folder() const { return folder_; }
    const std::vector<DayEntry>& Entries() const { return entries_; }
    const DayFile& File() const { return file_; }
    const DaySeries& Series() const { return series_; }
    RecordTableModel* Model() { return model_; }
    ChartPanel* Chart() { return chart_; }
    QTableView* Table() { return table_; }
    QLabel* StatusText() { return status_; }
    void SetFollow(bool on);

private:
    void BuildLayout();

    const language::LanguageTable& texts_;
    const settings::ProgramPaths& paths_;
    void RefreshListing();
    void ShowEntries();
    void Poll();
    void LoadCurrent();
    void ShowFault(const QString& text);
    void RebuildColumnChoice();
    void FitTableColumns();
    void ApplyColumnChoice();
    std::vector<size_t> ChartColumns() const;
    void AskExportCsv();
    void AskExportPng();
    void ChooseFolder();
    void SetStatus(const QString& text);
    void UpdateDayTitle();

    // The desktop's dialogs unless a test sets its own chooser.
    std::unique_ptr<FileChooser> dialogs_;
    FileChooser* chooser_;
    QString folder_;
    QString dayPath_;
    std::vector<DayEntry> entries_;
    DayFile file_;
    DaySeries series_;
    std::vector<size_t> tableColumns_;
    std::vector<size_t> chosen_;
    CsvForm csvForm_ = CsvForm::Plain;  // the form chosen last
    bool waitingForFile_ = false;
    int pollCount_ = 0;
    RefreshResult lastRefresh_ = RefreshResult::Unchanged;

    QLabel* folderLabel_;
    QListWidget* dayList_;
    QLabel* dayTitle_;
    QCheckBox* follow_;
    QPushButton* resetView_;
    QPushButton* exportCsv_;
    QPushButton* exportPng_;
    QLayout* columnChoice_;
    std::vector<QCheckBox*> columnBoxes_;
    ChartPanel* chart_;
    RecordTableModel* model_;
    QTableView* table_;
    QLabel* status_;
    QTimer poll_;
    QTimer relist_;
    QFileSystemWatcher* watcher_;
};

}  // namespace viewer
