/*
 * Checks the parameter items of the property grid through their public calls: register sizes,
 * decimal, integer, list and password items, change marks, host notifications, open-editor
 * updates, range lines and hex group reading. Most tests build a ParamRegister, construct an item
 * on it, then either drive text through a FakeEditor with TypeInto or feed device values with
 * LoadValue. After that they compare Value, FormatProperty or IsModified. TypeInto follows the
 * grid's order: OnEdit opens the editor, the text is typed, OnUpdateValue takes it and EndEdit
 * closes it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "language/language_table.h"
#include "params/number_text.h"
#include "params/param_items.h"
#include "tests/params/item_fakes.h"

using namespace params;
using params_test::FakeEditor;
using params_test::FakeHost;

namespace {

// Converts to UTF-8 so comparisons with narrow literals work and gtest failure messages show
// readable text.
std::string U8(const std::u16string& s) {
    return language::ToUtf8(s);
}

// Types the text into an open editor of the item and takes it, as the grid does
// when editing ends.
template <typename Item>
void TypeInto(Item& item, const std::u16string& text) {
    // The editor lives only for this call; EndEdit runs before it goes out of scope, and later
    // LoadValue calls leave a closed editor alone, as ItemEditing checks.
    FakeEditor editor(item);
    ASSERT_TRUE(item.OnEdit(&editor));
    // OnEdit puts the current value into the editor, so it is cleared first: a typed text refused
    // by the character set then leaves an empty field rather than the old value.
    editor.text.clear();
    // Goes through SetText and its character-set check, unlike the IntItem test, which assigns the
    // text directly.
    editor.Type(text);
    // ASSERT in a void helper only returns from the helper; the failure is recorded, but the
    // calling test goes on.
    ASSERT_TRUE(item.OnUpdateValue());
    item.EndEdit();
}

}  // namespace

// Formats 0 and 1 use one register, 2 and 3 use two, 4 uses eight, and any other format, negative
// or large, uses none; Kind is expected to be 3 for ValueKind::Double.
TEST(ParamRegister, RegisterCountFollowsFormat) {
    const struct {
        int32_t format, count;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 8}, {5, 0}, {-1, 0}, {100, 0}};
    for (const auto& c : cases) {
        ParamRegister r(ValueKind::Double, c.format, 102);
        EXPECT_EQ(r.RegisterCount, c.count) << "format " << c.format;
        EXPECT_EQ(r.Address, 102);
        EXPECT_EQ(r.Format, c.format);
        EXPECT_EQ(r.Kind, 3);
    }
}

// Limits and default are kept as whole steps: step 0.1 gives Scale 10, so -9.9..9.9 becomes
// -99..99, while step 0.01 gives Scale 100, turning default 1.5 into 150, shown with two decimals.
TEST(DecimalItem, ConstructionScalesLimitsAndDefault) {
    ParamRegister reg(ValueKind::Double, 0, 102);
    ParamDecimal item(u"n", 0.0, -9.9, 9.9, 0.1, u"d", &reg);
    EXPECT_EQ(item.Scale(), 10u);
    EXPECT_EQ(item.MinValue(), -99);
    EXPECT_EQ(item.MaxValue(), 99);
    EXPECT_EQ(item.DefaultValue(), 0);
    EXPECT_EQ(item.Value(), 0);
    EXPECT_EQ(U8(item.FormatProperty()), "0.0");
    EXPECT_FALSE(item.IsModified());

    ParamDecimal cents(u"n", 1.5, -2, 2, 0.01, u"d", &reg);
    EXPECT_EQ(cents.Scale(), 100u);
    EXPECT_EQ(cents.Value(), 150);
    EXPECT_EQ(U8(cents.FormatProperty()), "1.50");
}

// Each case starts a fresh item at 0.7 (Value 7). The leading number is read, multiplied by Scale,
// truncated and clamped; for example 1.25 gives 12.5, truncated to 12 and shown as 1.2.
TEST(DecimalItem, TypedTextParsedAsCReadsIt) {
    const struct {
        const char16_t* typed;
        int32_t value;
        const char* shown;
    } cases[] = {
        {u"1.25", 12, "1.2"},     // truncated, not rounded
        {u"-0.05", 0, "0.0"},     // truncated toward zero
        {u"1,5", 10, "1.0"},      // a comma ends the number
        {u"12", 99, "9.9"},       // clamped to the maximum
        {u"-9.95", -99, "-9.9"},  // clamped to the minimum
        {u".5", 5, "0.5"},        // no leading digit
        {u"-.5", -5, "-0.5"},
        {u"3-4", 30, "3.0"},
        {u"99999999999999999999", 99, "9.9"},  // beyond 32 bits, then clamped
        {u"-99999999999999999999", -99, "-9.9"},
    };
    for (const auto& c : cases) {
        ParamRegister reg(ValueKind::Double, 0, 102);
        ParamDecimal item(u"n", 0.7, -9.9, 9.9, 0.1, u"d", &reg);
        TypeInto(item, c.typed);
        EXPECT_EQ(item.Value(), c.value) << U8(c.typed);
        EXPECT_EQ(U8(item.FormatProperty()), c.shown) << U8(c.typed);
    }
}

// Texts with no readable leading number, the empty one included, keep Value 7 and leave the item
// unmodified; a comma before any digit counts as unreadable, while 1,5 above reads as 1.
TEST(DecimalItem, UnreadableOrEmptyTextLeavesValue) {
    for (const char16_t* typed : {u"-", u"--5", u".", u"-.", u",5", u""}) {
        ParamRegister reg(ValueKind::Double, 0, 102);
        ParamDecimal item(u"n", 0.7, -9.9, 9.9, 0.1, u"d", &reg);
        TypeInto(item, typed);
        EXPECT_EQ(item.Value(), 7) << U8(typed);
        EXPECT_FALSE(item.IsModified()) << U8(typed);
    }
}

// Walks all 199 tenths from -9.9 to 9.9, so every value in the range must survive typed text to
// Value and back to the same text.
TEST(DecimalItem, EveryTenthInRangeGivesTenTimesItsValue) {
    for (int tenths = -99; tenths <= 99; ++tenths) {
        ParamRegister reg(ValueKind::Double, 0, 102);
        ParamDecimal item(u"n", 0.0, -9.9, 9.9, 0.1, u"d", &reg);
        // For tenths -5 this writes -0.5; the sign is added on its own because -5 / 10 is 0 and
        // would lose it.
        char text[16];
        std::snprintf(text, sizeof text, "%s%d.%d", tenths < 0 ? "-" : "", std::abs(tenths) / 10,
                      std::abs(tenths) % 10);
        // Ascii16 turns the char buffer into the u16string that TypeInto takes.
        TypeInto(item, Ascii16(text));
        EXPECT_EQ(item.Value(), tenths) << text;
        EXPECT_EQ(U8(item.FormatProperty()), std::string(text)) << text;
    }
}

// 0.29 times 100 lands just below 29 in double arithmetic, so truncation gives 28 rather than 29.
TEST(DecimalItem, ProductIsTruncatedNotRounded) {
    ParamRegister reg(ValueKind::Double, 0, 102);
    ParamDecimal item(u"n", 0.0, -1, 1, 0.01, u"d", &reg);
    TypeInto(item, u"0.29");
    EXPECT_EQ(item.Value(), 28);
    EXPECT_EQ(U8(item.FormatProperty()), "0.28");
}

// Every case uses default 1.5, so the decimals shown reveal the format picked from Scale: none for
// step 1, two for 0.01, up to eight for 1e-8.
TEST(DecimalItem, NumberFormatFollowsScale) {
    const struct {
        double step;
        const char* shown;
    } cases[] = {
        {1, "1"},           {0.1, "1.5"},           {0.01, "1.50"},      {0.001, "1.500"},
        {0.0001, "1.5000"}, {0.000001, "1.500000"}, {1e-7, "1.5000000"}, {1e-8, "1.50000000"},
        {0.5, "2"},      // Scale 2 has no format of its own: "%.0lf"
        {0.00001, "1"},  // 1 / 0.00001 is just below 100000 in double: Scale 99999
    };
    for (const auto& c : cases) {
        ParamRegister reg(ValueKind::Double, 2, 300);
        ParamDecimal item(u"n", 1.5, -10, 10, c.step, u"d", &reg);
        EXPECT_EQ(U8(item.FormatProperty()), c.shown) << c.step;
    }
}

// Covers clamping to 0..2500, stopping at the first non-digit, surrounding spaces, overflow past
// 32 bits clamped to the limit of its sign, and unreadable or empty text keeping the default 5.
TEST(IntItem, TypedTextParsedAsCReadsIt) {
    const struct {
        const char16_t* typed;
        int32_t value;
    } cases[] = {
        {u"1-2", 1}, {u"3000", 2500}, {u"-1", 0},      {u"  42  ", 42},
        {u"-0", 0},  {u"007", 7},     {u"2500", 2500}, {u"99999999999999999999999", 2500},
        {u"-", 5},   {u"--5", 5},     {u"", 5},        {u"-9999999999999", 0},
    };
    for (const auto& c : cases) {
        ParamRegister reg(ValueKind::Int, 0, 104);
        ParamInt item(u"n", 5, 0, 2500, u"d", &reg);
        FakeEditor editor(item);
        item.OnEdit(&editor);
        editor.text = c.typed;  // the grid's field limits what can be typed; bypass it here
        ASSERT_TRUE(item.OnUpdateValue());
        EXPECT_EQ(item.Value(), c.value) << U8(c.typed);
        // The shown text must be the plain decimal form of the resulting Value, so 007 shows as 7.
        EXPECT_EQ(U8(item.FormatProperty()), std::to_string(c.value));
    }
}

// LoadValue clamps device values to 0..2500 all the way down to INT32_MIN, unlike the
// constructor's default below.
TEST(IntItem, LoadValueClampsToLimits) {
    ParamRegister reg(ValueKind::Int, 0, 104);
    ParamInt item(u"n", 0, 0, 2500, u"d", &reg);
    item.LoadValue(3000);
    EXPECT_EQ(item.Value(), 2500);
    item.LoadValue(-1);
    EXPECT_EQ(item.Value(), 0);
    item.LoadValue(INT32_MIN);
    EXPECT_EQ(item.Value(), 0);
    item.LoadValue(1234);
    EXPECT_EQ(item.Value(), 1234);
}

// A default outside the limits is taken as it is, so Value starts at 9000, above the maximum 2500.
TEST(IntItem, ConstructorDoesNotClampDefault) {
    ParamRegister reg(ValueKind::Int, 0, 104);
    ParamInt item(u"n", 9000, 0, 2500, u"d", &reg);
    EXPECT_EQ(item.Value(), 9000);
    EXPECT_EQ(item.DefaultValue(), 9000);
}

// Options are split at each bar and empty pieces count as options. Each option is cut to 127
// characters before duplicates are compared, and a later repeat is dropped while the first stays
// in place.
TEST(ListItem, OptionsSplitAtBarsWithoutDuplicates) {
    const std::u16string long200(200, u'x');
    const struct {
        std::u16string text;
        std::vector<std::u16string> options;
    } cases[] = {
        {u"A|B|A|C", {u"A", u"B", u"C"}},
        {u"", {u""}},
        {u"A|B|", {u"A", u"B", u""}},
        {u"|A||B", {u"", u"A", u"B"}},
        {u"|", {u""}},
        {u"a|A", {u"a", u"A"}},  // case-sensitive
        {u"Single", {u"Single"}},
        {long200 + u"|y", {std::u16string(127, u'x'), u"y"}},
        {long200 + u"|" + std::u16string(150, u'x'),
         {std::u16string(127, u'x')}},  // equal once cut
    };
    for (const auto& c : cases) {
        ParamRegister reg(ValueKind::List, 1, 100);
        ParamList item(u"n", 0, c.text, u"d", &reg);
        EXPECT_EQ(item.GetOptions(), c.options) << U8(c.text);
        EXPECT_EQ(item.GetEditorKind(), EditorKind::ChooseList);
    }
}

// A|B|A|C becomes A, B, C, and index 2 shows C, so the index counts into the list without
// duplicates.
TEST(ListItem, DuplicateLeavesIndexToLaterOption) {
    ParamRegister reg(ValueKind::List, 1, 100);
    ParamList item(u"n", 2, u"A|B|A|C", u"d", &reg);
    EXPECT_EQ(U8(item.FormatProperty()), "C");
}

// Only the low 16 bits are kept: 65537 becomes 1 (B) and -1 becomes 65535. Index 7, beyond the
// three options, is stored but shows empty text, and it still counts as a change from 0.
TEST(ListItem, LoadValueKeepsLow16BitsWithoutRangeCheck) {
    ParamRegister reg(ValueKind::List, 1, 100);
    ParamList item(u"n", 0, u"A|B|C", u"d", &reg);
    item.LoadValue(65537);
    EXPECT_EQ(item.Value(), 1);
    EXPECT_EQ(U8(item.FormatProperty()), "B");
    item.LoadValue(-1);
    EXPECT_EQ(item.Value(), 65535);
    item.LoadValue(7);
    EXPECT_EQ(item.Value(), 7);
    EXPECT_EQ(item.FormatProperty(), u"");
    EXPECT_TRUE(item.IsModified());
}

// Typed text is trimmed and matched with Latin letters folded to one case, while Cyrillic case
// must match exactly; a case with no match ends at 0, the same as the starting index.
TEST(ListItem, EditMatchesOptionIgnoringLatinCase) {
    const struct {
        const char16_t* typed;
        int32_t value;
    } cases[] = {
        {u"beta", 1},  {u"  GAMMA ", 2}, {u"Альфа", 3},  // Cyrillic case must match exactly
        {u"альфа", 0}, {u"delta", 0},    {u"", 0},
    };
    for (const auto& c : cases) {
        ParamRegister reg(ValueKind::List, 1, 100);
        ParamList item(u"n", 0, u"Alpha|Beta|gamma|Альфа", u"d", &reg);
        TypeInto(item, c.typed);
        EXPECT_EQ(item.Value(), c.value) << U8(c.typed);
    }
}

// Spaces are password characters: neither a load nor an edit trims them.
TEST(PasswordItem, CutToMaxLengthSpacesKept) {
    // Format 4 maps to eight registers in the register test, the same count as the maximum length
    // 8 passed here.
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"abcdefghijkl", 8, u"d", &reg);
    EXPECT_EQ(item.GetValueText(), u"abcdefgh");  // default cut, not trimmed
    EXPECT_EQ(item.DefaultValue(), u"abcdefgh");

    // Typed text longer than eight characters is cut to eight, just like the default.
    TypeInto(item, u"abcdefghij");
    EXPECT_EQ(item.GetValueText(), u"abcdefgh");

    // A load keeps leading and trailing spaces, and the value now differs from the default, so the
    // item is marked.
    item.LoadValue(u"  ab  ");
    EXPECT_EQ(item.GetValueText(), u"  ab  ");
    EXPECT_TRUE(item.IsModified());
    TypeInto(item, u" pa kto ");
    EXPECT_EQ(item.GetValueText(), u" pa kto ");

    ParamPassword spaced(u"n", u" pa ", 8, u"d", &reg);
    EXPECT_EQ(spaced.GetValueText(), u" pa ");
}

// An empty edit is ignored and the item stays unmodified, yet an empty LoadValue replaces the
// value and marks it.
TEST(PasswordItem, EmptyLoadTakenButEmptyEditorIgnored) {
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"pakto", 8, u"d", &reg);
    TypeInto(item, u"");
    EXPECT_EQ(item.GetValueText(), u"pakto");
    EXPECT_FALSE(item.IsModified());
    item.LoadValue(u"");
    EXPECT_EQ(item.GetValueText(), u"");
    EXPECT_TRUE(item.IsModified());
}

// Padded device text is stored whole but compared only up to its first NUL. So abc with padding
// equals the default, and after AcceptValue abc\0zz still equals it, while abd differs.
TEST(PasswordItem, TextsComparedUpToFirstNul) {
    const std::u16string fromDevice(u"abc\0\0\0\0\0", 8);
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"abc", 8, u"d", &reg);
    item.LoadValue(fromDevice);
    EXPECT_EQ(item.GetValueText(), fromDevice);  // kept whole
    EXPECT_FALSE(item.IsModified());
    EXPECT_FALSE(item.IsValueChanged());

    item.AcceptValue();
    item.LoadValue(std::u16string(u"abc\0zz", 6));
    EXPECT_FALSE(item.IsValueChanged());
    item.LoadValue(u"abd");
    EXPECT_TRUE(item.IsValueChanged());
    // A string starting with NUL equals the empty one, but a strict prefix with no NUL does not
    // equal the longer text.
    EXPECT_TRUE(EqualUpToNul(std::u16string(u"\0x", 2), u""));
    EXPECT_FALSE(EqualUpToNul(u"ab", u"abc"));
}

TEST(PasswordItem, MaskedValueColumnAndEditorSet) {
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"pakto", 8, u"d", &reg);
    // The value column shows one star for each character before the first NUL, inside double
    // quotes, so padding adds no stars.
    EXPECT_EQ(item.FormatProperty(), u"\"*****\"");
    // The same password read from the device, padded to the eight registers,
    // shows as many stars; an empty one none.
    item.LoadValue(std::u16string(u"pakto\0\0\0", 8));
    EXPECT_EQ(item.FormatProperty(), u"\"*****\"");
    item.LoadValue(std::u16string(u"pa-kto12", 8));
    EXPECT_EQ(item.FormatProperty(), u"\"********\"");
    item.LoadValue(std::u16string(8, u'\0'));
    EXPECT_EQ(item.FormatProperty(), u"\"\"");
    EXPECT_EQ(item.GetEditorKind(), EditorKind::MaskedLine);
    EXPECT_FALSE(item.HasRangeLine());
    // The password set is the 95 printable ASCII characters 0x20..0x7E plus the 64 letters
    // 0x410..0x44F, each checked by the loops below.
    EXPECT_EQ(kPasswordChars.size(), 95u + 64u);
    for (char16_t c = 0x410; c <= 0x44F; ++c)
        EXPECT_NE(kPasswordChars.find(c), std::u16string::npos);
    for (char16_t c = 0x20; c <= 0x7E; ++c) EXPECT_NE(kPasswordChars.find(c), std::u16string::npos);
    EXPECT_TRUE(TextFitsCharSet(u"Az09Яя a-b!~", kPasswordChars));
    // ё and Ё lie outside 0x410..0x44F, and tab, DEL and accented Latin lie outside both ranges,
    // so each fails.
    for (const char16_t* bad : {u"ё", u"Ё", u"a\tb", u"a\u007Fb", u"é"}) {
        EXPECT_FALSE(TextFitsCharSet(bad, kPasswordChars)) << U8(bad);
    }
    // kIntChars refuses a dot, while kDoubleChars takes minus, comma and dot.
    EXPECT_FALSE(TextFitsCharSet(u"1.5", kIntChars));
    EXPECT_TRUE(TextFitsCharSet(u"-1,5.", kDoubleChars));
}

// A stored character outside the editor's set makes OnEdit open an empty field. Closing it untyped
// then keeps the value unmodified, as with any empty edit.
TEST(PasswordItem, ValueOutsideEditorSetOpensEmptyEditor) {
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"pakto", 8, u"d", &reg);
    item.LoadValue(u"a\u00E9b");
    item.AcceptValue();
    FakeEditor editor(item);
    ASSERT_TRUE(item.OnEdit(&editor));
    EXPECT_EQ(editor.text, u"");
    ASSERT_TRUE(item.OnUpdateValue());
    EXPECT_EQ(item.GetValueText(), u"a\u00E9b");
    EXPECT_FALSE(item.IsModified());
}

TEST(PasswordItem, PaddedDeviceTextOpensEditorWithItsCharacters) {
    ParamRegister reg(ValueKind::Ascii, 4, 117);
    ParamPassword item(u"n", u"pakto", 8, u"d", &reg);
    item.LoadValue(std::u16string(u"abc\0\0\0\0\0", 8));
    item.AcceptValue();
    FakeEditor editor(item);
    ASSERT_TRUE(item.OnEdit(&editor));
    // OnEdit shows only the characters before the padding NULs.
    EXPECT_EQ(editor.text, u"abc");
    // Closed without typing: nothing changes.
    ASSERT_TRUE(item.OnUpdateValue());
    // Compared up to NUL because the stored text may still carry its padding.
    EXPECT_TRUE(EqualUpToNul(item.GetValueText(), u"abc"));
    EXPECT_FALSE(item.IsModified());
    // A value that comes in while editing shows the same way.
    item.LoadValue(std::u16string(u"xy\0\0\0\0\0\0", 8));
    EXPECT_EQ(editor.text, u"xy");
}

// Typing sets the mark by comparing with the accepted value, so 7 marks it and 5 clears it. A
// LoadValue equal to the accepted value, or an edit leaving Value alone, keeps the mark as it is,
// and AcceptValue or ResetOriginalValue clear it.
TEST(ItemChangeState, FlagFollowsEventsTable) {
    // Each step: action, then the expected Value and flag.
    ParamRegister reg(ValueKind::Int, 0, 104);
    ParamInt item(u"n", 5, 0, 100, u"d", &reg);
    FakeHost host;
    item.SetHost(&host);
    EXPECT_FALSE(item.IsModified());

    TypeInto(item, u"7");
    EXPECT_TRUE(item.IsModified());
    TypeInto(item, u"5");
    EXPECT_FALSE(item.IsModified());
    TypeInto(item, u"7");
    item.LoadValue(5);  // equal to the accepted value: no notification, mark stays
    EXPECT_EQ(item.Value(), 5);
    EXPECT_TRUE(item.IsModified());
    item.AcceptValue();
    EXPECT_FALSE(item.IsModified());

    item.LoadValue(9);
    EXPECT_TRUE(item.IsModified());
    TypeInto(item, u"9");  // an edit that leaves Value alone keeps the mark
    EXPECT_TRUE(item.IsModified());
    item.ResetOriginalValue();
    EXPECT_FALSE(item.IsModified());
    // 5 here is both the default and the accepted value.
    EXPECT_EQ(item.Value(), 5);
}

// Every LoadValue and AcceptValue repaints, even with the value unchanged, but only a value that
// differs is reported as a change; typing reports only when the typed value differs from Value.
TEST(ItemChangeState, GridToldOfChangesAndRepaints) {
    ParamRegister reg(ValueKind::Int, 0, 104);
    ParamInt item(u"n", 5, 0, 100, u"d", &reg);
    FakeHost host;
    item.SetHost(&host);
    item.LoadValue(5);
    EXPECT_EQ(host.changed, 0);
    EXPECT_EQ(host.repainted, 1);
    item.LoadValue(6);
    EXPECT_EQ(host.changed, 1);
    EXPECT_EQ(host.repainted, 2);
    item.AcceptValue();
    EXPECT_EQ(host.repainted, 3);
    TypeInto(item, u"6");
    EXPECT_EQ(host.changed, 1);
    TypeInto(item, u"8");
    EXPECT_EQ(host.changed, 2);
}

TEST(ItemEditing, OpenEditorFollowsLoadedAndAcceptedValues) {
    ParamRegister reg(ValueKind::Double, 0, 102);
    ParamDecimal item(u"n", 0.0, -9.9, 9.9, 0.1, u"d", &reg);
    // OnUpdateValue returns false when no editor is open.
    EXPECT_FALSE(item.OnUpdateValue());  // no editor open
    FakeEditor editor(item);
    ASSERT_TRUE(item.OnEdit(&editor));
    EXPECT_TRUE(item.IsEditing());
    EXPECT_EQ(editor.text, u"0.0");
    // An open editor is rewritten in the item's format, so -15 becomes -1.5; after EndEdit, loads
    // still change Value but not the editor.
    item.LoadValue(-15);
    EXPECT_EQ(editor.text, u"-1.5");
    item.EndEdit();
    item.LoadValue(20);
    EXPECT_EQ(editor.text, u"-1.5");  // closed editors are not touched
    EXPECT_FALSE(item.OnUpdateValue());
    EXPECT_EQ(item.Value(), 20);

    ParamRegister preg(ValueKind::Ascii, 4, 117);
    ParamPassword pw(u"n", u"pakto", 8, u"d", &preg);
    FakeEditor pwEditor(pw);
    pw.OnEdit(&pwEditor);
    EXPECT_EQ(pwEditor.text, u"pakto");  // the editor starts with the text itself
    pw.LoadValue(u"qwerty");
    EXPECT_EQ(pwEditor.text, u"qwerty");
}

class RangeLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the file name keeps runs in separate processes from sharing one file
        // in gtest's temporary directory.
        path_ = ::testing::TempDir() + "params_range_" + std::to_string(::getpid()) + ".lng";
        // The ofstream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Load reads it.
        std::ofstream(path_) << "TEXT_FROM=от %s\nTEXT_TO=до\nTEXT_DEFAULT=по умолчанию\n";
        ASSERT_TRUE(texts_.Load(path_));
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
    language::LanguageTable texts_;
};

// RangeLine puts the loaded texts around minimum, maximum and default in the item's own format,
// and the %s in the from-text is copied, not filled. A list uses its first and last options as the
// range and the option at the default index, so index 3 with one option shows an empty default.
TEST_F(RangeLineTest, LinesOfEachKind) {
    ParamRegister reg(ValueKind::Int, 0, 104);
    ParamInt integer(u"n", 0, 0, 2500, u"d", &reg);
    EXPECT_EQ(U8(integer.RangeLine(texts_)), "[ от %s 0 до 2500 ] : [ по умолчанию 0 ]");

    ParamDecimal decimal(u"n", 0.0, -9.9, 9.9, 0.1, u"d", &reg);
    EXPECT_EQ(U8(decimal.RangeLine(texts_)), "[ от %s -9.9 до 9.9 ] : [ по умолчанию 0.0 ]");

    ParamList list(u"n", 1, u"RTU|ASCII|TCP", u"d", &reg);
    EXPECT_EQ(U8(list.RangeLine(texts_)), "[ от %s RTU до TCP ] : [ по умолчанию ASCII ]");

    ParamList orphan(u"n", 3, u"ONLY", u"d", &reg);
    EXPECT_EQ(U8(orphan.RangeLine(texts_)), "[ от %s ONLY до ONLY ] : [ по умолчанию  ]");
    EXPECT_EQ(orphan.FormatProperty(), u"");
}

// Reads like scanf with %4X: leading spaces and a 0x prefix are allowed, and reading stops at a
// non-hex character. A group with no digit gives no value, while a bare 0x gives 0.
TEST(NumberText, HexGroupsAsPercent4XReadsThem) {
    const struct {
        const char* group;
        long value;  // -1: nothing read
    } cases[] = {{"0061", 0x61}, {"FFFF", 0xFFFF}, {"ab", 0xAB}, {"0x1F", 0x1F}, {" 7", 7},
                 {"zz00", -1},   {"", -1},         {"-", -1},    {"12g4", 0x12}, {"0x", 0}};
    for (const auto& c : cases) {
        const auto v = ScanHexGroup(c.group);
        if (c.value < 0) {
            EXPECT_FALSE(v.has_value()) << c.group;
        } else {
            ASSERT_TRUE(v.has_value()) << c.group;
            EXPECT_EQ(static_cast<long>(*v), c.value) << c.group;
        }
    }
}
