/*
 * Builds the parameter grid from a QTreeWidget of group rows and item rows, with a scrolling
 * description pane below it. Each item row stores a pointer to its ParamItem under kItemRole,
 * while the grid owns the items through groups_ and finds rows through rows_. ValueDelegate
 * creates a list or line editor for the value column and wraps it in an EditorAdapter, through
 * which the item reads and sets the editor text between OnEdit and EndEdit. UpdateRow redraws the
 * value text and sets bold for modified items, and a selection change refreshes the description
 * pane. Clearing the current row before clearing the tree closes any open editor while its item
 * still exists.
 */
#include "params_ui/property_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

namespace params {
namespace {

// Height of the description pane in font lines; Layout adds 6 px to it.
constexpr int kDescriptionRows = 7;
// Role on column 0 that holds the row's ParamItem pointer as a void*; group rows have none.
constexpr int kItemRole = Qt::UserRole + 1;

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

// Returns only Acceptable or Invalid, never Intermediate, so QLineEdit refuses any edit that would
// leave a character outside the set.
class CharSetValidator : public QValidator {
public:
    CharSetValidator(std::u16string allowed, QObject* parent)
        : QValidator(parent), allowed_(std::move(allowed)) {}
    State validate(QString& input, int&) const override {
        return TextFitsCharSet(input.toStdU16String(), allowed_) ? Acceptable : Invalid;
    }

private:
    std::u16string allowed_;
};

// The open editor as the item sees it.
class EditorAdapter : public InPlaceEditor {
public:
    explicit EditorAdapter(QWidget* w) : widget_(w) {}
    std::u16string GetText() const override {
        // The delegate creates only combo boxes and FilteredLineEdits, so anything that is not a
        // combo box is taken as a line edit.
        if (auto* list = dynamic_cast<QComboBox*>(widget_))
            return list->currentText().toStdU16String();
        return static_cast<QLineEdit*>(widget_)->text().toStdU16String();
    }
    void SetText(const std::u16string& text) override {
        if (auto* list = dynamic_cast<QComboBox*>(widget_)) {
            // Blocks signals so that setting the text does not fire currentIndexChanged, which
            // would call the item's OnUpdateValue; text not in the list gives index -1, which
            // leaves nothing selected.
            const QSignalBlocker block(list);
            list->setCurrentIndex(list->findText(Q(text), Qt::MatchExactly));
        } else if (auto* line = dynamic_cast<FilteredLineEdit*>(widget_)) {
            // Text with a character outside the set is ignored here, and the old text stays.
            line->SetFilteredText(Q(text));
        }
    }

    // Null when the editor is a line edit.
    ChooseListEditor* List() const { return dynamic_cast<ChooseListEditor*>(widget_); }

private:
    QWidget* widget_;
};

// Breaks the text at words into lines of the width; draws them when given a
// painter. Returns the height they take.
int LayOutWrapped(QPainter* p, const QFont& font, int left, int top, int width,
                  const QString& text) {
    // Lines sit one lineSpacing apart, so three wrapped lines at a spacing of 16 px give 48; with
    // a null painter this only measures.
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    const int lineHeight = QFontMetrics(font).lineSpacing();
    layout.beginLayout();
    int y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += lineHeight;
    }
    layout.endLayout();
    if (p != nullptr) layout.draw(p, QPointF(left, top));
    return y;
}

// Fixed pixel size, so the description looks the same whatever the widget font is.
QFont DescriptionFont(const char* family, int pixels, int weight) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace

FilteredLineEdit::FilteredLineEdit(std::u16string allowed, QWidget* parent)
    : QLineEdit(parent), allowed_(std::move(allowed)) {
    setValidator(new CharSetValidator(allowed_, this));
}

bool FilteredLineEdit::SetFilteredText(const QString& text) {
    if (!TextFitsCharSet(text.toStdU16String(), allowed_)) return false;
    setText(text);
    return true;
}

void FilteredLineEdit::keyPressEvent(QKeyEvent* e) {
    const std::u16string typed = e->text().toStdU16String();
    // The hint only appears if a reason was set, the key produced text and the field is editable.
    if (!reason_.isEmpty() && !typed.empty() && !isReadOnly()) {
        for (char16_t c : typed) {
            // Editing keys (backspace, enter, shortcuts) come as control characters.
            if (!QChar(c).isPrint() || allowed_.find(c) != std::u16string::npos) continue;
            // Only the first refused character is reported; the key still goes to QLineEdit, whose
            // validator then refuses it.
            QToolTip::showText(mapToGlobal(QPoint(0, height())), reason_.arg(QChar(c)), this);
            break;
        }
    }
    QLineEdit::keyPressEvent(e);
}

ChooseListEditor::ChooseListEditor(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
}

void ChooseListEditor::Step(int delta) {
    if (count() == 0) return;
    // With nothing selected, stepping forward starts from -1 and lands on 0, and stepping back
    // starts from 0 and wraps to the last option.
    const int cur = currentIndex() < 0 ? (delta > 0 ? -1 : 0) : currentIndex();
    // The double modulo keeps negative sums in range: with 5 options, cur 0 and delta -1 give (-1
    // % 5 + 5) % 5 = 4.
    setCurrentIndex(((cur + delta) % count() + count()) % count());
}

void ChooseListEditor::JumpToLetter(QChar c) {
    // Folds only ASCII a to z to upper case; any other character is compared as it is.
    auto fold = [](QChar ch) { return (ch >= u'a' && ch <= u'z') ? QChar(ch.unicode() - 32) : ch; };
    const int n = count();
    // Searching starts after the current option and wraps, so the current option itself is checked
    // last (k equal to n).
    for (int k = 1; k <= n; ++k) {
        const int i = (currentIndex() + k + n) % n;
        const QString t = itemText(i);
        if (!t.isEmpty() && fold(t[0]) == fold(c)) {
            setCurrentIndex(i);
            return;
        }
    }
}

void ChooseListEditor::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Up:
            Step(-1);
            return;
        case Qt::Key_Down:
        case Qt::Key_Space:
            Step(1);
            return;
        default:
            break;
    }
    // Printable keys jump to a letter; other keys such as Enter go to QComboBox.
    if (!e->text().isEmpty() && e->text()[0].isPrint()) {
        JumpToLetter(e->text()[0]);
        return;
    }
    QComboBox::keyPressEvent(e);
}

// The base handler is not called, so a double click only steps and opens nothing.
void ChooseListEditor::mouseDoubleClickEvent(QMouseEvent*) {
    Step(1);
}

// The selected item's name, range and description, laid out whole; the pane
// scrolls when they are taller than it.
class DescriptionText : public QWidget {
public:
    DescriptionText(PropertyGrid* grid, QWidget* parent) : QWidget(parent), grid_(grid) {}

    // Height of the whole text at the given width.
    int HeightFor(int width) const { return Draw(nullptr, width); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), grid_->Colours().descriptionBackground);
        Draw(&p, width());
    }

private:
    static constexpr int kMarginX = 4;
    static constexpr int kMarginY = 3;

    // Measures when p is null and paints otherwise; returns 0 when nothing is selected.
    int Draw(QPainter* p, int width) const {
        ParamItem* item = grid_->Selected();
        if (!item) return 0;
        if (p) p->setPen(grid_->Colours().descriptionText);
        // The wrap width is kept at 1 px or more, so a very narrow pane still lays out.
        const int textWidth = std::max(1, width - 2 * kMarginX);
        int y = kMarginY;
        auto line = [&](const QFont& font, const std::u16string& text) {
            // Every block adds a 2 px gap below it.
            y += LayOutWrapped(p, font, kMarginX, y, textWidth, Q(text)) + 2;
        };
        // Items with a range line use fixed fonts: a bold name and range, then the description in
        // a monospaced font.
        if (item->HasRangeLine()) {
            const QFont title = DescriptionFont("Arial", 16, 700);
            line(title, item->GetName());
            line(title, item->RangeLine(grid_->Texts()));
            line(DescriptionFont("Courier New", 15, 400), item->GetDescription());
        } else {
            QFont bold = grid_->font();
            bold.setBold(true);
            line(bold, item->GetName());
            line(grid_->font(), item->GetDescription());
        }
        // Drops the gap after the last block and adds the bottom margin.
        return y - 2 + kMarginY;
    }

    PropertyGrid* grid_;
};

class DescriptionPane : public QScrollArea {
public:
    explicit DescriptionPane(PropertyGrid* grid) : QScrollArea(grid) {
        text_ = new DescriptionText(grid, this);
        setWidget(text_);
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::Box);
        setLineWidth(1);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, grid->Colours().lines);
        pal.setColor(QPalette::Window, grid->Colours().descriptionBackground);
        setPalette(pal);
        viewport()->setAutoFillBackground(true);
    }

    // Sizes the text to the pane's width (less a scroll bar when it is needed)
    // and starts at its top.
    void Refresh() {
        // The first measure uses the full width; if the text is taller than the room, it is
        // measured again at width less the scroll bar, since narrower wrapping changes the height.
        // For example, room 300x120 and bar 17 with a height of 150 give a width of 283.
        const QSize room = maximumViewportSize();
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const int full = room.width();
        int width = full;
        int height = text_->HeightFor(width);
        if (height > room.height()) {
            width = std::max(1, full - bar);
            height = text_->HeightFor(width);
        }
        // The text is never shorter than the viewport, so its background fills the pane.
        text_->resize(width, std::max(height, room.height()));
        // Each refresh, such as on a new selection, starts at the top.
        verticalScrollBar()->setValue(0);
        text_->update();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        Refresh();
    }

private:
    DescriptionText* text_;
};

// Value cells: editors for items, grid lines for every cell.
class ValueDelegate : public QStyledItemDelegate {
public:
    explicit ValueDelegate(PropertyGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& opt,
               const QModelIndex& idx) const override {
        // Grid lines are drawn over the default painting: a bottom line on every cell and the
        // column divider on column 0's right edge.
        QStyledItemDelegate::paint(p, opt, idx);
        p->save();
        p->setPen(grid_->Colours().lines);
        p->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        if (idx.column() == 0) p->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
        p->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& idx) const override {
        ParamItem* item = ItemAt(idx);
        // Group rows have no item, and only the value column edits.
        if (!item || idx.column() != 1) return nullptr;
        QWidget* editor = nullptr;
        if (item->GetEditorKind() == EditorKind::ChooseList) {
            auto* list = new ChooseListEditor(parent);
            for (const auto& o : item->GetOptions()) list->addItem(Q(o));
            list->setEnabled(item->IsEnabled());
            // Each change of index hands the value to the item at once, without waiting for the
            // editor to close.
            connect(list, &QComboBox::currentIndexChanged, list, [item] { item->OnUpdateValue(); });
            editor = list;
        } else {
            auto* line = new FilteredLineEdit(std::u16string(item->AllowedChars()), parent);
            if (item->GetEditorKind() == EditorKind::MaskedLine)
                line->setEchoMode(QLineEdit::Password);
            line->ExplainRefusals(Q(item->RefusalText(grid_->Texts())));
            // Disabled items still open an editor, but it is a disabled list or a read-only line.
            line->setReadOnly(!item->IsEnabled());
            editor = line;
        }
        QFont f = grid_->Tree()->font();
        // Bold for modified items, matching the row font that UpdateRow sets.
        f.setBold(item->IsModified());
        editor->setFont(f);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& idx) const override {
        ParamItem* item = ItemAt(idx);
        // The view can call setEditorData again while the editor is open, for example when
        // UpdateRow changes the row's data; the item is bound to its editor only once.
        if (!item || item->IsEditing()) return;
        adapters_[item] = std::make_unique<EditorAdapter>(editor);
        // The adapter lives in adapters_ so the pointer given to the item stays valid until
        // destroyEditor.
        item->OnEdit(adapters_[item].get());
    }

    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex& idx) const override {
        // Nothing is written to the model here; the item is asked to take the editor's value.
        if (ParamItem* item = ItemAt(idx)) item->OnUpdateValue();
    }

    void destroyEditor(QWidget* editor, const QModelIndex& idx) const override {
        if (ParamItem* item = ItemAt(idx)) {
            // EndEdit runs before the adapter is erased, so the item can still use the adapter
            // during EndEdit.
            item->EndEdit();
            adapters_.erase(item);
        }
        QStyledItemDelegate::destroyEditor(editor, idx);
    }

    // Drops an adapter without calling EndEdit; RemoveAll uses it before the items are destroyed.
    void Forget(const ParamItem* item) { adapters_.erase(item); }

    // The open list editor of an item, if any.
    ChooseListEditor* ListEditorOf(const ParamItem* item) const {
        auto it = adapters_.find(item);
        return it == adapters_.end() ? nullptr : it->second->List();
    }

private:
    ParamItem* ItemAt(const QModelIndex& idx) const {
        // The pointer is read from column 0 whichever column idx is in.
        return static_cast<ParamItem*>(idx.siblingAtColumn(0).data(kItemRole).value<void*>());
    }
    PropertyGrid* grid_;
    // Mutable because Qt's delegate hooks are const; there is one adapter per item with an open
    // editor.
    mutable std::map<const ParamItem*, std::unique_ptr<EditorAdapter>> adapters_;
};

namespace {

// SetEditable(true) restores these triggers.
constexpr QAbstractItemView::EditTriggers kEditTriggers =
    QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed;

}  // namespace

PropertyGrid::PropertyGrid(const language::LanguageTable& texts, QWidget* parent)
    : QWidget(parent), texts_(texts) {
    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(2);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(kEditTriggers);
    tree_->setItemDelegate(new ValueDelegate(this));
    tree_->header()->setStretchLastSection(true);
    tree_->setFrameShape(QFrame::Box);
    QPalette pal = tree_->palette();
    pal.setColor(QPalette::Base, colours_.background);
    pal.setColor(QPalette::AlternateBase, colours_.background);
    pal.setColor(QPalette::Text, colours_.text);
    tree_->setPalette(pal);
    description_ = new DescriptionPane(this);
    setFocusProxy(tree_);
    // Each change of current row measures the description pane again and scrolls it to the top.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { description_->Refresh(); });
    // A double click on a list value steps to the next option; the editor it
    // opens exists only once the click has been handled.
    connect(tree_, &QTreeWidget::doubleClicked, this, [this](const QModelIndex& index) {
        // The persistent index follows row changes until the zero-delay timer fires, and becomes
        // invalid if the row is removed.
        const QPersistentModelIndex at(index);
        QTimer::singleShot(0, this, [this, at] {
            if (!at.isValid() || at.column() != 1) return;
            auto* item =
                static_cast<ParamItem*>(at.sibling(at.row(), 0).data(kItemRole).value<void*>());
            if (!item || item->GetEditorKind() != EditorKind::ChooseList) return;
            auto* delegate = static_cast<ValueDelegate*>(tree_->itemDelegate());
            // Nothing steps when no list editor opened, for example while the grid is not
            // editable.
            if (ChooseListEditor* list = delegate->ListEditorOf(item)) list->Step(1);
        });
    });
    Layout();
}

PropertyGrid::~PropertyGrid() {
    // Editors hold pointers to items: close them before the items go.
    tree_->setCurrentItem(nullptr);
    tree_->clear();
}

QWidget* PropertyGrid::Description() const {
    return description_;
}

void PropertyGrid::resizeEvent(QResizeEvent*) {
    Layout();
}

void PropertyGrid::Layout() {
    // For example, a lineSpacing of 16 gives a pane of 16 * 7 + 6 = 118 px; the tree gets the rest
    // less a 2 px gap, never below 0.
    const int paneHeight = QFontMetrics(font()).lineSpacing() * kDescriptionRows + 6;
    const int treeHeight = std::max(0, height() - paneHeight - 2);
    tree_->setGeometry(0, 0, width(), treeHeight);
    description_->setGeometry(0, treeHeight + 2, width(), paneHeight);
    // The name column is 70 % of the width, and the value column stretches over the rest.
    tree_->setColumnWidth(0, width() * 70 / 100);
}

int PropertyGrid::AddGroup(const std::u16string& caption) {
    // A top-level row spanning both columns whose only flag is enabled, so it can be neither
    // selected nor edited.
    auto* row = new QTreeWidgetItem(tree_, {Q(caption)});
    row->setFirstColumnSpanned(true);
    QFont f = tree_->font();
    f.setBold(true);
    row->setFont(0, f);
    for (int c = 0; c < 2; ++c) {
        row->setBackground(c, colours_.groupBackground);
        row->setForeground(c, colours_.groupText);
    }
    row->setFlags(Qt::ItemIsEnabled);
    row->setExpanded(true);
    groups_.push_back({row, caption, {}});
    // The returned index is the group number that AddItem and the getters take.
    return static_cast<int>(groups_.size()) - 1;
}

void PropertyGrid::AddItem(int group, std::unique_ptr<ParamItem> item) {
    // at() throws std::out_of_range for a group that does not exist.
    Group& g = groups_.at(static_cast<size_t>(group));
    auto* row = new QTreeWidgetItem(g.row, {Q(item->GetName()), Q(item->FormatProperty())});
    // The row only borrows the pointer; the unique_ptr in groups_ owns the item.
    row->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(item.get())));
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    // The grid becomes the item's host, so the item can report changes through OnPropertyChanged
    // and RepaintItem.
    item->SetHost(this);
    rows_[item.get()] = row;
    g.items.push_back(std::move(item));
    // Runs after the rows_ entry exists; otherwise UpdateRow would find no row and set no font.
    UpdateRow(*g.items.back());
}

void PropertyGrid::RemoveAll() {
    // Clearing the current row closes any open editor through destroyEditor while its item still
    // exists. Forget then drops any adapters left, and the items die with groups_ only after the
    // tree is cleared.
    tree_->setCurrentItem(nullptr);
    for (auto& g : groups_)
        for (auto& item : g.items)
            static_cast<ValueDelegate*>(tree_->itemDelegate())->Forget(item.get());
    tree_->clear();
    rows_.clear();
    groups_.clear();
    // With no selection left, Draw measures 0 and the pane shows empty.
    description_->Refresh();
}

std::u16string PropertyGrid::GetGroupCaption(int group) const {
    return groups_.at(static_cast<size_t>(group)).caption;
}

int PropertyGrid::GetItemCount(int group) const {
    return static_cast<int>(groups_.at(static_cast<size_t>(group)).items.size());
}

ParamItem* PropertyGrid::GetItem(int group, int index) const {
    // Both indexes are checked by at(), which throws for values out of range.
    return groups_.at(static_cast<size_t>(group)).items.at(static_cast<size_t>(index)).get();
}

QTreeWidgetItem* PropertyGrid::RowOf(const ParamItem& item) const {
    auto it = rows_.find(&item);
    return it == rows_.end() ? nullptr : it->second;
}

ParamItem* PropertyGrid::ItemOf(const QTreeWidgetItem* row) const {
    // Group rows hold no pointer, so they give null.
    return row ? static_cast<ParamItem*>(row->data(0, kItemRole).value<void*>()) : nullptr;
}

void PropertyGrid::UpdateRow(ParamItem& item) {
    QTreeWidgetItem* row = RowOf(item);
    if (!row) return;
    row->setText(1, Q(item.FormatProperty()));
    QFont f = tree_->font();
    f.setBold(item.IsModified());
    row->setFont(1, f);
}

void PropertyGrid::OnPropertyChanged(ParamItem& item) {
    UpdateRow(item);
}

void PropertyGrid::RepaintItem(ParamItem& item) {
    UpdateRow(item);
    if (QTreeWidgetItem* row = RowOf(item)) {
        const QRect r = tree_->visualItemRect(row);
        // Repaints the full viewport width of the row, 1 px inside its top and bottom, at once
        // instead of queueing an update.
        QRect whole(0, r.top(), tree_->viewport()->width(), r.height());
        if (whole.isValid()) tree_->viewport()->repaint(whole.adjusted(0, 1, 0, -1));
    }
}

void PropertyGrid::ExpandAll() {
    tree_->expandAll();
}
void PropertyGrid::CollapseAll() {
    tree_->collapseAll();
}

void PropertyGrid::Select(ParamItem& item) {
    // Selects the value cell, column 1, so an edit key opens that cell's editor.
    if (QTreeWidgetItem* row = RowOf(item)) tree_->setCurrentItem(row, 1);
}

void PropertyGrid::SetEditable(bool on) {
    editable_ = on;
    // Turning editing back on only restores the triggers.
    tree_->setEditTriggers(on ? kEditTriggers : QAbstractItemView::NoEditTriggers);
    if (on) return;
    // The one editor a tree opens is the current row's.
    if (QTreeWidgetItem* row = tree_->currentItem()) tree_->closePersistentEditor(row, 1);
}

void PropertyGrid::EditItem(ParamItem& item) {
    // Does nothing while editing is switched off.
    if (!editable_) return;
    if (QTreeWidgetItem* row = RowOf(item)) {
        tree_->setCurrentItem(row, 1);
        tree_->editItem(row, 1);
    }
}

ParamItem* PropertyGrid::Selected() const {
    return ItemOf(tree_->currentItem());
}

QString PropertyGrid::ShownValue(const ParamItem& item) const {
    QTreeWidgetItem* row = RowOf(item);
    return row ? row->text(1) : QString();
}

bool PropertyGrid::ShownBold(const ParamItem& item) const {
    QTreeWidgetItem* row = RowOf(item);
    // False for an item that has no row.
    return row && row->font(1).bold();
}

}  // namespace params
