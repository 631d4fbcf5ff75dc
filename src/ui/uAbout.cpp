/*
 * Builds a dialog that shows the program version, a contact address and a growing list of error
 * lines. The constructor creates the widgets without texts and then calls SetLocalize, which fills
 * them in. The error lines are held by the text widget alone: AddError appends to it and Errors
 * reads the same text back.
 */
#include "ui/uAbout.h"

#include "ui/UiCommon.h"

#include "services/Updater.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace selvaro {

TfAbout::TfAbout(QWidget* Parent) : QDialog(Parent) {
    setObjectName("fAbout");
    auto* layout = new QVBoxLayout(this);
    lVersion = PlainLabel(this);
    lVersion->setObjectName("lVersion");
    QFont big = lVersion->font();
    big.setBold(true);
    lVersion->setFont(big);
    lText = PlainLabel(this);
    lText->setWordWrap(true);
    eEmail = new QLineEdit(this);
    eEmail->setObjectName("eEmail");
    // Read-only and without a frame, the field looks like a label, but its text can still be
    // selected and copied.
    eEmail->setReadOnly(true);
    eEmail->setFrame(false);
    lErrors = PlainLabel(this);
    lErrors->setWordWrap(true);
    mErrors = new QPlainTextEdit(this);
    mErrors->setObjectName("mErrors");
    mErrors->setReadOnly(true);
    bClose = new QPushButton(this);
    bClose->setObjectName("bClose");
    layout->addWidget(lVersion);
    layout->addWidget(lText);
    layout->addWidget(eEmail);
    layout->addWidget(lErrors);
    layout->addWidget(mErrors, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(bClose);
    layout->addLayout(row);
    connect(bClose, &QPushButton::clicked, this, &QDialog::accept);
    SetLocalize();
    resize(520, 360);
}

// Needs all the widgets to exist, so the constructor calls it near its end. It can run again at
// any time, because it leaves the collected error lines alone.
void TfAbout::SetLocalize() {
    setWindowTitle(T(86));
    lVersion->setText("Selvaro " + Q(ProgramFileVersion()));
    lText->setText(T(88));
    eEmail->setText(Q(ContactAddress()));
    // No address to write to: no line asking to write.
    lText->setVisible(!ContactAddress().empty());
    eEmail->setVisible(!ContactAddress().empty());
    lErrors->setText(T(89));
    bClose->setText(T(87));
}

void TfAbout::AddError(const QString& Line) { mErrors->appendPlainText(Line); }

QString TfAbout::Errors() const { return mErrors->toPlainText(); }

} // namespace selvaro
