// The condition editor driven through its widgets: the tree view and the nested view edit
// the right nodes after adds and deletes, and the action frame shows the simple entry
// again when the tree became the plain one.
#include "UiFixture.h"
#include "UiTest.h"

#include "params/Events.h"
#include "ui/UiCommon.h"
#include "ui/uActionByCondition.h"
#include "ui/uConditionEditor.h"
#include "ui/uConditionTree.h"
#include "ui/uSubCondition.h"
#include "ui/uSubConditionEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

TCustomCondition Leaf(TOperationType Op, TEventExtension Ext = eeChanged, int32_t Value = 0) {
    TCustomCondition c;
    c.Operation = Op;
    c.EventExtension = Ext;
    c.EventValue = Value;
    return c;
}

TCustomCondition Group(TOperationType Op, std::vector<TCustomCondition> Children) {
    TCustomCondition c = Leaf(Op);
    c.SubConditions = std::move(Children);
    return c;
}

template <class W>
W* EditorChild(TfSubConditionEditor* Editor, const char* Name) {
    return Child<W>(Editor, Name);
}

} // namespace

class ConditionEditorTest : public QObject {
    Q_OBJECT
private slots:
    void TreeViewEditsTheRightNodesAfterDeletes() {
        TTempSettings folder;
        TCustomCondition root = Group(otOr, {Leaf(otNewReplay), Leaf(otNewReplay)});
        TfConditionEditor editor;
        editor.SetTarget(&root);
        editor.show();
        QTreeWidget* tree = editor.TreeView()->Tree();
        auto* del = Child<QPushButton>(editor.TreeView(), "bDeleteCondition");
        auto* editorFrame = editor.TreeView()->findChild<TfSubConditionEditor*>();
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree->topLevelItem(0);
        QCOMPARE(top->childCount(), 2);
        QCOMPARE(top->text(0), T(129));
        QCOMPARE(top->child(0)->text(0), T(136));
        QVERIFY(!del->isVisible());  // the root stays

        // Delete the first child, then edit the one that is left: the former second.
        tree->setCurrentItem(top->child(0));
        QVERIFY(del->isVisible());
        root.SubConditions[1].EventValue = 42;  // marks the former second child
        del->click();
        QCOMPARE(root.SubConditions.size(), size_t(1));
        QCOMPARE(top->childCount(), 1);
        tree->setCurrentItem(top->child(0));
        QCOMPARE(editor.TreeView()->Selected(), &root.SubConditions[0]);
        EditorChild<QCheckBox>(editorFrame, "cbReverse")->click();
        QCOMPARE(root.SubConditions[0].EventExtension, eeReverse);
        QCOMPARE(root.SubConditions[0].EventValue, 42);

        // Retyping shows in the tree; "+" on a group adds a child node below it.
        EditorChild<QComboBox>(editorFrame, "cbConditionType")->setCurrentIndex(1);  // otAnd
        QCOMPARE(root.SubConditions[0].Operation, otAnd);
        QCOMPARE(top->child(0)->text(0), T(130));
        QVERIFY(EditorChild<QFrame>(editorFrame, "pSubConditions")->isVisible());
        EditorChild<QToolButton>(editorFrame, "bAddSubCondition")->click();
        QCOMPARE(root.SubConditions[0].SubConditions.size(), size_t(1));
        QCOMPARE(root.SubConditions[0].SubConditions[0].Operation, otReplayUpdate);
        QCOMPARE(root.SubConditions[0].SubConditions[0].EventExtension, eeChanged);
        QCOMPARE(top->child(0)->childCount(), 1);
        QCOMPARE(top->child(0)->child(0)->text(0), T(131));
    }

    void ValueConditionsShowComparisonAndValue() {
        TTempSettings folder;
        TCustomCondition root = Group(otAnd, {Leaf(otPlayerDie, eeLTE, 3)});
        TfConditionEditor editor;
        editor.SetTarget(&root);
        editor.show();
        QTreeWidget* tree = editor.TreeView()->Tree();
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        auto* node = editor.TreeView()->findChild<TfSubConditionEditor*>();
        QVERIFY(EditorChild<QFrame>(node, "pValueEditor")->isVisible());
        QVERIFY(!EditorChild<QFrame>(node, "pSingleCondition")->isVisible());
        QVERIFY(!EditorChild<QFrame>(node, "pSubConditions")->isVisible());
        QCOMPARE(EditorChild<QComboBox>(node, "cbConditionType")->currentIndex(), -1);  // not offered
        auto* comparer = EditorChild<QComboBox>(node, "cbComparer");
        QCOMPARE(comparer->currentText(), QString("<="));
        QCOMPARE(EditorChild<QSpinBox>(node, "eValue")->value(), 3);
        const TEventExtension expected[] = {eeGT, eeGTE, eeEq, eeLTE, eeLT};
        for (int i = 0; i < 5; ++i) {
            comparer->setCurrentIndex(i);
            QCOMPARE(root.SubConditions[0].EventExtension, expected[i]);
        }
        EditorChild<QSpinBox>(node, "eValue")->setValue(7);
        QCOMPARE(root.SubConditions[0].EventValue, 7);
        QCOMPARE(root.SubConditions[0].Operation, otPlayerDie);
    }

    void NestedViewFramesFollowAddsDeletesAndTypes() {
        TTempSettings folder;
        TCustomCondition root = Group(otOr, {});
        TfConditionEditor editor;
        editor.SetTarget(&root);
        editor.show();
        Child<QCheckBox>(&editor, "cbShowLikeTree")->click();
        QVERIFY(!editor.TreeView()->isVisible());
        TfSubCondition* top = editor.NestedView();
        QVERIFY(top->isVisible());
        QVERIFY(!top->DeleteButton()->isVisible());

        // Three children added; editing the first afterwards changes the first record.
        auto* add = Child<QToolButton>(top->Editor(), "bAddSubCondition");
        for (int i = 0; i < 3; ++i) add->click();
        QCOMPARE(root.SubConditions.size(), size_t(3));
        QCOMPARE(top->SubFrames().size(), size_t(3));
        Child<QCheckBox>(top->SubFrames()[0]->Editor(), "cbReverse")->click();
        QCOMPARE(root.SubConditions[0].EventExtension, eeReverse);
        QCOMPARE(root.SubConditions[1].EventExtension, eeChanged);

        // A child retyped to a group gets a colour of its own; the group after it another.
        TfSubCondition* first = top->SubFrames()[0];
        TfSubCondition* second = top->SubFrames()[1];
        QCOMPARE(first->Color(), top->Color());
        Child<QComboBox>(first->Editor(), "cbConditionType")->setCurrentIndex(0);  // otOr
        QCOMPARE(root.SubConditions[0].Operation, otOr);
        QVERIFY(first->Color() != top->Color());
        Child<QComboBox>(second->Editor(), "cbConditionType")->setCurrentIndex(1);  // otAnd
        QVERIFY(second->Color() != top->Color());
        QVERIFY(second->Color() != first->Color());
        // Back to a plain condition: the parent's colour again.
        Child<QComboBox>(second->Editor(), "cbConditionType")->setCurrentIndex(2);
        QCOMPARE(second->Color(), top->Color());

        // A grandchild below the first group, then the first group deleted: the frames
        // that are left edit the records that are left.
        Child<QToolButton>(first->Editor(), "bAddSubCondition")->click();
        QCOMPARE(root.SubConditions[0].SubConditions.size(), size_t(1));
        QCOMPARE(first->SubFrames().size(), size_t(1));
        root.SubConditions[2].EventValue = 99;  // marks the third child
        first->DeleteButton()->click();
        QCOMPARE(root.SubConditions.size(), size_t(2));
        QCOMPARE(top->SubFrames().size(), size_t(2));
        Child<QCheckBox>(top->SubFrames()[1]->Editor(), "cbReverse")->click();
        QCOMPARE(root.SubConditions[1].EventValue, 99);
        QCOMPARE(root.SubConditions[1].EventExtension, eeReverse);
        QCOMPARE(top->SubFrames()[1]->Condition(), &root.SubConditions[1]);
    }

    void GroupColoursAvoidParentAndTheGroupAbove() {
        TTempSettings folder;
        TCustomCondition root = Group(otOr, {Group(otAnd, {Leaf(otReplayUpdate)}), Leaf(otNewReplay),
                                             Group(otOr, {Leaf(otReplayUpdate)}), Group(otOr, {Leaf(otNewReplay)})});
        TfSubCondition top;
        top.SetTarget(&root);
        const auto palette = TfSubCondition::Palette();
        QCOMPARE(top.Color(), palette[2]);
        const auto& f = top.SubFrames();
        QCOMPARE(f[0]->Color(), palette[0]);  // the entry after the parent's
        QCOMPARE(f[1]->Color(), top.Color()); // a plain condition keeps the parent's
        QCOMPARE(f[2]->Color(), palette[0]);  // the one above has the parent's colour
        QCOMPARE(f[3]->Color(), palette[1]);  // differs from the group above
        QCOMPARE(f[0]->SubFrames()[0]->Color(), f[0]->Color());
    }

    void ClosingWithThePlainTreeSelectsTheSimpleEntry() {
        TTempSettings folder;
        auto ev = std::make_unique<TEventObject>("Action");
        ev->EventType = etAction;
        ev->Action = std::make_unique<TTextFileTemplate>();
        ev->Condition.SetSimpleView(-1);
        TfActionByCondition frame;
        frame.SetTarget(ev.get());
        frame.show();
        auto* list = Child<QComboBox>(&frame, "cbCondition");
        QCOMPARE(list->currentIndex(), 1);

        // In the editor: one plain autosave child under the root, then close.
        WithModal([&] { Child<QToolButton>(&frame, "bCustomCondition")->click(); },
                  [&](QWidget* w) {
                      auto* editor = qobject_cast<TfConditionEditor*>(w);
                      QVERIFY(editor);
                      auto* node = editor->TreeView()->findChild<TfSubConditionEditor*>();
                      Child<QToolButton>(node, "bAddSubCondition")->click();
                      editor->TreeView()->Tree()->setCurrentItem(editor->TreeView()->Tree()->topLevelItem(0)->child(0));
                      Child<QCheckBox>(node, "cbReverse")->click();  // negated ...
                      Child<QCheckBox>(node, "cbReverse")->click();  // ... and plain again
                      Child<QPushButton>(editor, "bClose")->click();
                  });
        QCOMPARE(ev->Condition.CustomCondition.SubConditions.size(), size_t(1));
        QCOMPARE(ev->Condition.SimpleView, int8_t(0));
        QCOMPARE(list->currentIndex(), 0);

        // A custom tree stays custom.
        ev->Condition.CustomCondition.SubConditions.push_back(Leaf(otGameEnd));
        WithModal([&] { Child<QToolButton>(&frame, "bCustomCondition")->click(); },
                  [&](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        QCOMPARE(ev->Condition.SimpleView, int8_t(-1));
        QCOMPARE(list->currentIndex(), 1);
    }
};
SELVARO_UI_TEST(ConditionEditorTest)

#include "test_condition_editor.moc"
