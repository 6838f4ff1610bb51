#pragma once
// Property grid for the device parameters: group rows that expand and
// collapse, a name column of 70 %, no header, a description pane seven text
// rows high showing the selected item's texts whole (it scrolls when they are
// longer), changed values in bold, and in-place
// editors that refuse characters outside the item's set.

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "params/catalogue.h"
#include "params/param_items.h"

class QTreeWidgetItem;

namespace params {

struct GridColours {
    QColor background{255, 245, 214};
    QColor text{3, 75, 155};
    QColor groupBackground{157, 237, 137};
    QColor groupText{29, 66, 18};
    QColor descriptionBackground{227, 255, 234};
    QColor descriptionText{3, 75, 155};
    QColor lines{64, 125, 237};
};

// A line edit that holds only texts made of its character set, whether typed,
// pasted or set.
class FilteredLineEdit : public QLineEdit {
public:
    FilteredLineEdit(std::u16string allowed, QWidget* parent);
    // False, and the previous text kept, when the text has a foreign character.
    bool SetFilteredText(const QString& text);
    // A typed character that is refused shows the reason beside the field;
    // "%1" in it stands for the character.
    void ExplainRefusals(const QString& reason) { reason_ = reason; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::u16string allowed_;
    QString reason_;
};

// Choose-only list editor: up steps back, down, space and a double click step
// on, a typed character jumps to the next option that begins with it; stepping
// wraps at both ends.
class ChooseListEditor : public QComboBox {
public:
    explicit ChooseListEditor(QWidget* parent);
    void Step(int delta);
    void JumpToLetter(QChar c);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class DescriptionPane;

class PropertyGrid : public QWidget, public ParameterGrid, public PropertyGridHost {
public:
    // The range lines and refusal notes are in the language given.
    explicit PropertyGrid(const language::LanguageTable& texts, QWidget* parent = nullptr);
    ~PropertyGrid() override;

    // ParameterGrid
    int AddGroup(const std::u16string& caption) override;
    void AddItem(int group, std::unique_ptr<ParamItem> item) override;
    void RemoveAll() override;
    int GetGroupCount() const override { return static_cast<int>(groups_.size()); }
    std::u16string GetGroupCaption(int group) const override;
    int GetItemCount(int group) const override;
    ParamItem* GetItem(int group, int index) const override;

    // PropertyGridHost
    void OnPropertyChanged(ParamItem& item) override;
    void RepaintItem(ParamItem& item) override;

    void ExpandAll();
    void CollapseAll();
    // Opens the in-place editor of an item, as a click on its value does.
    void EditItem(ParamItem& item);
    // Off while a device command works on the items: no editor opens, and an
    // open one closes without taking its text. The grid still scrolls,
    // expands and collapses.
    void SetEditable(bool on);
    bool Editable() const { return editable_; }
    void Select(ParamItem& item);
    ParamItem* Selected() const;

    QTreeWidget* Tree() const { return tree_; }
    QWidget* Description() const;
    const GridColours& Colours() const { return colours_; }
    const language::LanguageTable& Texts() const { return texts_; }
    // Value-column text and weight as drawn, for tests.
    QString ShownValue(const ParamItem& item) const;
    bool ShownBold(const ParamItem& item) const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Group {
        QTreeWidgetItem* row;
        std::u16string caption;
        std::vector<std::unique_ptr<ParamItem>> items;
    };
    QTreeWidgetItem* RowOf(const ParamItem& item) const;
    ParamItem* ItemOf(const QTreeWidgetItem* row) const;
    void UpdateRow(ParamItem& item);
    void Layout();
    friend class ValueDelegate;

    const language::LanguageTable& texts_;
    GridColours colours_;
    QTreeWidget* tree_;
    DescriptionPane* description_;
    std::vector<Group> groups_;
    std::map<const ParamItem*, QTreeWidgetItem*> rows_;
    bool editable_ = true;
};

}  // namespace params
