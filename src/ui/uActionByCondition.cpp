/*
 * Edits one event object through two combo boxes and an embedded file template editor. SetTarget
 * loads the event into the widgets, and the change handlers write each choice straight back into
 * it under the settings lock. FUpdateTarget is both the link to the event and the switch for
 * writing: while it is null, the handlers do nothing. The event is not owned here, so it must
 * outlive its time as the target.
 */
#include "ui/uActionByCondition.h"

#include "params/Events.h"
#include "ui/UiCommon.h"
#include "ui/uConditionEditor.h"
#include "ui/uFileTemplate.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

TfActionByCondition::TfActionByCondition(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fActionByCondition");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout();
    lCondition = PlainLabel(this);
    cbCondition = new QComboBox(this);
    cbCondition->setObjectName("cbCondition");
    bCustomCondition = new QToolButton(this);
    bCustomCondition->setObjectName("bCustomCondition");
    bCustomCondition->setText("...");
    lActionType = PlainLabel(this);
    cbActionType = new QComboBox(this);
    cbActionType->setObjectName("cbActionType");
    grid->addWidget(lCondition, 0, 0);
    grid->addWidget(cbCondition, 0, 1);
    grid->addWidget(bCustomCondition, 0, 2);
    grid->addWidget(lActionType, 1, 0);
    grid->addWidget(cbActionType, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    fFileTemplate = new TfFileTemplate(this);
    layout->addWidget(fFileTemplate, 1);

    // Row 1 passes -1 to SetSimpleView and row 0 passes 0; SetTarget and ShowSimpleView map
    // SimpleView back to a row in the same way. An index below 0 means that no row is selected, so
    // nothing is stored.
    connect(cbCondition, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!FUpdateTarget || i < 0) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->Condition.SetSimpleView(i == 1 ? -1 : 0);
    });
    connect(cbActionType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!FUpdateTarget || i < 0) return;
        TSettingsGuard g(Settings.Lock);
        // The row number is stored as the enum value, so the rows must stay in the order of
        // TActionType.
        FUpdateTarget->ActionType = static_cast<TActionType>(i);
    });
    connect(bCustomCondition, &QToolButton::clicked, this, &TfActionByCondition::EditCondition);
    SetLocalize();
}

void TfActionByCondition::SetLocalize() {
    lCondition->setText(T(124));
    lActionType->setText(T(123));
    // Clearing and refilling a combo box changes its current index. Without the blockers the
    // handlers would take that for a choice and write row 0 into the event. The old rows are put
    // back below.
    const QSignalBlocker b1(cbCondition), b2(cbActionType);
    const int c = cbCondition->currentIndex(), a = cbActionType->currentIndex();
    cbCondition->clear();
    cbCondition->addItems({T(126), T(127)});
    cbActionType->clear();
    cbActionType->addItem(T(125));
    cbCondition->setCurrentIndex(c);
    cbActionType->setCurrentIndex(a);
    fFileTemplate->SetLocalize();
}

void TfActionByCondition::SetLiveCounters(std::function<TSelvaro()> Fn) { fFileTemplate->LiveCounters = std::move(Fn); }

// The blocker matters here: a live signal would call SetSimpleView on the very condition whose
// state is only being displayed.
void TfActionByCondition::ShowSimpleView() {
    const QSignalBlocker b(cbCondition);
    cbCondition->setCurrentIndex(FUpdateTarget && FUpdateTarget->Condition.SimpleView == -1 ? 1 : 0);
}

void TfActionByCondition::SetTarget(TEventObject* ATarget) {
    FUpdateTarget = nullptr;
    // An event whose action is not a text file template gives null here, which also hides the
    // template editor below.
    auto* file = ATarget ? dynamic_cast<TTextFileTemplate*>(ATarget->Action.get()) : nullptr;
    {
        const QSignalBlocker b(cbCondition), b2(cbActionType);
        cbCondition->setCurrentIndex(ATarget && ATarget->Condition.SimpleView == -1 ? 1 : 0);
        // Without an event no action type is selected.
        cbActionType->setCurrentIndex(ATarget ? static_cast<int>(ATarget->ActionType) : -1);
    }
    fFileTemplate->SetTarget(file);
    fFileTemplate->setVisible(ATarget && ATarget->ActionType == atWriteFile && file);
    // Set last, so that nothing is written to the event while the widgets are still being loaded.
    FUpdateTarget = ATarget;
}

void TfActionByCondition::EditCondition() {
    if (!FUpdateTarget) return;
    // The editor changes the event's own tree, so there is no result of exec to check or copy
    // back.
    TfConditionEditor editor(window());
    editor.SetTarget(&FUpdateTarget->Condition.CustomCondition);
    editor.exec();
    {
        // The lock is taken after the dialog has closed; held across exec, it would keep other
        // threads waiting as long as the user edits.
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->Condition.CalculateSimpleView();
    }
    ShowSimpleView();
}

} // namespace selvaro
