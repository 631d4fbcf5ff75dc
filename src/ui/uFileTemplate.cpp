/*
 * Edits one text-file action: SetTarget loads it into the widgets, the handlers write the append
 * flag and separator back under the settings lock, and the two buttons choose the output file or
 * run the action at once. FUpdateTarget is null while the widgets are being filled, which keeps
 * the checkbox handler from writing to the target. The text template itself is handed to the
 * nested fstoTemplate editor.
 */
#include "ui/uFileTemplate.h"

#include "params/Templates.h"
#include "ui/UiCommon.h"
#include "ui/uSimpleTemplateOptions.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

TfFileTemplate::TfFileTemplate(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fFileTemplate");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    lFile = PlainLabel(this);
    eFile = new QLineEdit(this);
    eFile->setObjectName("eFile");
    // Read-only, so the file name changes through SelectFile, which also stores it in the target.
    eFile->setReadOnly(true);
    bSelFile = new QToolButton(this);
    bSelFile->setObjectName("bSelFile");
    bSelFile->setText("...");
    row->addWidget(lFile);
    row->addWidget(eFile, 1);
    row->addWidget(bSelFile);
    layout->addLayout(row);
    auto* row2 = new QHBoxLayout();
    cbAppendFile = new QCheckBox(this);
    cbAppendFile->setObjectName("cbAppendFile");
    bUpdateFile = new QPushButton(this);
    bUpdateFile->setObjectName("bUpdateFile");
    lSeparator = PlainLabel(this);
    eSeparator = new QLineEdit(this);
    eSeparator->setObjectName("eSeparator");
    eSeparator->setMaximumWidth(120);
    lSeparator->setBuddy(eSeparator);
    row2->addWidget(cbAppendFile);
    row2->addSpacing(12);
    row2->addWidget(lSeparator);
    row2->addWidget(eSeparator);
    row2->addStretch(1);
    row2->addWidget(bUpdateFile);
    layout->addLayout(row2);
    fstoTemplate = new TfSimpleTemplateOptions(this);
    layout->addWidget(fstoTemplate, 1);

    connect(bSelFile, &QToolButton::clicked, this, &TfFileTemplate::SelectFile);
    connect(cbAppendFile, &QCheckBox::toggled, this, [this](bool on) {
        // Done before the target test, so the separator follows the checkbox even while SetTarget
        // is loading.
        lSeparator->setEnabled(on);
        eSeparator->setEnabled(on);
        if (!FUpdateTarget) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->AppendFile = on;
    });
    // textEdited fires for typing but not for setText, so loading a target does not send its
    // separator back through the unescaping.
    connect(eSeparator, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!FUpdateTarget) return;
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->Separator = UnescapeSeparator(S(text));
    });
    connect(bUpdateFile, &QPushButton::clicked, this, &TfFileTemplate::UpdateFileNow);
    SetLocalize();
}

void TfFileTemplate::SetLocalize() {
    lFile->setText(T(80));
    cbAppendFile->setText(T(81));
    lSeparator->setText(T(212));
    bUpdateFile->setText(T(104));
    fstoTemplate->SetLocalize();
}

void TfFileTemplate::SetTarget(TTextFileTemplate* ATarget) {
    FUpdateTarget = nullptr;
    fstoTemplate->SetTarget(ATarget);
    cbAppendFile->setChecked(ATarget && ATarget->AppendFile);
    eSeparator->setText(ATarget ? Q(EscapeSeparator(ATarget->Separator)) : QString());
    // toggled is emitted only when the checkbox changes state, so the enabled state is set here
    // for the case where the old and new targets have the same flag.
    lSeparator->setEnabled(cbAppendFile->isChecked());
    eSeparator->setEnabled(cbAppendFile->isChecked());
    eFile->setText(ATarget ? Q(ATarget->FileName) : QString());
    FUpdateTarget = ATarget;
}

void TfFileTemplate::SelectFile() {
    if (!FUpdateTarget) return;
    QFileDialog fsdOutFile(this);
    fsdOutFile.setObjectName("fsdOutFile");
    fsdOutFile.setAcceptMode(QFileDialog::AcceptSave);
    fsdOutFile.setDefaultSuffix("txt");
    if (!FUpdateTarget->FileName.empty()) fsdOutFile.selectFile(Q(FUpdateTarget->FileName));
    if (fsdOutFile.exec() != QDialog::Accepted || fsdOutFile.selectedFiles().isEmpty()) return;
    const QString file = fsdOutFile.selectedFiles().first();
    {
        // The lock covers just the assignment; holding it while the modal dialog is open would
        // block other users of the settings for as long as the user browses.
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->FileName = S(QDir::toNativeSeparators(file));
    }
    eFile->setText(Q(FUpdateTarget->FileName));
}

void TfFileTemplate::UpdateFileNow() {
    if (!FUpdateTarget) return;
    try {
        // Without a LiveCounters callback the counters kept in the settings are written instead.
        const TSelvaro stat = LiveCounters ? LiveCounters() : Settings.Stats;
        // Held through DoAction, so the template and file name cannot be edited by another holder
        // of the lock while the file is written.
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->DoAction(stat);
    } catch (const std::exception& e) {
        // An action that cannot write its file says why instead of failing silently.
        PlainMessage(this, QMessageBox::Warning, T(6), Q(e.what()));
    }
}

} // namespace selvaro
