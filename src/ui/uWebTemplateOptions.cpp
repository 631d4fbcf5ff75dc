/*
 * Edits the template settings of one page: its address, and either the simple template with its
 * font and colour or a template chosen from the shared list with its parameters. SetTarget loads a
 * page into the controls, and from then on the handlers write changes straight to that page under
 * Settings.Lock, with no confirming step for the panel as a whole. FUpdateTarget is null while a
 * page is loading, which keeps the handlers from writing to the page shown before. The chosen
 * template is remembered by its UniqueName, so that it can be found again when the list changes.
 */
#include "ui/uWebTemplateOptions.h"

#include "app/uMain.h"
#include "params/WebTemplate.h"
#include "ui/UiCommon.h"
#include "ui/uSimpleTemplateOptions.h"
#include "ui/uTemplateParams.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

namespace {
// The address is another page's: "%1" its event's name.
constexpr int txAddressTaken = 224;

// Stored colours keep red in the lowest byte.
QColor ColorOf(uint32_t C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); }
uint32_t StoredColor(const QColor& C) {
    // This is the reverse of ColorOf: red 255, green 128 and blue 0 give 0x0080FF. Alpha is not
    // kept.
    return static_cast<uint32_t>(C.red()) | (static_cast<uint32_t>(C.green()) << 8) |
           (static_cast<uint32_t>(C.blue()) << 16);
}
} // namespace

TfWebTemplate::TfWebTemplate(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fWebTemplate");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lStatPage = PlainLabel(this);
    eStatPage = new QLineEdit(this);
    eStatPage->setObjectName("eStatPage");
    // The filter sees key presses before the line edit does, which lets it protect the root of the
    // address.
    eStatPage->installEventFilter(this);
    lAddressTaken = PlainLabel(this);
    lAddressTaken->setObjectName("lAddressTaken");
    lAddressTaken->setWordWrap(true);
    lAddressTaken->setStyleSheet("color: #c0392b;");
    lAddressTaken->hide();
    layout->addWidget(lStatPage);
    layout->addWidget(eStatPage);
    layout->addWidget(lAddressTaken);

    auto* row = new QHBoxLayout();
    cbUseSimpleTemplate = new QCheckBox(this);
    cbUseSimpleTemplate->setObjectName("cbUseSimpleTemplate");
    bFont = new QPushButton(this);
    bFont->setObjectName("bFont");
    bFontColor = new QToolButton(this);
    bFontColor->setObjectName("bFontColor");
    row->addWidget(cbUseSimpleTemplate);
    row->addStretch(1);
    row->addWidget(bFont);
    row->addWidget(bFontColor);
    layout->addLayout(row);

    fstoSimple = new TfSimpleTemplateOptions(this);
    fstoSimple->setObjectName("fstoSimple");
    layout->addWidget(fstoSimple, 1);

    pCTemplateOptions = new QFrame(this);
    pCTemplateOptions->setObjectName("pCTemplateOptions");
    auto* grid = new QGridLayout(pCTemplateOptions);
    grid->setContentsMargins(0, 0, 0, 0);
    lTemplate = PlainLabel(pCTemplateOptions);
    cbTemplate = new QComboBox(pCTemplateOptions);
    cbTemplate->setObjectName("cbTemplate");
    bTLUpdate = new QPushButton(pCTemplateOptions);
    bTLUpdate->setObjectName("bTLUpdate");
    bParams = new QPushButton(pCTemplateOptions);
    bParams->setObjectName("bParams");
    bCTEdit = new QPushButton(pCTemplateOptions);
    bCTEdit->setObjectName("bCTEdit");
    grid->addWidget(lTemplate, 0, 0);
    grid->addWidget(cbTemplate, 0, 1);
    grid->addWidget(bTLUpdate, 0, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(bParams);
    buttons->addWidget(bCTEdit);
    grid->addLayout(buttons, 1, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
    layout->addWidget(pCTemplateOptions, 1);

    connect(eStatPage, &QLineEdit::textChanged, this, &TfWebTemplate::PageAddressChanged);
    connect(cbUseSimpleTemplate, &QCheckBox::toggled, this, &TfWebTemplate::UseSimpleToggled);
    connect(bFont, &QPushButton::clicked, this, &TfWebTemplate::ChooseFont);
    connect(bFontColor, &QToolButton::clicked, this, &TfWebTemplate::ChooseColor);
    // This signal also comes when code changes the index, so places that must not bind a template
    // block the box's signals first.
    connect(cbTemplate, qOverload<int>(&QComboBox::currentIndexChanged), this, &TfWebTemplate::TemplateChosen);
    // Nothing is refilled here: TemplateListChanged does that when the list reports its update.
    connect(bTLUpdate, &QPushButton::clicked, this, [] { Settings.ReloadTemplateList(); });
    connect(bParams, &QPushButton::clicked, this, &TfWebTemplate::EditParams);
    connect(bCTEdit, &QPushButton::clicked, this, &TfWebTemplate::EditTemplate);

    {
        TSettingsGuard g(Settings.Lock);
        // The subscription is bound to this object, and the destructor uses the same pointer to
        // remove it.
        Settings.TemplateList.SubscribeOnUpdateList(
            TObservableList<std::unique_ptr<TTemplateInfo>>::TListUpdate::Bind<&TfWebTemplate::TemplateListChanged>(
                this));
    }
    SetLocalize();
    FillTemplateList();
    // FillTemplateList leaves the box without a choice and its signals blocked, so this call is
    // what disables the two template buttons at the start.
    TemplateChosen(cbTemplate->currentIndex());
}

TfWebTemplate::~TfWebTemplate() {
    TSettingsGuard g(Settings.Lock);
    // Without this the list, which outlives the widget, would call TemplateListChanged on a
    // destroyed object.
    Settings.TemplateList.UnsubscribeListByOwner(this);
}

void TfWebTemplate::SetLocalize() {
    lStatPage->setText(T(51));
    cbUseSimpleTemplate->setText(T(48));
    bFont->setText(T(47));
    bFontColor->setToolTip(T(47));
    lTemplate->setText(T(49));
    bTLUpdate->setText(T(34));
    bParams->setText(T(33));
    bCTEdit->setText(T(50));
    fstoSimple->SetLocalize();
}

void TfWebTemplate::TemplateListChanged(TObservableList<std::unique_ptr<TTemplateInfo>>&) {
    FillTemplateList();
    if (FCurrentTemplate.empty()) return;
    // Refilling dropped the choice, and the template may now stand at another position, so it is
    // searched by UniqueName. TemplateChosen then binds the page to the entry now at that index.
    const int index = Settings.TemplateList.FindIndex(FCurrentTemplate);
    if (index < 0) return;
    cbTemplate->setCurrentIndex(index);
    TemplateChosen(index);
}

void TfWebTemplate::FillTemplateList() {
    // The box selects the first item added to it when it is empty. With signals on, that would run
    // TemplateChosen(0) and bind the page to the first template.
    const QSignalBlocker b(cbTemplate);
    cbTemplate->clear();
    TSettingsGuard g(Settings.Lock);
    // The items follow the order of TemplateList, because TemplateChosen uses the box's index
    // directly as an index into that list.
    for (const auto& info : Settings.TemplateList) cbTemplate->addItem(Q(info->Name));
    cbTemplate->setCurrentIndex(-1);
}

void TfWebTemplate::TemplateChosen(int Index) {
    // An index of -1 or past the end just disables the buttons, and the page keeps the template it
    // has.
    const bool chosen = Index >= 0 && Index < Settings.TemplateList.Count();
    bParams->setEnabled(chosen);
    bCTEdit->setEnabled(chosen);
    if (!chosen) return;
    TSettingsGuard g(Settings.Lock);
    TTemplateInfo* info = Settings.TemplateList.Item(Index);
    FCurrentTemplate = info->UniqueName;
    // While SetTarget is loading, FUpdateTarget is null, so the choice is remembered but no page
    // is changed.
    if (FUpdateTarget && FUpdateTarget->Hard) FUpdateTarget->Hard->SetInfo(info);
}

void TfWebTemplate::SetTarget(TWebTemplate* ATarget) {
    // The old page is let go first, since the setText and TemplateChosen calls below would
    // otherwise write the new page's values into it.
    FUpdateTarget = nullptr;
    if (!ATarget) fstoSimple->SetTarget(nullptr);
    if (ATarget) {
        fstoSimple->SetTarget(ATarget->UseSimple ? ATarget->Simple.get() : nullptr);
        if (!ATarget->UseSimple) {
            TTemplateInfo* info = ATarget->Hard ? ATarget->Hard->Info() : nullptr;
            // A page without a hard template, or whose template is not in the list, gives -1,
            // which clears the choice and disables the buttons.
            const int index = info ? Settings.TemplateList.IndexOf(info) : -1;
            {
                const QSignalBlocker b(cbTemplate);
                cbTemplate->setCurrentIndex(index);
            }
            if (index >= 0) FCurrentTemplate = info->UniqueName;
            TemplateChosen(index);
        }
        const QSignalBlocker b(cbUseSimpleTemplate);
        cbUseSimpleTemplate->setChecked(ATarget->UseSimple);
    }
    // The root has to be set before the text, because PageAddressChanged replaces an address that
    // does not begin with it.
    FSiteRoot = QString("http://127.0.0.1:%1/").arg(Settings.ServerPort);
    eStatPage->setText(ATarget ? Q(PageAddress(Settings.ServerPort, ATarget->SiteName)) : FSiteRoot);
    // The handlers may write to the page from here on, as the controls now show its values.
    FUpdateTarget = ATarget;
    // The setText above ran with no target, so PageAddressChanged returned before checking the
    // owner and the check is made here.
    ShowAddressOwner(ATarget ? ATarget->SiteName : std::string());
    ShowKind();
    UpdateColorButton();
}

void TfWebTemplate::ShowKind() {
    // With no page the simple controls are shown, and fstoSimple was given a null target.
    const bool simple = !FUpdateTarget || FUpdateTarget->UseSimple;
    fstoSimple->setVisible(simple);
    bFont->setVisible(simple);
    bFontColor->setVisible(simple);
    pCTemplateOptions->setVisible(!simple);
}

void TfWebTemplate::UseSimpleToggled(bool On) {
    if (!FUpdateTarget) return;
    {
        TSettingsGuard g(Settings.Lock);
        FUpdateTarget->UseSimple = On;
        if (On) {
            // InitSimple runs before Simple is handed to the options panel, as a page that used a
            // hard template may not have one yet.
            FUpdateTarget->InitSimple();
            fstoSimple->SetTarget(FUpdateTarget->Simple.get());
        } else {
            FUpdateTarget->InitHard();
            // A hard template that already has an Info keeps it. One without takes the template
            // shown in the box, if one is chosen.
            if (FUpdateTarget->Hard->Info() == nullptr && cbTemplate->currentIndex() >= 0)
                FUpdateTarget->Hard->SetInfo(Settings.TemplateList.Item(cbTemplate->currentIndex()));
        }
    }
    ShowKind();
    UpdateColorButton();
}

namespace {
// The address as typed, kept below the root, without doubled separators ("//"), ending in "/".
QString TidyPageAddress(const QString& Text, const QString& Root) {
    // The typed text is lowered for the test, so letter case in the root does not matter. Text
    // that does not start with the root is dropped as a whole and the bare root is returned.
    if (!Text.toLower().startsWith(Root)) return Root;
    QString name = Text.mid(Root.size());
    while (name.startsWith('/')) name.remove(0, 1);
    while (name.contains("//")) name.replace("//", "/");
    // After the root, "//stats//today" becomes "stats/today/". An empty name gets no slash,
    // because the root ends in one already.
    if (!name.isEmpty() && !name.endsWith('/')) name += '/';
    return Text.left(Root.size()) + name;
}
} // namespace

void TfWebTemplate::PageAddressChanged(const QString& Text) {
    if (FFixingAddress) return;
    const QString t = TidyPageAddress(Text, FSiteRoot);
    if (t != Text) {
        // The caret is read before setText, which moves it to the end. Typing "s" after the root
        // gives "s/" with the caret still before the slash, so the next letter continues the name.
        const int caret = eStatPage->cursorPosition();
        // setText sends textChanged again, and the flag makes that nested call return at once.
        FFixingAddress = true;
        eStatPage->setText(t);
        eStatPage->setCursorPosition(std::min(caret, static_cast<int>(t.size())));
        FFixingAddress = false;
    }
    if (!FUpdateTarget) return;
    // SiteName is kept without the root and without trailing separators, so "stats/" is stored as
    // "stats".
    QString name = t.mid(FSiteRoot.size());
    while (!name.isEmpty() && (name.endsWith('/') || name.endsWith('\\'))) name.chop(1);
    // One lock covers both the check and the assignment, so the address cannot be taken in
    // between. On a clash the page keeps its former SiteName while the field goes on showing the
    // typed text.
    TSettingsGuard g(Settings.Lock);
    // An address another page has is refused: only the first page of an address is served.
    if (!PageWithAddress(S(name), FUpdateTarget)) FUpdateTarget->SiteName = S(name);
    ShowAddressOwner(S(name));
}

void TfWebTemplate::ShowAddressOwner(const std::string& SiteName) {
    const TEventObject* owner = nullptr;
    if (FUpdateTarget) {
        // PageAddressChanged calls this with the lock already held, which works because
        // Settings.Lock is a recursive mutex. The owner's name is read inside the lock, and
        // afterwards the pointer is just compared with null.
        TSettingsGuard g(Settings.Lock);
        owner = PageWithAddress(SiteName, FUpdateTarget);
        if (owner) lAddressTaken->setText(T(txAddressTaken).arg(Q(owner->Name)));
    }
    lAddressTaken->setVisible(owner != nullptr);
}

bool TfWebTemplate::eventFilter(QObject* Watched, QEvent* Event) {
    // With a selection the key goes through to the field. If that damages the root,
    // TidyPageAddress puts it back.
    if (Watched == eStatPage && Event->type() == QEvent::KeyPress && !eStatPage->hasSelectedText()) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        const int pos = eStatPage->cursorPosition();
        const int root = static_cast<int>(FSiteRoot.size());
        // The root of the address stays: Backspace inside it only moves left, Delete
        // inside it does nothing.
        if (key->key() == Qt::Key_Backspace && pos <= root) {
            eStatPage->cursorBackward(false);
            return true;
        }
        if (key->key() == Qt::Key_Delete && pos < root) return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfWebTemplate::ChooseFont() {
    if (!FUpdateTarget || !FUpdateTarget->Simple) return;
    TSimpleWebTemplate& s = *FUpdateTarget->Simple;
    QFont font(Q(s.FontName));
    // setPointSize needs a value above zero, so a stored size of 0 is raised to 1 for the dialog.
    font.setPointSize(std::max(1, s.FontSize));
    font.setBold(s.FontStyle & fsBold);
    font.setItalic(s.FontStyle & fsItalic);
    font.setUnderline(s.FontStyle & fsUnderline);
    font.setStrikeOut(s.FontStyle & fsStrikeOut);
    QFontDialog fontUpdate(font, this);
    fontUpdate.setObjectName("fontUpdate");
    if (fontUpdate.exec() != QDialog::Accepted) return;
    const QFont f = fontUpdate.selectedFont();
    // The lock is taken after the dialog closes, so it is not held while the user is choosing.
    TSettingsGuard g(Settings.Lock);
    s.FontName = S(f.family());
    // pointSize() is -1 for a font sized in pixels, in which case the stored size stays.
    s.FontSize = f.pointSize() > 0 ? f.pointSize() : s.FontSize;
    s.FontStyle = static_cast<TFontStyles>((f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) |
                                           (f.underline() ? fsUnderline : 0) | (f.strikeOut() ? fsStrikeOut : 0));
    // UpdateFont comes last, when name, size and style have all been set.
    s.UpdateFont();
}

void TfWebTemplate::ChooseColor() {
    if (!FUpdateTarget || !FUpdateTarget->Simple) return;
    TSimpleWebTemplate& s = *FUpdateTarget->Simple;
    QColorDialog dialog(ColorOf(s.FontColor), this);
    dialog.setObjectName("colorUpdate");
    if (dialog.exec() != QDialog::Accepted) return;
    {
        // The lock covers just the change of the colour and is released before the button is
        // redrawn.
        TSettingsGuard g(Settings.Lock);
        s.FontColor = StoredColor(dialog.selectedColor());
        s.UpdateFont();
    }
    UpdateColorButton();
}

void TfWebTemplate::UpdateColorButton() {
    // Black stands in when there is no page or the page has no simple template.
    const QColor c = FUpdateTarget && FUpdateTarget->Simple ? ColorOf(FUpdateTarget->Simple->FontColor) : Qt::black;
    QPixmap swatch(14, 14);
    swatch.fill(c);
    bFontColor->setIcon(QIcon(swatch));
}

void TfWebTemplate::EditParams() {
    if (!FUpdateTarget || !FUpdateTarget->Hard || !FUpdateTarget->Hard->Info()) return;
    TfTemplateParams dialog(window());
    dialog.SetUpdateTarget(FUpdateTarget->Hard.get());
    // The result is not needed: on OK the dialog has already stored the values in this same hard
    // template, and on Cancel it has changed nothing.
    dialog.exec();
}

void TfWebTemplate::EditTemplate() {
    if (!FUpdateTarget || !FUpdateTarget->Hard || !FUpdateTarget->Hard->Info()) return;
    const QString file = Q(FUpdateTarget->Hard->Info()->InfoFile);
    // When the template's file cannot be shown, the user gets a warning with the file's path in
    // place of "%s".
    if (!ShowInFileManager(file)) PlainMessage(this, QMessageBox::Warning, T(6), T(txCannotOpen).replace("%s", file));
}

} // namespace selvaro
