// The viewer's keys in the shipped language files.
#include <gtest/gtest.h>

#include <string>

#include "language/language_table.h"
#include "viewer_ui/texts.h"

namespace {

// Runs the same check once for each language file named by the parameter.
class ViewerLanguageFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ViewerLanguageFile, HasEveryViewerKey) {
    const std::string path = std::string(KR_DATA_DIR) + "/Language/" + GetParam();
    language::LanguageTable texts;
    ASSERT_TRUE(texts.Load(path)) << path;
    for (language::Key key : viewer::kViewerKeys) {
        const char16_t* text = texts.Text(key);
        const std::string name = language::ToUtf8(key.View());
        // A missing key makes Text hand back the key's own name pointer, so pointers are compared
        // here, not string contents.
        EXPECT_NE(text, key.Name()) << "missing: " << name;
        if (text != key.Name()) {
            EXPECT_NE(text[0], u'\0') << "empty: " << name;
            // Words and messages show in labels and the status line.
            EXPECT_LT(std::u16string_view(text).size(), 128u) << name;
        }
    }
}

// Both shipped files are checked against the same list of viewer keys.
INSTANTIATE_TEST_SUITE_P(Files, ViewerLanguageFile,
                         ::testing::Values("russian.lng", "english.lng"));

}  // namespace
