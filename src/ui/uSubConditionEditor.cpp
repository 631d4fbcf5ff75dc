/*
 * Edits a single condition node: its type, and below that either a comparison with a value, a
 * button that adds children, or a reverse check box. Controls write to the node as soon as they
 * change, finding it through a lookup function on each use instead of a stored pointer. SetTarget
 * fills the controls with that path switched off, then SetPanels shows the part that suits the
 * node's type. The surrounding frame hears of new children and type changes through two callbacks,
 * called after the node has been changed.
 */
#include "ui/uSubConditionEditor.h"

#include "params/Events.h"
#include "ui/UiCommon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace selvaro {

namespace {
// The types a node can be given, in the order of the list.
constexpr TOperationType kOfferedTypes[] = {otOr, otAnd, otReplayUpdate, otNewReplay};
// The comparisons in the order of the list: ">=", ">", "=", "<=", "<".
constexpr TEventExtension kComparers[] = {eeGT, eeGTE, eeEq, eeLTE, eeLT};

// The constructor casts each panel's layout back to QHBoxLayout, so the type made here must stay
// that.
QFrame* Panel(QWidget* Parent, const char* Name) {
    auto* p = new QFrame(Parent);
    p->setObjectName(Name);
    auto* l = new QHBoxLayout(p);
    l->setContentsMargins(0, 0, 0, 0);
    return p;
}
} // namespace

TfSubConditionEditor::TfSubConditionEditor(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fsceData");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    pConditionType = Panel(this, "pConditionType");
    lConditionType = PlainLabel(pConditionType);
    cbConditionType = new QComboBox(pConditionType);
    cbConditionType->setObjectName("cbConditionType");
    pConditionType->layout()->addWidget(lConditionType);
    pConditionType->layout()->addWidget(cbConditionType);
    static_cast<QHBoxLayout*>(pConditionType->layout())->setStretch(1, 1);

    pValueEditor = Panel(this, "pValueEditor");
    cbComparer = new QComboBox(pValueEditor);
    cbComparer->setObjectName("cbComparer");
    // The row number is used directly as an index into kComparers, so the two lists must keep the
    // same length and order.
    cbComparer->addItems({">=", ">", "=", "<=", "<"});
    eValue = new QSpinBox(pValueEditor);
    eValue->setObjectName("eValue");
    // A spin box covers 0 to 99 by default and would clamp stored values outside that.
    eValue->setRange(INT_MIN, INT_MAX);
    pValueEditor->layout()->addWidget(cbComparer);
    pValueEditor->layout()->addWidget(eValue);
    static_cast<QHBoxLayout*>(pValueEditor->layout())->setStretch(1, 1);

    pSubConditions = Panel(this, "pSubConditions");
    bAddSubCondition = new QToolButton(pSubConditions);
    bAddSubCondition->setObjectName("bAddSubCondition");
    bAddSubCondition->setText("+");
    pSubConditions->layout()->addWidget(bAddSubCondition);
    static_cast<QHBoxLayout*>(pSubConditions->layout())->addStretch(1);

    pSingleCondition = Panel(this, "pSingleCondition");
    cbReverse = new QCheckBox(pSingleCondition);
    cbReverse->setObjectName("cbReverse");
    pSingleCondition->layout()->addWidget(cbReverse);

    for (QFrame* p : {pConditionType, pValueEditor, pSubConditions, pSingleCondition}) layout->addWidget(p);

    // Row -1 means nothing is selected and must not index the table. The new type is stored before
    // SetPanels, which reads it from the node, and before the callback, which recolours the frame
    // by it.
    connect(cbConditionType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        TCustomCondition* c = Condition();
        if (!c || i < 0) return;
        c->Operation = kOfferedTypes[i];
        SetPanels();
        if (FOnUpdateType) FOnUpdateType(*c);
    });
    connect(cbComparer, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (TCustomCondition* c = Condition(); c && i >= 0) c->EventExtension = kComparers[i];
    });
    // The check box and the comparison list write the same field, EventExtension; the node's type
    // decides which of the two is on view.
    connect(cbReverse, &QCheckBox::toggled, this, [this](bool on) {
        if (TCustomCondition* c = Condition()) c->EventExtension = on ? eeReverse : eeChanged;
    });
    connect(eValue, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        if (TCustomCondition* c = Condition()) c->EventValue = v;
    });
    // A new child starts as a replay update that is not reversed, a leaf whose type can then be
    // changed in its own editor. The callback must follow push_back, because the frame takes the
    // last element as the new node.
    connect(bAddSubCondition, &QToolButton::clicked, this, [this] {
        TCustomCondition* c = Condition();
        if (!c) return;
        TCustomCondition child;
        child.Operation = otReplayUpdate;
        child.EventExtension = eeChanged;
        child.EventValue = 0;
        c->SubConditions.push_back(child);
        if (FOnAddCondition) FOnAddCondition(*c);
    });
    SetLocalize();
}

void TfSubConditionEditor::SetLocalize() {
    lConditionType->setText(T(128));
    cbReverse->setText(T(139));
    // Emptying and refilling the list changes the current row, which would otherwise overwrite the
    // node's type. The order of rows does not depend on the language, so the old row number still
    // fits, including -1.
    const QSignalBlocker b(cbConditionType);
    const int current = cbConditionType->currentIndex();
    cbConditionType->clear();
    for (TOperationType op : kOfferedTypes) cbConditionType->addItem(Q(OperationText(op)));
    cbConditionType->setCurrentIndex(current);
}

// Loads the controls without writing anything back: the old lookup is dropped first and the
// controls' signals are blocked. An empty lookup, or one that gives null, leaves value 0, no
// selected rows and an unchecked box.
void TfSubConditionEditor::SetTarget(TConditionRef ACondition) {
    FCondition = nullptr;
    TCustomCondition* c = ACondition ? ACondition() : nullptr;
    {
        const QSignalBlocker b1(eValue), b2(cbComparer), b3(cbReverse), b4(cbConditionType);
        eValue->setValue(c ? c->EventValue : 0);
        // A value missing from its table stays at -1 and leaves that list without a selection. For
        // example, otReplayUpdate gives type row 2, while otGameTime gives -1 and appears as the
        // placeholder.
        int comparer = -1, type = -1;
        for (int i = 0; c && i < 5; ++i)
            if (kComparers[i] == c->EventExtension) comparer = i;
        for (int i = 0; c && i < 4; ++i)
            if (kOfferedTypes[i] == c->Operation) type = i;
        cbComparer->setCurrentIndex(comparer);
        // Other values only leave the box unchecked; with signals blocked, a stored comparison is
        // not replaced by eeChanged.
        cbReverse->setChecked(c && c->EventExtension == eeReverse);
        cbConditionType->setCurrentIndex(type);
        // A type the list does not offer is named, without being selectable.
        cbConditionType->setPlaceholderText(c && type < 0 ? Q(OperationText(c->Operation)) : QString());
    }
    // Set only now, after the controls are filled, and before SetPanels, which looks the node up
    // through it.
    FCondition = std::move(ACondition);
    SetPanels();
}

// Exactly one of the three lower panels is shown. Without a node the type counts as otOr, so the
// add button is visible, but its handler returns at once. The two types with a value are not among
// the offered ones, so their panel appears only for a node that already has such a type.
void TfSubConditionEditor::SetPanels() {
    const TCustomCondition* c = Condition();
    const TOperationType op = c ? c->Operation : otOr;
    const bool group = op == otOr || op == otAnd;
    const bool valued = op == otPlayerDie || op == otGameTime;
    pValueEditor->setVisible(valued);
    pSubConditions->setVisible(group);
    pSingleCondition->setVisible(!group && !valued);
}

} // namespace selvaro
