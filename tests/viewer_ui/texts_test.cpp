/*
 * Tests how the viewer in a program's ArcLog folder finds its language. The test builds a
 * temporary program tree holding two language files. It checks that the default language is used
 * while no settings.bin exists, and that the language named in a saved settings.bin is used once
 * one is written. It also checks that missing keys fall back to the reader's own fault texts, and
 * that loading fails once the named language file is gone.
 */
#include "viewer_ui/texts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "language/language_table.h"
#include "settings/program_settings.h"
#include "settings/text_field.h"
#include "tests/viewer/viewer_test_files.h"

namespace {

using viewer_test::TempDir;
using viewer_test::WriteBytes;

// Writes the string's bytes unchanged, so the UTF-8 text reaches the file as is.
void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The viewer in "<program>/ArcLog/" takes the language the panel's
// settings.bin names from "<program>/Language/".
TEST(ViewerTexts, LanguageOfTheProgramFoldersSettings) {
    TempDir program;
    std::filesystem::create_directories(program.File("Language"));
    std::filesystem::create_directories(program.File("ArcLog"));
    WriteText(program.File("Language/russian.lng"), "TEXT_ARC_TIME=Время\n");
    WriteText(program.File("Language/english.lng"),
              "TEXT_ARC_TIME=Time of day\nTEXT_ARC_FAULT_MAGIC=not an archive file\n"
              "TEXT_ARC_FAULT_TIME=past midnight\n");

    // No settings.bin: the default language, and the panel's file is not created.
    const settings::ProgramPaths paths = viewer::PanelPaths(program.File("ArcLog/"));
    settings::ProgramSettings settings = settings::DefaultSettings(paths);
    language::LanguageTable texts;
    ASSERT_TRUE(viewer::LoadLanguage(texts, paths, settings));
    EXPECT_EQ(viewer::Text(texts, language::key::TEXT_ARC_TIME).toStdString(), "Время");
    // Loading with defaults reads settings but never writes settings.bin to the program folder.
    EXPECT_FALSE(std::filesystem::exists(program.File("settings.bin")));

    settings::SetFieldText(settings.languageFile, u"english.lng");
    ASSERT_TRUE(settings.Save(settings::ProgramPaths(program.Path())));
    // Resetting the in-memory settings shows that the english choice comes from the saved
    // settings.bin, not from the object.
    settings.SetDefaults(paths);
    // The ArcLog path without its trailing slash resolves to the same program folder.
    ASSERT_TRUE(viewer::LoadLanguage(texts, viewer::PanelPaths(program.File("ArcLog")), settings));
    EXPECT_EQ(viewer::Text(texts, language::key::TEXT_ARC_TIME).toStdString(), "Time of day");
    // A fault reason in the language's words, the reader's own when the key is missing.
    EXPECT_EQ(viewer::FaultText(texts, archive::ReaderError::BadMagic).toStdString(),
              "not an archive file");
    // english.lng has no TooShort key, so the text comes from ReaderErrorText.
    EXPECT_EQ(viewer::FaultText(texts, archive::ReaderError::TooShort).toStdString(),
              archive::ReaderErrorText(archive::ReaderError::TooShort));
    EXPECT_EQ(viewer::DamageReason(texts, archive::RecordFault::TimeOutOfDay).toStdString(),
              "past midnight");
    EXPECT_EQ(viewer::DamageReason(texts, archive::RecordFault::FlagNotBinary).toStdString(),
              archive::RecordFaultText(archive::RecordFault::FlagNotBinary));

    std::filesystem::remove(program.File("Language/english.lng"));
    // The saved settings still name english.lng, and with that file removed, loading returns
    // false.
    EXPECT_FALSE(viewer::LoadLanguage(texts, paths, settings));
}

}  // namespace
