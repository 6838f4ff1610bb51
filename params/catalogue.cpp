/*
 * Holds the fixed catalogue table, the ParameterList container and the helpers that turn the table
 * into grid rows and take them down again. BuildParameterGrid walks Catalogue() in order, opening
 * a new group whenever the entry's group key changes. MakeItem builds one item per entry around a
 * heap ParamRegister that the item holds as its data. ReleaseParameterGrid must run before the
 * rows are dropped, since only it deletes those registers through GetData. ResetToDefaults and
 * TotalItemCount only walk the grid.
 */
#include "params/catalogue.h"

#include "language/language_table.h"

namespace params {

// The new index is the size after the push minus one, so the first group gets 0 and the third gets
// 2. Equal captions still make separate groups.
int ParameterList::AddGroup(const std::u16string& caption) {
    groups_.push_back(Group{caption, {}});
    return static_cast<int>(groups_.size()) - 1;
}

// at() throws std::out_of_range for any index that AddGroup did not return, including the -1 a
// caller starts from. The list takes ownership of the item.
void ParameterList::AddItem(int group, std::unique_ptr<ParamItem> item) {
    groups_.at(static_cast<size_t>(group)).items.push_back(std::move(item));
}

std::u16string ParameterList::GetGroupCaption(int group) const {
    return groups_.at(static_cast<size_t>(group)).caption;
}

int ParameterList::GetItemCount(int group) const {
    return static_cast<int>(groups_.at(static_cast<size_t>(group)).items.size());
}

// Both indices are checked by at(). The list keeps ownership, so the pointer is valid only until
// RemoveAll.
ParamItem* ParameterList::GetItem(int group, int index) const {
    return groups_.at(static_cast<size_t>(group)).items.at(static_cast<size_t>(index)).get();
}

// Built once, on the first call, as a function-local static and returned by reference. Entries of
// one group must stay contiguous: BuildParameterGrid opens a group at every change of key, so a
// stray entry would make a second group with the same caption.
const std::vector<CatalogueEntry>& Catalogue() {
    using K = ValueKind;
    // Numeric items whose range goes below zero use the signed format 0; the
    // rest use 1, which is how 65534 stays reachable for the divider.
    static const std::vector<CatalogueEntry> table = {
        {language::key::PAR_G1, u"PAR_G1_TYPE", K::List, 100, 1, 1, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_DSENS", K::List, 101, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_TMP_CORR", K::Double, 102, 0, 0.0, -9.9, 9.9, 0.1, nullptr,
         0},
        {language::key::PAR_G1, u"PAR_G1_REL_CTRL", K::Int, 103, 1, 0, 0, 2, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_UP_TRESH", K::Int, 104, 0, 250, -500, 2500, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_DW_TRESH", K::Int, 105, 0, 0, -500, 2500, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_COUNT_MOD", K::List, 106, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_COUNT_DELAY", K::Int, 107, 1, 100, 1, 250, 0, nullptr, 0},
        {language::key::PAR_G1, u"PAR_G1_COUNT_DIV", K::Int, 108, 1, 8000, 1, 65534, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_TYPE", K::List, 109, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_UID", K::Int, 110, 1, 1, 1, 127, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_SPEED", K::List, 111, 1, 3, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_PARITY", K::List, 112, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_PASSW_ON", K::List, 116, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G2, u"PAR_G2_PASSW", K::Ascii, 117, 4, 0, 0, 0, 0, u"pakto", 8},
        {language::key::PAR_G3, u"PAR_G3_SPEED", K::List, 113, 1, 3, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G3, u"PAR_G3_STOP", K::List, 114, 1, 0, 0, 0, 0, nullptr, 0},
        {language::key::PAR_G3, u"PAR_G3_PARITY", K::List, 115, 1, 0, 0, 0, 0, nullptr, 0},
    };
    return table;
}

namespace {

// Texts are looked up by prefix plus suffix: _N gives the name, _I the description and, for lists
// only, _L the choices. For example, the prefix PAR_G2_SPEED gives the name key PAR_G2_SPEED_N.
std::unique_ptr<ParamItem> MakeItem(const CatalogueEntry& e, const language::LanguageTable& texts) {
    auto* reg = new ParamRegister(e.kind, e.format, e.address);
    const std::u16string prefix = e.keyPrefix;
    // The item keys are the entry's prefix and a suffix.
    const auto keyText = [&texts](const std::u16string& key) { return texts.ComposedText(key); };
    std::u16string name = keyText(prefix + u"_N");
    std::u16string description = keyText(prefix + u"_I");
    switch (e.kind) {
        case ValueKind::List:
            // The double default is cast to int32_t here and for Int items, so these table columns
            // must hold whole numbers.
            return std::make_unique<ParamList>(
                std::move(name), static_cast<int32_t>(e.defaultValue), keyText(prefix + u"_L"),
                std::move(description), reg);
        case ValueKind::Ascii:
            return std::make_unique<ParamPassword>(std::move(name), e.defaultText, e.maxLength,
                                                   std::move(description), reg);
        case ValueKind::Int:
            return std::make_unique<ParamInt>(std::move(name), static_cast<int32_t>(e.defaultValue),
                                              static_cast<int32_t>(e.minValue),
                                              static_cast<int32_t>(e.maxValue),
                                              std::move(description), reg);
        // Only decimal items use the step column; PAR_G1_TMP_CORR, for example, runs from -9.9 to
        // 9.9 in steps of 0.1.
        case ValueKind::Double:
            return std::make_unique<ParamDecimal>(std::move(name), e.defaultValue, e.minValue,
                                                  e.maxValue, e.step, std::move(description), reg);
    }
    // Reached only when kind is none of the four handled values. No item took reg, so it is
    // deleted here, and the caller receives null.
    delete reg;
    return nullptr;
}

}  // namespace

void BuildParameterGrid(ParameterGrid& grid, const language::LanguageTable& texts) {
    // The !currentGroup test makes the first entry open a group, whatever its key would compare
    // to.
    language::Key currentGroup;
    int group = -1;
    for (const CatalogueEntry& e : Catalogue()) {
        // With the table's runs of nine G1, six G2 and three G3 entries, this yields groups 0, 1
        // and 2. The group index stays fixed while the key repeats.
        if (!currentGroup || currentGroup != e.group) {
            currentGroup = e.group;
            group = grid.AddGroup(texts.Text(e.group));
        }
        grid.AddItem(group, MakeItem(e, texts));
    }
}

// Each register is freed and the pointer cleared before RemoveAll destroys the items. The lambda
// always returns true, so every item is visited.
void ReleaseParameterGrid(ParameterGrid& grid) {
    ForEachItem(grid, [](ParamItem& item) {
        delete item.GetData();
        item.SetData(nullptr);
        return true;
    });
    grid.RemoveAll();
}

// The lambda never returns false, so LoadDefault reaches every item, in catalogue order.
void ResetToDefaults(const ParameterGrid& grid) {
    ForEachItem(grid, [](ParamItem& item) {
        item.LoadDefault();
        return true;
    });
}

// Sums the per-group counts. For the built catalogue this is 18, the range the save and load
// progress bars use.
int TotalItemCount(const ParameterGrid& grid) {
    int n = 0;
    for (int g = 0; g < grid.GetGroupCount(); ++g) n += grid.GetItemCount(g);
    return n;
}

}  // namespace params
