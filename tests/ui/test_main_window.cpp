// The main window driven through its widgets: battle tag and mode list, the counter memo,
// adding, deleting, renaming and switching events, the commands still to come, errors,
// the tray, and the normal end.
#include "UiFixture.h"
#include "UiTest.h"

#include "app/Session.h"
#include "app/uMain.h"
#include "params/IniFile.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "ui/UiCommon.h"
#include "ui/uAbout.h"
#include "ui/uEventOptions.h"
#include "ui/uMainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QTimer>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QTcpServer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <memory>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

// A settings folder, and the main window on the session the desktop program runs on it.
struct TMainFixture {
    // Adds SiteEvents web pages first and then ActionEvents text file events, named E1, E2 and so
    // on: (2, 1) gives pages E1 and E2 and action E3. They are in Settings before the window is
    // built, so its list starts with them.
    explicit TMainFixture(int SiteEvents = 0, int ActionEvents = 0) {
        TPathOverrides paths;
        paths.SettingsDir = Folder.Path();
        paths.AccountsDir = Folder.Path() + "/Accounts";
        // A throw ends the test here. QVERIFY would merely return from the constructor, and the
        // test would go on with a null Window.
        if (Session.Open(paths) != TSession::TOpenResult::Opened) throw std::runtime_error("settings folder not opened");
        Session.LoadSettings();
        for (int i = 0; i < SiteEvents + ActionEvents; ++i) {
            auto ev = std::make_unique<TEventObject>("E" + std::to_string(i + 1));
            if (i < SiteEvents) {
                ev->EventType = etSite;
                ev->Action = std::make_unique<TWebTemplate>(&Settings);
            } else {
                ev->EventType = etAction;
                ev->Action = std::make_unique<TTextFileTemplate>();
            }
            // Settings is global and its event list takes over the object; ev is null after this.
            Settings.Events.Add(std::move(ev));
        }
        Controller = &Session.CreateController(MainThread);
        Session.StartWatching();
        Window = std::make_unique<TfMain>(*Controller);
        Window->show();
        List = Child<QListWidget>(Window.get(), "lbActions");
    }
    // The window goes before the session whose controller it uses. The member order gives the same
    // result, but the reset keeps it true if the members are ever rearranged.
    ~TMainFixture() { Window.reset(); }
    QString Line(int Row) const { return List->item(Row)->text(); }
    bool EditorShown() const { return Window->EventOptions()->isVisible(); }
    // The click is handed over as a callback because the confirmation box is modal: the click does
    // not return until the box has its answer.
    void Delete(QMessageBox::StandardButton Answer) {
        auto* del = Child<QToolButton>(Window.get(), "bDelEvent");
        AnswerMessageBox([&] { del->click(); }, Answer);
    }

    // Declared first and so destroyed last: the session and the window work with files in this
    // folder until they are gone.
    TTempSettings Folder;
    TQtMainThread MainThread;
    TSession Session{"selvaro"};
    TMainController* Controller = nullptr;
    std::unique_ptr<TfMain> Window;
    QListWidget* List = nullptr;
};

// Builds the line the list should show for an event: its name, then the kind in brackets. KindText
// is a text number, 27 for a web page and 28 for an action, so the check follows the interface
// language.
QString ViewName(const std::string& Name, int KindText) {
    return QString::fromStdString(Name + " (" + GetText(static_cast<uint8_t>(KindText)) + ")");
}

} // namespace

// Qt Test runs each private slot as a test of its own. Most build a TMainFixture; two put together
// their own controller and window, because they have to prepare Settings or files before the
// window exists. Settings is global, so a value changed in one test is not undone by leaving its
// scope.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void BattleTagAndModeGoStraightIntoSettings() {
        TMainFixture f;
        // No button confirms the text: the typed keys alone must bring it into Settings.
        QTest::keyClicks(Child<QLineEdit>(f.Window.get(), "eBattleTag"), "Player#1234");
        QCOMPARE(QString::fromStdString(Settings.Battletag), QString("Player#1234"));

        auto* modes = Child<QComboBox>(f.Window.get(), "cbCurrentStat");
        QCOMPARE(modes->count(), static_cast<int>(CurrentStatModes.size()));
        QCOMPARE(modes->itemText(0), T(118));  // Nexus League first
        for (int i = 0; i < modes->count(); ++i) {
            modes->setCurrentIndex(i);
            // Row i of the combo box must stand for CurrentStatModes[i]. If row 0 is already
            // current, setting it sends no signal, so that pass checks the starting value.
            QCOMPARE(Settings.CurrentStat, CurrentStatModes[static_cast<size_t>(i)]);
        }
    }

    void CounterMemoAndTrayHintShowTheChosenMode() {
        TMainFixture f;
        TSelvaro stat;
        // Three wins and one loss: 3 / (3 + 1) gives the 75.0% expected in the last line, and 2.5
        // is shown with two decimals as 2.50.
        stat.Stats[gmBrawl] = {2.5, 3, 1};
        f.Controller->CurrentStat.Set(stat);
        auto* modes = Child<QComboBox>(f.Window.get(), "cbCurrentStat");
        modes->setCurrentIndex(3);  // Brawl
        // Guards the fixed row number above: if the order of modes changes, the test stops here
        // and not at a puzzling memo text.
        QCOMPARE(Settings.CurrentStat, gmBrawl);
        const QStringList lines = Child<QPlainTextEdit>(f.Window.get(), "mCurStat")->toPlainText().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].endsWith(": 3") && lines[1].endsWith(": 1"), qPrintable(lines.join('|')));
        // The decimal sign depends on the locale, so both comma and point pass.
        QVERIFY2(lines[2].endsWith("2,50") || lines[2].endsWith("2.50"), qPrintable(lines[2]));
        QVERIFY2(lines[3].endsWith("75,0%") || lines[3].endsWith("75.0%"), qPrintable(lines[3]));
        QCOMPARE(f.Window->TrayIcon()->toolTip(), lines.join('\n'));
        // Stats.ini follows every refresh.
        QVERIFY(QFile::exists(f.Folder.File("Stats.ini")));

        // Reset current zeroes the chosen mode only.
        stat.Stats[gmQuickMatch] = {1, 7, 7};
        // Set stores the whole record, and stat still holds the 3 Brawl wins, so both modes are
        // above zero before the reset.
        f.Controller->CurrentStat.Set(stat);
        Child<QPushButton>(f.Window.get(), "bResetCurrent")->click();
        QCOMPARE(f.Controller->CurrentStat.Get().Stats[gmBrawl].Wins, 0);
        QCOMPARE(f.Controller->CurrentStat.Get().Stats[gmQuickMatch].Wins, 7);
    }

    void AddingNumbersAndSelectsTheNewEvent() {
        TMainFixture f(2, 1);
        QCOMPARE(f.List->count(), 3);
        QVERIFY(!f.EditorShown());
        // Menu entry 0 adds a web page and entry 1 an action; the test relies on that order.
        Child<QMenu>(f.Window.get(), "pmEvent")->actions().at(1)->trigger();  // action
        QCOMPARE(Settings.Events.Count(), 4);
        const TEventObject* added = Settings.Events.Item(3);
        // The number in the name is the count after adding: three events are there, so the new one
        // gets 4, and the next one below gets 5.
        QCOMPARE(added->Name, GetText(91) + "4");
        QCOMPARE(added->EventType, etAction);
        QVERIFY(dynamic_cast<TTextFileTemplate*>(added->Action.get()));
        QCOMPARE(f.Line(3), ViewName(added->Name, 28));
        QCOMPARE(f.List->currentRow(), 3);
        QVERIFY(f.EditorShown());
        // Compares addresses: the editor must work on the very object in Settings, not on a copy
        // of it.
        QCOMPARE(f.Window->EventOptions()->Target(), added);

        Child<QMenu>(f.Window.get(), "pmEvent")->actions().at(0)->trigger();  // web page
        QCOMPARE(Settings.Events.Item(4)->EventType, etSite);
        QCOMPARE(f.Line(4), ViewName(GetText(91) + "5", 27));
        QCOMPARE(f.Window->EventOptions()->Target(), Settings.Events.Item(4));
        // The two pages before it are at the root: the new one gets a free address, so it is served.
        const auto* page = dynamic_cast<const TWebTemplate*>(Settings.Events.Item(4)->Action.get());
        // The cast gives null for another kind of action; QVERIFY then leaves the test before page
        // is used.
        QVERIFY(page);
        QCOMPARE(page->SiteName, std::string("page2"));
        QVERIFY(!Child<QLabel>(f.Window.get(), "lAddressTaken")->isVisible());
    }

    // After Yes the row before the deleted one is selected, or row 0 when the first was deleted.
    // Of 3 events, deleting row 2 leaves 2 with row 1 selected; of 2, deleting row 0 leaves the
    // former second event selected at row 0. Deleting the last one left gives -1 and hides the
    // editor. After No nothing moves.
    void DeletingAsksAndSelectsTheLineBefore() {
        struct Case {
            int Events, Delete;
            QMessageBox::StandardButton Answer;
            int Left, Selected;  // -1: nothing selected, editor hidden
        } cases[] = {
            {3, 2, QMessageBox::No, 3, 2},
            {3, 2, QMessageBox::Yes, 2, 1},
            {2, 0, QMessageBox::Yes, 1, 0},
            {1, 0, QMessageBox::Yes, 0, -1},
        };
        for (const Case& c : cases) {
            // A new fixture for each case: the counts below hold only if no events are left over
            // from the case before.
            TMainFixture f(0, c.Events);
            f.List->setCurrentRow(c.Delete);
            // Kept for its address alone. After Yes the object is gone, so the pointer is compared
            // only in the No case.
            const TEventObject* doomed = Settings.Events.Item(c.Delete);
            // The name is copied before the deletion. When row 0 goes, item 1 must move up into
            // its place, which the check on item 0 confirms below.
            const std::string survivor = c.Events > 1 ? Settings.Events.Item(c.Delete == 0 ? 1 : 0)->Name : "";
            f.Delete(c.Answer);
            QCOMPARE(Settings.Events.Count(), c.Left);
            QCOMPARE(f.List->count(), c.Left);
            QCOMPARE(f.List->currentRow(), c.Selected);
            QCOMPARE(f.EditorShown(), c.Selected >= 0);
            if (c.Answer == QMessageBox::No) QCOMPARE(Settings.Events.Item(c.Delete), doomed);
            if (c.Selected >= 0 && c.Answer == QMessageBox::Yes && c.Delete == 0)
                QCOMPARE(Settings.Events.Item(0)->Name, survivor);
            // With Selected at -1 there is no event left to compare the editor's target with.
            if (c.Selected >= 0) QCOMPARE(f.Window->EventOptions()->Target(), Settings.Events.Item(c.Selected));
        }
    }

    void RenamingAndSwitchingOffShowInTheList() {
        TMainFixture f(1, 1);
        f.List->setCurrentRow(1);
        auto* name = Child<QLineEdit>(f.Window->EventOptions(), "eEventName");
        QCOMPARE(name->text(), QString("E2"));
        // With the old name selected, the first key typed replaces E2 as a whole.
        name->selectAll();
        QTest::keyClicks(name, "Wins");
        QCOMPARE(f.Line(1), ViewName("Wins", 28));
        name->insert(" — файл");  // typed text beyond ASCII
        // The cursor stood behind "Wins", so the insertion extends it. Name holds the text as
        // UTF-8, which ViewName turns back into a QString.
        QCOMPARE(Settings.Events.Item(1)->Name, std::string("Wins — файл"));
        QCOMPARE(f.Line(1), ViewName("Wins — файл", 28));

        // A switched-off event is grey; the active one keeps the normal text colour.
        Child<QCheckBox>(f.Window->EventOptions(), "cbOnOff")->click();
        QCOMPARE(Settings.Events.Item(1)->IsActive, false);
        // The expected colours come from the list's own palette, so the test holds under any
        // desktop theme.
        const QPalette p = f.List->palette();
        QCOMPARE(f.List->item(1)->foreground().color(), p.color(QPalette::Disabled, QPalette::WindowText));
        QCOMPARE(f.List->item(0)->foreground().color(), p.color(QPalette::Active, QPalette::WindowText));
        // Switching back on: the normal colour again.
        Child<QCheckBox>(f.Window->EventOptions(), "cbOnOff")->click();
        QCOMPARE(f.List->item(1)->foreground().color(), p.color(QPalette::Active, QPalette::WindowText));
    }

    void SeeReplayAsksForTheReplayFile() {
        TMainFixture f;
        // The game's replays, the newest in another folder: the dialog opens where that one is.
        const QString folder = f.Folder.File("Accounts/1/1-Hero-1-111/Replays/Multiplayer");
        f.Folder.Write("Accounts/1/1-Hero-1-111/Replays/Multiplayer/new.StormReplay", "x");
        f.Folder.Write("Accounts/1/1-Hero-1-111/Replays/Custom/old.StormReplay", "x");
        QFile old(f.Folder.File("Accounts/1/1-Hero-1-111/Replays/Custom/old.StormReplay"));
        // Qt sets a file's time only while the file is open; ReadWrite leaves its content alone.
        QVERIFY(old.open(QIODevice::ReadWrite));
        // Both files were written just now. Setting this one three days back makes the choice of
        // the newest certain.
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        old.close();
        auto* b = Child<QPushButton>(f.Window.get(), "bSeeReplay");
        QVERIFY(b->isVisible());
        // The file dialog is modal: answer it (cancel) from the event loop it runs.
        QString title, opened;
        // The click returns only when the dialog has closed, so the title and folder are copied
        // out while it is still open and compared afterwards.
        WithModal([&] { b->click(); },
                  [&](QWidget* w) {
                      auto* d = qobject_cast<QFileDialog*>(w);
                      QVERIFY(d);
                      title = d->windowTitle();
                      opened = d->directory().absolutePath();
                      d->reject();
                  });
        QCOMPARE(title, T(13));
        // Canonical paths resolve symbolic links, which a temporary folder's path may contain.
        QCOMPARE(QDir(opened).canonicalPath(), QDir(folder).canonicalPath());
    }

    void ErrorsReachTheAboutListAndTheRedPanel() {
        TMainFixture f;
        // The errors go to Log.txt too, each with the time, after the start line the session
        // wrote when it opened the log.
        f.Controller->Error("broken.StormReplay: bad header");
        f.Controller->Error("second.StormReplay: bad header");
        // Closed before reading, so that the lines written so far are in the file.
        TLogFile::Instance().Close();
        // Lines end in CR LF. Dropping empty parts removes the piece behind the last line end, so
        // the start line and two errors make exactly 3.
        const QStringList log = QString::fromUtf8(f.Folder.Read("Log.txt")).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(log.size(), 3);
        QVERIFY2(log[1].startsWith('[') && log[1].endsWith("] broken.StormReplay: bad header"), qPrintable(log[1]));
        QVERIFY2(log[2].endsWith("] second.StormReplay: bad header"), qPrintable(log[2]));
        QCOMPARE(f.Window->About()->Errors(),
                 QString("broken.StormReplay: bad header\nsecond.StormReplay: bad header"));
        auto* panel = Child<QFrame>(f.Window.get(), "pError");
        // Errors reported through the controller do not open the red panel; ShowUnhandledError
        // does.
        QVERIFY(!panel->isVisible());
        // The third argument brings its own leading line break, so the panel shows three lines
        // without an empty one between them.
        f.Window->ShowUnhandledError("EConvertError", "'x' is not a valid integer", "\n0040A1B2");
        QVERIFY(panel->isVisible());
        QCOMPARE(Child<QPlainTextEdit>(panel, "mErrors")->toPlainText(),
                 QString("EConvertError\n'x' is not a valid integer\n0040A1B2"));
        Child<QToolButton>(panel, "sbHide")->click();
        QVERIFY(!panel->isVisible());
    }

    // The status lines: the replay folders watched, the overlay server (off, its address, or
    // why it does not run, tried again until it does), a settings folder that cannot be written,
    // and the replays that could not be read, with the way to the whole list.
    void StatusShowsWhatIsWatchedAndServedAndWhatFailed() {
        TMainFixture f;
        auto* watched = Child<QLabel>(f.Window.get(), "lWatched");
        auto* server = Child<QLabel>(f.Window.get(), "lServerState");
        auto* readOnly = Child<QLabel>(f.Window.get(), "lReadOnly");
        auto* errors = Child<QLabel>(f.Window.get(), "lReplayErrors");
        QVERIFY2(watched->text().contains(QDir::toNativeSeparators(Q(AccountsPath))), qPrintable(watched->text()));
        QVERIFY(!watched->text().contains(T(txFolderMissing)));
        QCOMPARE(server->text(), T(txServerOff));
        QVERIFY(!readOnly->isVisible());
        QVERIFY(!errors->isVisible());

        // Switched on while another program holds the port: it says why and keeps trying.
        QTcpServer other;
        // Port 0 lets the system pick a free port, so the test does not depend on a fixed number
        // being unused.
        QVERIFY(other.listen(QHostAddress("127.0.0.1"), 0));
        const quint16 port = other.serverPort();
        Settings.UseWebServer = true;
        Settings.ServerPort = port;
        // A port typed into the options dialog reaches the server as its default port. Here
        // Settings is written directly, so the server has to be told as well.
        f.Controller->WebServer().SetDefaultPort(port);
        QVERIFY(!f.Controller->TryUpdateServer());
        // Only the message up to its first bracket is compared, as what follows may differ between
        // systems. The expected text is escaped because the label holds HTML.
        QVERIFY2(server->text().startsWith(T(txServerProblem).arg(port).section('(', 0, 0).toHtmlEscaped()),
                 qPrintable(server->text()));
        // A failed start must not switch the user's option off, or there would be nothing left to
        // try again.
        QVERIFY(Settings.UseWebServer);
        other.close();
        const QString address = QString("http://127.0.0.1:%1/").arg(port);
        // Nothing here calls TryUpdateServer a second time: the retry has to come by itself within
        // 12 seconds of the port becoming free.
        QTRY_VERIFY2_WITH_TIMEOUT(server->text().contains(address), qPrintable(server->text()), 12000);
        QVERIFY(f.Controller->WebServer().Active());
        f.Controller->WebServer().Deactivate();

        // Replays that could not be read: how many, the last error, and the link to the list.
        f.Controller->Error("Wrong format:/acc/broken.StormReplay");
        f.Controller->Error("Hash table exceeds the archive:/acc/cut.StormReplay");
        QVERIFY(errors->isVisible());
        // The count covers both errors, but only the file of the latest one is named; the earlier
        // one is found in the About list below.
        QVERIFY2(errors->text().contains(T(txReplayErrors).arg(2).section(':', 0, 0)) &&
                     errors->text().contains("cut.StormReplay") && !errors->text().contains("broken.StormReplay"),
                 qPrintable(errors->text()));
        // Stands in for a mouse click on the link in the label.
        emit errors->linkActivated("#errors");
        QTRY_VERIFY(f.Window->About()->isVisible());
        QVERIFY(f.Window->About()->Errors().contains("broken.StormReplay"));
        f.Window->About()->close();

        Settings.ReadOnly = true;
        f.Window->ShowStatus();
        // Put back before the checks: a failing QVERIFY returns at once and would leave the global
        // Settings read-only for the tests after this one.
        Settings.ReadOnly = false;
        QVERIFY(readOnly->isVisible());
        QVERIFY(readOnly->text().contains(QDir::toNativeSeparators(Q(SettingsPath))));
    }

    // The games played while the program was closed are offered (without blocking the window).
    // Yes counts them once each; "don't count them" gives them up; "later" leaves them to the
    // next start. The mark saved at the end passes them only when counted or given up.
    void MissedGamesAreOfferedAndTheAnswerDecidesTheMark() {
        const QString shared = QString(SELVARO_SHARED_DIR) + "/replays/";
        const QString nexus = shared + "VolskayaFoundry1_77548.StormReplay", brawl = shared + "LostCavernNonSingleUnit1_76517.StormReplay";
        if (!QFile::exists(nexus) || !QFile::exists(brawl)) QSKIP("shared replays missing");
        // "yes" stands for the box's standard button; the other two are the object names by which
        // its own buttons are found.
        for (const char* answer : {"yes", "bMissedLater", "bMissedDecline"}) {
            TTempSettings folder;
            Settings.Battletag = "lavakill#1316";
            Settings.DepotServer.clear();
            const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
            // Games newer than this mark count as missed, so it is set an hour back.
            Settings.WatchStopped = hourAgo;
            const QString games = Q(AccountsPath) + "/1-Hero-1-111/Replays/Multiplayer/";
            QDir().mkpath(games);
            QVERIFY(QFile::copy(nexus, games + "n.StormReplay"));
            QVERIFY(QFile::copy(brawl, games + "b.StormReplay"));
            // The same game under a second name: three files, but the box must offer 2 games.
            QVERIFY(QFile::copy(nexus, games + "n copy.StormReplay"));
            const qint64 oldest = std::min(QFileInfo(games + "n.StormReplay").lastModified().toSecsSinceEpoch(),
                                           QFileInfo(games + "b.StormReplay").lastModified().toSecsSinceEpoch());
            TQtMainThread mainThread;
            TMainController controller(mainThread);
            controller.StartWatching();
            TfMain window(controller);
            window.show();
            window.StartCatchUpSearch();
            QMessageBox* box = nullptr;
            // The search goes on while the event loop runs, so the box is polled for by its object
            // name.
            QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox*>("mbMissedReplays")) != nullptr, 15000);
            QCOMPARE(box->text(), T(txMissedReplays).arg(2));
            // Wins and losses are added up, so the checks do not depend on who won the recorded
            // games.
            const auto played = [&](TGameMode m) {
                const TGameStat c = controller.CurrentStat.Get().Stats[m];
                return c.Wins + c.Losses;
            };
            const QString which = answer;
            if (which == "yes") {
                box->button(QMessageBox::Yes)->click();
                // gmUnknown gathers the games of both modes, hence 2 here, while the Nexus League
                // game also appears as 1 under its own mode.
                QTRY_COMPARE_WITH_TIMEOUT(played(gmUnknown), 2, 20000);
                QCOMPARE(played(gmNexusLeague), 1);
            } else {
                Child<QPushButton>(box, qPrintable(which))->click();
                // Gives a wrongly started count time to show up before the zero is checked.
                QTest::qWait(300);
                QCOMPARE(played(gmUnknown), 0);
            }
            window.close();
            // The mark is checked only after the window is closed and the controller shut down, as
            // at a normal end.
            controller.Shutdown();
            if (which == "bMissedLater")
                QCOMPARE(Settings.WatchStopped, static_cast<int64_t>(oldest - 1));
            else
                QVERIFY2(Settings.WatchStopped >= QDateTime::currentSecsSinceEpoch() - 5, qPrintable(which));
        }
    }

    // A settings file with NUL bytes: the panel says which file did not load whole and where
    // the file as it was is kept.
    void ADamagedSettingsFileIsToldInTheRedPanel() {
        TTempSettings folder;
        // The length is given because the text would otherwise end at its first NUL byte. It is 15
        // + 7 for the first section, 4 for the three NULs and their line end, and 9 + 8 for the
        // second: 43.
        folder.Write("Stats.ini", QByteArray("[gmQuickMatch]\nWins=7\n\0\0\0\n[gmARAM]\nWins=42\n", 43));
        // The file is loaded before the window exists, so the damage has to be remembered until
        // there is a panel to show it in.
        Settings.LoadSettings();
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain window(controller);
        window.show();
        auto* panel = Child<QFrame>(&window, "pError");
        QVERIFY(panel->isVisible());
        QString expected = T(txSettingsFileDamaged);
        // The text has two %s places: the first takes the damaged file, the last the copy that was
        // kept.
        expected.replace(expected.indexOf("%s"), 2, folder.File("Stats.ini"));
        expected.replace(expected.lastIndexOf("%s"), 2, folder.File("Stats.ini.damaged"));
        QCOMPARE(Child<QPlainTextEdit>(panel, "mErrors")->toPlainText(), expected);
        // The section behind the NUL bytes is still read.
        QCOMPARE(Settings.Stats.Stats[gmARAM].Wins, 42);
    }

    // With no battle tag set, a replay written below the account's folder is counted for the
    // player of that account, and the battle tag its lobby names appears in the field at once.
    void BattleTagFoundThroughTheAccountFolderShowsAtOnce() {
        const QString replay = QString(SELVARO_SHARED_DIR) + "/replays/HanamuraTemple2_67679.StormReplay";
        if (!QFile::exists(replay)) QSKIP(qPrintable("shared replay missing: " + replay));
        TStormReplay r;
        r.LoadFromFile(replay.toStdString(), ReplayFilesAll);
        TStormReplayStatistic rs;
        rs.CalculateStatistic(r);
        const TPlayer& player = rs.Players.at(3);
        // Without a name in the replay, the comparison at the end would be met by an empty field
        // and prove nothing.
        QVERIFY(!player.BattleTag.BattleTag.empty());

        TMainFixture f;
        auto* tag = Child<QLineEdit>(f.Window.get(), "eBattleTag");
        QVERIFY(tag->text().isEmpty());
        // The account's folder is named from the player's region, realm and id, which is how the
        // player is recognised without a battle tag.
        const QString folder = QString("%1/Accounts/1234567/%2-Hero-%3-%4/Replays/Multiplayer")
                                   .arg(Q(f.Folder.Path()))
                                   .arg(player.Toon.Region)
                                   .arg(player.Toon.Realm)
                                   .arg(player.Toon.Id);
        // Made after the fixture began watching, so folders that appear later must be noticed too.
        QVERIFY(QDir().mkpath(folder));
        {
            // Written in place, as the game does.
            QFile source(replay), target(folder + "/match.StormReplay");
            QVERIFY(source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly));
            // Both files close at the end of this block, which writes out what is still buffered
            // before the wait begins.
            target.write(source.readAll());
        }
        QTRY_COMPARE_WITH_TIMEOUT(tag->text(), Q(player.BattleTag.BattleTag), 15000);
        // The tag was stored by the watching and not by a call from this test, so it is read under
        // the lock. The guard is released before the fixture is taken down.
        TSettingsGuard g(Settings.Lock);
        QCOMPARE(Settings.Battletag, player.BattleTag.BattleTag);
    }

    void MinimizingWithoutTheTrayOptionKeepsTheWindow() {
        TMainFixture f;
        Settings.MinimizeToTray = false;
        f.Window->showMinimized();
        QCoreApplication::processEvents();
        // Qt still calls a minimized window visible, so this tells minimizing apart from hiding in
        // the tray.
        QVERIFY(f.Window->isVisible());
        QVERIFY(!f.Window->TrayIcon()->isVisible());
        f.Window->ShowFromTray();
        QVERIFY(f.Window->isVisible());
        QVERIFY(!(f.Window->windowState() & Qt::WindowMinimized));
    }

    // The window's end, then the session's, as the program runs them after its event loop.
    void ClosingSavesSettingsAndCounters() {
        TMainFixture f(0, 1);
        QTest::keyClicks(Child<QLineEdit>(f.Window.get(), "eBattleTag"), "Streamer#2024");
        TSelvaro stat;
        stat.Stats[gmQuickMatch] = {0, 11, 4};
        f.Controller->CurrentStat.Set(stat);
        // Connected before close(), or the signal would be missed.
        QSignalSpy closed(f.Window.get(), &TfMain::Closed);
        f.Window->close();
        QCOMPARE(closed.count(), 1);
        // The files are read only after the session has stopped.
        f.Session.Stop();
        TIniFile settings(f.Folder.File("Settings.ini").toStdString());
        // The key is spelled batletag in the file; under any other spelling the empty default
        // would come back.
        QCOMPARE(QString::fromStdString(settings.ReadString("main", "batletag", "")), QString("Streamer#2024"));
        QCOMPARE(settings.ReadInteger("main", "events.count", 0), 1);
        // 11 is the number of Quick Match wins set above.
        QVERIFY(f.Folder.Read("Stats.ini").contains("11"));
    }
};
SELVARO_UI_TEST(MainWindowTest)

#include "test_main_window.moc"
