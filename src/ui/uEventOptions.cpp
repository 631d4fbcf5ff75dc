/*
 * Edits one event at a time: SetTarget loads the event into the widgets, and the name and on/off
 * handlers write each change straight back to it under the settings lock, then have the event list
 * update that item. FUpdateTarget also switches those handlers, which do nothing while it is null.
 * Below the name row either the action editor or the page editor shows, depending on the event's
 * type.
 */
#include "ui/uEventOptions.h"

#include "params/Events.h"
#include "params/WebTemplate.h"
#include "ui/UiCommon.h"
#include "ui/uActionByCondition.h"
#include "ui/uWebTemplateOptions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace selvaro {

TfEventOptions::TfEventOptions(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fEventOptions");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    lEventName = PlainLabel(this);
    eEventName = new QLineEdit(this);
    eEventName->setObjectName("eEventName");
    eEventName->setMaxLength(50);
    cbOnOff = new QCheckBox(this);
    cbOnOff->setObjectName("cbOnOff");
    row->addWidget(lEventName);
    row->addWidget(eEventName, 1);
    row->addWidget(cbOnOff);
    layout->addLayout(row);
    fWebTemplate = new TfWebTemplate(this);
    fActionByCondition = new TfActionByCondition(this);
    layout->addWidget(fWebTemplate, 1);
    layout->addWidget(fActionByCondition, 1);

    connect(cbOnOff, &QCheckBox::toggled, this, [this](bool on) {
        if (!FUpdateTarget) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->IsActive = on;
        Settings.Events.UpdateItemOf(FUpdateTarget);  // the list greys inactive events
    });
    connect(eEventName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!FUpdateTarget) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->Name = S(text);
        Settings.Events.UpdateItemOf(FUpdateTarget);
    });
    SetLocalize();
}

void TfEventOptions::SetLocalize() {
    lEventName->setText(T(29));
    cbOnOff->setText(T(30));
    fWebTemplate->SetLocalize();
    fActionByCondition->SetLocalize();
}

void TfEventOptions::SetLiveCounters(std::function<TSelvaro()> Fn) { fActionByCondition->SetLiveCounters(std::move(Fn)); }

// The pointer is kept but not owned, so another target or null must be set before the event is
// destroyed.
void TfEventOptions::SetTarget(TEventObject* ATarget) {
    // setChecked and setText below fire the same signals as the user's edits. With the target null
    // the handlers return early, so loading a new event cannot overwrite the previous one.
    FUpdateTarget = nullptr;
    cbOnOff->setChecked(ATarget && ATarget->IsActive);
    eEventName->setText(ATarget ? Q(ATarget->Name) : QString());
    const bool action = ATarget && ATarget->EventType == etAction;
    // The cast yields null when the action is not a web template; the page editor then stays
    // visible without a target.
    auto* page = ATarget && !action ? dynamic_cast<TWebTemplate*>(ATarget->Action.get()) : nullptr;
    fActionByCondition->SetTarget(action ? ATarget : nullptr);
    fWebTemplate->SetTarget(page);
    fActionByCondition->setVisible(action);
    fWebTemplate->setVisible(!action);
    FUpdateTarget = ATarget;
}

} // namespace selvaro
