/*
 * Mirrors a condition tree in a tree widget and lets one editor work on the selected node. Items
 * hold no node pointers, only their index among their siblings, and NodeOf turns the path of
 * indexes into a node whenever one is needed. Items and child lists must therefore change together
 * and in the same order, which the add callback and DeleteSelected take care of.
 */
#include "ui/uConditionTree.h"

#include "params/Events.h"
#include "ui/UiCommon.h"
#include "ui/uSubConditionEditor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace selvaro {

namespace {
// Each tree item carries the index of its node among its parent's children.
constexpr int kIndexRole = Qt::UserRole;
} // namespace

TfConditionTree::TfConditionTree(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fctTreeView");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tvConditions = new QTreeWidget(this);
    tvConditions->setObjectName("tvConditions");
    tvConditions->setHeaderHidden(true);
    tvConditions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(tvConditions, 1);
    auto* right = new QVBoxLayout();
    fsceData = new TfSubConditionEditor(this);
    bDeleteCondition = new QPushButton(this);
    bDeleteCondition->setObjectName("bDeleteCondition");
    right->addWidget(fsceData);
    right->addWidget(bDeleteCondition, 0, Qt::AlignLeft);
    right->addStretch(1);
    layout->addLayout(right, 1);

    fsceData->FOnUpdateType = [this](TCustomCondition& Node) {
        if (FSelected) FSelected->setText(0, Q(OperationText(Node.Operation)));
    };
    // The new node is expected at the end of the list already. If the list now holds 3 children,
    // the new item gets index 2.
    fsceData->FOnAddCondition = [this](TCustomCondition& Node) {
        if (!FSelected) return;
        auto* item = new QTreeWidgetItem(FSelected, {Q(OperationText(Node.SubConditions.back().Operation))});
        item->setData(0, kIndexRole, static_cast<int>(Node.SubConditions.size()) - 1);
        FSelected->setExpanded(true);
    };
    connect(tvConditions, &QTreeWidget::itemSelectionChanged, this, &TfConditionTree::SelectionChanged);
    connect(bDeleteCondition, &QPushButton::clicked, this, &TfConditionTree::DeleteSelected);
    SetLocalize();
}

void TfConditionTree::SetLocalize() { bDeleteCondition->setText(T(138)); }

// Walks the tree depth first. A leaf ends the walk, and each new item belongs to the item it is
// created under.
void TfConditionTree::AddNodes(QTreeWidgetItem* Item, const TCustomCondition& Node) {
    if (Node.IsLeaf()) return;
    for (size_t i = 0; i < Node.SubConditions.size(); ++i) {
        auto* child = new QTreeWidgetItem(Item, {Q(OperationText(Node.SubConditions[i].Operation))});
        child->setData(0, kIndexRole, static_cast<int>(i));
        AddNodes(child, Node.SubConditions[i]);
    }
}

void TfConditionTree::SetTarget(TCustomCondition* ACondition) {
    FCondition = ACondition;
    // clear() deletes the items, so the pointer to the selected one must go too.
    FSelected = nullptr;
    // Blocks the selection signal during the rebuild; SelectionChanged is called once by hand when
    // the items are complete.
    const QSignalBlocker b(tvConditions);
    tvConditions->clear();
    if (!ACondition) return;
    auto* root = new QTreeWidgetItem(tvConditions, {Q(OperationText(ACondition->Operation))});
    AddNodes(root, *ACondition);
    tvConditions->expandAll();
    tvConditions->setCurrentItem(root);
    SelectionChanged();
}

// Returns null when the path no longer fits the tree. The root has an empty path and gives
// FCondition itself.
TCustomCondition* TfConditionTree::NodeOf(QTreeWidgetItem* Item) const {
    if (!Item || !FCondition) return nullptr;
    std::vector<int> path;
    // Climbing yields the deepest index first, so each one goes in at the front. For the third
    // child of the root's first child the path becomes 0, 2, which leads to SubConditions[0] and
    // then its SubConditions[2].
    for (QTreeWidgetItem* i = Item; i->parent(); i = i->parent()) path.insert(path.begin(), i->data(0, kIndexRole).toInt());
    TCustomCondition* node = FCondition;
    for (int index : path) {
        if (index < 0 || static_cast<size_t>(index) >= node->SubConditions.size()) return nullptr;
        node = &node->SubConditions[static_cast<size_t>(index)];
    }
    return node;
}

TCustomCondition* TfConditionTree::Selected() const { return NodeOf(FSelected); }

void TfConditionTree::SelectionChanged() {
    QTreeWidgetItem* item = tvConditions->currentItem();
    if (!item) return;
    FSelected = item;
    // Hands over a lookup instead of a pointer, so the node is found afresh at each call. The
    // lookup uses the item, which must therefore still exist.
    fsceData->SetTarget([this, item] { return NodeOf(item); });
    // The root has no parent and cannot be deleted, so its button is hidden.
    bDeleteCondition->setVisible(item->parent() != nullptr);
}

void TfConditionTree::DeleteSelected() {
    QTreeWidgetItem* item = FSelected;
    if (!item || !item->parent()) return;  // the root stays
    QTreeWidgetItem* parent = item->parent();
    TCustomCondition* parentNode = NodeOf(parent);
    const int index = item->data(0, kIndexRole).toInt();
    if (!parentNode) return;
    // The editor lets go of its target before the node is removed; SelectionChanged gives it the
    // parent's lookup at the end.
    fsceData->UpdateTarget(nullptr);
    parentNode->DeleteSubCondition(index);
    FSelected = nullptr;
    {
        // Deleting the item can move the selection while the sibling indexes are still old, so the
        // signal stays blocked until they are renumbered.
        const QSignalBlocker b(tvConditions);
        // Deleting an item also takes it out of its parent. With children 0 to 3 and item 1
        // deleted, the former 2 and 3 become 1 and 2.
        delete item;
        // The following siblings move one place up.
        for (int i = index; i < parent->childCount(); ++i) parent->child(i)->setData(0, kIndexRole, i);
        tvConditions->setCurrentItem(parent);
    }
    SelectionChanged();
}

} // namespace selvaro
