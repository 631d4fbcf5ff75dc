// The match history window.
#include "ui/uHistory.h"

#include "params/uLocalize.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/HistoryLooks.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"
#include "services/GameDataSetup.h"
#include "services/HistoryChoices.h"
#include "services/uDM.h"
#include "ui/LocalTime.h"
#include "ui/UiCommon.h"
#include "ui/uDownload.h"
#include "ui/uReplayInfo.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace selvaro {

namespace {

// Texts of this window in the UI text table.
enum : int {
    txCaption = 150,        // "История матчей"
    txRecordReplay = 151,   // "Записать повтор..."
    txRecordFolder = 152,   // "Записать папку..."
    txLoadReplays = 153,    // "Загрузка повторов"
    txPlayerColumns = 155,  // tab-separated headers of the player grid
    txSummary = 156,        // "%1: матчей %2, побед %3, поражений %4, процент побед %5%"
    txNoPlayer = 157,       // no battle tag configured
    txImported = 158,       // "Добавлено: %1, уже записано: %2, с ошибками: %3"
    txProgress = 159,       // "Повторы: %1 из %2"
    txClose = 87,           // "Закрыть"
    // Appended for the grown window; each is a tab-separated list.
    txHistoryBase = 175,
    // Takes the value of txHistoryBase, and the names after it count up from there: txModeNames is
    // 175, txPages 176, and so on to txChartTexts at 185. Inserting a name in the middle shifts
    // the later ones away from their texts.
    txModeNames = txHistoryBase,  // unknown, event, try, practice, against AI
    txPages,                      // matches, summary, chart
    txFilterLabels,               // player, mode, hero, map, period, with a player, all
    txPeriods,                    // all time, 7, 30, 90, 365 days
    txResults,                    // won, lost
    txMatchColumns,               // date ... kills/deaths/assists
    txHeroColumns,                // hero, matches, win rate, kills, deaths, assists, damage, healing
    txGroupColumns,               // map, mode, partner, opponent, matches, wins, losses, win rate
    txStreaks,                    // "%1 %2 %3": longest win, longest loss, current
    txChartKinds,                 // by match (%1 matches), by day (%1 days)
    txChartTexts,                 // win rate, matches per day, no matches
};

// Indexed by the position in cbPeriod, so the order must match the entries of txPeriods; 0 means
// no limit. SummaryFilter clamps the index to 0..4, which has to change along with the number of
// entries.
constexpr int cPeriodDays[] = {0, 7, 30, 90, 365};
constexpr int cMatchWindow = 20;  // matches of the rolling win rate
constexpr int cDayWindow = 7;     // days of the rolling win rate
constexpr int cPortrait = 28;     // portrait size in the lists
const QColor cWon(0x2e, 0x8b, 0x3a), cLost(0xc0, 0x39, 0x2b);

// One part of a tab-separated text.
QString Part(int Index, int N) { return T(Index).split('\t').value(N); }

// In the user's number format (a decimal comma in Russian).
QString Percent(double Rate) { return QLocale().toString(100.0 * Rate, 'f', 1) + "%"; }
QString Decimal(double Value, int Digits = 1) { return QLocale().toString(Value, 'f', Digits); }
// Minutes are not carried into hours: 754 seconds give "12:34" and 3700 give "61:40".
QString Length(int Seconds) { return QString::asprintf("%d:%02d", Seconds / 60, Seconds % 60); }

QPixmap PortraitPixmap(const TRGBImage& Image) {
    if (Image.Empty()) return {};
    // The QImage wraps the pixel buffer without copying it, so Image must stay alive until the
    // pixmap is made. The row length is passed explicitly because the rows are packed: ten pixels
    // take 30 bytes, while QImage would otherwise assume rows padded to 32.
    QImage img(Image.Pixels.data(), Image.Width, Image.Height, Image.Width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(img.scaled(cPortrait, cPortrait, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A heading of several words on two lines, broken at the space nearest its middle: the columns
// of numbers under "Участие в убийствах" or "Полученный урон" need not be as wide as the words.
QString TwoLineHeading(const QString& Heading) {
    if (Heading.size() < 10) return Heading;
    int best = -1;
    // Compares each space's distance from the middle and keeps the smallest; on a tie the earlier
    // space stays. "Hero damage" has 11 characters, so its middle is 5 and the space at 4 becomes
    // the line break.
    for (int i = 0; i < Heading.size(); ++i)
        if (Heading[i] == ' ' && (best < 0 || std::abs(i - Heading.size() / 2) < std::abs(best - Heading.size() / 2)))
            best = i;
    // A long single word has no place to break and stays on one line.
    if (best < 0) return Heading;
    QString out = Heading;
    out[best] = '\n';
    return out;
}

void SetHeaders(QTableWidget* Grid, const QStringList& Headers) {
    // The column count comes first because setHorizontalHeaderLabels labels just the columns that
    // already exist.
    Grid->setColumnCount(static_cast<int>(Headers.size()));
    QStringList headings;
    for (const QString& h : Headers) headings << TwoLineHeading(h);
    Grid->setHorizontalHeaderLabels(headings);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setStretchLastSection(true);
}

// A short table shown whole (up to eight rows), as tall as its header and rows: a row hidden
// below a scroll bar in a small table is easily missed. Room is left for the horizontal scroll
// bar as well, which a narrow window shows over the last row.
void ShowAllRows(QTableWidget* Grid) {
    // Call this after the grid is filled, since the actual row heights are added up. The result is
    // a minimum, so the layout may still make the grid taller; from the ninth row on the user may
    // have to scroll.
    int height = Grid->horizontalHeader()->sizeHint().height() + 2 * Grid->frameWidth() +
                 Grid->horizontalScrollBar()->sizeHint().height();
    for (int r = 0; r < std::min(Grid->rowCount(), 8); ++r) height += Grid->rowHeight(r);
    Grid->setMinimumHeight(height);
}

// A cell that sorts by a number of its own (its text is formatted for reading).
class TNumberItem : public QTableWidgetItem {
public:
    TNumberItem(const QString& Text, double Value) : QTableWidgetItem(Text), FValue(Value) {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The grid sorts through this operator. Compared as text, "10" would come before "9" and
    // "100%" before "55%"; the stored value gives the numeric order. Against a cell of another
    // type the text comparison of the base class applies.
    bool operator<(const QTableWidgetItem& Other) const override {
        if (auto* n = dynamic_cast<const TNumberItem*>(&Other)) return FValue < n->FValue;
        return QTableWidgetItem::operator<(Other);
    }

private:
    double FValue;
};

void SetCell(QTableWidget* Grid, int Row, int Column, const QString& Text) {
    auto* item = new QTableWidgetItem(Text);
    item->setToolTip(PlainToolTip(Text));  // whole, when the column shortens it
    // The grid takes ownership of the item and deletes an item it replaces.
    Grid->setItem(Row, Column, item);
}
void SetNumber(QTableWidget* Grid, int Row, int Column, double Value, const QString& Text) {
    // Value decides the sort order and Text is just what is shown, so a rounded or localized text
    // does not affect sorting.
    Grid->setItem(Row, Column, new TNumberItem(Text, Value));
}
void SetNumber(QTableWidget* Grid, int Row, int Column, int Value) {
    // Whole numbers are shown as plain digits, without the group separators of the user's locale.
    SetNumber(Grid, Row, Column, Value, QString::number(Value));
}

// Fills a table of (name, matches, wins, losses, win rate) rows, sortable.
template <class TRow>
void FillGroup(QTableWidget* Grid, const std::vector<TRow>& Rows, const std::function<QString(const TRow&)>& Name) {
    // Sorting must be off while filling. With it on, setting a cell in the sorted column can move
    // the row at once, and the remaining cells for r would then land in a different row.
    Grid->setSortingEnabled(false);
    Grid->clearContents();
    Grid->setRowCount(static_cast<int>(Rows.size()));
    for (int r = 0; r < static_cast<int>(Rows.size()); ++r) {
        const TRow& row = Rows[static_cast<size_t>(r)];
        SetCell(Grid, r, 0, Name(row));
        SetNumber(Grid, r, 1, row.Matches);
        SetNumber(Grid, r, 2, row.Wins);
        SetNumber(Grid, r, 3, row.Losses);
        SetNumber(Grid, r, 4, row.WinRate(), Percent(row.WinRate()));
    }
    // Switching sorting back on sorts immediately by the column and direction the header currently
    // shows, so the order of Rows need not survive.
    Grid->setSortingEnabled(true);
    Grid->resizeColumnsToContents();
}

QTableWidget* NewGrid(QWidget* Parent, const char* Name, const QStringList& Headers) {
    auto* grid = new QTableWidget(Parent);
    grid->setObjectName(Name);
    SetHeaders(grid, Headers);
    return grid;
}

} // namespace

QString HistoryModeText(int Mode) { return QString::fromStdString(GameModeDisplayName(Mode)); }

// --- hero looks --------------------------------------------------------------------------------

THeroFace THeroFaces::Of(int Build, const std::string& Hero) const {
    // Looks for exactly this build, so a match shows the hero as it was in the build it was played
    // on. When the build or the hero is unknown, the internal hero name is returned with a null
    // portrait, which callers test before setting an icon.
    const auto b = FByBuild.find(Build);
    if (b != FByBuild.end()) {
        const auto h = b->second.find(Hero);
        if (h != b->second.end()) return h->second;
    }
    return {QString::fromStdString(Hero), {}};
}

THeroFace THeroFaces::Latest(const std::string& Hero) const {
    // Steps from the end of the map towards its start and stops at the first build that knows the
    // hero, so a hero missing from the last build is still found in another one.
    for (auto b = FByBuild.rbegin(); b != FByBuild.rend(); ++b) {
        const auto h = b->second.find(Hero);
        if (h != b->second.end()) return h->second;
    }
    return {QString::fromStdString(Hero), {}};
}

// Creates the build's entry when needed and replaces a face already stored for the same hero. The
// views are not told; the caller has to refresh them, as StartLooks does.
void THeroFaces::Add(int Build, const std::string& Hero, THeroFace Face) { FByBuild[Build][Hero] = std::move(Face); }

// --- match list --------------------------------------------------------------------------------

THistoryMatchModel::THistoryMatchModel(const THeroFaces& Faces, QObject* Parent)
    : QAbstractTableModel(Parent), FFaces(Faces), FHeaders(T(txMatchColumns).split('\t')) {}

void THistoryMatchModel::SetRows(std::vector<THistoryMatchRow> Rows) {
    // A model reset makes the view forget its current row, which is why ShowMatches notes the
    // selected match's id before calling this.
    beginResetModel();
    FRows = std::move(Rows);
    endResetModel();
}

void THistoryMatchModel::HeroesChanged() {
    // The rows hold hero ids, and data() looks up the face on each request, so announcing the
    // column is enough to show new names and portraits. With no rows the last index would be row
    // -1, hence the test.
    if (!FRows.empty()) emit dataChanged(index(0, mcHero), index(rowCount() - 1, mcHero));
}

int THistoryMatchModel::rowCount(const QModelIndex& Parent) const {
    // A flat table: a valid parent is a cell, and cells have no children.
    return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}
int THistoryMatchModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : mcCount; }

QVariant THistoryMatchModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= static_cast<int>(FRows.size())) return {};
    const THistoryMatchRow& m = FRows[static_cast<size_t>(Index.row())];
    const int column = Index.column();
    if (Role == Qt::DisplayRole) {
        switch (column) {
        // Keeps the first 16 characters, which in a "yyyy-MM-dd hh:mm:ss" text leaves out the
        // seconds.
        case mcDate: return LocalTimeText(m.Time).left(16);  // stored in UTC
        case mcMode: return HistoryModeText(m.Mode);
        case mcMap: return QString::fromStdString(m.Map);
        // When WithPlayer is false the row has no hero or figures of the player, so the cells stay
        // blank instead of showing zeros.
        case mcHero: return m.WithPlayer ? FFaces.Of(m.Build, m.Hero).Name : QString();
        // The sign carries the outcome: positive is won, negative is lost, and zero leaves the
        // cell empty and uncoloured.
        case mcResult: return m.Result > 0 ? Part(txResults, 0) : m.Result < 0 ? Part(txResults, 1) : QString();
        case mcLength: return Length(m.Seconds);
        case mcFigures:
            // Deaths can be fractional. The 'g' format with four digits shows 3 as "3" and 2.5
            // with its decimal, using the locale's separator.
            return m.WithPlayer ? QString("%1 / %2 / %3").arg(m.Kills).arg(QLocale().toString(m.Deaths, 'g', 4)).arg(m.Assists)
                                : QString();
        default: return {};
        }
    }
    if (Role == Qt::DecorationRole && column == mcHero && m.WithPlayer) {
        const QPixmap p = FFaces.Of(m.Build, m.Hero).Portrait;
        // A null portrait falls through to the empty result at the end, so the name is drawn
        // without an icon.
        if (!p.isNull()) return p;
    }
    if (Role == Qt::ForegroundRole && column == mcResult && m.Result != 0) return m.Result > 0 ? cWon : cLost;
    if (Role == Qt::TextAlignmentRole && (column == mcLength || column == mcFigures))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Hovering over any cell of the row shows the path of the match's replay file.
    if (Role == Qt::ToolTipRole) return PlainToolTip(QString::fromStdString(m.File));
    return {};
}

QVariant THistoryMatchModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole) return FHeaders.value(Section);
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

// --- chart ---------------------------------------------------------------------------------------

TfHistoryChart::TfHistoryChart(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pChart");
    setMinimumSize(400, 240);
    // Automatic filling paints with the palette's Window colour, so with white set below,
    // paintEvent starts on a white background and does not clear it itself.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void TfHistoryChart::SetPoints(std::vector<THistoryTrendPoint> Points, bool ByDay) {
    FPoints = std::move(Points);
    FByDay = ByDay;
    update();
}

void TfHistoryChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = p.fontMetrics();
    // The margins are measured from the font so that the widest scale labels fit. The right margin
    // is wide only by day, when it carries the scale of matches.
    const int left = fm.horizontalAdvance("100%") + 12, right = FByDay ? fm.horizontalAdvance("999") + 12 : 12;
    const int top = fm.height() + 12, bottom = fm.height() + 10;
    const QRect area(left, top, width() - left - right, height() - top - bottom);
    // In a tiny widget the margins can leave little or even negative space, so nothing is drawn.
    if (area.width() < 20 || area.height() < 20) return;
    if (FPoints.empty()) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignCenter, Part(txChartTexts, 2));
        return;
    }
    const int n = static_cast<int>(FPoints.size());
    // The width is split into n equal slots and each point sits in the middle of its slot: with a
    // width of 400 and four points the offsets are 50, 150, 250 and 350. n is at least 1 here
    // because an empty list returned above.
    auto x = [&](int i) { return area.left() + (n == 1 ? area.width() / 2.0 : area.width() * (i + 0.5) / n); };
    // Bars: matches per day (right scale).
    if (FByDay) {
        // Starts at 1 so the division below is defined even when no day has a match. With a
        // maximum of 4 and an area 200 high, a day with one match gets a bar of 50.
        int most = 1;
        for (const auto& pt : FPoints) most = std::max(most, pt.Matches);
        // Bars take 70% of their slot but stay at least one pixel wide: 1000 points on 400 pixels
        // would otherwise give 0.28.
        const double barWidth = std::max(1.0, area.width() / static_cast<double>(n) * 0.7);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9e, 0xc5, 0xe8));
        for (int i = 0; i < n; ++i) {
            const double h = area.height() * FPoints[static_cast<size_t>(i)].Matches / static_cast<double>(most);
            p.drawRect(QRectF(x(i) - barWidth / 2, area.bottom() - h, barWidth, h));
        }
        p.setPen(QColor(0x4a, 0x7a, 0xa8));
        p.drawText(QRect(area.right() + 4, area.top() - fm.height() / 2, right, fm.height()), Qt::AlignLeft,
                   QString::number(most));
        p.drawText(QRect(area.right() + 4, area.bottom() - fm.height() / 2, right, fm.height()), Qt::AlignLeft, "0");
    }
    // Frame, the 0/50/100 % lines and their labels (left scale).
    p.setBrush(Qt::NoBrush);
    for (int pct : {0, 50, 100}) {
        // Screen coordinates grow downwards, so the percentage is subtracted from the bottom edge:
        // 0 lies on it and 100 is a full area height above.
        const double y = area.bottom() - area.height() * pct / 100.0;
        p.setPen(QPen(pct == 50 ? QColor(0x88, 0x88, 0x88) : QColor(0xcc, 0xcc, 0xcc), 1,
                      pct == 50 ? Qt::DashLine : Qt::SolidLine));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(Qt::darkGray);
        p.drawText(QRectF(0, y - fm.height() / 2.0, left - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(pct) + "%");
    }
    // The win rate line; gaps where there is no decided match in the window.
    p.setPen(QPen(cWon, 2));
    QPainterPath path;
    bool drawing = false;
    for (int i = 0; i < n; ++i) {
        const double rate = FPoints[static_cast<size_t>(i)].WinRate;
        // A negative rate marks a window without a rate. Clearing the flag makes the next valid
        // point start with moveTo: the rates 0.5, 0.6, -1, 0.4, 0.5 draw two separate strokes.
        if (rate < 0) {
            drawing = false;
            continue;
        }
        const QPointF pt(x(i), area.bottom() - area.height() * rate);
        if (drawing) path.lineTo(pt);
        else path.moveTo(pt);
        drawing = true;
    }
    p.drawPath(path);
    // The first and last labels below; the legend above.
    p.setPen(Qt::darkGray);
    // The first ten characters are the date part of a "yyyy-MM-dd" timestamp; a shorter label is
    // kept whole.
    const QString first = QString::fromStdString(FPoints.front().Label.substr(0, 10));
    const QString last = QString::fromStdString(FPoints.back().Label.substr(0, 10));
    p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), fm.height()), Qt::AlignLeft, first);
    // With a single point the first and last labels are the same, so it is written once.
    if (n > 1) p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), fm.height()), Qt::AlignRight, last);
    p.setPen(cWon);
    QString legend = Part(txChartTexts, 0);
    p.drawText(QRect(area.left(), 4, area.width(), fm.height()), Qt::AlignLeft, legend);
    if (FByDay) {
        p.setPen(QColor(0x4a, 0x7a, 0xa8));
        p.drawText(QRect(area.left(), 4, area.width(), fm.height()), Qt::AlignRight, Part(txChartTexts, 1));
    }
}

// --- window --------------------------------------------------------------------------------------

TfHistoryView::TfHistoryView(QWidget* Parent, bool LoadLooks) : QDialog(Parent) {
    setObjectName("TfHistoryView");
    setWindowTitle(T(txCaption));
    // Wide enough for every column of the player and summary tables in both languages, where the
    // screen allows it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Leaves 40 pixels of the available width. A 1920-pixel screen gives 1880, clamped to 1320; a
    // 1000-pixel one gives 960; below 840 the lower limit of 800 applies. Without a screen the
    // full 1320 is used.
    const int room = screen ? screen->availableGeometry().width() - 40 : 1320;
    resize(std::clamp(room, 800, 1320), 720);
    // The reference day for the period filter. It is taken when the window opens, so the periods
    // do not move if the window stays open past midnight.
    Today = QDate::currentDate();
    OnOpenReplay = [this](const QString& File) { ShowReplayInfo(this, File); };

    FCache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
    FStats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    // SQLite waits up to this many milliseconds for a lock held by another connection before it
    // reports the database as busy.
    FStats->setBusyTimeout(10000);
    FCache->setBusyTimeout(10000);  // the data module may be writing the cache meanwhile
    std::string depot;
    {
        // Held just long enough to copy the string, so the work that follows does not block other
        // users of the settings.
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        depot = Settings.DepotServer;
    }
    // Without a depot server FLoader stays null, and the map name resolver below receives a null
    // pointer. The order of these objects is fixed, because each is built from the ones before it.
    if (!depot.empty()) FLoader = MakeDepotLoader(depot);
    FMaps = std::make_unique<TMapNameResolver>(*FCache, CommonDataPath, FLoader.get());
    FHistory = std::make_unique<TMatchHistory>(*FStats, *FCache, *FMaps);

    auto* root = new QVBoxLayout(this);
    // Whose history, which mode, which period: for every page.
    auto* filters = new QHBoxLayout();
    auto label = [&](int N) { return PlainLabel(this, Part(txFilterLabels, N)); };
    cbPlayer = new QComboBox(this);
    cbPlayer->setObjectName("cbPlayer");
    // Any battle tag can be typed, not just a listed one. The text signal is connected further
    // down, so each keystroke recomputes all pages.
    cbPlayer->setEditable(true);
    cbPlayer->setMinimumWidth(200);
    cbMode = new QComboBox(this);
    cbMode->setObjectName("cbMode");
    cbPeriod = new QComboBox(this);
    cbPeriod->setObjectName("cbPeriod");
    cbPeriod->addItems(T(txPeriods).split('\t'));
    filters->addWidget(label(0));
    filters->addWidget(cbPlayer);
    filters->addSpacing(12);
    filters->addWidget(label(1));
    filters->addWidget(cbMode);
    filters->addSpacing(12);
    filters->addWidget(label(4));
    filters->addWidget(cbPeriod);
    filters->addStretch(1);
    root->addLayout(filters);

    tsPages = new QTabWidget(this);
    tsPages->setObjectName("tsPages");
    root->addWidget(tsPages, 1);

    // Matches.
    auto* matchesPage = new QWidget(tsPages);
    auto* ml = new QVBoxLayout(matchesPage);
    auto* listFilters = new QHBoxLayout();
    cbHero = new QComboBox(matchesPage);
    cbHero->setObjectName("cbHero");
    cbHero->setMinimumWidth(160);
    cbMap = new QComboBox(matchesPage);
    cbMap->setObjectName("cbMap");
    cbMap->setMinimumWidth(160);
    eWith = new QLineEdit(matchesPage);
    eWith->setObjectName("eWith");
    eWith->setClearButtonEnabled(true);
    listFilters->addWidget(label(2));
    listFilters->addWidget(cbHero);
    listFilters->addSpacing(12);
    listFilters->addWidget(label(3));
    listFilters->addWidget(cbMap);
    listFilters->addSpacing(12);
    listFilters->addWidget(label(5));
    listFilters->addWidget(eWith, 1);
    ml->addLayout(listFilters);
    auto* split = new QSplitter(Qt::Vertical, matchesPage);
    dbgHistory = new QTableView(split);
    dbgHistory->setObjectName("dbgHistory");
    FModel = new THistoryMatchModel(FFaces, this);
    dbgHistory->setModel(FModel);
    dbgHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgHistory->verticalHeader()->hide();
    dbgHistory->verticalHeader()->setDefaultSectionSize(cPortrait + 4);
    dbgHistory->setIconSize(QSize(cPortrait, cPortrait));
    dbgHistory->horizontalHeader()->setStretchLastSection(true);
    dbgHistory->setWordWrap(false);
    dbgMatchInfo = NewGrid(split, "dbgMatchInfo", T(txPlayerColumns).split('\t'));
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    ml->addWidget(split, 1);
    tsPages->addTab(matchesPage, Part(txPages, 0));
    // Has to follow setModel, which gives the view the selection model connected here.
    connect(dbgHistory->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& Current) { ShowMatch(Current.row()); });
    connect(dbgHistory, &QTableView::doubleClicked, this, [this](const QModelIndex& Index) {
        const auto& rows = FModel->Rows();
        // The index is checked against the current rows, and OnOpenReplay may be empty, since it
        // is a replaceable callback.
        if (Index.row() >= 0 && Index.row() < static_cast<int>(rows.size()) && OnOpenReplay)
            OnOpenReplay(QString::fromStdString(rows[static_cast<size_t>(Index.row())].File));
    });

    // Summary.
    auto* summaryPage = new QWidget(tsPages);
    auto* sl = new QVBoxLayout(summaryPage);
    lSummary = PlainLabel(summaryPage);
    lSummary->setObjectName("lSummary");
    lSummary->setWordWrap(true);
    lSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = lSummary->font();
    big.setBold(true);
    lSummary->setFont(big);
    lStreaks = PlainLabel(summaryPage);
    lStreaks->setObjectName("lStreaks");
    sl->addWidget(lSummary);
    sl->addWidget(lStreaks);
    const QStringList group = T(txGroupColumns).split('\t');
    // The first four entries are alternative headings for the first column, and the rest are
    // shared by all four tables. groupHeaders(2) gives partner, matches, wins, losses and win
    // rate, which is the column order FillGroup writes.
    auto groupHeaders = [&](int First) { return QStringList{group.value(First)} + group.mid(4); };
    tblHeroes = NewGrid(summaryPage, "tblHeroes", T(txHeroColumns).split('\t'));
    tblHeroes->setIconSize(QSize(cPortrait, cPortrait));
    tblHeroes->verticalHeader()->setDefaultSectionSize(cPortrait + 4);
    tblMaps = NewGrid(summaryPage, "tblMaps", groupHeaders(0));
    tblModes = NewGrid(summaryPage, "tblModes", groupHeaders(1));
    tblPartners = NewGrid(summaryPage, "tblPartners", groupHeaders(2));
    tblOpponents = NewGrid(summaryPage, "tblOpponents", groupHeaders(3));
    auto* grid = new QGridLayout();
    // The heroes table spans two grid rows, beside both the maps and the modes.
    grid->addWidget(tblHeroes, 0, 0, 2, 1);
    grid->addWidget(tblMaps, 0, 1);
    grid->addWidget(tblModes, 1, 1);
    grid->addWidget(tblPartners, 2, 0);
    grid->addWidget(tblOpponents, 2, 1);
    // The heroes' eight columns beside the groups' five: both whole at the window's usual width.
    grid->setColumnStretch(0, 6);
    grid->setColumnStretch(1, 5);
    grid->setRowStretch(0, 2);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 2);
    sl->addLayout(grid, 1);
    tsPages->addTab(summaryPage, Part(txPages, 1));

    // Chart.
    auto* chartPage = new QWidget(tsPages);
    auto* cl = new QVBoxLayout(chartPage);
    cbChart = new QComboBox(chartPage);
    cbChart->setObjectName("cbChart");
    const QStringList kinds = T(txChartKinds).split('\t');
    // The order matters: ShowChart takes index 1 as the chart by day. The window sizes in the
    // texts come from the same constants that ShowChart passes to the calculations.
    cbChart->addItem(kinds.value(0).arg(cMatchWindow));
    cbChart->addItem(kinds.value(1).arg(cDayWindow));
    auto* chartTop = new QHBoxLayout();
    chartTop->addWidget(cbChart);
    chartTop->addStretch(1);
    cl->addLayout(chartTop);
    pChart = new TfHistoryChart(chartPage);
    cl->addWidget(pChart, 1);
    tsPages->addTab(chartPage, Part(txPages, 2));

    auto* buttons = new QHBoxLayout();
    bProcessSingle = new QPushButton(T(txRecordReplay), this);
    bProcessSingle->setObjectName("bProcessSingle");
    bProcessRep = new QPushButton(T(txRecordFolder), this);
    bProcessRep->setObjectName("bProcessRep");
    lResult = PlainLabel(this);
    lResult->setObjectName("lResult");
    auto* bClose = new QPushButton(T(txClose), this);
    buttons->addWidget(bProcessSingle);
    buttons->addWidget(bProcessRep);
    buttons->addWidget(lResult, 1);
    buttons->addWidget(bClose);
    root->addLayout(buttons);
    connect(bClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(bProcessSingle, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, T(txRecordReplay), QString(), "*.StormReplay");
        // An empty name means the dialog was cancelled.
        if (!file.isEmpty()) ProcessSingle(file);
    });
    connect(bProcessRep, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, T(txRecordFolder));
        if (!folder.isEmpty()) ProcessFolder(folder);
    });

    // A change of whose history, mode or period: the lists of heroes and maps, then everything.
    auto all = [this] {
        // Clearing and refilling the combo boxes emits the same signals as a choice by the user.
        // While FFilling is set those are ignored, so a refill does not run the queries for each
        // intermediate state; whoever refills calls the Show methods afterwards.
        if (FFilling) return;
        FillFilterLists();
        ShowMatches();
        ShowSummary();
        ShowChart();
    };
    // The signals are connected after the widgets are built and cbPeriod has its entries, so
    // construction triggers no queries before Refresh below.
    connect(cbPlayer, &QComboBox::currentTextChanged, this, all);
    connect(cbMode, &QComboBox::currentIndexChanged, this, all);
    connect(cbPeriod, &QComboBox::currentIndexChanged, this, all);
    auto list = [this] {
        // Hero, map and companion narrow the match list alone. SummaryFilter does not read them,
        // so the summary and the chart need no update.
        if (!FFilling) ShowMatches();
    };
    connect(cbHero, &QComboBox::currentIndexChanged, this, list);
    connect(cbMap, &QComboBox::currentIndexChanged, this, list);
    connect(eWith, &QLineEdit::textChanged, this, list);
    connect(cbChart, &QComboBox::currentIndexChanged, this, [this] { ShowChart(); });

    Refresh();
    // Started after the first fill: the lists show internal hero names at once, and names and
    // portraits follow as each build is read.
    if (LoadLooks) StartLooks();
}

TfHistoryView::~TfHistoryView() {
    // The thread uses this object, so it must end before the members go. FStop is also what the
    // data module's cancel hook returns. Calls the thread has queued but which have not run yet
    // are dropped by Qt together with their receiver.
    FStop = true;
    if (FLooks.joinable()) FLooks.join();
}

std::string TfHistoryView::Player() const { return cbPlayer->currentText().trimmed().toStdString(); }

THistorySummaryFilter TfHistoryView::SummaryFilter() const {
    THistorySummaryFilter f;
    f.Player = Player();
    // Entry 0 stands for all modes and leaves the mode unset.
    if (cbMode->currentIndex() > 0) f.Mode = static_cast<TGameMode>(cbMode->currentData().toInt());
    const int days = cPeriodDays[std::clamp(cbPeriod->currentIndex(), 0, 4)];
    // The period includes today, hence days - 1: seven days ending on the 10th begin on the 4th.
    if (days > 0) f.Since = Today.addDays(-(days - 1)).toString("yyyy-MM-dd").toStdString();
    return f;
}

void TfHistoryView::Refresh() {
    // The player and mode lists are rebuilt with their signals ignored. The flag is cleared before
    // FillFilterLists, which sets and clears it itself, and the pages are then drawn once by
    // direct calls.
    FFilling = true;
    // Players: the configured one first, then those with the most matches.
    const QString current = cbPlayer->currentText();
    std::string configured;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        configured = Settings.Battletag;
    }
    cbPlayer->clear();
    if (!configured.empty()) cbPlayer->addItem(QString::fromStdString(configured));
    for (const auto& p : ListHistoryPlayers(*FStats, 50))
        if (p.BattleTag != configured && !p.BattleTag.empty()) cbPlayer->addItem(QString::fromStdString(p.BattleTag));
    // The box is editable, so a typed battle tag that is not in the list survives the refill. On
    // the first call the text is empty and the configured player is taken.
    cbPlayer->setCurrentText(current.isEmpty() ? QString::fromStdString(configured) : current);
    // Modes recorded.
    const int mode = cbMode->currentIndex() > 0 ? cbMode->currentData().toInt() : -1;
    cbMode->clear();
    cbMode->addItem(Part(txFilterLabels, 6), -1);
    for (const int recorded : RecordedModes(*FStats)) cbMode->addItem(HistoryModeText(recorded), recorded);
    cbMode->setCurrentIndex(std::max(0, cbMode->findData(mode)));
    FFilling = false;
    FillFilterLists();
    ShowMatches();
    ShowSummary();
    ShowChart();
}

void TfHistoryView::FillFilterLists() {
    FFilling = true;
    // Remembered by id instead of position or name, because the list can change and the display
    // names can arrive later from StartLooks.
    const std::string hero = cbHero->currentIndex() > 0 ? cbHero->currentData().toString().toStdString() : "";
    const qlonglong map = cbMap->currentIndex() > 0 ? cbMap->currentData().toLongLong() : -1;
    // The player's heroes and the maps of the matches in the mode and period.
    const THistorySummaryFilter s = SummaryFilter();
    const std::set<std::string> heroes = PlayedHeroes(*FStats, s);
    std::map<QString, qlonglong> maps;
    for (const int64_t recorded : RecordedMaps(*FStats, s)) {
        const int64_t key = ResolvedMapKey(*FCache, recorded);
        // The container sorts the entries by name. emplace keeps the first key when a name comes
        // up again, so records that resolve to the same map give one entry.
        maps.emplace(QString::fromStdString(MapDisplayName(FCache.get(), key)), key);
    }
    cbHero->clear();
    cbHero->addItem(Part(txFilterLabels, 6));
    std::vector<std::pair<QString, std::string>> named;
    for (const auto& h : heroes) named.emplace_back(FFaces.Latest(h).Name, h);
    // Pairs compare by display name first and by id when the names are equal, so the list is
    // alphabetical as the user sees it.
    std::sort(named.begin(), named.end());
    for (const auto& [name, id] : named) {
        const QPixmap p = FFaces.Latest(id).Portrait;
        cbHero->addItem(p.isNull() ? QIcon() : QIcon(p), name, QString::fromStdString(id));
    }
    // findData returns -1 when the earlier hero was not played in the new mode or period; the
    // choice then falls back to entry 0, all. This happens without a signal, so a caller that
    // changed the filter must run ShowMatches afterwards.
    cbHero->setCurrentIndex(std::max(0, cbHero->findData(QString::fromStdString(hero))));
    cbMap->clear();
    cbMap->addItem(Part(txFilterLabels, 6));
    for (const auto& [name, key] : maps) cbMap->addItem(name, key);
    cbMap->setCurrentIndex(std::max(0, cbMap->findData(map)));
    FFilling = false;
}

void TfHistoryView::ShowMatches() {
    // The id of the selected match, or -1 when there is none. Row numbers are useless across a
    // refill, since another filter or a new import puts the match elsewhere.
    const int64_t current = [&] {
        const int row = dbgHistory->currentIndex().row();
        return row >= 0 && row < static_cast<int>(FModel->Rows().size()) ? FModel->Rows()[static_cast<size_t>(row)].Id : -1;
    }();
    THistoryListFilter f;
    f.Player = Player();
    const THistorySummaryFilter s = SummaryFilter();
    f.Mode = s.Mode;
    f.Since = s.Since;
    if (cbHero->currentIndex() > 0) f.Hero = cbHero->currentData().toString().toStdString();
    if (cbMap->currentIndex() > 0) f.Map = cbMap->currentData().toLongLong();
    f.With = eWith->text().trimmed().toStdString();
    FModel->SetRows(ListHistoryMatches(*FStats, FCache.get(), f));
    // The first row is the default; the loop replaces it when the previously selected match is
    // still in the list.
    int select = FModel->Rows().empty() ? -1 : 0;
    for (int r = 0; r < static_cast<int>(FModel->Rows().size()); ++r)
        if (FModel->Rows()[static_cast<size_t>(r)].Id == current) select = r;
    dbgHistory->resizeColumnsToContents();
    if (select >= 0) dbgHistory->setCurrentIndex(FModel->index(select, 0));
    // Called directly because an empty list signals no change of row, and the players of the
    // previous match would otherwise remain on display.
    ShowMatch(select);
}

void TfHistoryView::ShowMatch(int Row) {
    dbgMatchInfo->clearContents();
    dbgMatchInfo->setRowCount(0);
    // The row can be -1, from ShowMatches with an empty list or from a view without a current
    // index. The table has already been cleared, so it simply stays empty.
    if (Row < 0 || Row >= static_cast<int>(FModel->Rows().size())) return;
    const THistoryMatchRow& match = FModel->Rows()[static_cast<size_t>(Row)];
    const auto players = ListMatchPlayers(*FStats, match.Id);
    dbgMatchInfo->setRowCount(static_cast<int>(players.size()));
    for (int r = 0; r < static_cast<int>(players.size()); ++r) {
        const THistoryPlayerRow& p = players[static_cast<size_t>(r)];
        SetCell(dbgMatchInfo, r, 0, QString::fromStdString(p.BattleTag));
        SetNumber(dbgMatchInfo, r, 1, p.Team);
        // Uses the face from the match's own build. The summary and the hero filter span several
        // builds and use Latest instead.
        const THeroFace face = FFaces.Of(match.Build, p.Hero);
        auto* hero = new QTableWidgetItem(face.Name);
        if (!face.Portrait.isNull()) hero->setIcon(QIcon(face.Portrait));
        dbgMatchInfo->setItem(r, 2, hero);
        SetNumber(dbgMatchInfo, r, 3, p.HeroLevel);
        SetNumber(dbgMatchInfo, r, 4, p.PlayerLevel);
        SetNumber(dbgMatchInfo, r, 5, p.Takedowns);
        SetNumber(dbgMatchInfo, r, 6, p.Kills);
        SetNumber(dbgMatchInfo, r, 7, p.Deaths, QLocale().toString(p.Deaths, 'g', 4));
        SetNumber(dbgMatchInfo, r, 8, p.Assists);
        SetNumber(dbgMatchInfo, r, 9, p.HeroDamage);
        SetNumber(dbgMatchInfo, r, 10, p.DamageTaken);
        SetNumber(dbgMatchInfo, r, 11, p.Healing);
        SetNumber(dbgMatchInfo, r, 12, p.Experience);
        // A negative winner means none is recorded, and the names keep the default colour. The
        // item exists at this point because SetCell created it for column 0 above.
        if (match.Winner >= 0)
            dbgMatchInfo->item(r, 0)->setForeground(p.Team == match.Winner ? cWon : cLost);
    }
    dbgMatchInfo->resizeColumnsToContents();
}

void TfHistoryView::ShowSummary() {
    const THistorySummaryFilter filter = SummaryFilter();
    // Without a player there is nothing to summarize. FSummary keeps its previous contents on this
    // path, which is why ShowHeroes tests the player again itself.
    if (filter.Player.empty()) {
        lSummary->setText(T(txNoPlayer));
        lStreaks->clear();
        for (QTableWidget* g : {tblHeroes, tblMaps, tblModes, tblPartners, tblOpponents}) g->setRowCount(0);
        return;
    }
    // Kept in a member so that ShowHeroes can redraw the table when portraits arrive, without
    // repeating the query.
    FSummary = SummarizeHistory(*FStats, FCache.get(), filter);
    const THistorySummary& s = FSummary;
    lSummary->setText(T(txSummary)
                          .arg(QString::fromStdString(filter.Player))
                          .arg(s.Total.Matches)
                          .arg(s.Total.Wins)
                          .arg(s.Total.Losses)
                          .arg(QLocale().toString(100.0 * s.Total.WinRate(), 'f', 1)));
    // A positive current streak gets an explicit plus sign: 3 is shown as "+3", while -2 already
    // carries its minus.
    lStreaks->setText(T(txStreaks)
                          .arg(s.Streaks.LongestWin)
                          .arg(s.Streaks.LongestLoss)
                          .arg(s.Streaks.Current > 0 ? "+" + QString::number(s.Streaks.Current)
                                                     : QString::number(s.Streaks.Current)));
    ShowHeroes();
    FillGroup<THistorySummaryRow>(tblMaps, s.ByMap, [](const THistorySummaryRow& r) { return QString::fromStdString(r.Key); });
    FillGroup<THistorySummaryRow>(tblModes, s.ByMode,
                                  [](const THistorySummaryRow& r) { return HistoryModeText(static_cast<int>(r.Id)); });
    // After the fill, since the height is computed from the rows now present.
    ShowAllRows(tblModes);
    auto tag = [](const THistoryCompanionRow& r) { return QString::fromStdString(r.BattleTag); };
    // The players met at least twice.
    FillGroup<THistoryCompanionRow>(tblPartners, SummarizeCompanions(*FStats, filter, TCompanionSide::Partner, 2), tag);
    FillGroup<THistoryCompanionRow>(tblOpponents, SummarizeCompanions(*FStats, filter, TCompanionSide::Opponent, 2), tag);
}

void TfHistoryView::ShowHeroes() {
    // Off while filling for the same reason as in FillGroup: a row that moved halfway would
    // receive another hero's figures.
    tblHeroes->setSortingEnabled(false);
    tblHeroes->clearContents();
    tblHeroes->setRowCount(0);
    // StartLooks also calls this when portraits arrive, possibly while no player is chosen and
    // FSummary still describes an earlier one.
    if (SummaryFilter().Player.empty()) return;
    const THistorySummary& s = FSummary;
    tblHeroes->setRowCount(static_cast<int>(s.ByHero.size()));
    for (int r = 0; r < static_cast<int>(s.ByHero.size()); ++r) {
        const THistorySummaryRow& h = s.ByHero[static_cast<size_t>(r)];
        const THeroFace face = FFaces.Latest(h.Key);
        auto* item = new QTableWidgetItem(face.Name);
        if (!face.Portrait.isNull()) item->setIcon(QIcon(face.Portrait));
        tblHeroes->setItem(r, 0, item);
        SetNumber(tblHeroes, r, 1, h.Matches);
        SetNumber(tblHeroes, r, 2, h.WinRate(), Percent(h.WinRate()));
        SetNumber(tblHeroes, r, 3, h.Kills, Decimal(h.Kills));
        SetNumber(tblHeroes, r, 4, h.Deaths, Decimal(h.Deaths));
        SetNumber(tblHeroes, r, 5, h.Assists, Decimal(h.Assists));
        // Shown without decimals but sorted by the exact average, so two rows with the same text
        // can still have a definite order.
        SetNumber(tblHeroes, r, 6, h.HeroDamage, Decimal(h.HeroDamage, 0));
        SetNumber(tblHeroes, r, 7, h.Healing, Decimal(h.Healing, 0));
    }
    tblHeroes->setSortingEnabled(true);
    tblHeroes->resizeColumnsToContents();
}

void TfHistoryView::ShowChart() {
    const THistorySummaryFilter filter = SummaryFilter();
    // With no player the result list is empty, and the chart shows its "no matches" text.
    FResults = filter.Player.empty() ? std::vector<THistoryResult>{} : ListPlayerResults(*FStats, filter);
    // Days are the player's days: a match played after midnight belongs to the day that began.
    for (THistoryResult& r : FResults) r.Time = LocalTimeText(r.Time).toStdString();
    const bool byDay = cbChart->currentIndex() == 1;
    pChart->SetPoints(byDay ? TrendByDay(FResults, cDayWindow) : TrendByMatch(FResults, cMatchWindow), byDay);
}

void TfHistoryView::StartLooks() {
    // The builds of the history and the heroes played in each, newest build first.
    std::map<int, std::set<std::string>, std::greater<int>> wanted = HeroesPerBuild(*FStats);
    // Signalled here as well, so whoever waits for looksLoaded is not left waiting when the
    // history is empty.
    if (wanted.empty()) {
        emit looksLoaded();
        return;
    }
    // The settings and paths are copied before the thread starts, and the thread works on its own
    // copies instead of the shared settings.
    TGameDataSettings settings = GameDataSettingsNow();
    settings.Offline = true;  // only what the installation and the cache hold: opening the history downloads nothing
    const std::string database = JoinPath(SettingsPath, "Cache.sdb"), cache = CachePath;
    // Call StartLooks once per window: assigning over a thread that is still joinable terminates
    // the program. Inside the thread, this is used for FStop and for posting work back, while
    // widgets are touched only in the posted calls.
    FLooks = std::thread([this, wanted = std::move(wanted), settings, database, cache] {
        auto dataModule = [&] {
            auto dm = MakeGameData(settings, database, cache);
            // Lets a long read inside the data module notice that the window is closing, so the
            // join in the destructor need not wait for the whole build.
            dm->Hooks.IsCancelled = [this] { return FStop.load(); };
            return dm;
        };
        try {
            std::set<int> available;
            {
                // The block limits the probe's lifetime: this data module is released before the
                // first build is loaded.
                auto probe = dataModule();
                available = BuildsWithGameData(*probe);
            }
            for (const auto& [build, heroes] : wanted) {
                if (FStop) return;
                // A build without game data at hand is skipped, and its matches keep the internal
                // hero names.
                if (!available.count(build)) continue;
                // One build's data at a time: a set is large.
                auto dm = dataModule();
                THeroLooks looks = LookUpHeroes(*dm, build, heroes);
                // Releases the build's data before the results are handed over and the next build
                // is opened.
                dm.reset();
                if (looks.empty()) continue;
                // Posted to the window's thread, because widgets, the model and QPixmap belong
                // there. The looks are moved into the call, so the two threads share nothing.
                QMetaObject::invokeMethod(this, [this, build, looks = std::move(looks)] {
                    for (const auto& [id, look] : looks)
                        FFaces.Add(build, id, {QString::fromStdString(look.Name), PortraitPixmap(look.Portrait)});
                    // The faces are stored first, since each of these steps reads them: the match
                    // list, the hero filter, the summary table and the players of the selected
                    // match.
                    FModel->HeroesChanged();
                    dbgHistory->resizeColumnToContents(THistoryMatchModel::mcHero);
                    FillFilterLists();
                    ShowHeroes();
                    ShowMatch(dbgHistory->currentIndex().row());
                }, Qt::QueuedConnection);
            }
        } catch (const std::exception&) {
            // no game data: internal names
        }
        // Queued calls to one object run in the order they were posted, so looksLoaded comes after
        // the last update. It is also posted when the data could not be read, but not when FStop
        // ended the loop early.
        QMetaObject::invokeMethod(this, [this] { emit looksLoaded(); }, Qt::QueuedConnection);
    });
}

bool TfHistoryView::ProcessSingle(const QString& FileName) {
    const std::string file = FileName.toStdString();
    bool added = false;
    try {
        TStormReplay replay;
        replay.LoadFromFile(file, ReplayFilesForStatistics);
        TStormReplayStatistic stats;
        stats.CalculateStatistic(replay);
        added = FHistory->AddMatchHistory(replay, stats, file);
        // AddMatchHistory returns false for a match it did not add, which is counted as already
        // recorded. The three numbers are therefore 1, 0, 0 or 0, 1, 0, and a failure gives 0, 0,
        // 1.
        lResult->setText(T(txImported).arg(added ? 1 : 0).arg(added ? 0 : 1).arg(0));
    } catch (const std::exception& e) {
        lResult->setText(T(txImported).arg(0).arg(0).arg(1));
        PlainMessage(this, QMessageBox::Warning, T(txCaption), QString::fromStdString(file + "    " + e.what()));
    }
    // Runs after a failure too; on success the new match may bring in a player, mode, hero or map
    // the filters did not offer before.
    Refresh();
    return added;
}

THistoryImportResult TfHistoryView::ProcessFolder(const QString& Folder) {
    const std::vector<std::string> files = FindReplayFiles({Folder.toStdString()});
    THistoryImportResult result;
    // Carries an exception out of the procedure to the message at the end, so it does not pass
    // through ExecuteProcedure.
    std::exception_ptr failure;
    TfDownload progress(this);
    // The procedure captures result and failure by reference, and the code after the call reads
    // both, so it relies on the procedure having finished when ExecuteProcedure returns.
    progress.ExecuteProcedure(T(txLoadReplays), true, [&](TProgressState& p) {
        std::atomic<bool> stop{false};
        p.SetMax(static_cast<int64_t>(files.size()));
        p.SetMessage(T(txProgress).arg(0).arg(files.size()).toStdString());
        THistoryImport import(*FHistory, *FStats);
        try {
            // result is assigned only when Run returns; if it throws, the value stays as it was
            // constructed.
            result = import.Run(files, THistoryImportOptions{}, [&](const THistoryImportProgress& r) {
                // Cancelling is passed on at each progress report: the flag set here is the one
                // Run was given through its last argument.
                if (p.IsCanceled()) stop = true;
                p.SetPosition(static_cast<int64_t>(r.Done));
                p.SetMessage(T(txProgress).arg(r.Done).arg(r.Total).toStdString());
            }, &stop);
        } catch (...) {
            failure = std::current_exception();
        }
        return true;
    });
    lResult->setText(T(txImported).arg(result.Added).arg(result.AlreadyRecorded).arg(result.Failed));
    // Called even after a cancelled or failed run, because matches added before the stop belong in
    // the lists.
    Refresh();
    QStringList lines;
    for (const auto& f : result.Failures) lines << QString::fromStdString(f);
    if (failure) {
        try {
            // Rethrown just to read its text, which is listed after the failures of single files,
            // so the user gets one message for the whole run.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            lines << QString::fromUtf8(e.what());
        }
    }
    if (!lines.isEmpty()) PlainMessage(this, QMessageBox::Warning, T(txLoadReplays), lines.join("\n"));
    return result;
}

} // namespace selvaro
