/*
 * Offers two views of one condition tree, with a check box to switch between them. The dialog
 * keeps only a pointer to the caller's tree, and ApplyView hands that pointer to the view being
 * shown. As this happens on every switch, edits made in one view are there when the other opens.
 */
#include "ui/uConditionEditor.h"

#include "ui/UiCommon.h"
#include "ui/uConditionTree.h"
#include "ui/uSubCondition.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace selvaro {

TfConditionEditor::TfConditionEditor(QWidget* Parent) : QDialog(Parent) {
    setObjectName("fConditionEditor");
    auto* layout = new QVBoxLayout(this);
    cbShowLikeTree = new QCheckBox(this);
    cbShowLikeTree->setObjectName("cbShowLikeTree");
    // Checked before the signal is connected, so ApplyView does not run while the views it uses
    // are still uncreated.
    cbShowLikeTree->setChecked(true);
    layout->addWidget(cbShowLikeTree);
    fctTreeView = new TfConditionTree(this);
    layout->addWidget(fctTreeView, 1);
    FNestedScroll = new QScrollArea(this);
    FNestedScroll->setWidgetResizable(true);
    auto* holder = new QWidget(FNestedScroll);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    fsceData = new TfSubCondition(holder);
    holderLayout->addWidget(fsceData);
    // Keeps the boxes at the top when they are shorter than the scroll area.
    holderLayout->addStretch(1);
    FNestedScroll->setWidget(holder);
    layout->addWidget(FNestedScroll, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    bClose = new QPushButton(this);
    bClose->setObjectName("bClose");
    buttons->addWidget(bClose);
    layout->addLayout(buttons);

    connect(cbShowLikeTree, &QCheckBox::toggled, this, &TfConditionEditor::ApplyView);
    connect(bClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(616, 489);
    SetLocalize();
}

void TfConditionEditor::SetLocalize() {
    setWindowTitle(T(txConditionEditor));
    cbShowLikeTree->setText(T(137));
    bClose->setText(T(87));
    fctTreeView->SetLocalize();
    fsceData->SetLocalize();
}

// Call this before showing the dialog: the constructor hides neither view. The tree must stay
// alive while the dialog edits it.
void TfConditionEditor::SetTarget(TCustomCondition* ACondition) {
    FCondition = ACondition;
    ApplyView();
}

void TfConditionEditor::ApplyView() {
    if (cbShowLikeTree->isChecked()) {
        // Rebuilds the items from the tree, so the selection goes back to the root.
        fctTreeView->SetTarget(FCondition);
        fctTreeView->show();
        FNestedScroll->hide();
    } else {
        fctTreeView->hide();
        FNestedScroll->show();
        fsceData->SetTarget(FCondition);
    }
}

} // namespace selvaro
