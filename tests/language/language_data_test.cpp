// The shipped language files against the keys the program looks up and the
// limits their users put on the texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "language/keys.h"
#include "language/language_table.h"

namespace {

namespace fs = std::filesystem;
using language::LanguageTable;

const std::string kDataDir = KR_DATA_DIR;
const char* const kFiles[] = {"russian.lng", "english.lng"};

// Each test loads its own table; the free helpers read the current one.
LanguageTable g_current;

std::u16string Text(std::u16string_view key) {
    std::u16string got = g_current.ComposedText(key);
    if (got == key) return u"<missing>";
    return got;
}
std::u16string Text(language::Key key) {
    return Text(key.View());
}

std::vector<std::u16string> SplitChoices(const std::u16string& text) {
    std::vector<std::u16string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find(u'|', start);
        out.push_back(text.substr(start, bar - start));
        if (bar == std::u16string::npos) return out;
        start = bar + 1;
    }
}

class LanguageData : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = kDataDir + "/Language/" + GetParam();
        g_current = LanguageTable();
        ASSERT_TRUE(g_current.Load(path_)) << path_;
    }
    std::string path_;
};

TEST_P(LanguageData, DefinesEveryKeyTheProgramUses) {
    std::set<std::u16string_view> seen;
    for (std::u16string_view key : language::kAllKeys) {
        EXPECT_TRUE(seen.insert(key).second) << "listed twice: " << language::ToUtf8(key);
        const std::u16string got = g_current.ComposedText(key);
        EXPECT_NE(got, key) << "missing: " << language::ToUtf8(key);
        EXPECT_FALSE(got.empty()) << "empty: " << language::ToUtf8(key);
    }
    EXPECT_EQ(seen.size(), language::kAllKeys.size());
}

// Raw lines, so a text cut at 319 characters by the loader is caught here.
TEST_P(LanguageData, LinesKeepWithinTheLimits) {
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        SCOPED_TRACE(number);
        EXPECT_EQ(line.find('\r'), std::string::npos) << "CR LF line ends add empty lines";
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        const std::u16string key = language::ToUtf16(line.substr(0, eq));
        const std::u16string text = language::ToUtf16(line.substr(eq + 1));
        EXPECT_EQ(key.find(u'\xFFFD'), std::u16string::npos) << "not UTF-8: " << line;
        EXPECT_EQ(text.find(u'\xFFFD'), std::u16string::npos) << "not UTF-8: " << line;
        EXPECT_LE(key.size(), 127u) << line;
        EXPECT_LE(text.size(), 319u) << line;
    }
    EXPECT_GT(number, static_cast<int>(language::kAllKeys.size()));
}

TEST_P(LanguageData, ListChoicesMatchTheDeviceValues) {
    struct ListKey {
        std::u16string_view key;
        size_t choices;
    };
    // The device values 0..n-1 of each list parameter.
    const ListKey lists[] = {
        {u"PAR_G1_TYPE_L", 9},     {u"PAR_G1_DSENS_L", 5}, {u"PAR_G1_COUNT_MOD_L", 3},
        {u"PAR_G2_TYPE_L", 2},     {u"PAR_G2_SPEED_L", 6}, {u"PAR_G2_PARITY_L", 3},
        {u"PAR_G2_PASSW_ON_L", 2}, {u"PAR_G3_SPEED_L", 6}, {u"PAR_G3_STOP_L", 2},
        {u"PAR_G3_PARITY_L", 3},
    };
    for (const ListKey& list : lists) {
        SCOPED_TRACE(language::ToUtf8(list.key));
        const std::vector<std::u16string> choices = SplitChoices(Text(list.key));
        ASSERT_EQ(choices.size(), list.choices);
        // The grid drops a repeated choice, which would shift every later value.
        EXPECT_EQ(std::set<std::u16string>(choices.begin(), choices.end()).size(), choices.size());
        for (const std::u16string& c : choices) {
            EXPECT_FALSE(c.empty());
            EXPECT_LE(c.size(), 127u);
        }
    }
    // The dashboard shows the same modes and capture modes as the grid offers.
    const std::vector<std::u16string> modes = SplitChoices(Text(language::key::PAR_G1_TYPE_L));
    for (size_t i = 0; i < modes.size(); ++i) {
        const std::u16string key = u"TEXT_MODE_" + std::u16string(1, u'0' + i);
        EXPECT_EQ(Text(key), modes[i]) << i;
    }
    const std::vector<std::u16string> capture =
        SplitChoices(Text(language::key::PAR_G1_COUNT_MOD_L));
    for (size_t i = 0; i < capture.size(); ++i) {
        const std::u16string key = u"TEXT_PULSE_MODE_" + std::u16string(1, u'0' + i);
        EXPECT_EQ(Text(key), capture[i]) << i;
    }
}

TEST_P(LanguageData, TextsFitWhereTheyAreShown) {
    // Archive column descriptors: names below 48 units, units below 8.
    for (int i = 0; i <= 9; ++i) {
        const std::u16string key = u"DB_PARAM_0" + std::u16string(1, u'0' + i);
        EXPECT_LT(Text(key).size(), 48u) << i;
    }
    for (std::u16string_view unit : {u"DB_V", u"DB_MA", u"DB_DGR", u"DB_PERC", u"DB_PA"}) {
        EXPECT_LT(Text(unit).size(), 8u) << language::ToUtf8(unit);
    }
    // Value labels: texts below 128 units, unit texts below 64.
    for (std::u16string_view key : language::kAllKeys) {
        const size_t limit = key.starts_with(u"TEXT_")     ? 128
                             : key.starts_with(u"PREFIX_") ? 64
                                                           : 320;
        EXPECT_LT(Text(key).size(), limit) << language::ToUtf8(key);
    }
    // The file filter is built as "<text> (*.kr370)|*.kr370||".
    EXPECT_EQ(Text(language::key::TEXT_DEVFNAME_FILTER).find(u'|'), std::u16string::npos);
}

TEST_P(LanguageData, HelpFileExists) {
    const std::string help = g_current.TextUtf8(language::key::HLP);
    EXPECT_TRUE(fs::is_regular_file(kDataDir + "/Help/" + help)) << help;
}

// Captions name the unit their values are shown in.
TEST_P(LanguageData, TemperatureCaptionsNameTheValuesUnit) {
    const std::u16string degrees = Text(language::key::PREFIX_DEGRE);
    for (std::u16string_view key : {u"IDC_STATIC_T_ANAL", u"IDC_STATIC_TEMP_DIG"})
        EXPECT_NE(Text(key).find(u"(" + degrees + u")"), std::u16string::npos)
            << language::ToUtf8(key);
}

INSTANTIATE_TEST_SUITE_P(Shipped, LanguageData, ::testing::ValuesIn(kFiles));

// Each language is listed under its own name, and no two alike.
TEST(LanguageNames, EveryShippedFileNamesItsLanguage) {
    std::set<std::u16string> names;
    for (const char* file : kFiles) {
        const std::u16string name =
            language::FileText(kDataDir + "/Language/" + file, language::key::NAME);
        EXPECT_FALSE(name.empty()) << file;
        EXPECT_TRUE(names.insert(name).second) << file;
    }
    EXPECT_EQ(language::FileText(kDataDir + "/Language/missing.lng", language::key::NAME), u"");
}

}  // namespace
