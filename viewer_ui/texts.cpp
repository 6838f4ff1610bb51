/*
 * Turns reader errors, damaged records and gaps in the time series into display text in the loaded
 * language. Where the language file lacks a key, the reader's English text is used instead. Text
 * is the plain lookup. TextOr adds the English fallback, and FaultText and DamageReason use it. It
 * also finds the panel's paths from the viewer's folder, and LoadLanguage reads the panel's
 * settings without writing them, then loads the language file those settings name.
 */
#include "viewer_ui/texts.h"

#include <filesystem>

#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "viewer/record_format.h"

namespace viewer {
namespace {

struct FaultKeyEntry {
    archive::ReaderError error;
    language::Key key;
};

// Several reader errors share one key, so they read the same in translation; an error absent from
// this table gets its English text.
constexpr FaultKeyEntry kFaultKeys[] = {
    {archive::ReaderError::NotOpen, language::key::TEXT_ARC_FAULT_OPEN},
    {archive::ReaderError::CannotOpen, language::key::TEXT_ARC_FAULT_OPEN},
    {archive::ReaderError::CannotRead, language::key::TEXT_ARC_FAULT_READ},
    {archive::ReaderError::RecordOutOfRange, language::key::TEXT_ARC_FAULT_READ},
    {archive::ReaderError::TooShort, language::key::TEXT_ARC_FAULT_SHORT},
    {archive::ReaderError::BadMagic, language::key::TEXT_ARC_FAULT_MAGIC},
    {archive::ReaderError::BadFormatCode, language::key::TEXT_ARC_FAULT_FORMAT},
    {archive::ReaderError::BadDescriptorSize, language::key::TEXT_ARC_FAULT_LAYOUT},
    {archive::ReaderError::BadColumnCount, language::key::TEXT_ARC_FAULT_LAYOUT},
    {archive::ReaderError::BadRecordSize, language::key::TEXT_ARC_FAULT_LAYOUT},
    {archive::ReaderError::DataOffsetInsideHeader, language::key::TEXT_ARC_FAULT_OFFSET},
    {archive::ReaderError::DataOffsetBeyondEnd, language::key::TEXT_ARC_FAULT_OFFSET},
    {archive::ReaderError::BadColumnType, language::key::TEXT_ARC_FAULT_COLUMNS},
    {archive::ReaderError::UnterminatedText, language::key::TEXT_ARC_FAULT_COLUMNS},
};

// The key's text, or the English one when the language file lacks the key
// (the lookup then gives the key itself).
QString TextOr(const language::LanguageTable& texts, language::Key key, const char* english) {
    const char16_t* text = texts.Text(key);
    // Pointers are compared, not strings, so a missing key is recognised only when the lookup
    // returns the key's own name pointer.
    return text != key.Name() ? QString::fromUtf16(text) : QString::fromUtf8(english);
}

}  // namespace

QString Text(const language::LanguageTable& texts, language::Key key) {
    return QString::fromUtf16(texts.Text(key));
}

QString FaultText(const language::LanguageTable& texts, archive::ReaderError error) {
    const char* english = archive::ReaderErrorText(error);
    for (const auto& entry : kFaultKeys) {
        if (entry.error == error) return TextOr(texts, entry.key, english);
    }
    return QString::fromUtf8(english);
}

QString DamageReason(const language::LanguageTable& texts, archive::RecordFault fault) {
    const char* english = archive::RecordFaultText(fault);
    switch (fault) {
        case archive::RecordFault::TimeOutOfDay:
            return TextOr(texts, language::key::TEXT_ARC_FAULT_TIME, english);
        case archive::RecordFault::FlagNotBinary:
            return TextOr(texts, language::key::TEXT_ARC_FAULT_FLAG, english);
        // None has no key of its own and falls through to the English text.
        case archive::RecordFault::None:
            break;
    }
    return QString::fromUtf8(english);
}

QString DamageSummary(const language::LanguageTable& texts,
                      const archive::DamagedRecords& damaged) {
    // damaged.first counts from 0 and is shown counting from 1, so a first bad record at index 0
    // reads as 1.
    return Text(texts, language::key::TEXT_ARC_BAD_RECORDS) +
           QStringLiteral(": %1; ").arg(damaged.count) +
           Text(texts, language::key::TEXT_ARC_FIRST_BAD) +
           QStringLiteral(" %1: ").arg(damaged.first + 1) + DamageReason(texts, damaged.firstFault);
}

QString GapText(const language::LanguageTable& texts, const Gap& gap) {
    const auto time = [](uint32_t seconds) {
        // The modulo wraps a time at or past midnight back into the day.
        return QString::fromStdString(FormatTimeOfDay(seconds % archive::kSecondsPerDay));
    };
    // from and to are the times of the records on either side of the gap, so the missing span is
    // from+1 through to-1, lasting to-from-1 seconds; from 100 and to 105 give 101 .. 104, 4
    // seconds.
    return Text(texts, language::key::TEXT_ARC_GAP) +
           QStringLiteral(" %1 .. %2, %3 ")
               .arg(time(gap.from + 1), time(gap.to - 1))
               .arg(gap.to - gap.from - 1) +
           Text(texts, language::key::TEXT_ARC_SECONDS);
}

settings::ProgramPaths PanelPaths(const std::string& viewerFolder) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(viewerFolder);
    // For "/a/viewer/" there is no filename, so the path becomes "/a/viewer", and its parent "/a"
    // is taken as the panel's folder.
    if (!folder.has_filename()) folder = folder.parent_path();  // drop a trailing separator
    return settings::ProgramPaths(folder.parent_path().string());
}

bool LoadLanguage(language::LanguageTable& texts, const settings::ProgramPaths& paths,
                  settings::ProgramSettings& settings) {
    // The panel's settings, found as the panel finds them; creating or
    // mending the file is the panel's business.
    settings.LoadWithoutWriting(paths);
    const std::string file = settings::FieldTextUtf8(settings.languageFile);
    // The file named in the settings is looked for in the Language subfolder of the panel's
    // folder, and the result of Load is returned unchanged.
    return texts.Load(paths.Folder() + "Language/" + file);
}

}  // namespace viewer
