/*
 * Checks that BuildParameterGrid turns the catalogue into three groups of 18 items in all, each
 * with the expected name, description, value kind, register descriptor, shown value, range and
 * default. It also checks that ReleaseParameterGrid empties the grid, that building again restores
 * every default, and that captions, names and list options come from a loaded LanguageTable. The
 * BuiltGrid fixture builds the grid in SetUp and releases it in TearDown, and its Item helper
 * casts each item to the class the test expects.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "language/language_table.h"
#include "params/catalogue.h"

using namespace params;

namespace {

// Converts the UTF-16 texts the grid returns, so they can be compared with narrow literals and
// appear readably in failure messages.
std::string U8(const std::u16string& s) {
    return language::ToUtf8(s);
}

// A grid built from the catalogue and released at the end, as the dialog does.
class BuiltGrid : public ::testing::Test {
protected:
    // The language table is empty, so every caption, name, description and list option is its own
    // key (for example "PAR_G1").
    void SetUp() override { BuildParameterGrid(grid, noTexts); }
    void TearDown() override {
        ReleaseParameterGrid(grid);
        // Releasing must leave no groups behind. A test that releases the grid itself has to build
        // it again before it ends.
        EXPECT_EQ(grid.GetGroupCount(), 0);
    }
    template <typename T>
    T& Item(int g, int i) {
        // The dynamic_cast checks the item's class as well as fetching it. A null result means the
        // item at that group and index is of another kind, and it is reported as a test failure.
        auto* item = dynamic_cast<T*>(grid.GetItem(g, i));
        EXPECT_NE(item, nullptr);
        return *item;
    }
    ParameterList grid;
    const language::LanguageTable noTexts{};
};

}  // namespace

TEST_F(BuiltGrid, ShapeMatchesCatalogue) {
    // 9 + 6 + 3 = 18 items, which must equal kCatalogueItems.
    ASSERT_EQ(grid.GetGroupCount(), 3);
    EXPECT_EQ(grid.GetItemCount(0), 9);
    EXPECT_EQ(grid.GetItemCount(1), 6);
    EXPECT_EQ(grid.GetItemCount(2), 3);
    EXPECT_EQ(TotalItemCount(grid), kCatalogueItems);
    EXPECT_EQ(grid.GetGroupCaption(0), u"PAR_G1");
    EXPECT_EQ(grid.GetGroupCaption(2), u"PAR_G3");

    // The rows follow the walk order: groups first, then items within each group. Addresses are
    // not in walk order: 116 and 117 close group 2, while 113 to 115 belong to group 3.
    const struct {
        const char* name;
        ValueKind kind;
        int32_t address, format, count;
        const char* shown;  // value column of a fresh grid; lists show "" without language texts
    } expected[] = {
        {"PAR_G1_TYPE_N", ValueKind::List, 100, 1, 1, ""},
        {"PAR_G1_DSENS_N", ValueKind::List, 101, 1, 1, "PAR_G1_DSENS_L"},
        {"PAR_G1_TMP_CORR_N", ValueKind::Double, 102, 0, 1, "0.0"},
        {"PAR_G1_REL_CTRL_N", ValueKind::Int, 103, 1, 1, "0"},
        {"PAR_G1_UP_TRESH_N", ValueKind::Int, 104, 0, 1, "250"},
        {"PAR_G1_DW_TRESH_N", ValueKind::Int, 105, 0, 1, "0"},
        {"PAR_G1_COUNT_MOD_N", ValueKind::List, 106, 1, 1, "PAR_G1_COUNT_MOD_L"},
        {"PAR_G1_COUNT_DELAY_N", ValueKind::Int, 107, 1, 1, "100"},
        {"PAR_G1_COUNT_DIV_N", ValueKind::Int, 108, 1, 1, "8000"},
        {"PAR_G2_TYPE_N", ValueKind::List, 109, 1, 1, "PAR_G2_TYPE_L"},
        {"PAR_G2_UID_N", ValueKind::Int, 110, 1, 1, "1"},
        {"PAR_G2_SPEED_N", ValueKind::List, 111, 1, 1, ""},
        {"PAR_G2_PARITY_N", ValueKind::List, 112, 1, 1, "PAR_G2_PARITY_L"},
        {"PAR_G2_PASSW_ON_N", ValueKind::List, 116, 1, 1, "PAR_G2_PASSW_ON_L"},
        {"PAR_G2_PASSW_N", ValueKind::Ascii, 117, 4, 8, "\"*****\""},
        {"PAR_G3_SPEED_N", ValueKind::List, 113, 1, 1, ""},
        {"PAR_G3_STOP_N", ValueKind::List, 114, 1, 1, "PAR_G3_STOP_L"},
        {"PAR_G3_PARITY_N", ValueKind::List, 115, 1, 1, "PAR_G3_PARITY_L"},
    };
    // n indexes the expected rows as ForEachItem visits the items.
    int n = 0;
    ForEachItem(grid, [&](ParamItem& item) {
        const auto& e = expected[n++];
        EXPECT_EQ(U8(item.GetName()), e.name);
        // The description key is the name key with its last character replaced by "I":
        // "PAR_G1_TYPE_N" becomes "PAR_G1_TYPE_I".
        EXPECT_EQ(U8(item.GetDescription()), std::string(e.name, strlen(e.name) - 1) + "I");
        EXPECT_EQ(item.Kind(), e.kind) << e.name;
        const ParamRegister* reg = item.GetData();
        EXPECT_NE(reg, nullptr);
        // Returning true, as at the end of the lambda, lets the walk go on, so the item still
        // counts toward n.
        if (reg == nullptr) return true;
        // The descriptor stores the value kind as its integer value.
        EXPECT_EQ(reg->Kind, static_cast<int32_t>(e.kind)) << e.name;
        EXPECT_EQ(reg->Address, e.address) << e.name;
        EXPECT_EQ(reg->Format, e.format) << e.name;
        EXPECT_EQ(reg->RegisterCount, e.count) << e.name;
        EXPECT_EQ(U8(item.FormatProperty()), e.shown) << e.name;
        // A freshly built item is neither marked as modified nor changed against its accepted
        // value.
        EXPECT_FALSE(item.IsModified()) << e.name;
        EXPECT_FALSE(item.IsValueChanged()) << e.name;
        return true;
    });
    // Every row was visited, none more than once.
    EXPECT_EQ(n, 18);
}

TEST_F(BuiltGrid, ListDefaultsAndLimits) {
    // Defaults of the list items. (0,0) is 1 and (2,0) is 3, both past the single option each list
    // has without texts, which is why the table above shows "" for them.
    EXPECT_EQ(Item<ParamList>(0, 0).Value(), 1);
    EXPECT_EQ(Item<ParamList>(1, 2).Value(), 3);
    EXPECT_EQ(Item<ParamList>(2, 0).Value(), 3);
    EXPECT_EQ(Item<ParamList>(2, 2).Value(), 0);

    const struct {
        int g, i;
        int32_t min, max, def;
    } ints[] = {{0, 3, 0, 2, 0},     {0, 4, -500, 2500, 250}, {0, 5, -500, 2500, 0},
                {0, 7, 1, 250, 100}, {0, 8, 1, 65534, 8000},  {1, 1, 1, 127, 1}};
    for (const auto& c : ints) {
        auto& item = Item<ParamInt>(c.g, c.i);
        EXPECT_EQ(item.MinValue(), c.min);
        EXPECT_EQ(item.MaxValue(), c.max);
        EXPECT_EQ(item.DefaultValue(), c.def);
        // Signed registers exactly where the range goes below zero.
        EXPECT_EQ(item.GetData()->Format, c.min < 0 ? 0 : 1);
    }

    // The register divider tops out at 65534. Loading 65535 leaves the value at 65534.
    auto& div = Item<ParamInt>(0, 8);
    div.LoadValue(65534);
    EXPECT_EQ(div.Value(), 65534);
    div.LoadValue(65535);
    EXPECT_EQ(div.Value(), 65534);

    // The temperature correction is held as an integer in tenths. With scale 10, the raw range
    // -99..99 is shown as -9.9 to 9.9 in RangeLine.
    auto& corr = Item<ParamDecimal>(0, 2);
    EXPECT_EQ(corr.MinValue(), -99);
    EXPECT_EQ(corr.MaxValue(), 99);
    EXPECT_EQ(corr.Scale(), 10u);
    EXPECT_EQ(U8(corr.RangeLine(noTexts)), "[ TEXT_FROM -9.9 TEXT_TO 9.9 ] : [ TEXT_DEFAULT 0.0 ]");

    // The password item starts with the five-character default and takes up to 8 characters.
    auto& pw = Item<ParamPassword>(1, 5);
    EXPECT_EQ(pw.GetValueText(), u"pakto");
    EXPECT_EQ(pw.MaxLength(), 8);
}

// Without a language text, a list has one option: its "_L" key. A value of 3 points past that
// option, so the value column shows an empty text.
TEST_F(BuiltGrid, MissingOptionTextGivesSingleChoice) {
    auto& speed = Item<ParamList>(1, 2);
    ASSERT_EQ(speed.GetOptions().size(), 1u);
    EXPECT_EQ(speed.GetOptions()[0], u"PAR_G2_SPEED_L");
    EXPECT_EQ(speed.Value(), 3);
    EXPECT_EQ(speed.FormatProperty(), u"");
}

// Modified and even accepted values are discarded by release and rebuild. After rebuilding, every
// item has its catalogue default and no mark, as a factory reset needs.
TEST_F(BuiltGrid, FactoryResetRestoresDefaults) {
    Item<ParamInt>(0, 4).LoadValue(900);
    Item<ParamPassword>(1, 5).LoadValue(u"secret");
    Item<ParamList>(0, 0).LoadValue(4);
    Item<ParamList>(0, 1).LoadValue(2);
    // Accepting the value 2 on (0,1) still does not survive the rebuild, which gives 0 again.
    Item<ParamList>(0, 1).AcceptValue();
    EXPECT_TRUE(Item<ParamInt>(0, 4).IsModified());

    ReleaseParameterGrid(grid);
    EXPECT_EQ(grid.GetGroupCount(), 0);
    BuildParameterGrid(grid, noTexts);

    EXPECT_EQ(Item<ParamInt>(0, 4).Value(), 250);
    EXPECT_EQ(Item<ParamPassword>(1, 5).GetValueText(), u"pakto");
    EXPECT_EQ(Item<ParamList>(0, 1).Value(), 0);
    ForEachItem(grid, [](ParamItem& item) {
        EXPECT_FALSE(item.IsModified());
        return true;
    });
}

// Writes a small language file under a per-process name, loads it, and checks that the grid takes
// its texts from it. The "_L" entry lists the options separated by '|'.
TEST(Catalogue, TextsComeFromLanguageTable) {
    const std::string path =
        ::testing::TempDir() + "params_cat_" + std::to_string(::getpid()) + ".lng";
    std::ofstream(path) << "PAR_G1=Основные\nPAR_G1_TYPE_N=Режим\nPAR_G1_TYPE_I=Режим работы\n"
                           "PAR_G1_TYPE_L=Счёт|Напряжение|Ток\n";
    language::LanguageTable texts;
    ASSERT_TRUE(texts.Load(path));
    ParameterList grid;
    BuildParameterGrid(grid, texts);
    EXPECT_EQ(U8(grid.GetGroupCaption(0)), "Основные");
    auto* type = dynamic_cast<ParamList*>(grid.GetItem(0, 0));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(U8(type->GetName()), "Режим");
    EXPECT_EQ(U8(type->GetDescription()), "Режим работы");
    EXPECT_EQ(type->GetOptions().size(), 3u);
    // The list default 1 selects the second of the three options.
    EXPECT_EQ(U8(type->FormatProperty()), "Напряжение");
    ReleaseParameterGrid(grid);
    // The temporary language file is deleted once the grid has been released.
    std::remove(path.c_str());
}
