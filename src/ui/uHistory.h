// The match history window. On top the player whose history it shows (the configured battle
// tag, or any recorded player) with the mode and period filters; below three pages: the
// matches (hero filter, map filter, a player met; double-click opens the replay viewer) with
// the players of the chosen match, the summary (per hero with portraits, per map and mode,
// partners and opponents, streaks) and the chart of the win rate over time with the matches
// per day. Hero names and portraits come from the game data of each match's build, read on a
// worker once the window is open; until then, and for builds without data, heroes are shown
// by their internal names. Two commands record replays (one file; every replay below a
// folder, through the progress window).
#pragma once

#include "services/HistoryImport.h"
#include "services/HistorySummary.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDialog>
#include <QPixmap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace SQLite {
class Database;
}

namespace selvaro {

class TMapNameResolver;
class TMatchHistory;
class TSHA256Loader;

// A hero as the window shows it: localized name and portrait, or the internal name alone.
struct THeroFace {
    QString Name;
    QPixmap Portrait;  // null without a picture
};

// The looks of the heroes per build, filled in as the game data of each build is read.
class THeroFaces {
public:
    // The hero of a match of Build; the internal name without a picture when the build has no data.
    THeroFace Of(int Build, const std::string& Hero) const;
    // The hero in the newest build that knows it (for figures over many builds).
    THeroFace Latest(const std::string& Hero) const;
    void Add(int Build, const std::string& Hero, THeroFace Face);
    bool Empty() const { return FByBuild.empty(); }

private:
    std::map<int, std::map<std::string, THeroFace>> FByBuild;
};

// The matches as rows: date, mode, map, hero (portrait), result (coloured), length, T/D/A.
class THistoryMatchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { mcDate, mcMode, mcMap, mcHero, mcResult, mcLength, mcFigures, mcCount };
    explicit THistoryMatchModel(const THeroFaces& Faces, QObject* Parent = nullptr);
    void SetRows(std::vector<THistoryMatchRow> Rows);
    const std::vector<THistoryMatchRow>& Rows() const { return FRows; }
    // The hero column again (after new looks).
    void HeroesChanged();

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    const THeroFaces& FFaces;
    std::vector<THistoryMatchRow> FRows;
    QStringList FHeaders;
};

// The win rate over time as a line (0 to 100 %, the 50 % line marked) over bars of the matches
// per day.
class TfHistoryChart : public QWidget {
    Q_OBJECT
public:
    explicit TfHistoryChart(QWidget* Parent = nullptr);
    // ByDay: one point per day, with bars of the matches; else one point per match.
    void SetPoints(std::vector<THistoryTrendPoint> Points, bool ByDay);
    const std::vector<THistoryTrendPoint>& Points() const { return FPoints; }
    bool ByDay() const { return FByDay; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::vector<THistoryTrendPoint> FPoints;
    bool FByDay = false;
};

// The game mode's name in the user's language.
QString HistoryModeText(int Mode);

class TfHistoryView : public QDialog {
    Q_OBJECT
public:
    // Opens stats.sdb and Cache.sdb of the settings folder (creating them when missing).
    // LoadLooks: read hero names and portraits from the game data on a worker.
    explicit TfHistoryView(QWidget* Parent = nullptr, bool LoadLooks = true);
    ~TfHistoryView() override;

    // Reads the players, the matches, the summary and the chart again.
    void Refresh();

    // Records one replay file; a failure is shown in a message box. True when it was added.
    bool ProcessSingle(const QString& FileName);
    // Records every replay below the folder through the progress window (count, cancel);
    // failures are listed in one message box afterwards.
    THistoryImportResult ProcessFolder(const QString& Folder);

    // The day periods end with (today unless set).
    QDate Today;
    // Opens a replay in the viewer (double-click on a match).
    std::function<void(const QString&)> OnOpenReplay;
    // The looks of the heroes read so far.
    const THeroFaces& Faces() const { return FFaces; }
    THistoryMatchModel* Matches() const { return FModel; }

    QComboBox* cbPlayer = nullptr;
    QComboBox* cbMode = nullptr;
    QComboBox* cbPeriod = nullptr;
    QComboBox* cbHero = nullptr;
    QComboBox* cbMap = nullptr;
    QLineEdit* eWith = nullptr;
    QTabWidget* tsPages = nullptr;
    QTableView* dbgHistory = nullptr;
    QTableWidget* dbgMatchInfo = nullptr;
    QLabel* lSummary = nullptr;
    QLabel* lStreaks = nullptr;
    QTableWidget* tblHeroes = nullptr;
    QTableWidget* tblMaps = nullptr;
    QTableWidget* tblModes = nullptr;
    QTableWidget* tblPartners = nullptr;
    QTableWidget* tblOpponents = nullptr;
    QComboBox* cbChart = nullptr;
    TfHistoryChart* pChart = nullptr;
    QLabel* lResult = nullptr;
    QPushButton* bProcessSingle = nullptr;
    QPushButton* bProcessRep = nullptr;

signals:
    // The game data of every build of the history was looked at (names and portraits shown).
    void looksLoaded();

private:
    std::string Player() const;
    THistorySummaryFilter SummaryFilter() const;
    void FillFilterLists();
    void ShowMatches();
    void ShowMatch(int Row);
    void ShowSummary();
    void ShowChart();
    void StartLooks();
    void ShowHeroes();

    std::unique_ptr<SQLite::Database> FStats, FCache;
    std::unique_ptr<TSHA256Loader> FLoader;
    std::unique_ptr<TMapNameResolver> FMaps;
    std::unique_ptr<TMatchHistory> FHistory;
    THeroFaces FFaces;
    THistoryMatchModel* FModel = nullptr;
    std::vector<THistoryResult> FResults;
    THistorySummary FSummary;
    bool FFilling = false;
    std::thread FLooks;
    std::atomic<bool> FStop{false};
};

} // namespace selvaro
