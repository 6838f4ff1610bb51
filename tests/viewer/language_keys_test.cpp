// The viewer's keys in the shipped language files.
#include <gtest/gtest.h>

#include <string>

#include "language/language_table.h"
#include "viewer/texts.h"

namespace {

class ViewerLanguageFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ViewerLanguageFile, HasEveryViewerKey) {
    const std::string path = std::string(KR_DATA_DIR) + "/Language/" + GetParam();
    ASSERT_TRUE(language::LanguageTable::LoadFile(path)) << path;
    for (std::u16string_view key : viewer::kViewerKeys) {
        const char16_t* text = language::GetText(key.data());
        EXPECT_NE(text, key.data()) << "missing: " << language::ToUtf8(key);
        if (text != key.data()) {
            EXPECT_NE(text[0], u'\0') << "empty: " << language::ToUtf8(key);
            // Words and messages show in labels and the status line.
            EXPECT_LT(std::u16string_view(text).size(), 128u) << language::ToUtf8(key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ViewerLanguageFile,
                         ::testing::Values("russian.lng", "english.lng"));

}  // namespace
