#pragma once
// The built-in catalogue of the device's eighteen configuration parameters
// (holding registers 100..124) and the grid it is built into. Transfer and
// parameter files walk the grid group by group, item by item, in catalogue
// order, so this order is also the order of device traffic and file keys.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "language/keys.h"
#include "language/language_table.h"
#include "params/param_items.h"

namespace params {

// What the catalogue, the transfer and the parameter file need of the grid.
// The Qt property grid implements it; ParameterList is the plain container.
class ParameterGrid {
public:
    virtual ~ParameterGrid() = default;
    // Adds a group row at the end; returns its index.
    virtual int AddGroup(const std::u16string& caption) = 0;
    // Adds an item at the end of a group; the grid owns the item.
    virtual void AddItem(int group, std::unique_ptr<ParamItem> item) = 0;
    // Removes every row; the items are destroyed.
    virtual void RemoveAll() = 0;

    virtual int GetGroupCount() const = 0;
    virtual std::u16string GetGroupCaption(int group) const = 0;
    virtual int GetItemCount(int group) const = 0;
    virtual ParamItem* GetItem(int group, int index) const = 0;
};

class ParameterList : public ParameterGrid {
public:
    int AddGroup(const std::u16string& caption) override;
    void AddItem(int group, std::unique_ptr<ParamItem> item) override;
    void RemoveAll() override { groups_.clear(); }
    int GetGroupCount() const override { return static_cast<int>(groups_.size()); }
    std::u16string GetGroupCaption(int group) const override;
    int GetItemCount(int group) const override;
    ParamItem* GetItem(int group, int index) const override;

private:
    struct Group {
        std::u16string caption;
        std::vector<std::unique_ptr<ParamItem>> items;
    };
    std::vector<Group> groups_;
};

// One catalogue row; limits and defaults in the item's own units.
struct CatalogueEntry {
    language::Key group;
    const char16_t* keyPrefix;
    ValueKind kind;
    int32_t address;
    int32_t format;
    double defaultValue;  // list: the index
    double minValue;
    double maxValue;
    double step;                  // decimal items
    const char16_t* defaultText;  // password item
    int32_t maxLength;            // password item
};

const std::vector<CatalogueEntry>& Catalogue();
inline constexpr int kCatalogueGroups = 3;
inline constexpr int kCatalogueItems = 18;

// Fills an empty grid with the catalogue; every item shows its default,
// accepted and unchanged. Texts come from the language table of the moment.
// The items' ParamRegister records are allocated here and freed by
// ReleaseParameterGrid.
void BuildParameterGrid(ParameterGrid& grid, const language::LanguageTable& texts);
// Frees every item's ParamRegister, then removes all rows.
void ReleaseParameterGrid(ParameterGrid& grid);

// Calls fn(item) for every item in catalogue order; stops when fn returns false.
template <typename Fn>
bool ForEachItem(const ParameterGrid& grid, Fn&& fn) {
    for (int g = 0; g < grid.GetGroupCount(); ++g) {
        for (int i = 0; i < grid.GetItemCount(g); ++i) {
            if (!fn(*grid.GetItem(g, i))) return false;
        }
    }
    return true;
}

int TotalItemCount(const ParameterGrid& grid);

// The factory reset: every item takes its catalogue default, marked where it
// differs from the item's accepted value (what was last read from or written
// to the device), so that a write of the changed items sends exactly those.
void ResetToDefaults(const ParameterGrid& grid);

}  // namespace params
