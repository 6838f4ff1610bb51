#pragma once
// The viewer's texts: looked up by key in the panel's language file, the one
// the program folder's settings.bin names.

#include <QString>
#include <array>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "language/keys.h"
#include "language/language_table.h"
#include "settings/program_settings.h"
#include "viewer/day_series.h"

namespace viewer {

// Every key the viewer looks up; the language files carry them all.
inline constexpr std::array<language::Key, 42> kViewerKeys = {
    language::key::IDC_ARC_CSV_PLAIN,
    language::key::IDC_ARC_CSV_SHEET,
    language::key::IDC_ARC_EXPORT_CSV,
    language::key::IDC_ARC_EXPORT_PNG,
    language::key::IDC_ARC_FOLLOW,
    language::key::IDC_ARC_OPEN_FOLDER,
    language::key::IDC_ARC_RANGE_DAY,
    language::key::IDC_ARC_RANGE_TIME,
    language::key::IDC_ARC_RESET_VIEW,
    language::key::MSG_ARC_EXPORT_ERR,
    language::key::MSG_ARC_FILE_CHANGED,
    language::key::MSG_ARC_FILE_GONE,
    language::key::MSG_ARC_NO_FOLDER,
    language::key::TEXT_ARC_AVG,
    language::key::TEXT_ARC_BAD_RECORDS,
    language::key::TEXT_ARC_CHART_HINT,
    language::key::TEXT_ARC_CLAMPED,
    language::key::TEXT_ARC_CSV_FILTER,
    language::key::TEXT_ARC_DAMAGED,
    language::key::TEXT_ARC_FAULT_COLUMNS,
    language::key::TEXT_ARC_FAULT_FLAG,
    language::key::TEXT_ARC_FAULT_FORMAT,
    language::key::TEXT_ARC_FAULT_LAYOUT,
    language::key::TEXT_ARC_FAULT_MAGIC,
    language::key::TEXT_ARC_FAULT_OFFSET,
    language::key::TEXT_ARC_FAULT_OPEN,
    language::key::TEXT_ARC_FAULT_READ,
    language::key::TEXT_ARC_FAULT_SHORT,
    language::key::TEXT_ARC_FAULT_TIME,
    language::key::TEXT_ARC_FIRST_BAD,
    language::key::TEXT_ARC_GAP,
    language::key::TEXT_ARC_GAPS,
    language::key::TEXT_ARC_MAX,
    language::key::TEXT_ARC_MIN,
    language::key::TEXT_ARC_NOT_DAY_FILE,
    language::key::TEXT_ARC_NO_FILES,
    language::key::TEXT_ARC_PNG_FILTER,
    language::key::TEXT_ARC_RECORDS,
    language::key::TEXT_ARC_SECONDS,
    language::key::TEXT_ARC_TIME,
    language::key::TEXT_FROM,
    language::key::TEXT_TO,
};

// The key's text as a QString.
QString Text(const language::LanguageTable& texts, language::Key key);

// The reader's reason for a fault in the language of the texts (its English
// text when the language file lacks the key).
QString FaultText(const language::LanguageTable& texts, archive::ReaderError error);

// Why a record is damaged, in the language of the texts.
QString DamageReason(const language::LanguageTable& texts, archive::RecordFault fault);
// "<damaged records>: 3; <the first is record> 12: <reason>" (records counted
// from 1, as the table numbers its rows).
QString DamageSummary(const language::LanguageTable& texts, const archive::DamagedRecords& damaged);

// "<gap before this record>: 08:33:14 .. 08:33:26, 13 s": the seconds without
// records (positions past midnight shown as times of the next day).
QString GapText(const language::LanguageTable& texts, const Gap& gap);

// The viewer runs from "<program folder>/ArcLog/": the panel's program folder
// is the one above the viewer's.
settings::ProgramPaths PanelPaths(const std::string& viewerFolder);

// Reads the language named by the panel's settings (the program folder's
// settings.bin, or the user's own copy, without writing either) into
// `settings` and loads it into `texts`. False when the language file cannot be
// read.
bool LoadLanguage(language::LanguageTable& texts, const settings::ProgramPaths& paths,
                  settings::ProgramSettings& settings);

}  // namespace viewer
