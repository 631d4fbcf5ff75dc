#include "ui/uTemplateParams.h"

#include "params/Templates.h"
#include "ui/UiCommon.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

TfTemplateParams::TfTemplateParams(QWidget* Parent) : QDialog(Parent) {
    setObjectName("fTemplateParams");
    auto* layout = new QVBoxLayout(this);
    auto* rows = new QWidget(this);
    FRows = new QGridLayout(rows);
    FRows->setContentsMargins(0, 0, 0, 0);
    FRows->setColumnStretch(0, 1);
    FRows->setColumnMinimumWidth(0, 239);
    layout->addWidget(rows);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    bRefresh = new QPushButton(this);
    bRefresh->setObjectName("bRefresh");
    bOk = new QPushButton(this);
    bOk->setObjectName("bOk");
    bOk->setDefault(true);
    bCancel = new QPushButton(this);
    bCancel->setObjectName("bCancel");
    buttons->addWidget(bRefresh);
    buttons->addStretch(1);
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);
    layout->addLayout(buttons);

    // The red rectangle around the partner of the pointed-at swap button.
    sSelection = new QFrame(this);
    sSelection->setObjectName("sSelection");
    sSelection->setStyleSheet("QFrame#sSelection { border: 2px solid red; background: transparent; }");
    sSelection->setAttribute(Qt::WA_TransparentForMouseEvents);
    sSelection->hide();

    connect(bOk, &QPushButton::clicked, this, [this] {
        Store();
        accept();
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bRefresh, &QPushButton::clicked, this, &TfTemplateParams::RestoreDefaults);
    SetLocalize();
}

void TfTemplateParams::SetLocalize() {
    setWindowTitle(T(84));
    bOk->setText(T(32));
    bCancel->setText(T(5));
    bRefresh->setText(T(85));
    for (auto* b : buttonArray) b->setText(T(31));
}

void TfTemplateParams::SetUpdateTarget(THardTemplate* AUpdateTarget) {
    FUpdateTarget = AUpdateTarget;
    const TTemplateInfo* info = AUpdateTarget ? AUpdateTarget->Info() : nullptr;
    const size_t count = info ? info->Params.size() : 0;
    // Rows beyond the new count go; the others are reused.
    while (editArray.size() > count) {
        delete labelArray.back();
        delete editArray.back();
        delete buttonArray.back();
        labelArray.pop_back();
        editArray.pop_back();
        buttonArray.pop_back();
    }
    nameArray.assign(count, std::string());
    swapArray.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const TTemplateParam& p = info->Params[i];
        if (i >= editArray.size()) {
            auto* label = new QLabel(this);
            auto* edit = new QLineEdit(this);
            edit->setObjectName(QString("eParam%1").arg(i));
            auto* button = new QToolButton(this);
            button->setObjectName(QString("bSwap%1").arg(i));
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setMinimumWidth(95);
            button->installEventFilter(this);
            const int row = static_cast<int>(i);
            connect(button, &QToolButton::clicked, this, [this, row] { SwapClicked(row); });
            button->setMenu(new QMenu(button));
            connect(button->menu(), &QMenu::aboutToShow, this, [this, row] { currentButton = row; });
            FRows->addWidget(label, row * 2, 0, 1, 2);
            FRows->addWidget(edit, row * 2 + 1, 0);
            FRows->addWidget(button, row * 2 + 1, 1);
            labelArray.push_back(label);
            editArray.push_back(edit);
            buttonArray.push_back(button);
        }
        labelArray[i]->setText(Q(p.Caption));
        nameArray[i] = "{" + p.Name + "}";
        const auto& values = AUpdateTarget->ParamValues();
        const auto v = values.find(nameArray[i]);
        editArray[i]->setText(Q(v != values.end() ? v->second : p.DefaultValue));
        // The partner named by DefaultSwap; a row without one (or naming no parameter)
        // has none, and its button offers the choice.
        swapArray[i] = static_cast<int>(i);
        for (size_t j = 0; j < count && !p.DefaultSwap.empty(); ++j)
            if (info->Params[j].Name == p.DefaultSwap) swapArray[i] = static_cast<int>(j);
    }
    // Every button's menu lists the parameters.
    for (size_t i = 0; i < count; ++i) {
        QMenu* menu = buttonArray[i]->menu();
        menu->clear();
        for (size_t j = 0; j < count; ++j) {
            QAction* a = menu->addAction(Q(info->Params[j].Caption));
            a->setData(static_cast<int>(j));
            const int row = static_cast<int>(i), partner = static_cast<int>(j);
            connect(a, &QAction::triggered, this, [this, row, partner] { SwapChosen(row, partner); });
        }
    }
    SetLocalize();
    adjustSize();
}

void TfTemplateParams::SwapClicked(int Row) {
    if (swapArray[static_cast<size_t>(Row)] == Row) {
        buttonArray[static_cast<size_t>(Row)]->showMenu();
        return;
    }
    Exchange(Row, swapArray[static_cast<size_t>(Row)]);
}

void TfTemplateParams::SwapChosen(int Row, int Partner) {
    currentButton = Row;
    if (Partner == Row) return;
    swapArray[static_cast<size_t>(Row)] = Partner;
    Exchange(Row, Partner);
}

void TfTemplateParams::Exchange(int A, int B) {
    QLineEdit* a = editArray[static_cast<size_t>(A)];
    QLineEdit* b = editArray[static_cast<size_t>(B)];
    const QString t = a->text();
    a->setText(b->text());
    b->setText(t);
}

void TfTemplateParams::ShowSelection(int Row) {
    if (Row < 0) {
        sSelection->hide();
        return;
    }
    QLineEdit* partner = editArray[static_cast<size_t>(swapArray[static_cast<size_t>(Row)])];
    const QRect r(partner->mapTo(this, QPoint(0, 0)), partner->size());
    sSelection->setGeometry(r.adjusted(-2, -2, 2, 2));
    sSelection->raise();
    sSelection->show();
}

bool TfTemplateParams::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Enter || Event->type() == QEvent::Leave) {
        for (size_t i = 0; i < buttonArray.size(); ++i)
            if (Watched == buttonArray[i]) ShowSelection(Event->type() == QEvent::Enter ? static_cast<int>(i) : -1);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfTemplateParams::Store() {
    if (!FUpdateTarget) return;
    TSettingsGuard g(Settings.Lock);
    for (size_t i = 0; i < editArray.size(); ++i) FUpdateTarget->ParamValues()[nameArray[i]] = S(editArray[i]->text());
}

void TfTemplateParams::RestoreDefaults() {
    const TTemplateInfo* info = FUpdateTarget ? FUpdateTarget->Info() : nullptr;
    if (!info) return;
    for (size_t i = 0; i < editArray.size() && i < info->Params.size(); ++i)
        editArray[i]->setText(Q(info->Params[i].DefaultValue));
}

} // namespace selvaro
