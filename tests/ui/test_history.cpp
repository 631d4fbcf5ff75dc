// The match history window: a folder recorded through the progress window (a damaged file
// listed afterwards), the matches above and the chosen match's players below, the figures of
// the configured player, and one replay recorded again.
#include "UiFixture.h"
#include "UiTest.h"

#include "ui/uHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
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

        TfHistoryView view;
        view.show();
        QCOMPARE(view.dbgHistory->rowCount(), 0);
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

        // Newest first: the 2019 match against AI above the 2018 Hanamura match.
        QCOMPARE(view.dbgHistory->rowCount(), 2);
        QVERIFY(view.dbgHistory->item(0, 6)->text().endsWith("AIDragonShire1_75589.StormReplay"));
        QCOMPARE(view.dbgHistory->item(0, 2)->text(), QString("Dragon Shire"));
        QCOMPARE(view.dbgMatchInfo->rowCount(), 1);  // the one human before the computer players
        QCOMPARE(view.dbgMatchInfo->item(0, 0)->text(), QString("lavakill#1316"));
        view.dbgHistory->setCurrentCell(1, 0);
        QCOMPARE(view.dbgMatchInfo->rowCount(), 10);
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
        QCOMPARE(view.dbgHistory->rowCount(), 2);
    }
};

SELVARO_UI_TEST(HistoryWindowTest)
#include "test_history.moc"
