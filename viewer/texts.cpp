/*
 * Produces the viewer's texts from the language table: fault, damage and gap messages are built
 * from keyed texts. The fault and damage reasons fall back to the reader's English text when the
 * language file lacks their key. LoadLanguage finds the program folder above the viewer's folder,
 * reads the panel's settings there and loads the language file they name.
 */
#include "viewer/texts.h"

#include <filesystem>

#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "viewer/record_format.h"

namespace viewer {
namespace {

struct FaultKeyEntry {
    archive::ReaderError error;
    const char16_t* key;
};

// Several reader errors share one key; an error not listed here gets the reader's English text in
// FaultText.
constexpr FaultKeyEntry kFaultKeys[] = {
    {archive::ReaderError::NotOpen, u"TEXT_ARC_FAULT_OPEN"},
    {archive::ReaderError::CannotOpen, u"TEXT_ARC_FAULT_OPEN"},
    {archive::ReaderError::CannotRead, u"TEXT_ARC_FAULT_READ"},
    {archive::ReaderError::RecordOutOfRange, u"TEXT_ARC_FAULT_READ"},
    {archive::ReaderError::TooShort, u"TEXT_ARC_FAULT_SHORT"},
    {archive::ReaderError::BadMagic, u"TEXT_ARC_FAULT_MAGIC"},
    {archive::ReaderError::BadFormatCode, u"TEXT_ARC_FAULT_FORMAT"},
    {archive::ReaderError::BadDescriptorSize, u"TEXT_ARC_FAULT_LAYOUT"},
    {archive::ReaderError::BadColumnCount, u"TEXT_ARC_FAULT_LAYOUT"},
    {archive::ReaderError::BadRecordSize, u"TEXT_ARC_FAULT_LAYOUT"},
    {archive::ReaderError::DataOffsetInsideHeader, u"TEXT_ARC_FAULT_OFFSET"},
    {archive::ReaderError::DataOffsetBeyondEnd, u"TEXT_ARC_FAULT_OFFSET"},
    {archive::ReaderError::BadColumnType, u"TEXT_ARC_FAULT_COLUMNS"},
    {archive::ReaderError::UnterminatedText, u"TEXT_ARC_FAULT_COLUMNS"},
};

// The key's text, or the English one when the language file lacks the key
// (the lookup then gives the key itself).
QString TextOr(const char16_t* key, const char* english) {
    const QString text = QString::fromStdU16String(language::GetText(key));
    return text != QString::fromStdU16String(key) ? text : QString::fromUtf8(english);
}

}  // namespace

// There is no fallback here, so a missing key shows as whatever GetText returns for it.
QString Text(const char16_t* key) {
    return QString::fromStdU16String(language::GetText(key));
}

QString FaultText(archive::ReaderError error) {
    const char* english = archive::ReaderErrorText(error);
    for (const auto& entry : kFaultKeys) {
        if (entry.error == error) return TextOr(entry.key, english);
    }
    return QString::fromUtf8(english);
}

QString DamageReason(archive::RecordFault fault) {
    const char* english = archive::RecordFaultText(fault);
    switch (fault) {
        case archive::RecordFault::TimeOutOfDay:
            return TextOr(u"TEXT_ARC_FAULT_TIME", english);
        case archive::RecordFault::FlagNotBinary:
            return TextOr(u"TEXT_ARC_FAULT_FLAG", english);
        // None has no key of its own and takes the English text below.
        case archive::RecordFault::None:
            break;
    }
    return QString::fromUtf8(english);
}

QString DamageSummary(const archive::DamagedRecords& damaged) {
    // damaged.first counts from 0, so a first fault at 11 is shown as record 12.
    return Text(u"TEXT_ARC_BAD_RECORDS") + QStringLiteral(": %1; ").arg(damaged.count) +
           Text(u"TEXT_ARC_FIRST_BAD") + QStringLiteral(" %1: ").arg(damaged.first + 1) +
           DamageReason(damaged.firstFault);
}

QString GapText(const Gap& gap) {
    const auto time = [](uint32_t seconds) {
        // The remainder wraps a position past midnight to a time of the next day.
        return QString::fromStdString(FormatTimeOfDay(seconds % archive::kSecondsPerDay));
    };
    // The gap's ends are the times of the records on either side, so the empty seconds run from
    // from+1 to to-1: a from of 30793 and a to of 30807 show 08:33:14 .. 08:33:26 and 13 seconds.
    return Text(u"TEXT_ARC_GAP") +
           QStringLiteral(" %1 .. %2, %3 ")
               .arg(time(gap.from + 1), time(gap.to - 1))
               .arg(gap.to - gap.from - 1) +
           Text(u"TEXT_ARC_SECONDS");
}

bool LoadLanguage(const std::string& viewerFolder, settings::ProgramSettings& settings) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(viewerFolder);
    // Without this step, "/p/ArcLog/" would give "/p/ArcLog" as its parent; with it, the program
    // folder becomes "/p".
    if (!folder.has_filename()) folder = folder.parent_path();  // drop a trailing separator
    const std::string programFolder = folder.parent_path().string();
    settings::SetProgramFolder(programFolder);
    // The panel's settings, found as the panel finds them; creating or
    // mending the file is the panel's business.
    settings.LoadWithoutWriting();
    const std::string file = settings::FieldTextUtf8(settings.languageFile);
    return language::LanguageTable::LoadFile(settings::ProgramFolder() + "Language/" + file);
}

}  // namespace viewer
