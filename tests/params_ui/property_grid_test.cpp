/*
 * Drives a shown PropertyGrid built from the parameter catalogue through Qt Test, checking how
 * items are grouped, how changed values are marked bold, how the integer, list and password
 * editors behave, and what the description pane draws. initTestCase loads a small language file
 * once, so the list option names and the password message come from it. Each test gets a fresh
 * grid from init, and cleanup releases it. Items are found by their device address with
 * FindByAddress. An editor is found as a child of the tree's viewport after EditItem and one pass
 * of the event loop.
 */
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QToolTip>
#include <QtTest>

#include "language/language_table.h"
#include "params/catalogue.h"
#include "params_ui/property_grid.h"
#include "tests/params/password_rows.h"

using namespace params;

namespace {

// The event loop runs before the search so that an editor opened by EditItem is in place.
// findChild returns null when the viewport has no child of type T, and every caller checks this
// with QVERIFY.
template <typename T>
T* OpenEditor(PropertyGrid& grid, ParamItem& item) {
    grid.EditItem(item);
    QApplication::processEvents();
    return grid.Tree()->viewport()->findChild<T*>();
}

// The callback returns true while nothing has matched and false from the first match on. The tests
// below that count over all items return true throughout. The result is null when no item carries
// the address.
ParamItem* FindByAddress(const PropertyGrid& grid, int32_t address) {
    ParamItem* found = nullptr;
    ForEachItem(grid, [&](ParamItem& item) {
        if (item.GetData()->Address == address) found = &item;
        return found == nullptr;
    });
    return found;
}

}  // namespace

class PropertyGridTest : public QObject {
    Q_OBJECT

    language::LanguageTable texts_;
    // Recreated in init for every test, so edited values and bold marks never carry from one test
    // into the next.
    std::unique_ptr<PropertyGrid> grid_;

private slots:
    // The table must keep the texts after Load, because the file is deleted when dir goes out of
    // scope at the end of this method. The list key gives three option names, and the message
    // holds a %1 for the refused character.
    void initTestCase() {
        QTemporaryDir dir;
        const QString path = dir.filePath("test.lng");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "PAR_G1_COUNT_MOD_L=Rising|Falling|Both\n"
            "MSG_PASSWORD_CHAR=No \"%1\" in a device password.\n");
        f.close();
        QVERIFY(texts_.Load(path.toStdString()));
    }

    // The fixed width of 585 sets the name column checked below: 585 * 70 / 100 = 409 in integer
    // arithmetic.
    void init() {
        grid_ = std::make_unique<PropertyGrid>(texts_);
        grid_->resize(585, 494);
        BuildParameterGrid(*grid_, texts_);
        grid_->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
    }
    // The grid is released from the catalogue before it is destroyed.
    void cleanup() {
        ReleaseParameterGrid(*grid_);
        grid_.reset();
    }

    // 9 + 6 + 3 = 18 items in three groups. No item is bold right after building, because nothing
    // has been changed yet.
    void holdsTheCatalogueInGroups() {
        QCOMPARE(grid_->GetGroupCount(), 3);
        QCOMPARE(grid_->GetItemCount(0), 9);
        QCOMPARE(grid_->GetItemCount(1), 6);
        QCOMPARE(grid_->GetItemCount(2), 3);
        QCOMPARE(grid_->Tree()->topLevelItemCount(), 3);
        QCOMPARE(grid_->Tree()->columnWidth(0), 585 * 70 / 100);
        QVERIFY(grid_->Tree()->isHeaderHidden());
        int bold = 0;
        ForEachItem(*grid_, [&](ParamItem& item) {
            bold += grid_->ShownBold(item) ? 1 : 0;
            return true;
        });
        QCOMPARE(bold, 0);
        grid_->CollapseAll();
        QVERIFY(!grid_->Tree()->topLevelItem(0)->isExpanded());
        grid_->ExpandAll();
        QVERIFY(grid_->Tree()->topLevelItem(2)->isExpanded());
    }

    // Address 104 is an integer item that starts at 250.
    void editingAnIntegerMarksItBoldAndClamps() {
        auto* item = static_cast<ParamInt*>(FindByAddress(*grid_, 104));
        QVERIFY(item);
        auto* editor = OpenEditor<FilteredLineEdit>(*grid_, *item);
        QVERIFY(editor);
        QCOMPARE(editor->text(), QString("250"));
        // Letters are refused whether typed or set.
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, "1x2");
        QCOMPARE(editor->text(), QString("25012"));
        // SetFilteredText reports a refusal by returning false and leaves the text as it was.
        QVERIFY(!editor->SetFilteredText("12a"));
        QCOMPARE(editor->text(), QString("25012"));
        // Pasting too.
        QApplication::clipboard()->setText("3a");
        editor->paste();
        QCOMPARE(editor->text(), QString("25012"));
        QApplication::clipboard()->setText("3");
        editor->paste();
        QCOMPARE(editor->text(), QString("250123"));
        // Return commits the text. 9999 comes back as 2500, the item is bold until AcceptValue,
        // and the editor is closed.
        editor->setText("9999");
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        QCOMPARE(item->Value(), 2500);
        QCOMPARE(grid_->ShownValue(*item), QString("2500"));
        QVERIFY(grid_->ShownBold(*item));
        QVERIFY(!item->IsEditing());
        item->AcceptValue();
        QVERIFY(!grid_->ShownBold(*item));
    }

    // Address 102 shows one decimal place: the raw value 15 shows as 1.5, and -20 as -2.0. A value
    // that arrives through LoadValue is marked bold as well.
    void loadValueShowsAtOnce() {
        auto* item = static_cast<ParamDecimal*>(FindByAddress(*grid_, 102));
        item->LoadValue(15);
        QCOMPARE(grid_->ShownValue(*item), QString("1.5"));
        QVERIFY(grid_->ShownBold(*item));
        // An open editor follows a value that comes in.
        auto* editor = OpenEditor<FilteredLineEdit>(*grid_, *item);
        QVERIFY(editor);
        item->LoadValue(-20);
        QCOMPARE(editor->text(), QString("-2.0"));
    }

    // The letter steps follow the three names written in initTestCase. From option 1, "B" reaches
    // option 2. "r" wraps round to option 0. "R" from option 0 finds no other option starting with
    // it, so the value stays.
    void listEditorStepsAndWraps() {
        auto* item = static_cast<ParamList*>(FindByAddress(*grid_, 106));
        QVERIFY(item);
        const int options = static_cast<int>(item->GetOptions().size());
        QVERIFY(options >= 2);
        auto* list = OpenEditor<ChooseListEditor>(*grid_, *item);
        QVERIFY(list);
        QCOMPARE(list->currentIndex(), 0);
        QTest::keyClick(list, Qt::Key_Up);  // wraps to the last option
        QCOMPARE(item->Value(), options - 1);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(item->Value(), 0);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(item->Value(), 1);
        QVERIFY(grid_->ShownBold(*item));
        // A typed letter picks the next option beginning with it, without case.
        QTest::keyClick(list, Qt::Key_B);
        QCOMPARE(item->Value(), 2);
        QTest::keyClicks(list, "r");
        QCOMPARE(item->Value(), 0);
        QTest::keyClicks(list, "R");  // the only one: stays
        QCOMPARE(item->Value(), 0);
        QTest::keyClicks(list, "x");  // none: stays
        QCOMPARE(item->Value(), 0);
    }

    // Child 6 of the first group is this item's row, and the name check confirms it.
    void doubleClickOnAListValueStepsToTheNextOption() {
        auto* item = static_cast<ParamList*>(FindByAddress(*grid_, 106));
        QTreeWidget* tree = grid_->Tree();
        QTreeWidgetItem* row = tree->topLevelItem(0)->child(6);
        QCOMPARE(row->text(0), QString::fromStdU16String(item->GetName()));
        // The point is the row centre shifted right by half the name column, which lands in the
        // value column. With 585 pixels the centre x is about 292, and 292 + 409 / 2 = 496, which
        // is past the column edge at 409.
        const QPoint at = tree->visualItemRect(row).center() + QPoint(tree->columnWidth(0) / 2, 0);
        // What the mouse sends: press and release, then the double click.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        // QTRY waits, because the step may only happen after further events are handled.
        QTRY_COMPARE(item->Value(), 1);
        QVERIFY(grid_->ShownBold(*item));
        QVERIFY(item->IsEditing());
        // Double clicks on the open editor step on, wrapping at the end.
        auto* list = tree->viewport()->findChild<ChooseListEditor*>();
        QVERIFY(list);
        QTest::mouseDClick(list, Qt::LeftButton);
        QCOMPARE(item->Value(), 2);
        QTest::mouseDClick(list, Qt::LeftButton);
        QCOMPARE(item->Value(), 0);
    }

    // Not editable (a device command works on the items): an open editor
    // closes without taking its text, neither a double click nor EditItem
    // opens one; editable again, both do.
    void notEditableOpensNoEditor() {
        auto* item = static_cast<ParamInt*>(FindByAddress(*grid_, 104));
        auto* editor = OpenEditor<FilteredLineEdit>(*grid_, *item);
        QVERIFY(editor);
        editor->setText("1234");
        // Switching editing off closes the open editor and drops its text, so the value stays at
        // 250.
        grid_->SetEditable(false);
        QApplication::processEvents();
        QVERIFY(!item->IsEditing());
        QCOMPARE(item->Value(), 250);
        grid_->EditItem(*item);
        QApplication::processEvents();
        QVERIFY(!item->IsEditing());
        QTreeWidget* tree = grid_->Tree();
        // Child 4 of the first group is the row of address 104.
        QTreeWidgetItem* row = tree->topLevelItem(0)->child(4);
        QCOMPARE(row->text(0), QString::fromStdU16String(item->GetName()));
        const QPoint at = tree->visualItemRect(row).center() + QPoint(tree->columnWidth(0) / 2, 0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        QVERIFY(!item->IsEditing());

        // One double click is enough once the grid is editable again.
        grid_->SetEditable(true);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(item->IsEditing());
    }

    // The editor takes exactly the characters the device password can hold;
    // a refused one is named beside the field with the reason.
    void passwordEditorIsMaskedAndFiltered_data() { testing_support::AddPasswordTypingRows(); }
    // Each data row gives the characters typed, the text expected in the field, and the refused
    // character that the tooltip should name, or an empty string when nothing is refused.
    void passwordEditorIsMaskedAndFiltered() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, refused);
        // A tooltip left over from the previous row would make the visibility checks meaningless,
        // so it is hidden first.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        auto* item = static_cast<ParamPassword*>(FindByAddress(*grid_, 117));
        QVERIFY(item);
        auto* editor = OpenEditor<FilteredLineEdit>(*grid_, *item);
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Password);
        QCOMPARE(editor->text(), QString("pakto"));
        editor->clear();
        // Each character is sent as key text with Key_unknown, so characters with no key code
        // still reach the editor's filter.
        for (QChar c : typed) QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, c, {});
        QCOMPARE(editor->text(), shown);
        if (refused.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
        } else {
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), "No \"" + refused + "\" in a device password.");
        }
        // An editing key explains nothing.
        QTest::keyClick(editor, Qt::Key_Backspace);
        // chopped(0) keeps an empty field empty, since there is nothing to delete.
        QCOMPARE(editor->text(), shown.chopped(shown.isEmpty() ? 0 : 1));
        if (refused.isEmpty()) QVERIFY(!QToolTip::isVisible());
        // A paste holding a foreign character is refused whole.
        const QString before = editor->text();
        // "x" alone would be accepted; the whole paste is refused because of the second character.
        QApplication::clipboard()->setText("x€");
        editor->paste();
        QCOMPARE(editor->text(), before);
    }

    // The pane is rendered offscreen into an image. At least 50 pixels must match the description
    // text colour exactly, and a pixel in the middle, three rows above the bottom edge, must match
    // the background.
    void descriptionPaneDrawsTheSelectedItem() {
        auto* item = FindByAddress(*grid_, 104);
        grid_->Select(*item);
        QImage before(grid_->Description()->size(), QImage::Format_RGB32);
        grid_->Description()->render(&before);
        // Text in the description colour is drawn over the pane's background.
        int textPixels = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (QColor(before.pixel(x, y)) == grid_->Colours().descriptionText) ++textPixels;
        QVERIFY(textPixels > 50);
        QCOMPARE(QColor(before.pixel(before.width() / 2, before.height() - 3)),
                 grid_->Colours().descriptionBackground);
    }
};

// QTEST_MAIN creates the QApplication that the widgets and the clipboard need before the test
// object runs.
QTEST_MAIN(PropertyGridTest)
#include "property_grid_test.moc"
