/*
 * Edits a template's parameter values in rows of controls held in parallel arrays, where one index
 * means the same row in all of them. The row's text field holds the value: the check box, the mode
 * list and the colour button write into it, and ShowValue copies it back to them. SetUpdateTarget
 * must run first, as it builds the rows and loads the values. Swapping and restoring defaults
 * change just the text fields, and Store writes them to the template under the settings lock when
 * OK is clicked, so Cancel leaves the template as it was.
 */
#include "ui/uTemplateParams.h"

#include "params/Counters.h"
#include "params/Templates.h"
#include "ui/UiCommon.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

namespace {

bool IsColourText(const QString& Text) {
    // Six hex digits are required after the trim, so "#1A2b3C" passes while "#fff" and "red" do
    // not. The static expression is built once and shared by later calls.
    static const QRegularExpression colour("^#[0-9A-Fa-f]{6}$");
    return colour.match(Text.trimmed()).hasMatch();
}

// What a counter group's prefix means, for the mode list.
QString ModeCaption(const TCounterVariableGroup& G) {
    // Source is tested before Mode, so a current or session group gets its own caption whatever
    // its Mode holds.
    if (G.Source == csCurrent) return T(txCurrentModeChoice);
    if (G.Source == csSession) return T(txSinceStart);
    if (G.Mode == gmUnknown) return T(txAllModes);
    return T(GameModeText(G.Mode));
}

QIcon Swatch(const QString& Colour) {
    QPixmap pm(28, 16);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setPen(QColor(80, 80, 80));
    painter.setBrush(QColor(Colour.trimmed()));
    // The one-pixel outline extends past the rectangle's width and height, so 27 by 15 fills the
    // 28 by 16 pixmap without losing the right and bottom edges.
    painter.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
    return QIcon(pm);
}

} // namespace

TParamKind TemplateParamKind(const TTemplateParam& Param) {
    // The name is tested before the value, so a parameter called "mode" with the default "1" gets
    // the mode list and not a check box.
    if (QString::fromStdString(Param.Name).compare("MODE", Qt::CaseInsensitive) == 0) return TParamKind::Mode;
    const QString value = Q(Param.DefaultValue);
    if (IsColourText(value)) return TParamKind::Colour;
    // A 1/0 switch: its default is one of the two, and its caption names both.
    const QString caption = Q(Param.Caption);
    // With the default "1", the caption "Names (1 - show, 0 - hide)" makes a switch, while
    // "Columns" stays a text field because a plain number may be meant.
    if ((value == "1" || value == "0") && caption.contains('1') && caption.contains('0')) return TParamKind::Switch;
    return TParamKind::Text;
}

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
    // The frame lies over the partner's field, so it has to let mouse events through to the
    // controls below it.
    sSelection->setAttribute(Qt::WA_TransparentForMouseEvents);
    sSelection->hide();

    connect(bOk, &QPushButton::clicked, this, [this] {
        // The values are stored before accept() so that the template is already up to date when
        // exec() returns to the caller.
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
    // This reaches just the rows that exist now, so SetUpdateTarget calls SetLocalize again after
    // adding rows.
    for (auto* b : buttonArray) b->setText(T(31));
}

// A null target or one without an Info gives a count of 0, which removes all rows. Rows are added
// and removed at the end only, so the row numbers captured by the signal handlers stay right for
// the rows that are reused.
void TfTemplateParams::SetUpdateTarget(THardTemplate* AUpdateTarget) {
    FUpdateTarget = AUpdateTarget;
    const TTemplateInfo* info = AUpdateTarget ? AUpdateTarget->Info() : nullptr;
    const size_t count = info ? info->Params.size() : 0;
    // Rows beyond the new count go; the others are reused.
    while (editArray.size() > count) {
        delete labelArray.back();
        delete cellArray.back();  // with the text field and the editors inside
        delete buttonArray.back();
        labelArray.pop_back();
        editArray.pop_back();
        buttonArray.pop_back();
        cellArray.pop_back();
        switchArray.pop_back();
        modeArray.pop_back();
        colourArray.pop_back();
    }
    // These arrays are sized before the loop because setText below already triggers ShowValue,
    // which ignores rows beyond the end of kindArray.
    kindArray.assign(count, TParamKind::Text);
    nameArray.assign(count, std::string());
    swapArray.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const TTemplateParam& p = info->Params[i];
        if (i >= editArray.size()) {
            auto* label = PlainLabel(this);
            auto* cell = new QWidget(this);
            auto* cellRow = new QHBoxLayout(cell);
            cellRow->setContentsMargins(0, 0, 0, 0);
            auto* edit = new QLineEdit(cell);
            edit->setObjectName(QString("eParam%1").arg(i));
            auto* check = new QCheckBox(cell);
            check->setObjectName(QString("cbParam%1").arg(i));
            auto* modes = new QComboBox(cell);
            modes->setObjectName(QString("lbParam%1").arg(i));
            for (const auto& g : CounterVariableGroups)
                modes->addItem(QString::fromLatin1(g.Prefix) + " — " + ModeCaption(g), QString::fromLatin1(g.Prefix));
            auto* colour = new QToolButton(cell);
            colour->setObjectName(QString("bColour%1").arg(i));
            colour->setIconSize(QSize(28, 16));
            cellRow->addWidget(check);
            cellRow->addWidget(modes, 1);
            cellRow->addWidget(colour);
            cellRow->addWidget(edit, 1);
            auto* button = new QToolButton(this);
            button->setObjectName(QString("bSwap%1").arg(i));
            // The button has two parts: a click on its face runs SwapClicked, and its arrow opens
            // the menu of partners.
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setMinimumWidth(95);
            // The dialog watches the button's Enter and Leave events to show and hide the frame
            // around the partner.
            button->installEventFilter(this);
            const int row = static_cast<int>(i);
            // The editors write the text field; the text field (typed, swapped, reset) shows
            // in the editors.
            connect(edit, &QLineEdit::textChanged, this, [this, row] { ShowValue(row); });
            // The new text comes back through textChanged to ShowValue, which blocks the check
            // box's signals, so the round trip ends there.
            connect(check, &QCheckBox::toggled, this, [edit](bool On) { edit->setText(On ? "1" : "0"); });
            // The signal activated comes from the user's choice alone, not from setCurrentIndex,
            // so showing a value in the list does not write it back.
            connect(modes, qOverload<int>(&QComboBox::activated), this,
                    [edit, modes](int Index) { edit->setText(modes->itemData(Index).toString()); });
            connect(colour, &QToolButton::clicked, this, [this, row] { ChooseColour(row); });
            connect(button, &QToolButton::clicked, this, [this, row] { SwapClicked(row); });
            button->setMenu(new QMenu(button));
            connect(button->menu(), &QMenu::aboutToShow, this, [this, row] { currentButton = row; });
            // Each parameter takes two grid rows: for row 3 the caption spans both columns of grid
            // row 6, and the cell and the button share grid row 7.
            FRows->addWidget(label, row * 2, 0, 1, 2);
            FRows->addWidget(cell, row * 2 + 1, 0);
            FRows->addWidget(button, row * 2 + 1, 1);
            labelArray.push_back(label);
            editArray.push_back(edit);
            buttonArray.push_back(button);
            cellArray.push_back(cell);
            switchArray.push_back(check);
            modeArray.push_back(modes);
            colourArray.push_back(colour);
        }
        labelArray[i]->setText(Q(p.Caption));
        const TParamKind kind = TemplateParamKind(p);
        kindArray[i] = kind;
        // A switch is its check box (the caption says what it switches), a mode its list;
        // a colour keeps its text field beside the colour button.
        switchArray[i]->setVisible(kind == TParamKind::Switch);
        switchArray[i]->setText(Q(p.Caption));
        modeArray[i]->setVisible(kind == TParamKind::Mode);
        colourArray[i]->setVisible(kind == TParamKind::Colour);
        colourArray[i]->setToolTip(T(txChooseColour));
        editArray[i]->setVisible(kind == TParamKind::Text || kind == TParamKind::Colour);
        labelArray[i]->setVisible(kind != TParamKind::Switch);
        // Values are keyed by the name in braces, so a parameter "WIDTH" is looked up, and later
        // stored, as "{WIDTH}".
        nameArray[i] = "{" + p.Name + "}";
        const auto& values = AUpdateTarget->ParamValues();
        const auto v = values.find(nameArray[i]);
        // A stored value wins over the default, even when it is empty.
        editArray[i]->setText(Q(v != values.end() ? v->second : p.DefaultValue));
        // The explicit call is needed because setText sends no textChanged when a reused row
        // already holds the same text.
        ShowValue(static_cast<int>(i));
        // The partner named by DefaultSwap; a row without one (or naming no parameter)
        // has none, and its button offers the choice.
        swapArray[i] = static_cast<int>(i);
        // The name must match DefaultSwap exactly, letter case included. An empty DefaultSwap
        // skips the search, so the row keeps its own index, which stands for "no partner".
        for (size_t j = 0; j < count && !p.DefaultSwap.empty(); ++j)
            if (info->Params[j].Name == p.DefaultSwap) swapArray[i] = static_cast<int>(j);
    }
    // Every button's menu lists the parameters.
    for (size_t i = 0; i < count; ++i) {
        QMenu* menu = buttonArray[i]->menu();
        // Clearing deletes the actions the menu owns, and their connections with them, so a reused
        // row does not keep entries for the former template.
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

void TfTemplateParams::ShowValue(int Row) {
    const size_t i = static_cast<size_t>(Row);
    if (i >= kindArray.size()) return;
    const QString value = editArray[i]->text().trimmed();
    {
        // Without the blocker the check box would overwrite the text: typing "12" passes through
        // "1", which ticks the box, and the next digit would untick it and write "0" into the
        // field.
        const QSignalBlocker b(switchArray[i]);
        switchArray[i]->setChecked(value == "1");
    }
    {
        // A value the list does not have (typed into the settings by hand) shows no choice.
        const QSignalBlocker b(modeArray[i]);
        // Index -1 leaves the list without a choice. The comparison ignores letter case, so a
        // prefix typed in another case still finds its entry.
        int found = -1;
        for (int k = 0; k < modeArray[i]->count(); ++k)
            if (modeArray[i]->itemData(k).toString().compare(value, Qt::CaseInsensitive) == 0) found = k;
        modeArray[i]->setCurrentIndex(found);
    }
    colourArray[i]->setIcon(IsColourText(value) ? Swatch(value) : QIcon());
}

void TfTemplateParams::ChooseColour(int Row) {
    QLineEdit* edit = editArray[static_cast<size_t>(Row)];
    // The dialog opens on white when the field holds no "#rrggbb" value, since the text may be
    // half typed or empty.
    QColorDialog dialog(IsColourText(edit->text()) ? QColor(edit->text().trimmed()) : QColor(Qt::white), this);
    dialog.setObjectName("cdParamColour");
    dialog.setWindowTitle(T(txChooseColour));
    if (dialog.exec() != QDialog::Accepted) return;
    // HexRgb gives the "#rrggbb" form that IsColourText accepts, and setText refreshes the
    // button's icon through ShowValue.
    edit->setText(dialog.currentColor().name(QColor::HexRgb));
}

void TfTemplateParams::SwapClicked(int Row) {
    // A row that is its own partner has nothing to exchange with, so the click opens the menu
    // instead.
    if (swapArray[static_cast<size_t>(Row)] == Row) {
        buttonArray[static_cast<size_t>(Row)]->showMenu();
        return;
    }
    Exchange(Row, swapArray[static_cast<size_t>(Row)]);
}

void TfTemplateParams::SwapChosen(int Row, int Partner) {
    currentButton = Row;
    // Choosing the row itself changes nothing, and an earlier partner stays in force.
    if (Partner == Row) return;
    // The partner is remembered for this row alone, so a further click on the button swaps the two
    // values back, while the other row keeps its own partner.
    swapArray[static_cast<size_t>(Row)] = Partner;
    Exchange(Row, Partner);
}

void TfTemplateParams::Exchange(int A, int B) {
    QLineEdit* a = editArray[static_cast<size_t>(A)];
    QLineEdit* b = editArray[static_cast<size_t>(B)];
    // The first text is copied before it is overwritten. Each setText also updates that row's
    // editors through textChanged.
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
    // The field sits inside nested widgets, so its corner is mapped to the dialog, which is the
    // frame's parent. The frame is two pixels larger on each side: a field 100 wide gets one 104
    // wide.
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
    // The event is passed on, so the button still gets its own hover handling.
    return QDialog::eventFilter(Watched, Event);
}

void TfTemplateParams::Store() {
    if (!FUpdateTarget) return;
    TSettingsGuard g(Settings.Lock);
    // Every row is written, including values equal to the default, under the braced names that
    // SetUpdateTarget looks up.
    for (size_t i = 0; i < editArray.size(); ++i) FUpdateTarget->ParamValues()[nameArray[i]] = S(editArray[i]->text());
}

void TfTemplateParams::RestoreDefaults() {
    const TTemplateInfo* info = FUpdateTarget ? FUpdateTarget->Info() : nullptr;
    if (!info) return;
    // Only the text fields change here, so the defaults reach the template with OK and are dropped
    // with Cancel.
    for (size_t i = 0; i < editArray.size() && i < info->Params.size(); ++i)
        editArray[i]->setText(Q(info->Params[i].DefaultValue));
}

} // namespace selvaro
