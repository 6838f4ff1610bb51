#pragma once
// The viewer's texts: looked up by key in the panel's language file, the one
// the program folder's settings.bin names.

#include <QString>
#include <array>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "settings/program_settings.h"
#include "viewer/day_series.h"

namespace viewer {

// Every key the viewer looks up; the language files carry them all.
inline constexpr std::array<std::u16string_view, 42> kViewerKeys = {
    u"IDC_ARC_CSV_PLAIN",
    u"IDC_ARC_CSV_SHEET",
    u"IDC_ARC_EXPORT_CSV",
    u"IDC_ARC_EXPORT_PNG",
    u"IDC_ARC_FOLLOW",
    u"IDC_ARC_OPEN_FOLDER",
    u"IDC_ARC_RANGE_DAY",
    u"IDC_ARC_RANGE_TIME",
    u"IDC_ARC_RESET_VIEW",
    u"MSG_ARC_EXPORT_ERR",
    u"MSG_ARC_FILE_CHANGED",
    u"MSG_ARC_FILE_GONE",
    u"MSG_ARC_NO_FOLDER",
    u"TEXT_ARC_AVG",
    u"TEXT_ARC_BAD_RECORDS",
    u"TEXT_ARC_CHART_HINT",
    u"TEXT_ARC_CLAMPED",
    u"TEXT_ARC_CSV_FILTER",
    u"TEXT_ARC_DAMAGED",
    u"TEXT_ARC_FAULT_COLUMNS",
    u"TEXT_ARC_FAULT_FLAG",
    u"TEXT_ARC_FAULT_FORMAT",
    u"TEXT_ARC_FAULT_LAYOUT",
    u"TEXT_ARC_FAULT_MAGIC",
    u"TEXT_ARC_FAULT_OFFSET",
    u"TEXT_ARC_FAULT_OPEN",
    u"TEXT_ARC_FAULT_READ",
    u"TEXT_ARC_FAULT_SHORT",
    u"TEXT_ARC_FAULT_TIME",
    u"TEXT_ARC_FIRST_BAD",
    u"TEXT_ARC_GAP",
    u"TEXT_ARC_GAPS",
    u"TEXT_ARC_MAX",
    u"TEXT_ARC_MIN",
    u"TEXT_ARC_NOT_DAY_FILE",
    u"TEXT_ARC_NO_FILES",
    u"TEXT_ARC_PNG_FILTER",
    u"TEXT_ARC_RECORDS",
    u"TEXT_ARC_SECONDS",
    u"TEXT_ARC_TIME",
    u"TEXT_FROM",
    u"TEXT_TO",
};

// GetText of the key as a QString.
QString Text(const char16_t* key);

// The reader's reason for a fault in the language of the texts (its English
// text when the language file lacks the key).
QString FaultText(archive::ReaderError error);

// Why a record is damaged, in the language of the texts.
QString DamageReason(archive::RecordFault fault);
// "<damaged records>: 3; <the first is record> 12: <reason>" (records counted
// from 1, as the table numbers its rows).
QString DamageSummary(const archive::DamagedRecords& damaged);

// "<gap before this record>: 08:33:14 .. 08:33:26, 13 s": the seconds without
// records (positions past midnight shown as times of the next day).
QString GapText(const Gap& gap);

// The viewer runs from "<program folder>/ArcLog/": reads the language named by
// the panel's settings (the program folder's settings.bin, or the user's own
// copy, without writing either) into `settings` and loads it. False when the
// language file cannot be read.
bool LoadLanguage(const std::string& viewerFolder, settings::ProgramSettings& settings);

}  // namespace viewer
