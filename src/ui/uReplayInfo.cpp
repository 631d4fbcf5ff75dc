/*
 * Loads one replay behind a progress window and shows its result in a modal dialog of fixed size,
 * with pages for statistics, talents, chat, raw scores and the draft. The constructor builds the
 * empty frame once; Display then copies the loaded view, makes one line per player or draft entry
 * and fills the rest, and ClearLines takes those lines away again. The panels stay in the order of
 * the players in the stored view, and sorting changes just their places in the layout, so an index
 * means the same player in both. The talent lines report the icon under the mouse through
 * callbacks, and the window answers with one shared tooltip panel. The game data lives in a single
 * object that outlasts the windows; its hooks are set for one load and its catalogs are released
 * when the viewer closes. Replays come in through a file dialog or through files dropped on a
 * window.
 */
#include "ui/uReplayInfo.h"

#include "app/uMain.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "services/GameDataSetup.h"
#include "services/uDM.h"
#include "ui/UiCommon.h"
#include "ui/uDownload.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

namespace selvaro {

namespace {

// Interface text by number, as a Qt string. GetText takes a 16-bit number, so Index has to lie
// between 0 and 65535; a larger one would wrap round to another text.
QString Text(int Index) { return Q(GetText(static_cast<uint16_t>(Index))); }

// Window geometry: the page control, and where the columns of the lines sit.
constexpr int cPagesWidth = 1100;
constexpr int cPagesHeight = 650;  // room for ten lines under the tabs and the column header
constexpr int cHeaderHeight = 80;
constexpr int cLineHeight = 57;
// The value columns start at 330 + k * 108 and are 100 wide, so column 6 covers 978 to 1078 and
// still fits the page. The column headers use the same two constants, which keeps them above their
// values.
constexpr int cFirstColumn = 330;
constexpr int cColumnStep = 108;
// The talent icons start at 300 + t * 100 and are 50 wide; the seventh covers 900 to 950. The
// level numbers above them are placed by the same formula.
constexpr int cFirstTier = 300;
constexpr int cTierStep = 100;
constexpr int cTooltipRight = 1100;
// The lowest edge a tooltip may reach, in window coordinates: 650 + 80 - 22 = 708.
constexpr int cTooltipBottom = cPagesHeight + cHeaderHeight - 22;
constexpr int cTooltipWidth = 320;
constexpr std::array<int, 7> cTierLevels = {1, 4, 7, 10, 13, 16, 20};

// Team colours (Windows colour values).
constexpr uint32_t cFormColour = 0x671129;
// Of each pair, the first colour is for team 0 and the second for team 1. The values hold blue in
// the high byte, so 0x2F140F is a dark blue and 0x160929 a dark red.
constexpr std::array<uint32_t, 2> cLineColour = {0x2F140F, 0x160929};
constexpr std::array<uint32_t, 2> cHeroColour = {0xFFF7F2, 0xE0DEFF};
constexpr std::array<uint32_t, 2> cTextColour = {0xFFF6DA, 0xB8ACD6};
constexpr uint32_t cBanColour = 0x160929, cPickColour = 0x2F140F;
constexpr std::array<uint32_t, 2> cDraftNameColour = {0xC3AA1D, 0x0166BF};

// Maps whatever is not 1 to team 0, so the result can index the two-element colour arrays without
// a range check.
int TeamOf(int Team) { return Team == 1 ? 1 : 0; }

// Sets both background roles, because plain widgets paint Window while text and list widgets paint
// Base. Without the automatic fill a child widget would let its parent's colour show through.
void Colour(QWidget* W, uint32_t Background, bool Fill = true) {
    QPalette p = W->palette();
    p.setColor(QPalette::Window, WinColor(Background));
    p.setColor(QPalette::Base, WinColor(Background));
    W->setPalette(p);
    W->setAutoFillBackground(Fill);
}

// A label draws its text in the WindowText role; the other roles of its palette are kept, so this
// can be combined with Colour in either order.
void FontColour(QLabel* L, uint32_t Colour) {
    QPalette p = L->palette();
    p.setColor(QPalette::WindowText, WinColor(Colour));
    L->setPalette(p);
}

// Names, battle tags, talent texts and chat come from the replay and the game data: shown as
// written, never as markup.
QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Caption = {}) {
    QLabel* l = PlainLabel(Parent, Caption);
    l->setObjectName(QString::fromLatin1(Name));
    return l;
}

// The picture of a game file; without one a plain square, with Caption (a talent's id) written
// small inside it so that the square still says what it stands for.
QPixmap Picture(const TRGBImage& Image, int Size, const QString& Caption = {}) {
    // No game data or no such picture: the square is drawn here, so callers get a pixmap of the
    // asked size in either case.
    if (Image.Empty()) {
        QPixmap empty(Size, Size);
        empty.fill(QColor(40, 40, 48));
        QPainter painter(&empty);
        painter.setPen(QColor(90, 90, 100));
        // An outline drawn with a one-pixel pen reaches one pixel beyond the given width and
        // height. For Size 48 the rectangle is therefore 47 wide, which keeps its right and bottom
        // edges inside the pixmap.
        painter.drawRect(0, 0, Size - 1, Size - 1);
        if (!Caption.isEmpty()) {
            QFont f = painter.font();
            f.setPixelSize(9);
            painter.setFont(f);
            painter.setPen(QColor(0xE8, 0xE8, 0xF0));
            painter.drawText(QRect(2, 2, Size - 4, Size - 4), Qt::AlignCenter | Qt::TextWrapAnywhere, Caption);
        }
        return empty;
    }
    // The QImage borrows the pixel buffer without copying it, so Image has to live until the
    // pixmap is made. The row length is given because Qt otherwise expects rows padded to four
    // bytes: a picture 75 wide has rows of 225 bytes here, where Qt would step by 228 and shear
    // the image.
    QImage img(Image.Pixels.data(), Image.Width, Image.Height, Image.Width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(img.scaled(Size, Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// The copy picture: two overlapping sheets, drawn so that it needs no font or icon theme.
QIcon CopyIcon(const QColor& Colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setPen(QPen(Colour, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(1.5, 1.5, 9, 10));
    // The front sheet is filled with a darker shade so that it covers the lines of the sheet
    // behind it; with no brush both outlines would cross.
    painter.setBrush(Colour.darker(250));
    painter.drawRect(QRectF(5.5, 4.5, 9, 10));
    return QIcon(pm);
}

// The copy-talents picture: a "T" drawn as two bars, needing no font.
QIcon TalentsIcon(const QColor& Colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.fillRect(QRect(2, 2, 12, 3), Colour);
    painter.fillRect(QRect(6, 2, 4, 12), Colour);
    return QIcon(pm);
}

// Makes the button with its name, hint and look; the caller still has to give it a picture, a
// place and a click handler.
QToolButton* CopyButton(QWidget* Parent, const char* Name, const QString& Hint) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setToolTip(Hint);
    b->setAutoRaise(true);
    // Pointed at, the button lights up behind its picture instead of being drawn over by the
    // style's own (light) panel, which hid the picture.
    b->setStyleSheet("QToolButton { border: 1px solid transparent; border-radius: 3px; background: transparent; }"
                     "QToolButton:hover { border-color: rgba(255, 255, 255, 90); background: rgba(255, 255, 255, 35); }"
                     "QToolButton:pressed { background: rgba(255, 255, 255, 70); }");
    return b;
}

// Takes hero damage, healing and damage taken from the whole game or from the team fights, as
// UseGeneral says. The other four figures exist once per player and ignore the switch, which is
// why ToggleStats need not sort again for them.
QString StatValue(const TPlayerView& P, int Column, bool UseGeneral) {
    const TMainStats& s = UseGeneral ? P.Full : P.Teamfight;
    switch (Column) {
    case scLastHits: return QString::number(P.LastHits);
    case scAssists: return QString::number(P.Assists);
    case scDeaths: return QString::number(P.Deaths);
    case scSiegeDamage: return QString::number(P.SiegeDamage);
    case scHeroDamage: return QString::number(s.HeroDamage);
    case scHealing: return QString::number(s.HealingDone);
    // Damage taken, the one column without a case of its own; an unknown column number would show
    // it too.
    default: return QString::number(s.DamageTaken);
    }
}

} // namespace

// Takes the colour apart from the low byte up: red, green, blue. For example 0x671129 gives red
// 0x29, green 0x11 and blue 0x67.
QColor WinColor(uint32_t BGR) { return QColor(BGR & 0xFF, (BGR >> 8) & 0xFF, (BGR >> 16) & 0xFF); }

// Counts as a click when the left button is released inside the label, so a press can still be
// called off by moving the mouse away before letting go.
void TClickLabel::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(Event);
}

// The left part of a player's line on both pages: hero name, battle tag and its copy button.
static void PlayerHeader(QFrame* Line, const TPlayerView& Player, int Team, int NameWidth, int TagWidth, int CopyX,
                         QLabel*& HeroName, QLabel*& BattleTag, QToolButton*& CopyBattleTag) {
    // Team has to be 0 or 1 already (see TeamOf), since it indexes the colour arrays. The widgets
    // made here are handed back through the reference parameters and belong to Line, which deletes
    // them with itself.
    Line->setFixedHeight(cLineHeight);
    Line->setMinimumWidth(cPagesWidth - 30);
    Colour(Line, cLineColour[Team]);
    HeroName = NewLabel(Line, "lHeroName", Q(Player.Hero));
    HeroName->setGeometry(10, 6, NameWidth, 22);
    QFont f = HeroName->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    HeroName->setFont(f);
    FontColour(HeroName, cHeroColour[Team]);
    BattleTag = NewLabel(Line, "lBattleTag", Player.Computer ? Text(txComputerPlayer) : Q(Player.BattleTag));
    BattleTag->setGeometry(10, 30, TagWidth, 20);
    FontColour(BattleTag, cTextColour[Team]);
    CopyBattleTag = CopyButton(Line, "sbCopyBattleTag", Text(140));
    CopyBattleTag->setIcon(CopyIcon(WinColor(cTextColour[Team])));
    CopyBattleTag->setIconSize(QSize(16, 16));
    CopyBattleTag->setGeometry(CopyX, 28, 24, 24);
    CopyBattleTag->setVisible(!Player.Computer);  // a computer player has no battle tag to copy
    // The handler keeps its own copy of the tag, because Player is a reference that need not live
    // as long as the button.
    const QString tag = Q(Player.BattleTag);
    QObject::connect(CopyBattleTag, &QToolButton::clicked, Line, [tag] { QApplication::clipboard()->setText(tag); });
}

// ---- statistics line -------------------------------------------------------------------------

TfReplayStatLine::TfReplayStatLine(QWidget* Owner, const TPlayerView& Player, bool UseGeneral) : QFrame(Owner) {
    const int team = TeamOf(Player.Team);
    PlayerHeader(this, Player, team, 260, 230, 245, lHeroName, lBattleTag, sbCopyBattleTag);
    static const char* const names[] = {"lLastHit", "lAssists", "lDeath", "lSiegeDamage",
                                        "lHeroDamage", "lHealingDone", "lDamageTaken"};
    for (int k = 0; k < StatColumnCount; ++k) {
        lValues[k] = NewLabel(this, names[k]);
        // Places the values by hand instead of with a layout, so that they stay under the headers
        // whatever the length of the name or the numbers.
        lValues[k]->setGeometry(cFirstColumn + k * cColumnStep, 17, cColumnStep - 8, 22);
        lValues[k]->setAlignment(Qt::AlignCenter);
        FontColour(lValues[k], cTextColour[team]);
    }
    // The first fill goes through the same method as later switches, so both show the figures in
    // the same way.
    ChangeStat(Player, UseGeneral);
}

// Rewrites the texts in place and leaves the line where it is. Player has to be the one the line
// was made for, as name and battle tag are not touched.
void TfReplayStatLine::ChangeStat(const TPlayerView& Player, bool UseGeneral) {
    for (int k = 0; k < StatColumnCount; ++k) lValues[k]->setText(StatValue(Player, k, UseGeneral));
}

// ---- talents line ----------------------------------------------------------------------------

TfReplayTalentsLine::TfReplayTalentsLine(QWidget* Owner, const TPlayerView& Player,
                                         std::function<void(QWidget*, int)> ShowHint, std::function<void()> HideHint)
    : QFrame(Owner), FShowHint(std::move(ShowHint)), FHideHint(std::move(HideHint)) {
    const int team = TeamOf(Player.Team);
    PlayerHeader(this, Player, team, 240, 200, 215, lHeroName, lBattleTag, sbCopyBattleTag);
    sbCopyTalents = CopyButton(this, "sbCopyTalents", Text(141));
    sbCopyTalents->setIcon(TalentsIcon(WinColor(cTextColour[team])));
    sbCopyTalents->setIconSize(QSize(16, 16));
    sbCopyTalents->setGeometry(245, 28, 24, 24);
    // Kept in the line, since the copy button reads it at the time of the click, when the player
    // view passed in may be gone.
    TalentBuild = Q(Player.TalentBuild);
    connect(sbCopyTalents, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(TalentBuild); });
    for (int t = 0; t < 7; ++t) {
        auto* img = NewLabel(this, ("iTier" + std::to_string(t + 1)).c_str());
        img->setGeometry(cFirstTier + t * cTierStep, 3, 50, 50);
        // The tier is stored counting from 1, as the event filter passes it on and ShowHint
        // expects it; the arrays of this line count from 0.
        img->setProperty("tier", t + 1);
        img->setFrameShape(QFrame::Box);
        iTiers[t] = img;
        const auto& talent = Player.Talents[t];
        // A tier without a chosen talent keeps its hidden label, so the later icons stay under
        // their own level. It gets no event filter and therefore no tooltip.
        if (!talent) {
            img->hide();
            continue;
        }
        // The talent's id is passed just when there is no picture to show. The picture is 48 wide
        // inside the label of 50, which leaves room for the frame.
        img->setPixmap(Picture(talent->Image, 48, talent->Image.Empty() ? Q(talent->Talent) : QString()));
        img->setAlignment(Qt::AlignCenter);
        TalentNames[t] = Q(talent->Name);
        // Windows line ends become single line feeds, so the tooltip label gets one kind of line
        // break.
        TalentTexts[t] = Q(talent->Tooltip).replace("\r\n", "\n");
        TalentIndex[t] = talent->Column;
        img->installEventFilter(this);
    }
    // The bottom rule in the team's text colour.
    auto* rule = new QFrame(this);
    // Far wider than a line can be: the parent clips it, so it reaches the right edge without
    // being resized along with the line.
    rule->setGeometry(0, cLineHeight - 1, 4000, 1);
    Colour(rule, cTextColour[team]);
}

// Watches the icons for the mouse coming and going, and passes on the icon with its tier. Either
// callback may be empty. The event then goes to the base class instead of being swallowed, so the
// label still gets it.
bool TfReplayTalentsLine::eventFilter(QObject* Watched, QEvent* Event) {
    if (auto* w = qobject_cast<QWidget*>(Watched)) {
        if (Event->type() == QEvent::Enter && FShowHint) FShowHint(w, w->property("tier").toInt());
        else if (Event->type() == QEvent::Leave && FHideHint) FHideHint();
    }
    return QFrame::eventFilter(Watched, Event);
}

// ---- draft panel -----------------------------------------------------------------------------

TfReplayDraftInfo::TfReplayDraftInfo(QWidget* Owner, const TDraftView& Entry) : QFrame(Owner) {
    const int team = TeamOf(Entry.Team);
    setFixedHeight(96);
    // The row in the colour of the team that drafted; a ban is told apart by its mark, the
    // struck-out name and the dimmed portrait.
    const uint32_t background = cLineColour[team];
    Colour(this, background);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    iBlueHero = NewLabel(this, "iBlueHero");
    iRedHero = NewLabel(this, "iRedHero");
    // Both labels keep their width even when empty. Just one of them gets a portrait, and the
    // other holds the space on the far side, so the rows of both teams line up.
    for (QLabel* i : {iBlueHero, iRedHero}) i->setFixedSize(90, 90);
    // A ban not used is an empty slot: no portrait, no name.
    if (!Entry.Portrait.empty()) {
        // Drawn at 90 to match the label; a named portrait whose picture is missing becomes the
        // plain square and can still be crossed out below.
        QPixmap portrait = Picture(Entry.Image, 90);
        if (Entry.Banned) {
            QPainter painter(&portrait);
            painter.fillRect(portrait.rect(), QColor(0, 0, 0, 140));
            painter.setPen(QPen(QColor(0xE0, 0x40, 0x40), 4));
            painter.drawLine(8, 8, 82, 82);
        }
        (team == 0 ? iBlueHero : iRedHero)->setPixmap(portrait);
    }
    pBanMark = NewLabel(this, "pBanMark", Entry.Banned ? Text(txBanned) : Text(txPicked));
    pBanMark->setFixedWidth(90);
    pBanMark->setAlignment(Qt::AlignCenter);
    FontColour(pBanMark, Entry.Banned ? 0x4040E0 : cTextColour[team]);
    pHeroName = NewLabel(this, "pHeroName", Q(Entry.Hero));
    pHeroName->setAlignment(Qt::AlignCenter);
    Colour(pHeroName, background);
    QFont f = pHeroName->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    f.setStrikeOut(Entry.Banned);
    pHeroName->setFont(f);
    FontColour(pHeroName, cDraftNameColour[team]);
    row->addWidget(iBlueHero);
    // The mark goes to the side away from the portrait. Team 0 reads portrait, name, mark, empty
    // slot; team 1 reads empty slot, mark, name, portrait. The name takes the stretch between
    // them.
    if (team == 1) row->addWidget(pBanMark);
    row->addWidget(pHeroName, 1);
    if (team == 0) row->addWidget(pBanMark);
    row->addWidget(iRedHero);
}

// ---- window ----------------------------------------------------------------------------------

TfReplayInfo::TfReplayInfo(TDM& ADM, QWidget* Parent) : QDialog(Parent), DM(ADM) {
    setObjectName("fReplayInfo");
    Colour(this, cFormColour);
    QPalette pal = palette();
    // Sets the light default for labels that get no colour of their own, such as the game time. It
    // has to follow the background colour above, because the palette is read back and extended
    // here.
    pal.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xF4));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: winner, length, takedowns and levels of both teams.
    auto* header = new QWidget(this);
    header->setFixedHeight(cHeaderHeight);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(20, 4, 20, 4);
    lBlueKills = NewLabel(header, "lBlueKills");
    lRedKills = NewLabel(header, "lRedKills");
    lBlueLevel = NewLabel(header, "lBlueLevel");
    lRedLevel = NewLabel(header, "lRedLevel");
    lWinner = NewLabel(header, "lWinner");
    lGameTime = NewLabel(header, "lGameTime");
    lGameTimeValue = NewLabel(header, "lGameTimeValue");
    QFont big = font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    for (QLabel* l : {lBlueKills, lRedKills, lWinner}) l->setFont(big);
    QFont mid = font();
    mid.setPointSize(mid.pointSize() + 2);
    for (QLabel* l : {lBlueLevel, lRedLevel, lGameTime, lGameTimeValue}) l->setFont(mid);
    FontColour(lBlueKills, 0xFFC34D);
    FontColour(lBlueLevel, 0xFFC34D);
    FontColour(lRedKills, 0x5050FF);
    FontColour(lRedLevel, 0x5050FF);
    lWinner->setAlignment(Qt::AlignCenter);
    lGameTime->setAlignment(Qt::AlignCenter);
    lGameTimeValue->setAlignment(Qt::AlignCenter);
    lRedKills->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lRedLevel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(lBlueKills, 0, 0);
    grid->addWidget(lWinner, 0, 1);
    grid->addWidget(lRedKills, 0, 2);
    grid->addWidget(lBlueLevel, 1, 0);
    auto* time = new QHBoxLayout;
    time->addStretch();
    time->addWidget(lGameTime);
    time->addWidget(lGameTimeValue);
    time->addStretch();
    grid->addLayout(time, 1, 1);
    grid->addWidget(lRedLevel, 1, 2);
    grid->setColumnStretch(1, 1);
    outer->addWidget(header);

    pcAllStats = new QTabWidget(this);
    pcAllStats->setObjectName("pcAllStats");
    pcAllStats->setFixedSize(cPagesWidth, cPagesHeight);
    pcAllStats->setStyleSheet(
        "QTabBar::tab { width: 200px; height: 26px; color: #e8e8f0; background: #3a1a5a; }"
        "QTabBar::tab:selected { background: #5a2a8a; }"
        "QTabWidget::pane { border: 0; }");
    // Keeps the tabs at the width from the style sheet; five of them take 1000 of the 1100 pixels.
    pcAllStats->tabBar()->setExpanding(false);
    outer->addWidget(pcAllStats);

    // The pages are made without a parent. The tab widget becomes their owner when they are added
    // further down, and deletes them with itself.
    auto page = [&](const char* Name) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(Name));
        Colour(w, cFormColour);
        return w;
    };

    // Statistics page.
    tsStats = page("tsStats");
    auto* statsBox = new QVBoxLayout(tsStats);
    statsBox->setContentsMargins(8, 4, 8, 4);
    statsBox->setSpacing(2);
    pStatsHeader = new QFrame(tsStats);
    pStatsHeader->setObjectName("pStatsHeader");
    pStatsHeader->setFixedHeight(40);
    static const char* const columnNames[] = {"lLastHit", "lAssists", "lDeath", "lSiegeDamage",
                                              "lHeroDamage", "lHealingDone", "lDamageTaken"};
    for (int k = 0; k < StatColumnCount; ++k) {
        auto* l = new TClickLabel(pStatsHeader);
        // These labels are not made by NewLabel, so plain text has to be asked for here.
        l->setTextFormat(Qt::PlainText);
        l->setObjectName(QString::fromLatin1(columnNames[k]));
        l->setProperty("tag", k);
        l->setGeometry(cFirstColumn + k * cColumnStep, 4, cColumnStep - 8, 34);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        l->setCursor(Qt::PointingHandCursor);
        FontColour(l, 0xF4EEEE);  // light on the dark header
        connect(l, &TClickLabel::clicked, this, [this, k] { ClickColumn(k); });
        lColumns[k] = l;
    }
    bStats = new QPushButton(pStatsHeader);
    bStats->setObjectName("bStats");
    bStats->setGeometry(10, 6, 220, 28);
    connect(bStats, &QPushButton::clicked, this, [this] { ToggleStats(); });
    statsBox->addWidget(pStatsHeader);
    // The player lines get a layout of their own, apart from the header and the stretch, so that
    // sorting can take them out and put them back without touching anything else on the page.
    FStatsLines = new QVBoxLayout;
    FStatsLines->setSpacing(1);
    statsBox->addLayout(FStatsLines);
    statsBox->addStretch();

    // Talents page.
    tsTalents = page("tsTalents");
    auto* talentsBox = new QVBoxLayout(tsTalents);
    talentsBox->setContentsMargins(8, 4, 8, 4);
    talentsBox->setSpacing(1);
    pTalentsHeader = new QFrame(tsTalents);
    pTalentsHeader->setObjectName("pTalentsHeader");
    pTalentsHeader->setFixedHeight(30);
    for (int t = 0; t < 7; ++t) {
        QLabel* l = PlainLabel(pTalentsHeader, QString::number(cTierLevels[t]));
        l->setGeometry(cFirstTier + t * cTierStep, 4, 50, 22);
        l->setAlignment(Qt::AlignCenter);
    }
    talentsBox->addWidget(pTalentsHeader);
    lWrongBuild = NewLabel(tsTalents, "lWrongBuild");
    lWrongBuild->setWordWrap(true);
    lWrongBuild->setAlignment(Qt::AlignCenter);
    // Lets the user copy the message, which may tell why the game data could not be loaded.
    lWrongBuild->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FontColour(lWrongBuild, 0xF4EEEE);
    talentsBox->addWidget(lWrongBuild);
    FTalentsLines = new QVBoxLayout;
    FTalentsLines->setSpacing(1);
    talentsBox->addLayout(FTalentsLines);
    talentsBox->addStretch();

    // Chat, raw scores, draft.
    tsGameChat = page("tsGameChat");
    auto* chatBox = new QVBoxLayout(tsGameChat);
    mChat = new QPlainTextEdit(tsGameChat);
    mChat->setObjectName("mChat");
    mChat->setReadOnly(true);
    {
        // Light text on the dark page (the page's palette gives the dark base).
        QPalette cp = mChat->palette();
        cp.setColor(QPalette::Base, QColor(0x29, 0x11, 0x67));
        cp.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF8));
        mChat->setPalette(cp);
    }
    chatBox->addWidget(mChat);

    tsRawStats = page("tsRawStats");
    auto* rawBox = new QVBoxLayout(tsRawStats);
    rawBox->setContentsMargins(0, 0, 0, 0);
    lvStats = new QTreeWidget(tsRawStats);
    lvStats->setObjectName("lvStats");
    lvStats->setRootIsDecorated(false);
    lvStats->setStyleSheet("QTreeWidget { background: #291167; color: #f0f0f8; }");
    rawBox->addWidget(lvStats);

    tsDraft = page("tsDraft");
    auto* draftBox = new QVBoxLayout(tsDraft);
    draftBox->setContentsMargins(0, 0, 0, 0);
    sbDraft = new QScrollArea(tsDraft);
    sbDraft->setObjectName("sbDraft");
    // Lets the inner widget follow the width of the scroll area and grow in height with its rows;
    // otherwise it would keep its first size.
    sbDraft->setWidgetResizable(true);
    auto* draftInner = new QWidget;
    Colour(draftInner, cFormColour);
    FDraftLines = new QVBoxLayout(draftInner);
    FDraftLines->setSpacing(2);
    // Pushes the rows to the top. It has to stay the last item, since Display inserts the rows
    // just before it.
    FDraftLines->addStretch();
    sbDraft->setWidget(draftInner);
    draftBox->addWidget(sbDraft);

    pcAllStats->addTab(tsStats, QString());
    pcAllStats->addTab(tsTalents, QString());
    pcAllStats->addTab(tsGameChat, QString());
    pcAllStats->addTab(tsRawStats, QString());
    pcAllStats->addTab(tsDraft, QString());

    // The talent tooltip panel, above everything, hidden until an icon is pointed at.
    pTalentToolTip = new QFrame(this);
    pTalentToolTip->setObjectName("pTalentToolTip");
    pTalentToolTip->setFrameShape(QFrame::Box);
    pTalentToolTip->setFixedWidth(cTooltipWidth);
    Colour(pTalentToolTip, 0x1A0A10);
    auto* tipBox = new QVBoxLayout(pTalentToolTip);
    lTalentName = NewLabel(pTalentToolTip, "lTalentName");
    QFont tf = lTalentName->font();
    tf.setBold(true);
    lTalentName->setFont(tf);
    FontColour(lTalentName, 0x7FE0FF);
    lTalentToolTip = NewLabel(pTalentToolTip, "lTalentToolTip");
    lTalentToolTip->setWordWrap(true);
    tipBox->addWidget(lTalentName);
    tipBox->addWidget(lTalentToolTip);
    pTalentToolTip->hide();
    // The panel belongs to the icon under the mouse: another page hides it.
    connect(pcAllStats, &QTabWidget::currentChanged, pTalentToolTip, &QWidget::hide);

    // Comes after all widgets are made, because it writes to the labels, the tabs and the button
    // through their members.
    SetLocalize();
    // 1100 by 730. The tooltip limits are worked out from the same constants, so they hold for
    // this size and the window must not be resizable.
    setFixedSize(cPagesWidth, cPagesHeight + cHeaderHeight);
}

// Writes the captions for the starting state: no sort mark on a column, and the button text that
// goes with the whole-game figures.
void TfReplayInfo::SetLocalize() {
    setWindowTitle(Text(46));
    lGameTime->setText(Text(38));
    for (int k = 0; k < StatColumnCount; ++k) lColumns[k]->setText(Text(39 + k));
    // The tabs are looked up by their page, so their order can change without mixing up the
    // captions.
    pcAllStats->setTabText(pcAllStats->indexOf(tsStats), Text(108));
    pcAllStats->setTabText(pcAllStats->indexOf(tsTalents), Text(107));
    pcAllStats->setTabText(pcAllStats->indexOf(tsGameChat), Text(142));
    pcAllStats->setTabText(pcAllStats->indexOf(tsRawStats), Text(147));
    pcAllStats->setTabText(pcAllStats->indexOf(tsDraft), Text(23));
    bStats->setText(Text(35));
}

// Deleting a widget also takes it out of its parent and its layout, so the layouts need no
// clearing. The lists must be emptied afterwards, or they would keep pointers to deleted lines.
// The tooltip goes too, as its icon no longer exists.
void TfReplayInfo::ClearLines() {
    for (auto* w : StatPanels) delete w;
    for (auto* w : TalentPanels) delete w;
    for (auto* w : DraftPanels) delete w;
    StatPanels.clear();
    TalentPanels.clear();
    DraftPanels.clear();
    pTalentToolTip->hide();
}

void TfReplayInfo::Display(const TReplayView& View) {
    ClearLines();
    // Kept as a copy, because sorting and switching the figures need the players long after this
    // call.
    FView = View;
    FUseGeneral = true;
    FSortColumn = -1;
    FSortState = TSortState::None;
    SetLocalize();  // also removes the sort marks

    lGameTimeValue->setText(Q(View.Length));
    lBlueKills->setText(QString::number(View.Takedowns[0]));
    lRedKills->setText(QString::number(View.Takedowns[1]));
    // The text holds a %d for the level. It is replaced as plain text, so a translation without it
    // shows no number but does no harm.
    lBlueLevel->setText(Text(37).replace("%d", QString::number(View.Levels[0])));
    lRedLevel->setText(Text(37).replace("%d", QString::number(View.Levels[1])));
    // 0 and 1 name the winning team; another value means that no winner is known, and gets a
    // neutral colour.
    if (View.Winner == 0) {
        lWinner->setText(Text(145));
        FontColour(lWinner, 0xFFC34D);
    } else if (View.Winner == 1) {
        lWinner->setText(Text(144));
        FontColour(lWinner, 0x5050FF);
    } else {
        lWinner->setText(Text(146));
        FontColour(lWinner, 0xE0E0E0);
    }

    QStringList chat;
    for (const auto& line : View.Chat) chat << Q(line);
    mChat->setPlainText(chat.join('\n'));

    // Lines are made in the order of the players, so StatPanels[i] belongs to FView.Players[i].
    // ToggleStats and LayOutStats depend on this, and sorting must not reorder the list itself.
    for (const auto& p : View.Players) {
        auto* line = new TfReplayStatLine(tsStats, p, FUseGeneral);
        line->setObjectName(QString("TfReplayStatLine%1").arg(StatPanels.size()));
        // The player's index travels with the line, so ShownOrder can tell from the layout who
        // stands where.
        line->setProperty("tag", p.Index);
        StatPanels.push_back(line);
        FStatsLines->addWidget(line);
        {
            auto* tl = new TfReplayTalentsLine(
                tsTalents, p, [this](QWidget* Image, int Tier) { ShowHint(Image, Tier); },
                [this] { pTalentToolTip->hide(); });
            tl->setObjectName(QString("TfReplayTalentsLine%1").arg(TalentPanels.size()));
            TalentPanels.push_back(tl);
            FTalentsLines->addWidget(tl);
        }
    }
    // What the names are: the language shown when it is not the one asked for, or why there
    // is no game data (and what to do about it).
    QStringList notes;
    if (const std::string note = TextLanguageNote(View); !note.empty()) notes << Q(note);
    // Prefers the exact reason when there is one; the general text marks its line breaks with
    // tabs, which are turned into real ones.
    if (!View.GameData) notes << (View.GameDataProblem.empty() ? Text(143).replace('\t', '\n') : Q(View.GameDataProblem));
    lWrongBuild->setText(notes.join('\n'));
    lWrongBuild->setVisible(!notes.isEmpty());

    // Raw scores: one column per player.
    lvStats->clear();
    // The first column holds the score names and has no heading; player i is in column i + 1.
    QStringList columns{QString()};
    for (const auto& p : View.Players) columns << Q(p.Hero);
    lvStats->setColumnCount(columns.size());
    lvStats->setHeaderLabels(columns);
    // An equal share for each column, with one more column than players. Ten players give (1100 -
    // 10 - 20 + 1) / 11 = 97. The added one also keeps the divisor above zero when there are no
    // players.
    const int width = (cPagesWidth - static_cast<int>(View.Players.size()) - 20 + 1) / (static_cast<int>(View.Players.size()) + 1);
    for (int c = 0; c < columns.size(); ++c) lvStats->setColumnWidth(c, width);
    for (size_t r = 0; r < View.ScoreNames.size(); ++r) {
        QStringList cells{Q(View.ScoreNames[r])};
        // Scores has to hold a row for each score name, with its values in the order of the
        // players, or the figures would land under the wrong hero.
        for (int32_t v : View.Scores[r]) cells << QString::number(v);
        auto* item = new QTreeWidgetItem(lvStats, cells);
        item->setToolTip(0, PlainToolTip(cells.front()));
    }
    // The score names whole: their column as wide as the longest, the players' share the rest.
    const QFontMetrics fm(lvStats->font());
    int longest = 0;
    for (const auto& name : View.ScoreNames) longest = std::max(longest, fm.horizontalAdvance(Q(name)));
    const int names = std::max(width, longest + 24);
    lvStats->setColumnWidth(0, names);
    if (!View.Players.empty()) {
        // With ten players and a name column of 224, each gets (1100 - 20 - 224) / 10 = 85. Once
        // the names take more than 480 the share would fall below 60; it stops there and the list
        // scrolls sideways. The check above avoids a division by zero.
        const int rest = std::max(60, (cPagesWidth - 20 - names) / static_cast<int>(View.Players.size()));
        for (int c = 1; c < columns.size(); ++c) lvStats->setColumnWidth(c, rest);
    }

    for (size_t i = 0; i < View.Draft.size(); ++i) {
        auto* d = new TfReplayDraftInfo(sbDraft->widget(), View.Draft[i]);
        d->setObjectName(QString("TfReplayDraftInfo%1").arg(i));
        d->setProperty("tag", static_cast<int>(i));
        DraftPanels.push_back(d);
        // Inserts before the closing stretch. With just the stretch present the count is 1 and the
        // first row goes to place 0, the next to place 1, so the rows keep the order of the draft.
        FDraftLines->insertWidget(FDraftLines->count() - 1, d);
    }
    // A replay without draft entries hides the tab instead of showing an empty page.
    pcAllStats->setTabVisible(pcAllStats->indexOf(tsDraft), !View.Draft.empty());
    pcAllStats->setCurrentWidget(tsStats);
}

// Reads the order from the layout itself, not from the sort state, so it tells what is really on
// the screen. Items that are not widgets are skipped.
std::vector<int> TfReplayInfo::ShownOrder() const {
    std::vector<int> order;
    for (int i = 0; i < FStatsLines->count(); ++i)
        if (auto* w = FStatsLines->itemAt(i)->widget()) order.push_back(w->property("tag").toInt());
    return order;
}

void TfReplayInfo::LayOutStats() {
    // Without a sort column the member is -1, which is no valid column. Column 0 is passed in its
    // place, together with the state None.
    const auto order = SortOrder(FView.Players, static_cast<TStatColumn>(std::max(FSortColumn, 0)),
                                 FSortColumn < 0 ? TSortState::None : FSortState, FUseGeneral);
    // Stops painting while the lines are taken out and put back, so the steps in between do not
    // flicker.
    tsStats->setUpdatesEnabled(false);
    // Takes the lines out of the layout without deleting them. Adding appends at the end, so the
    // order of the calls below becomes the order from top to bottom. A player missing from that
    // order would be left unplaced.
    for (auto* line : StatPanels) FStatsLines->removeWidget(line);
    for (int i : order) FStatsLines->addWidget(StatPanels[static_cast<size_t>(i)]);
    // Placed now, not at the next turn of the event loop: what is drawn next is the new order.
    tsStats->layout()->activate();
    tsStats->setUpdatesEnabled(true);
}

void TfReplayInfo::ClickColumn(int Column) {
    if (Column < 0 || Column >= StatColumnCount) return;
    // Another column starts with descending; the same column moves on to its next state. After
    // None the stored column is -1, so a further click on it counts as a new column and starts
    // with descending again.
    const TSortState state = Column == FSortColumn ? NextSortState(FSortState) : TSortState::Descending;
    // Puts back all captions first, which removes the mark from the column sorted before.
    for (int k = 0; k < StatColumnCount; ++k) lColumns[k]->setText(Text(39 + k));
    FSortState = state;
    FSortColumn = state == TSortState::None ? -1 : Column;
    if (FSortColumn >= 0)
        lColumns[Column]->setText(Text(39 + Column) + (state == TSortState::Descending ? QStringLiteral("▼") : QStringLiteral("▲")));
    LayOutStats();
}

void TfReplayInfo::ToggleStats() {
    FUseGeneral = !FUseGeneral;
    // Goes by the position in the list, not on the screen, so each line gets its own player even
    // while the lines are sorted.
    for (size_t i = 0; i < StatPanels.size(); ++i) StatPanels[i]->ChangeStat(FView.Players[i], FUseGeneral);
    bStats->setText(Text(FUseGeneral ? 35 : 36));
    // Just these three columns change with the switch. Sorted by another one, the order stays as
    // it is and the layout is left alone.
    if (FSortColumn == scHeroDamage || FSortColumn == scHealing || FSortColumn == scDamageTaken) LayOutStats();
}

// Anchor is the middle of the icon's lower edge. The panel is centred on it and pushed back inside
// the window: a panel 480 wide at x 925 would start at 685 and end at 1165, so it moves left to
// 620.
QPoint TfReplayInfo::TooltipPosition(QPoint Anchor, QSize Panel, int ImageHeight) {
    int x = Anchor.x() - Panel.width() / 2;
    if (x + Panel.width() > cTooltipRight) x = cTooltipRight - Panel.width();
    if (x < 0) x = 0;
    int y = Anchor.y() + 5;
    // Too low for the space below, the panel goes above the icon. With the anchor at y 650, a
    // panel 150 high and an icon of 50, it would end at 805, beyond 708, so y becomes 655 - 150 -
    // 50 - 10 = 445. It then ends at 595, five pixels above the icon.
    if (y + Panel.height() > cTooltipBottom) y = y - Panel.height() - ImageHeight - 10;
    // A panel too tall for the room above the image starts at the top of the window.
    if (y < 0) y = 0;
    return {x, y};
}

// Tries the widths 320, 480, 640 and 1100 and takes the first whose height is at most 730, the
// height of the window. The last is taken whatever its height.
QSize TfReplayInfo::TooltipSize() const {
    // The usual width; a text too long for it in the window's height gets a wider panel.
    for (int width : {cTooltipWidth, cTooltipWidth * 3 / 2, cTooltipWidth * 2, cTooltipRight}) {
        // Measures the texts now in the labels, so ShowHint has to set them before it asks for the
        // size.
        const int height = pTalentToolTip->heightForWidth(width);
        if (height <= cPagesHeight + cHeaderHeight || width == cTooltipRight) return {width, height};
    }
    return {};
}

void TfReplayInfo::ShowHint(QWidget* Image, int Tier) {
    // The icon has to be a direct child of a talents line, since the texts are kept there. For
    // another widget or a tier outside 1 to 7 nothing is shown.
    auto* line = qobject_cast<TfReplayTalentsLine*>(Image->parentWidget());
    if (!line || Tier < 1 || Tier > 7) return;
    lTalentName->setText(line->TalentNames[Tier - 1]);
    lTalentToolTip->setText(line->TalentTexts[Tier - 1]);
    // As tall as the wrapped text needs (adjustSize does not follow word wrap).
    pTalentToolTip->setFixedSize(TooltipSize());
    // The middle of the icon's lower edge, turned into window coordinates because the panel is a
    // child of the window. The size is set before this, as the position depends on it.
    const QPoint anchor = Image->mapTo(this, QPoint((Image->width() + 1) / 2, Image->height()));
    pTalentToolTip->move(TooltipPosition(anchor, pTalentToolTip->size(), Image->height()));
    pTalentToolTip->show();
    pTalentToolTip->raise();
}

void TfReplayInfo::leaveEvent(QEvent* Event) {
    // The mouse has left the window: no icon is pointed at any more.
    pTalentToolTip->hide();
    QDialog::leaveEvent(Event);
}

// On the draft page the wheel scrolls the list even when the mouse is outside it, over the header
// for example. A usual wheel notch is 120, so it moves the list by 120 pixels; the scroll bar
// stops at its own ends.
void TfReplayInfo::wheelEvent(QWheelEvent* Event) {
    if (pcAllStats->currentWidget() == tsDraft) {
        QScrollBar* bar = sbDraft->verticalScrollBar();
        bar->setValue(bar->value() - Event->angleDelta().y());
        Event->accept();
        return;
    }
    QDialog::wheelEvent(Event);
}

// Loads first and opens the window only when there is something to show. The call returns after
// the user has closed it, or straight after a message or a cancelled load.
void TfReplayInfo::ShowModal(const QString& AReplayName) {
    const std::string file = AReplayName.toStdString();
    TReplayView view;
    // Starts as Cancelled, so a load that ends before it has a result is not taken for an empty
    // replay.
    TReplayViewResult result = TReplayViewResult::Cancelled;
    // On the first load this window is not visible yet, so the progress window is placed over the
    // parent.
    TfDownload progress(isVisible() ? this : parentWidget());
    auto& log = TLogFile::Instance();
    const bool ok = progress.ExecuteProcedure(Text(106), true, [&](TProgressState& p) {
        TReplayViewHooks hooks;
        hooks.IsCancelled = [&p] { return p.IsCanceled(); };
        hooks.OnStep = [&log](const std::string& Step) { log.WriteLine(Step); };
        // The game data asks the same question as the replay loader, so the cancel button works in
        // both parts of the load.
        DM.Hooks.IsCancelled = hooks.IsCancelled;
        DM.Hooks.OnLoadingGameData = [&p] { p.SetMessage(GetText(115)); };
        DM.Hooks.OnLog = [&log](const std::string& Line) { log.WriteLine(Line); };
        result = LoadReplayView(file, DM, view, hooks);
        return result != TReplayViewResult::Cancelled;
    });
    // The hooks refer to the progress state and the log of this call, while the game data lives
    // on. They are taken off before anything else uses it, or they would point to an object that
    // is gone.
    DM.Hooks = {};
    if (ok && result == TReplayViewResult::NothingToShow) {
        PlainMessage(parentWidget(), QMessageBox::Information, Text(46), Text(txNothingToShow));
    } else if (ok) {
        Display(view);
        exec();
    } else if (!progress.IsCanceled()) {
        // Failed without being cancelled: the general text, followed by the exact reason if one
        // was recorded. A cancelled load gets no message, since the user asked for it.
        QString text = Text(105);
        if (!progress.LastError().empty()) text += "\n\n" + Q(progress.LastError());
        PlainMessage(parentWidget(), QMessageBox::Warning, Text(46), text);
    }
    // Frees the lines and the copied replay with its pictures as soon as the dialog is closed,
    // whichever way the load ended.
    ClearLines();
    FView = {};
}

// Made at the first call and kept until the program ends, so the reference stays valid. Later
// calls bring the same object up to the present settings, which lets a change in the options take
// effect without a restart.
TDM& DataModule() {
    static std::unique_ptr<TDM> dm;
    const TGameDataSettings settings = GameDataSettingsNow();
    if (!dm) dm = MakeGameData(settings);
    else ApplyGameDataSettings(*dm, settings);
    return *dm;
}

void ShowReplayInfo(QWidget* Parent, const QString& ReplayName) {
    {
        // The inner block destroys the window, which holds a reference to the game data, before
        // the catalogs are released below.
        TfReplayInfo window(DataModule(), Parent);
        window.ShowModal(ReplayName);
    }
    // The catalogs the viewer loaded for its tooltips are large and of no use to the idle
    // program: the next viewer loads its build again from the cache.
    DataModule().ReleaseAll();
}

void SeeReplayCommand(QWidget* Parent) {
    static QString last;  // the replay chosen last
    // Starts in the folder of the replay chosen last in this run of the program, and before the
    // first choice in the replay folder.
    const QString folder = last.isEmpty() ? Q(ReplayFolder()) : QFileInfo(last).absolutePath();
    const QString file = QFileDialog::getOpenFileName(Parent, Text(13), folder,
                                                      Text(txReplayFiles) + " (*.StormReplay);;" + Text(txAllFiles) + " (*)");
    // An empty name means that the dialog was cancelled; the remembered replay is then left as it
    // was.
    if (file.isEmpty()) return;
    last = file;
    ShowReplayInfo(Parent, file);
}

namespace {

// Gives a window drop handling from outside, so its class needs no drag and drop methods of its
// own.
class TReplayDropFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::DragEnter) {
            auto* e = static_cast<QDragEnterEvent*>(Event);
            // Accepts whatever carries addresses, as the pointer is just passing over; whether it
            // is one local file is checked at the drop. The event is kept from the window in both
            // cases.
            if (e->mimeData()->hasUrls()) e->acceptProposedAction();
            return true;
        }
        if (Event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(Event);
            e->acceptProposedAction();
            OpenDroppedFiles(qobject_cast<QWidget*>(Watched), e->mimeData()->urls());
            return true;
        }
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

// Returns true when a replay has been scheduled, not when it has been shown. More than one file,
// none, or an address that is not local is turned down, and the count is checked first so that an
// empty list is not read. The timer is tied to Window: if that is destroyed before the timer
// fires, nothing is opened.
bool OpenDroppedFiles(QWidget* Window, const QList<QUrl>& Urls) {
    if (Urls.size() != 1 || !Urls.front().isLocalFile()) return false;
    const QString file = Urls.front().toLocalFile();
    // Opened once the drop has ended, so that the source is not kept waiting.
    QTimer::singleShot(0, Window, [Window, file] { ShowReplayInfo(Window, file); });
    return true;
}

void InstallReplayDropTarget(QWidget* Window) {
    // Qt sends no drag events to a widget that does not accept drops, so the filter would see
    // nothing without this.
    Window->setAcceptDrops(true);
    // The filter is a child of the window and is deleted with it, so the caller has nothing to
    // keep.
    Window->installEventFilter(new TReplayDropFilter(Window));
}

} // namespace selvaro
