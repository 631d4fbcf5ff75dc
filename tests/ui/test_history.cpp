// The match history window: a folder recorded through the progress window (a damaged file
// listed afterwards), the matches above and the chosen match's players below, the figures of
// the configured player, and one replay recorded again.
#include "UiFixture.h"
#include "UiTest.h"

#include "services/DatabaseScripts.h"
#include "services/HistoryLooks.h"
#include "replay/StormReplayStatistic.h"
#include "services/uDM.h"
#include "ui/uHistory.h"

#include <ctime>
#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <fstream>

using namespace selvaro;
using namespace selvaro::uitest;
namespace fs = std::filesystem;

class HistoryWindowTest : public QObject {
    Q_OBJECT
private slots:
    void RecordsAFolderAndShowsMatchesPlayersAndFigures() {
        const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
        if (!fs::is_directory(shared)) QSKIP("shared replays not found");
        TTempSettings settings;
        Settings.Battletag = "lavakill#1316";
        Settings.DepotServer = "127.0.0.1:1";  // nothing listens: map names come from the details
        const fs::path folder = fs::path(settings.Path()) / "replays";
        fs::create_directories(folder / "old");
        fs::copy_file(shared / "AIDragonShire1_75589.StormReplay", folder / "AIDragonShire1_75589.StormReplay");
        fs::copy_file(shared / "HanamuraTemple1_75132.StormReplay", folder / "old" / "HanamuraTemple1_75132.StormReplay");
        std::ofstream(folder / "Broken.StormReplay") << "not a replay";

        TfHistoryView view(nullptr, false);
        view.show();
        QCOMPARE(view.Matches()->rowCount(), 0);
        // The progress window is modal first; the list of failures comes after it.
        QString message;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                message = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        const THistoryImportResult result = view.ProcessFolder(QString::fromStdString(folder.string()));
        answer.stop();
        QCOMPARE(result.Added, size_t(2));
        QCOMPARE(result.Failed, size_t(1));
        QVERIFY2(message.startsWith(QString::fromStdString((folder / "Broken.StormReplay").string() + "    ")),
                 qPrintable(message));

        // Newest first: the match against AI (August 2019) above the Hanamura match (July 2019).
        const THistoryMatchModel* model = view.Matches();
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(model->Rows()[0].File.ends_with("AIDragonShire1_75589.StormReplay"));
        QCOMPARE(model->index(0, THistoryMatchModel::mcMap).data().toString(), QString("Dragon Shire"));
        QCOMPARE(model->index(0, THistoryMatchModel::mcMode).data().toString(), HistoryModeText(gmCooperativeAI));
        QVERIFY(HistoryModeText(gmCooperativeAI) != "CooperativeAI");
        // The configured player's hero (no game data here: the internal name) and result.
        QCOMPARE(model->index(1, THistoryMatchModel::mcHero).data().toString(), QString("DVa"));
        QCOMPARE(model->index(1, THistoryMatchModel::mcResult).data().toString(), T(179).split('\t')[0]);
        QCOMPARE(model->index(1, THistoryMatchModel::mcResult).data(Qt::ForegroundRole).value<QColor>(), QColor(0x2e, 0x8b, 0x3a));
        QCOMPARE(view.dbgMatchInfo->rowCount(), 1);  // the one human player of a match against the computer
        QCOMPARE(view.dbgMatchInfo->item(0, 0)->text(), QString("lavakill#1316"));
        view.dbgHistory->setCurrentIndex(model->index(1, 0));
        QCOMPARE(view.dbgMatchInfo->rowCount(), 10);
        {
            // Under each heading its number, the game's own: takedowns, kills, deaths, assists.
            std::vector<std::string> warnings;
            auto replay = LoadReplayForStatistics((shared / "HanamuraTemple1_75132.StormReplay").string(), warnings);
            TStormReplayStatistic record;
            record.CalculateStatistic(*replay);
            QCOMPARE(view.dbgMatchInfo->columnCount(), T(155).split('\t').size());
            for (int r = 0; r < 10; ++r) {
                const TPlayer& p = record.Players[static_cast<size_t>(r)];
                const int32_t shown[] = {p.Takedowns, p.LastHitKills, p.Deaths, p.Assists};
                for (int c = 0; c < 4; ++c) QCOMPARE(view.dbgMatchInfo->item(r, 5 + c)->text(), QString::number(shown[c]));
            }
        }
        // Double-click opens the match in the viewer.
        QString opened;
        view.OnOpenReplay = [&](const QString& File) { opened = File; };
        const QRect cell = view.dbgHistory->visualRect(model->index(1, THistoryMatchModel::mcMap));
        QTest::mouseClick(view.dbgHistory->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view.dbgHistory->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY2(opened.endsWith("HanamuraTemple1_75132.StormReplay"), qPrintable(opened));
        // The figures of the configured player are those of the history's own summary.
        SQLite::Database stats(settings.Path() + "/stats.sdb");
        THistorySummaryFilter filter;
        filter.Player = "lavakill#1316";
        const THistorySummary s = SummarizeHistory(stats, nullptr, filter);
        QVERIFY(s.Total.Matches >= 1);
        QVERIFY2(view.lSummary->text().startsWith(
                     T(156).arg("lavakill#1316").arg(s.Total.Matches).arg(s.Total.Wins).arg(s.Total.Losses)
                         .arg(QLocale().toString(100.0 * s.Total.WinRate(), 'f', 1))),
                 qPrintable(view.lSummary->text()));

        QDir().mkpath(SELVARO_BINARY_DIR "/test-artifacts");
        view.grab().save(SELVARO_BINARY_DIR "/test-artifacts/history-window.png");

        // The same replay again adds nothing.
        QVERIFY(!view.ProcessSingle(QString::fromStdString((folder / "AIDragonShire1_75589.StormReplay").string())));
        QCOMPARE(view.Matches()->rowCount(), 2);
    }

    // The filters narrow the match list, the player list switches whose history it is, the
    // summary tables and the chart follow; on a small history worked out by hand (Ann#1's six
    // matches: W L L (none) W W from 2020-01-01 to 2020-01-07, Jaina in matches 2, 5, 6).
    void FiltersSummaryAndChartOfAHandMadeHistory() {
        TTempSettings settings;
        Settings.Battletag = "Ann#1";
        {
            SQLite::Database stats(settings.Path() + "/stats.sdb", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            UpgradeDatabase(StatsDatabaseScript(), stats);
            stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Ann#1'), (2, 'Bob#2'), (3, 'Cy#3')");
            stats.exec("insert into knownBattleTags (BTag, idPlayer, lastSeen) values ('Ann#1', 1, '2020-01-07'),"
                       " ('Bob#2', 2, '2020-01-01'), ('Robert#2', 2, '2020-01-06'), ('Cy#3', 3, '2020-01-02')");
            const int QM = gmQuickMatch, HL = gmHeroLeague;
            const struct {
                int Id, Mode, Winner;
                const char* Time;
            } matches[] = {{1, QM, 0, "2020-01-01 10:00"}, {2, QM, 0, "2020-01-02 10:00"}, {3, HL, 1, "2020-01-02 12:00"},
                           {4, QM, -1, "2020-01-05 10:00"}, {5, QM, 1, "2020-01-06 10:00"}, {6, QM, 1, "2020-01-07 10:00"}};
            for (const auto& m : matches)
                stats.exec("insert into matchHistory (idHistory, gameType, idMap, winTeam, dtCreate, matchHash, duration, patch)"
                           " values (" + std::to_string(m.Id) + ", " + std::to_string(m.Mode) + ", " +
                           (m.Id % 2 ? "9" : "15") + ", " + std::to_string(m.Winner) + ", '" + m.Time + ":00.000', '{" +
                           std::to_string(m.Id) + "}', 9600, 75132)");
            // Ann (1) with Bob (2) in matches 1, 2, 4, 5; against Cy (3) in 1, 2; with Cy in 3.
            stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero, Takedowns, LastHitKills, Death) values"
                       " (1, 1, 0, 'Abathur', 10, 4, 2), (1, 2, 0, 'Muradin', 0, 0, 0), (1, 3, 1, 'Zeratul', 0, 0, 0),"
                       " (2, 1, 1, 'Jaina', 8, 6, 4), (2, 2, 1, 'Muradin', 0, 0, 0), (2, 3, 0, 'Zeratul', 0, 0, 0),"
                       " (3, 1, 0, 'Abathur', 5, 1, 5), (3, 3, 0, 'Zeratul', 0, 0, 0),"
                       " (4, 1, 0, 'Abathur', 0, 0, 2), (4, 2, 0, 'Muradin', 0, 0, 0),"
                       " (5, 1, 1, 'Jaina', 12, 8, 1), (5, 2, 1, 'Muradin', 0, 0, 0), (6, 1, 1, 'Jaina', 4, 2, 1)");
        }
        TfHistoryView view(nullptr, false);
        view.Today = QDate(2020, 1, 7);
        view.show();
        const THistoryMatchModel* model = view.Matches();
        auto ids = [&] {
            QList<int64_t> out;
            for (const auto& r : model->Rows()) out << r.Id;
            return out;
        };
        QCOMPARE(view.cbPlayer->currentText(), QString("Ann#1"));
        QCOMPARE(ids(), (QList<int64_t>{6, 5, 4, 3, 2, 1}));
        // Kills / deaths / assists: Ann's 6 kills of her 8 takedowns in match 2.
        QCOMPARE(model->index(4, THistoryMatchModel::mcFigures).data().toString(), QString("6 / 4 / 2"));
        QVERIFY(model->index(2, THistoryMatchModel::mcResult).data().toString().isEmpty());  // no winner

        // Hero, then mode: Ann played only Abathur in Hero League, so the hero goes back to all.
        view.cbHero->setCurrentIndex(view.cbHero->findData("Jaina"));
        QCOMPARE(ids(), (QList<int64_t>{6, 5, 2}));
        view.cbMode->setCurrentIndex(view.cbMode->findData(int(gmHeroLeague)));
        QCOMPARE(view.cbHero->currentIndex(), 0);
        QCOMPARE(ids(), (QList<int64_t>{3}));
        view.cbMode->setCurrentIndex(0);
        view.cbMap->setCurrentIndex(view.cbMap->findData(qlonglong(15)));
        QCOMPARE(ids(), (QList<int64_t>{6, 4, 2}));
        view.cbMap->setCurrentIndex(0);
        view.eWith->setText("ROB");  // Bob's later tag, any case
        QCOMPARE(ids(), (QList<int64_t>{5, 4, 2, 1}));
        view.eWith->clear();
        // The last 7 days up to January 7th hold every match; up to the 10th, matches 4 to 6.
        view.cbPeriod->setCurrentIndex(1);
        QCOMPARE(ids().size(), 6);
        view.Today = QDate(2020, 1, 10);
        view.cbPeriod->setCurrentIndex(0);
        view.cbPeriod->setCurrentIndex(1);
        QCOMPARE(ids(), (QList<int64_t>{6, 5, 4}));
        view.cbPeriod->setCurrentIndex(0);

        // Summary: streaks, heroes, partners and opponents met at least twice.
        QVERIFY2(view.lStreaks->text().contains("2") && view.lStreaks->text().contains("+2"),
                 qPrintable(view.lStreaks->text()));
        QCOMPARE(view.tblHeroes->rowCount(), 2);
        QCOMPARE(view.tblPartners->rowCount(), 1);
        QCOMPARE(view.tblPartners->item(0, 0)->text(), QString("Robert#2"));
        QCOMPARE(view.tblPartners->item(0, 1)->text(), QString("4"));
        QCOMPARE(view.tblOpponents->rowCount(), 1);
        QCOMPARE(view.tblOpponents->item(0, 0)->text(), QString("Cy#3"));
        // Sorting by the win rate is by number, not by text.
        view.tblHeroes->sortItems(2, Qt::DescendingOrder);
        QCOMPARE(view.tblHeroes->item(0, 0)->text(), QString("Jaina"));  // 2 of 3 against 1 of 2

        // Chart: the rolling win rate per match, then per day with every day of the period.
        view.cbChart->setCurrentIndex(0);
        QVERIFY(!view.pChart->ByDay());
        QList<double> rates;
        for (const auto& p : view.pChart->Points()) rates << p.WinRate;
        QCOMPARE(rates, (QList<double>{1.0, 0.5, 1.0 / 3, 1.0 / 3, 0.5, 0.6}));  // the last 20: all so far
        view.cbChart->setCurrentIndex(1);
        QVERIFY(view.pChart->ByDay());
        QCOMPARE(view.pChart->Points().size(), size_t(7));
        QCOMPARE(view.pChart->Points()[1].Matches, 2);
        QCOMPARE(view.pChart->Points()[3].Matches, 0);
        QCOMPARE(view.pChart->Points().back().WinRate, 0.6);  // 3 of 5 over the last 7 days
        // Days are local: fourteen hours east of UTC, the matches of 10:00 and 12:00 UTC were
        // played the next day.
        {
            const QByteArray zone = qgetenv("TZ");
            qputenv("TZ", "Pacific/Kiritimati");
            tzset();
            view.cbChart->setCurrentIndex(0);
            view.cbChart->setCurrentIndex(1);
            if (zone.isNull()) qunsetenv("TZ");
            else qputenv("TZ", zone);
            tzset();
            QCOMPARE(view.pChart->Points().size(), size_t(7));
            QCOMPARE(QString::fromStdString(view.pChart->Points().front().Label), QString("2020-01-02"));
            QCOMPARE(view.pChart->Points()[1].Matches, 2);  // January 3rd, local
        }
        view.tsPages->setCurrentIndex(2);
        QDir().mkpath(SELVARO_BINARY_DIR "/test-artifacts");
        view.grab().save(SELVARO_BINARY_DIR "/test-artifacts/history-chart.png");

        // Bob's history: the player list offers every recorded player by the tag seen last.
        QVERIFY(view.cbPlayer->findText("Robert#2") >= 0);
        view.cbPlayer->setCurrentText("Robert#2");
        QCOMPARE(ids(), (QList<int64_t>{6, 5, 4, 3, 2, 1}));
        QCOMPARE(model->Rows()[1].Hero, std::string("Muradin"));
        QVERIFY(!model->Rows()[0].WithPlayer);
        QCOMPARE(view.tblPartners->item(0, 0)->text(), QString("Ann#1"));
    }
};

SELVARO_UI_TEST(HistoryWindowTest)

// Pictures of the window with real game data (scripts/screenshots-viewer.sh): the shared
// replays are recorded, with a made-up season of the build the cache server publishes for the
// configured player; the build's data is fetched as the replay viewer fetches it, then the
// window reads names and portraits from the cache.
class HistoryScreenshot : public QObject {
    Q_OBJECT
private slots:
    void Pages() {
        const QString dir = qEnvironmentVariable("SELVARO_SCREENSHOT_DIR");
        const QString server = qEnvironmentVariable("SELVARO_SCREENSHOT_CACHE_SERVER");
        const int build = qEnvironmentVariableIntValue("SELVARO_SCREENSHOT_BUILD");
        const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
        if (dir.isEmpty() || server.isEmpty() || !build || !fs::is_directory(shared))
            QSKIP("SELVARO_SCREENSHOT_DIR, SELVARO_SCREENSHOT_CACHE_SERVER and SELVARO_SCREENSHOT_BUILD not set");
        // SELVARO_SCREENSHOT_LANG=en: the English interface and game texts, files named *_en.png.
        const bool english = qEnvironmentVariable("SELVARO_SCREENSHOT_LANG") == "en";
        const QString suffix = english ? "_en.png" : ".png";
        struct TRestore {
            TUiLanguage L;
            ~TRestore() { SetUiLanguage(L); }
        } restore{UiLanguage()};
        SetUiLanguage(english ? TUiLanguage::English : TUiLanguage::Russian);
        TTempSettings settings;
        Settings.SetInGameLocalization(english ? "enUS" : "ruRU");
        Settings.Battletag = "lavakill#1316";
        Settings.DepotServer = "127.0.0.1:1";
        const char* heroes[] = {"DVa", "Jaina", "FaerieDragon", "Muradin", "DemonHunter", "Azmodan", "Tinker", "Hanzo"};
        {
            TfHistoryView recorder(nullptr, false);
            QTimer answer;
            answer.setInterval(20);
            QObject::connect(&answer, &QTimer::timeout, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
            });
            answer.start();
            recorder.ProcessFolder(QString::fromStdString(shared.string()));
            answer.stop();
            SQLite::Database stats(settings.Path() + "/stats.sdb", SQLite::OPEN_READWRITE);
            const int64_t me = stats.execAndGet("select idPlayer from knownBattleTags where BTag = 'lavakill#1316'").getInt64();
            stats.exec("insert into Players (idPlayer, lastBTag) values (9001, 'Rooster#2211'), (9002, 'Nimue#1875'),"
                       " (9003, 'Krolik#2740'), (9004, 'Tarakan#2903')");
            stats.exec("insert into knownBattleTags (BTag, idPlayer, lastSeen) values ('Rooster#2211', 9001, '2024-01-01'),"
                       " ('Nimue#1875', 9002, '2024-01-01'), ('Krolik#2740', 9003, '2024-01-01'),"
                       " ('Tarakan#2903', 9004, '2024-01-01')");
            for (int i = 0; i < 90; ++i) {
                const int id = 10000 + i;
                const QString when = QDateTime(QDate(2024, 3, 1).addDays(i * 2 / 3), QTime(18 + i % 4, 7 * (i % 8)))
                                         .toString("yyyy-MM-dd HH:mm:ss.000");
                const int winner = (i * 7 + i / 9) % 5 < 3 ? 0 : 1;
                const int mode = i % 3 == 0 ? gmHeroLeague : i % 5 == 0 ? gmARAM : gmQuickMatch;
                stats.exec(QString("insert into matchHistory (idHistory, idMap, mapRawId, patch, gameType, winTeam,"
                                   " dtCreate, matchHash, duration) values (%1, %2, %2, %3, %4, %5, '%6', '{s%1}', %7)")
                               .arg(id).arg(1 + i % 21).arg(build).arg(mode).arg(winner).arg(when)
                               .arg(16 * (900 + (i * 37) % 600)).toStdString());
                // The game's assists are not always the takedowns that were not kills.
                stats.exec(QString("insert into PlayerStat (idMatch, idPlayer, Team, Hero, Takedowns, LastHitKills, Death,"
                                   " FullHeroDamage, FullHealingDone, GameDeaths, GameAssists) values"
                                   " (%1, %2, 0, '%3', %4, %5, %6, %7, %8, %6, %11),"
                                   " (%1, %9, %10, 'Muradin', 9, 3, 4, 30000, 0, 4, 6)")
                               .arg(id).arg(me).arg(heroes[(i * 5 + i / 7) % 8]).arg(8 + i % 13).arg(2 + i % 5)
                               .arg(i % 6).arg(25000 + (i * 997) % 50000).arg(i % 4 == 2 ? 45000 + i * 100 : 0)
                               .arg(9001 + i % 4).arg(i % 3 == 0 ? 1 : 0).arg(6 + i % 13 - i % 5 - i % 2)
                               .toStdString());
            }
        }
        {
            TDM dm(settings.Path() + "/Cache.sdb", CachePath);
            dm.CacheServer = server.toStdString();
            dm.Language = english ? "enUS" : "ruRU";
            TStormVersionInfo version;
            version.DataBuildVersion = build;
            QVERIFY(dm.InitCacheByVersion(version));
            for (const char* hero : heroes) {
                TRGBImage portrait;
                dm.GetAssetFile(HeroPortraitFile(hero), portrait);
            }
        }
        TfHistoryView view;
        QSignalSpy loaded(&view, &TfHistoryView::looksLoaded);
        view.resize(1320, 720);  // its size on a screen of 1366 pixels or wider (offscreen has 800)
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(loaded.count() > 0 || loaded.wait(120000));
        // Localized names; the shared game files carry no textures, so no portraits here.
        QVERIFY(view.Faces().Latest("DVa").Name != "DVa");
        QVERIFY(view.grab().save(dir + "/history-matches" + suffix));
        view.tsPages->setCurrentIndex(1);
        QVERIFY(view.grab().save(dir + "/history-summary" + suffix));
        // The made-up season: the last 90 days up to its end.
        view.Today = QDate(2024, 5, 1);
        view.cbPeriod->setCurrentIndex(3);
        view.tsPages->setCurrentIndex(2);
        view.cbChart->setCurrentIndex(1);
        QVERIFY(view.grab().save(dir + "/history-chart" + suffix));
    }
};
SELVARO_UI_TEST(HistoryScreenshot)
#include "test_history.moc"
