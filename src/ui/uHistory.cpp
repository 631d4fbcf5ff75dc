// The match history window.
#include "ui/uHistory.h"

#include "params/uLocalize.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"
#include "ui/uDownload.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace selvaro {

namespace {

// Texts of this window in the UI text table.
enum : int {
    txCaption = 150,        // "История матчей"
    txRecordReplay = 151,   // "Записать повтор..."
    txRecordFolder = 152,   // "Записать папку..."
    txLoadReplays = 153,    // "Загрузка повторов"
    txMatchColumns = 154,   // tab-separated headers of the match grid
    txPlayerColumns = 155,  // tab-separated headers of the player grid
    txSummary = 156,        // "%1: матчей %2, побед %3, поражений %4, процент побед %5%"
    txNoPlayer = 157,       // no battle tag configured
    txImported = 158,       // "Добавлено: %1, уже записано: %2, с ошибками: %3"
    txProgress = 159,       // "Повторы: %1 из %2"
    txClose = 87,           // "Закрыть"
};

QString T(int Index) { return QString::fromStdString(GetText(static_cast<uint8_t>(Index))); }

// The name of a mode as the main window shows it, where it has one.
QString ModeText(int Mode) {
    switch (Mode) {
    case gmHeroLeague: return T(20);
    case gmQuickMatch: return T(21);
    case gmTeamLeague: return T(22);
    case gmUnrankedDraft: return T(23);
    case gmBrawl: return T(24);
    case gmCustom: return T(25);
    case gmNexusLeague: return T(118);
    default: break;
    }
    const char* name = Mode >= 0 && Mode < GameModeCount ? GameModeName(static_cast<TGameMode>(Mode)) : "";
    return *name ? QString::fromLatin1(name + 2) : QString::number(Mode);
}

// In the user's number format (a decimal comma in Russian).
QString Percent(double Rate) { return QLocale().toString(100.0 * Rate, 'f', 1); }

void SetHeaders(QTableWidget* Grid, int TextIndex) {
    const QStringList headers = T(TextIndex).split('\t');
    Grid->setColumnCount(static_cast<int>(headers.size()));
    Grid->setHorizontalHeaderLabels(headers);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setStretchLastSection(true);
}

void SetCell(QTableWidget* Grid, int Row, int Column, const QString& Text, bool Number = false) {
    auto* item = new QTableWidgetItem(Text);
    if (Number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Grid->setItem(Row, Column, item);
}

} // namespace

TfHistoryView::TfHistoryView(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TfHistoryView");
    setWindowTitle(T(txCaption));
    resize(980, 640);

    FCache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
    FStats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    FStats->setBusyTimeout(10000);
    FCache->setBusyTimeout(10000);  // the data module may be writing the cache meanwhile
    std::string depot;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        depot = Settings.DepotServer;
    }
    if (!depot.empty()) FLoader = MakeDepotLoader(depot);
    FMaps = std::make_unique<TMapNameResolver>(*FCache, CommonDataPath, FLoader.get());
    FHistory = std::make_unique<TMatchHistory>(*FStats, *FCache, *FMaps);

    auto* root = new QVBoxLayout(this);
    lSummary = new QLabel(this);
    lSummary->setObjectName("lSummary");
    lSummary->setWordWrap(true);
    lSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(lSummary);

    auto* split = new QSplitter(Qt::Vertical, this);
    dbgHistory = new QTableWidget(split);
    dbgHistory->setObjectName("dbgHistory");
    SetHeaders(dbgHistory, txMatchColumns);
    dbgMatchInfo = new QTableWidget(split);
    dbgMatchInfo->setObjectName("dbgMatchInfo");
    SetHeaders(dbgMatchInfo, txPlayerColumns);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    root->addWidget(split, 1);
    connect(dbgHistory, &QTableWidget::currentCellChanged, this, [this](int Row, int, int, int) { ShowMatch(Row); });

    auto* buttons = new QHBoxLayout();
    bProcessSingle = new QPushButton(T(txRecordReplay), this);
    bProcessSingle->setObjectName("bProcessSingle");
    bProcessRep = new QPushButton(T(txRecordFolder), this);
    bProcessRep->setObjectName("bProcessRep");
    lResult = new QLabel(this);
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
        if (!file.isEmpty()) ProcessSingle(file);
    });
    connect(bProcessRep, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, T(txRecordFolder));
        if (!folder.isEmpty()) ProcessFolder(folder);
    });

    Refresh();
}

TfHistoryView::~TfHistoryView() = default;

void TfHistoryView::Refresh() {
    const int64_t current = dbgHistory->currentRow() >= 0 && dbgHistory->currentRow() < static_cast<int>(FMatches.size())
                                ? FMatches[static_cast<size_t>(dbgHistory->currentRow())].Id
                                : -1;
    FMatches = ListHistoryMatches(*FStats, FCache.get());
    dbgHistory->blockSignals(true);
    dbgHistory->clearContents();
    dbgHistory->setRowCount(static_cast<int>(FMatches.size()));
    int select = FMatches.empty() ? -1 : 0;
    for (int r = 0; r < static_cast<int>(FMatches.size()); ++r) {
        const THistoryMatchRow& m = FMatches[static_cast<size_t>(r)];
        if (m.Id == current) select = r;
        SetCell(dbgHistory, r, 0, QString::fromStdString(m.Time));
        SetCell(dbgHistory, r, 1, ModeText(m.Mode));
        SetCell(dbgHistory, r, 2, QString::fromStdString(m.Map));
        SetCell(dbgHistory, r, 3, QString::asprintf("%d:%02d", m.Seconds / 60, m.Seconds % 60), true);
        SetCell(dbgHistory, r, 4, m.Winner < 0 ? QString("-") : QString::number(m.Winner), true);
        SetCell(dbgHistory, r, 5, QString::number(m.Players), true);
        SetCell(dbgHistory, r, 6, QString::fromStdString(m.File));
    }
    dbgHistory->resizeColumnsToContents();
    dbgHistory->blockSignals(false);
    if (select >= 0) dbgHistory->setCurrentCell(select, 0);
    ShowMatch(select);
    ShowSummary();
}

void TfHistoryView::ShowMatch(int Row) {
    dbgMatchInfo->clearContents();
    dbgMatchInfo->setRowCount(0);
    if (Row < 0 || Row >= static_cast<int>(FMatches.size())) return;
    const auto players = ListMatchPlayers(*FStats, FMatches[static_cast<size_t>(Row)].Id);
    dbgMatchInfo->setRowCount(static_cast<int>(players.size()));
    for (int r = 0; r < static_cast<int>(players.size()); ++r) {
        const THistoryPlayerRow& p = players[static_cast<size_t>(r)];
        SetCell(dbgMatchInfo, r, 0, QString::fromStdString(p.BattleTag));
        SetCell(dbgMatchInfo, r, 1, QString::number(p.Team), true);
        SetCell(dbgMatchInfo, r, 2, QString::fromStdString(p.Hero));
        SetCell(dbgMatchInfo, r, 3, QString::number(p.HeroLevel), true);
        SetCell(dbgMatchInfo, r, 4, QString::number(p.PlayerLevel), true);
        SetCell(dbgMatchInfo, r, 5, QString::number(p.Takedowns), true);
        SetCell(dbgMatchInfo, r, 6, QLocale().toString(p.Deaths, 'g', 4), true);
        SetCell(dbgMatchInfo, r, 7, QString::number(p.HeroDamage), true);
        SetCell(dbgMatchInfo, r, 8, QString::number(p.DamageTaken), true);
        SetCell(dbgMatchInfo, r, 9, QString::number(p.Healing), true);
        SetCell(dbgMatchInfo, r, 10, QString::number(p.Experience), true);
    }
    dbgMatchInfo->resizeColumnsToContents();
}

void TfHistoryView::ShowSummary() {
    THistorySummaryFilter filter;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        filter.Player = Settings.Battletag;
    }
    if (filter.Player.empty()) {
        lSummary->setText(T(txNoPlayer));
        return;
    }
    const THistorySummary s = SummarizeHistory(*FStats, FCache.get(), filter);
    QString text = T(txSummary)
                       .arg(QString::fromStdString(filter.Player))
                       .arg(s.Total.Matches)
                       .arg(s.Total.Wins)
                       .arg(s.Total.Losses)
                       .arg(Percent(s.Total.WinRate()));
    auto line = [&](const std::vector<THistorySummaryRow>& Rows, bool Modes) {
        QStringList parts;
        for (size_t i = 0; i < Rows.size() && i < 6; ++i) {
            const auto& r = Rows[i];
            parts << QString("%1 %2/%3 (%4%)")
                         .arg(Modes ? ModeText(static_cast<int>(r.Id)) : QString::fromStdString(r.Key))
                         .arg(r.Wins)
                         .arg(r.Losses)
                         .arg(Percent(r.WinRate()));
        }
        return parts.join("   ");
    };
    if (s.Total.Matches > 0) text += "\n" + line(s.ByMode, true) + "\n" + line(s.ByHero, false) + "\n" + line(s.ByMap, false);
    lSummary->setText(text);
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
        lResult->setText(T(txImported).arg(added ? 1 : 0).arg(added ? 0 : 1).arg(0));
    } catch (const std::exception& e) {
        lResult->setText(T(txImported).arg(0).arg(0).arg(1));
        QMessageBox::warning(this, T(txCaption), QString::fromStdString(file + "    " + e.what()));
    }
    Refresh();
    return added;
}

THistoryImportResult TfHistoryView::ProcessFolder(const QString& Folder) {
    const std::vector<std::string> files = FindReplayFiles({Folder.toStdString()});
    THistoryImportResult result;
    std::exception_ptr failure;
    TfDownload progress(this);
    progress.ExecuteProcedure(T(txLoadReplays), true, [&](TProgressState& p) {
        std::atomic<bool> stop{false};
        p.SetMax(static_cast<int64_t>(files.size()));
        p.SetMessage(T(txProgress).arg(0).arg(files.size()).toStdString());
        THistoryImport import(*FHistory, *FStats);
        try {
            result = import.Run(files, THistoryImportOptions{}, [&](const THistoryImportProgress& r) {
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
    Refresh();
    QStringList lines;
    for (const auto& f : result.Failures) lines << QString::fromStdString(f);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            lines << QString::fromUtf8(e.what());
        }
    }
    if (!lines.isEmpty()) QMessageBox::warning(this, T(txLoadReplays), lines.join("\n"));
    return result;
}

} // namespace selvaro
