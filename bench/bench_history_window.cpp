// Opening the match history window on a history of 10,000 matches (aim: under one second), and
// the window's answer to a change of the hero filter, of the player and of the chart kind; each
// the best of three, on the offscreen platform.
//
// Usage: bench_history_window [MATCHES]   (default 10000)
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "services/DatabaseScripts.h"
#include "ui/uHistory.h"

#include "HistoryFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace selvaro;

namespace {

double Seconds(auto F) {
    const auto start = std::chrono::steady_clock::now();
    F();
    QApplication::processEvents();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int matches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    TPathOverrides paths;
    paths.SettingsDir = dir.path().toStdString();
    InitPaths(paths);
    Settings.LoadSettings();
    Settings.Battletag = "Player#1";
    {
        SQLite::Database stats(dir.filePath("stats.sdb").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        UpgradeDatabase(StatsDatabaseScript(), stats);
        selvaro::bench::FillLargeHistory(stats, matches);
    }
    double open = 1e9, hero = 1e9, player = 1e9, chart = 1e9;
    int rows = 0;
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<TfHistoryView> view;
        open = std::min(open, Seconds([&] {
            view = std::make_unique<TfHistoryView>(nullptr, false);
            view->show();
        }));
        rows = view->Matches()->rowCount();
        hero = std::min(hero, Seconds([&] { view->cbHero->setCurrentIndex(view->cbHero->findData("Jaina")); }));
        player = std::min(player, Seconds([&] { view->cbPlayer->setCurrentText("Renamed20#1"); }));
        chart = std::min(chart, Seconds([&] { view->cbChart->setCurrentIndex(1 - view->cbChart->currentIndex()); }));
    }
    std::printf("history window on %d matches (%d listed): open %.0f ms%s; hero filter %.0f ms; another player %.0f ms;"
                " chart kind %.0f ms\n",
                matches, rows, open * 1e3, open > 1.0 ? "  OVER ONE SECOND" : "", hero * 1e3, player * 1e3, chart * 1e3);
    return 0;
}
