/*
 * Edits one template's text in place: each change in the text box is written straight to the
 * target object under the settings lock, so there is no separate save step. SetTarget picks that
 * object, and the pointer it stores also decides whether edits are written at all. Variables
 * chosen from the insert menu go in through the text box, so they reach the template along the
 * same path as typed text.
 */
#include "ui/uSimpleTemplateOptions.h"

#include "params/Counters.h"
#include "params/Templates.h"
#include "ui/UiCommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

TfSimpleTemplateOptions::TfSimpleTemplateOptions(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fstoTemplate");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout();
    lTemplate = PlainLabel(this);
    lTemplate->setObjectName("lTemplate");
    bInsertVar = new QToolButton(this);
    bInsertVar->setObjectName("bInsertVar");
    // Either part of the button opens the menu.
    bInsertVar->setPopupMode(QToolButton::InstantPopup);
    bInsertVar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pmInsertVar = new QMenu(bInsertVar);
    pmInsertVar->setObjectName("pmInsertVar");
    bInsertVar->setMenu(pmInsertVar);
    top->addWidget(lTemplate);
    top->addStretch(1);
    top->addWidget(bInsertVar);
    layout->addLayout(top);
    mOutText = new QPlainTextEdit(this);
    mOutText->setObjectName("mOutText");
    layout->addWidget(mOutText, 1);

    connect(mOutText, &QPlainTextEdit::textChanged, this, [this] {
        // Null while SetTarget is loading a text, and whenever no template is selected; typing
        // then changes only the box.
        if (!FUpdateTarget) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->Text = S(mOutText->toPlainText());
    });
    SetLocalize();
}

void TfSimpleTemplateOptions::SetLocalize() {
    lTemplate->setText(T(49));
    bInsertVar->setText(T(52));
    BuildInsertMenu();
}

// Makes one submenu per variable kind and one entry per counter group in it, all from the counter
// tables. It runs again on each SetLocalize, hence the clear() first.
void TfSimpleTemplateOptions::BuildInsertMenu() {
    pmInsertVar->clear();
    for (int k = 0; k < CounterVariableKindCount; ++k) {
        QMenu* sub = pmInsertVar->addMenu(T(CounterVariableKindTexts[static_cast<size_t>(k)]));
        for (const auto& g : CounterVariableGroups) {
            // A group prefix "ab" and a kind "cd" would give "{abcd}".
            const QString var = QString("{%1%2}").arg(g.Prefix, CounterVariableKinds[static_cast<size_t>(k)]);
            QAction* a = sub->addAction(T(g.Descriptions[static_cast<size_t>(k)]));
            a->setData(var);
            connect(a, &QAction::triggered, this, [this, var] { mOutText->insertPlainText(var); });
        }
    }
}

// The old target is dropped before the text is replaced, because setPlainText raises textChanged
// and would otherwise write the new template's text into the previous one. A null ATarget empties
// the box.
void TfSimpleTemplateOptions::SetTarget(TSimpleTextTemplate* ATarget) {
    FUpdateTarget = nullptr;
    mOutText->setPlainText(ATarget ? Q(ATarget->Text) : QString());
    FUpdateTarget = ATarget;
}

} // namespace selvaro
