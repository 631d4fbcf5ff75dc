// The match history window: the recorded matches above, the players of the chosen match
// below, the figures of the configured player on top, and the two commands that record
// replays (one file; every replay below a folder, through the progress window).
#pragma once

#include "services/HistoryImport.h"
#include "services/HistorySummary.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace SQLite {
class Database;
}

namespace selvaro {

class TMapNameResolver;
class TMatchHistory;
class TSHA256Loader;

class TfHistoryView : public QDialog {
    Q_OBJECT
public:
    // Opens stats.sdb and Cache.sdb of the settings folder (creating them when missing).
    explicit TfHistoryView(QWidget* Parent = nullptr);
    ~TfHistoryView() override;

    // Reads the matches, the figures and the current match's players again.
    void Refresh();

    // Records one replay file; a failure is shown in a message box. True when it was added.
    bool ProcessSingle(const QString& FileName);
    // Records every replay below the folder through the progress window (count, cancel);
    // failures are listed in one message box afterwards.
    THistoryImportResult ProcessFolder(const QString& Folder);

    QTableWidget* dbgHistory = nullptr;
    QTableWidget* dbgMatchInfo = nullptr;
    QLabel* lSummary = nullptr;
    QLabel* lResult = nullptr;
    QPushButton* bProcessSingle = nullptr;
    QPushButton* bProcessRep = nullptr;

private:
    void ShowMatch(int Row);
    void ShowSummary();

    std::unique_ptr<SQLite::Database> FStats, FCache;
    std::unique_ptr<TSHA256Loader> FLoader;
    std::unique_ptr<TMapNameResolver> FMaps;
    std::unique_ptr<TMatchHistory> FHistory;
    std::vector<THistoryMatchRow> FMatches;
};

} // namespace selvaro
