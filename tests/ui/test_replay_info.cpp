// The replay viewer window driven like a user would: the header, sorting by column labels and
// the whole-match / team-fight switch, the copied talent build, the talent tooltip, the draft
// page, and replays dropped on the main window.
#include "UiFixture.h"
#include "UiTest.h"

#include <algorithm>
#include "app/uMain.h"
#include "services/uDM.h"
#include "ui/uMainWindow.h"
#include "ui/uReplayInfo.h"

#include <algorithm>

#include <QClipboard>
#include <QLabel>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

// Four players: blue 0 and 1, red 2 and 3; player 0 took talents in tiers 1 and 2 only.
TReplayView SampleView(bool WithDraft) {
    TReplayView v;
    v.File = "sample.StormReplay";
    v.Build = 89566;
    v.GameData = true;
    v.TextLanguage = v.AskedLanguage = "ruru";  // the texts of the language asked for
    v.MatchEndLoop = 1586;
    v.Length = FormatMatchLength(v.MatchEndLoop);
    v.Winner = 1;
    v.Takedowns = {12, 25};
    v.Levels = {17, 20};
    const int lastHits[] = {3, 9, 1, 7};
    const int heroDamage[] = {100, 300, 200, 50};
    const int teamfightDamage[] = {30, 10, 20, 40};
    for (int i = 0; i < 4; ++i) {
        TPlayerView p;
        p.Index = i;
        p.Team = i / 2;
        p.HeroId = "Hero" + std::to_string(i);
        p.Hero = "Герой " + std::to_string(i);
        p.HeroKnown = true;
        p.BattleTag = "Player" + std::to_string(i) + "#123";
        p.LastHits = lastHits[i];
        p.Assists = i;
        p.Deaths = i * 2;
        p.CountedDeaths = i * 1.5;
        p.Full.HeroDamage = heroDamage[i];
        p.Teamfight.HeroDamage = teamfightDamage[i];
        std::array<int, 7> columns{};
        if (i == 0)
            for (int t = 1; t <= 2; ++t) {
                TTalentView tv;
                tv.Tier = t;
                tv.Talent = "Talent" + std::to_string(t);
                tv.Name = "Талант " + std::to_string(t);
                tv.Tooltip = "Строка один\r\nСтрока два";
                tv.Column = t + 1;
                tv.Image.Width = tv.Image.Height = 2;
                tv.Image.Pixels.assign(12, 200);
                p.Talents[t - 1] = tv;
                columns[t - 1] = tv.Column;
            }
        p.TalentBuild = FormatTalentBuild(columns, p.Hero);
        v.Players.push_back(p);
    }
    v.ScoreNames = {"Takedowns", "Deaths"};
    v.Scores = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    v.Chat = {"[00:01:02][Hero - Name] - gg"};
    if (WithDraft)
        for (int i = 0; i < 3; ++i) v.Draft.push_back({"Hero" + std::to_string(i), "Герой", i % 2, i == 0, "p.dds", {}});
    return v;
}

// The sample with ten players: the last one copied until there are ten, five per team.
TReplayView TenPlayers(TReplayView v) {
    while (v.Players.size() < 10) {
        TPlayerView p = v.Players.back();
        p.Index = static_cast<int>(v.Players.size());
        v.Players.push_back(p);
    }
    for (auto& p : v.Players) p.Team = p.Index / 5;
    v.Scores = {std::vector<int>(10, 1), std::vector<int>(10, 2)};
    return v;
}

std::vector<int> Range(std::initializer_list<int> L) { return std::vector<int>(L); }

// The statistics lines from the top of the page down, by player index: where they are drawn.
std::vector<int> DrawnOrder(const TfReplayInfo& W) {
    std::vector<TfReplayStatLine*> lines = W.StatPanels;
    std::sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    std::vector<int> order;
    for (auto* l : lines) order.push_back(l->property("tag").toInt());
    return order;
}

} // namespace

class ReplayInfoTest : public QObject {
    Q_OBJECT
private slots:
    void HeaderChatAndScores() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        w.Display(SampleView(true));
        QCOMPARE(w.lGameTimeValue->text(), QString("1:01"));
        QCOMPARE(w.lWinner->text(), T(144));
        QCOMPARE(w.lRedKills->text(), QString("25"));
        QCOMPARE(w.lBlueLevel->text(), T(37).replace("%d", "17"));
        QCOMPARE(w.mChat->toPlainText(), QString("[00:01:02][Hero - Name] - gg"));
        QCOMPARE(w.lvStats->columnCount(), 5);
        QCOMPARE(w.lvStats->topLevelItemCount(), 2);
        QCOMPARE(w.lvStats->topLevelItem(1)->text(3), QString("7"));
        QCOMPARE(w.StatPanels.size(), size_t(4));
        QCOMPARE(w.TalentPanels.size(), size_t(4));
        QVERIFY(w.lWrongBuild->isHidden());
        // Without the build's game data: the talents by id, written into their squares, and
        // what is missing instead of a page of blank squares.
        TReplayView other = SampleView(true);
        other.GameData = false;
        other.GameDataProblem = "No game data of build 89566";
        for (auto& p : other.Players)
            for (auto& t : p.Talents)
                if (t) t = TTalentView{t->Tier, t->Talent, t->Talent, {}, {}, 0, {}};
        w.Display(other);
        QCOMPARE(w.TalentPanels.size(), size_t(4));
        QVERIFY(!w.lWrongBuild->isHidden());
        QVERIFY2(w.lWrongBuild->text().contains("No game data of build 89566"), qPrintable(w.lWrongBuild->text()));
        QCOMPARE(w.TalentPanels[0]->TalentNames[0], QString("Talent1"));
        const QImage square = w.TalentPanels[0]->iTiers[0]->pixmap().toImage();
        int light = 0;
        for (int y = 0; y < square.height(); ++y)
            for (int x = 0; x < square.width(); ++x) light += square.pixelColor(x, y).lightness() > 150;
        QVERIFY2(light > 10, "the square carries no written id");
        // Texts in another language than asked: the note says which one is shown.
        TReplayView english = SampleView(false);
        english.TextLanguage = "enus";
        english.AskedLanguage = "frfr";
        w.Display(english);
        QVERIFY(!w.lWrongBuild->isHidden());
        QVERIFY2(w.lWrongBuild->text().contains("English (US)") && w.lWrongBuild->text().contains("Français"),
                 qPrintable(w.lWrongBuild->text()));
        english.AskedLanguage = "enus";
        w.Display(english);
        QVERIFY(w.lWrongBuild->isHidden());
    }

    // The score names are read whole even with ten player columns beside them.
    void RawScoreNamesAreWhole() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        TReplayView v = TenPlayers(SampleView(false));
        v.ScoreNames = {"TimeCCdEnemyHeroes", "PhysicalDamageTakenFromHeroes"};
        w.Display(v);
        w.show();
        const QFontMetrics fm(w.lvStats->font());
        for (const auto& name : v.ScoreNames)
            QVERIFY2(w.lvStats->columnWidth(0) >= fm.horizontalAdvance(QString::fromStdString(name)),
                     qPrintable(QString::number(w.lvStats->columnWidth(0))));
        int total = 0;
        for (int c = 0; c < w.lvStats->columnCount(); ++c) total += w.lvStats->columnWidth(c);
        QVERIFY(total <= 1100);
    }

    void SortingCyclesAndFollowsTheSwitch() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        w.Display(SampleView(false));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.ShownOrder(), Range({0, 1, 2, 3}));
        // Every click moves the lines at once: a picture taken right after shows the new order.
        auto click = [&](int k) {
            QTest::mouseClick(w.lColumns[k], Qt::LeftButton);
            QCOMPARE(DrawnOrder(w), w.ShownOrder());
        };
        click(scLastHits);
        QCOMPARE(w.ShownOrder(), Range({1, 3, 0, 2}));
        QVERIFY(w.lColumns[scLastHits]->text().endsWith(QStringLiteral("▼")));
        click(scLastHits);
        QCOMPARE(w.ShownOrder(), Range({2, 0, 3, 1}));
        QVERIFY(w.lColumns[scLastHits]->text().endsWith(QStringLiteral("▲")));
        click(scLastHits);
        QCOMPARE(w.ShownOrder(), Range({0, 1, 2, 3}));
        QCOMPARE(w.lColumns[scLastHits]->text(), T(39));

        // Hero damage descending, then team-fight values: sorted again by the new values.
        click(scHeroDamage);
        QCOMPARE(w.ShownOrder(), Range({1, 2, 0, 3}));
        QTest::mouseClick(w.bStats, Qt::LeftButton);
        QVERIFY(!w.UseGeneral());
        QCOMPARE(w.bStats->text(), T(36));
        QCOMPARE(w.ShownOrder(), Range({3, 0, 2, 1}));
        QCOMPARE(DrawnOrder(w), w.ShownOrder());
        QVERIFY(w.lColumns[scHeroDamage]->text().endsWith(QStringLiteral("▼")));
        QCOMPARE(w.StatPanels[3]->lValues[scHeroDamage]->text(), QString("40"));
        // Another column's click clears the mark of the first.
        click(scAssists);
        QCOMPARE(w.lColumns[scHeroDamage]->text(), T(43));
        QCOMPARE(w.ShownOrder(), Range({3, 2, 1, 0}));
    }

    void CopiedTalentBuildAndTooltip() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        w.Display(SampleView(false));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.pcAllStats->setCurrentWidget(w.tsTalents);
        TfReplayTalentsLine* line = w.TalentPanels[0];
        QTest::mouseClick(line->sbCopyTalents, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString("[T2300000,Герой 0]"));
        QTest::mouseClick(line->sbCopyBattleTag, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QString("Player0#123"));
        // Drawn pictures, not characters the font may lack; pointed at, the picture still shows
        // (the style's light hover panel used to cover it).
        for (QToolButton* b : {line->sbCopyBattleTag, line->sbCopyTalents}) {
            QVERIFY(b->text().isEmpty());
            QVERIFY(!b->icon().isNull());
            b->setAttribute(Qt::WA_UnderMouse, true);
            QEvent hover(QEvent::Enter);
            QApplication::sendEvent(b, &hover);
            const QImage look = b->grab().toImage();
            const QImage picture = b->icon().pixmap(16, 16).toImage();
            QColor ink;
            for (int y = 0; y < picture.height() && !ink.isValid(); ++y)
                for (int x = 0; x < picture.width() && !ink.isValid(); ++x)
                    if (picture.pixelColor(x, y).alpha() == 255) ink = picture.pixelColor(x, y);
            QVERIFY(ink.isValid());
            int inked = 0;
            for (int y = 0; y < look.height(); ++y)
                for (int x = 0; x < look.width(); ++x) {
                    const QColor c = look.pixelColor(x, y);
                    inked += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 40;
                }
            QVERIFY2(inked > 10, qPrintable(b->objectName()));
            b->setAttribute(Qt::WA_UnderMouse, false);
        }
        QVERIFY(line->iTiers[2]->isHidden());  // no talent at tier 3

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(line->iTiers[1], &enter);
        QVERIFY(w.pTalentToolTip->isVisible());
        QCOMPARE(w.lTalentName->text(), QString("Талант 2"));
        QCOMPARE(w.lTalentToolTip->text(), QString("Строка один\nСтрока два"));
        const QRect image(line->iTiers[1]->mapTo(&w, QPoint(0, 0)), line->iTiers[1]->size());
        QCOMPARE(w.pTalentToolTip->y(), image.bottom() + 1 + 5);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(line->iTiers[1], &leave);
        QVERIFY(!w.pTalentToolTip->isVisible());
    }

    void TooltipGrowsWithItsTextAndHides() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        TReplayView view = TenPlayers(SampleView(false));
        // Player 0: tier 1 short, tier 2 a text of many lines; player 9 (the last line, near
        // the bottom of the window) the same; player 1: a text taller than the window.
        auto sentences = [](int Count) {
            std::string text;
            for (int i = 0; i < Count; ++i) text += "Длинное описание таланта, которое занимает много строк. ";
            return text + "\r\nПоследняя строка.";
        };
        view.Players[0].Talents[1]->Tooltip = sentences(12);
        view.Players[9].Talents = view.Players[0].Talents;
        view.Players[1].Talents = view.Players[0].Talents;
        view.Players[1].Talents[1]->Tooltip = sentences(80);
        w.Display(view);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.pcAllStats->setCurrentWidget(w.tsTalents);
        auto enter = [&](QWidget* Image) {
            QEvent e(QEvent::Enter);
            QApplication::sendEvent(Image, &e);
            QVERIFY(w.pTalentToolTip->isVisible());
        };
        auto textFits = [&] {
            QLabel* l = w.lTalentToolTip;
            return l->height() >= l->heightForWidth(l->width()) && l->geometry().bottom() < w.pTalentToolTip->height();
        };
        enter(w.TalentPanels[0]->iTiers[0]);
        QVERIFY(textFits());
        const int shortHeight = w.pTalentToolTip->height(), shortWidth = w.pTalentToolTip->width();
        enter(w.TalentPanels[0]->iTiers[1]);
        QVERIFY(textFits());
        QVERIFY(w.pTalentToolTip->height() > 3 * shortHeight);
        QVERIFY(w.rect().contains(w.pTalentToolTip->geometry()));
        // Near the bottom: above the icon, still inside the window.
        enter(w.TalentPanels[9]->iTiers[1]);
        QVERIFY(textFits());
        QVERIFY(w.rect().contains(w.pTalentToolTip->geometry()));
        QVERIFY(w.pTalentToolTip->geometry().bottom() < w.TalentPanels[9]->iTiers[1]->mapTo(&w, QPoint(0, 0)).y());
        // Taller than the window at the usual width: wider, and all of it inside the window.
        enter(w.TalentPanels[1]->iTiers[1]);
        QVERIFY(textFits());
        QVERIFY(w.pTalentToolTip->width() > shortWidth);
        QVERIFY(w.rect().contains(w.pTalentToolTip->geometry()));

        // Another page hides it, and so does the mouse leaving the window.
        w.pcAllStats->setCurrentWidget(w.tsGameChat);
        QVERIFY(!w.pTalentToolTip->isVisible());
        w.pcAllStats->setCurrentWidget(w.tsTalents);
        enter(w.TalentPanels[0]->iTiers[0]);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&w, &leave);
        QVERIFY(!w.pTalentToolTip->isVisible());
    }

    // Ten players: every line whole on its page, none covering the next.
    void TenLinesFitTheirPages() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        w.Display(TenPlayers(SampleView(false)));
        w.show();
        for (QWidget* page : {w.tsStats, w.tsTalents}) {
            w.pcAllStats->setCurrentWidget(page);
            QCoreApplication::processEvents();
            std::vector<QWidget*> lines;
            if (page == w.tsStats)
                for (auto* l : w.StatPanels) lines.push_back(l);
            else
                for (auto* l : w.TalentPanels) lines.push_back(l);
            QCOMPARE(lines.size(), size_t(10));
            std::sort(lines.begin(), lines.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
            for (size_t i = 0; i < lines.size(); ++i) {
                QCOMPARE(lines[i]->height(), 57);
                if (i + 1 < lines.size()) QVERIFY(lines[i]->geometry().bottom() < lines[i + 1]->y());
                QVERIFY2(lines[i]->mapTo(page, QPoint(0, lines[i]->height())).y() <= page->height(),
                         qPrintable(QString("line %1 ends below the page").arg(i)));
            }
        }
    }

    void TooltipStaysInsideTheWindow() {
        const QSize panel(300, 120), tall(300, 500);
        struct TCase {
            QPoint Anchor;
            QSize Panel;
            QPoint Expected;
        } cases[] = {
            {{500, 200}, panel, {350, 205}},          // centred under the image, 5 pixels below
            {{1050, 200}, panel, {800, 205}},         // right edge kept at 1100
            {{500, 640}, panel, {350, 640 - 120 - 50 + 5 - 10}},  // past 708: above the image
            {{1090, 650}, panel, {800, 475}},         // both
            {{20, 300}, tall, {0, 0}},                // room neither below nor above: from the top
        };
        for (const auto& c : cases) QCOMPARE(TfReplayInfo::TooltipPosition(c.Anchor, c.Panel, 50), c.Expected);
    }

    void DraftPageOnlyWithDraft() {
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        w.Display(SampleView(false));
        QVERIFY(!w.pcAllStats->isTabVisible(w.pcAllStats->indexOf(w.tsDraft)));
        w.Display(SampleView(true));
        QVERIFY(w.pcAllStats->isTabVisible(w.pcAllStats->indexOf(w.tsDraft)));
        QCOMPARE(w.DraftPanels.size(), size_t(3));
        QVERIFY(w.DraftPanels[0]->iRedHero->pixmap().isNull());   // blue pick: portrait on the left
        QVERIFY(!w.DraftPanels[0]->iBlueHero->pixmap().isNull());
        QVERIFY(!w.DraftPanels[1]->iRedHero->pixmap().isNull());
        // Rows take the colour of the team that drafted: a blue ban and a blue pick alike, a
        // red pick apart; the ban is marked as one.
        auto background = [&](int i) { return w.DraftPanels[static_cast<size_t>(i)]->palette().color(QPalette::Window); };
        QCOMPARE(background(0), background(2));
        QVERIFY(background(0) != background(1));
        QCOMPARE(w.DraftPanels[0]->pBanMark->text(), T(txBanned));
        QCOMPARE(w.DraftPanels[2]->pBanMark->text(), T(txPicked));
        QVERIFY(w.DraftPanels[0]->pHeroName->font().strikeOut());
        QVERIFY(!w.DraftPanels[2]->pHeroName->font().strikeOut());
        // A ban not used: an empty slot.
        TReplayView unused = SampleView(true);
        unused.Draft[2] = {"NONE", "", 0, true, "", {}};
        w.Display(unused);
        QVERIFY(w.DraftPanels[2]->iBlueHero->pixmap().isNull());
        QVERIFY(w.DraftPanels[2]->iRedHero->pixmap().isNull());
        QVERIFY(w.DraftPanels[2]->pHeroName->text().isEmpty());
        QVERIFY(!w.DraftPanels[0]->iBlueHero->pixmap().isNull());
    }

    void OneDroppedFileOpensTheViewerTwoDoNothing() {
        TTempSettings folder;
        const QString bad = folder.File("broken.StormReplay");
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a replay");
        }
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain window(controller);
        window.show();
        QVERIFY(window.acceptDrops());
        auto drop = [&](const QList<QUrl>& Urls) { return OpenDroppedFiles(&window, Urls); };
        // Two files: nothing opens.
        QVERIFY(!drop({QUrl::fromLocalFile(bad), QUrl::fromLocalFile(bad)}));
        QTest::qWait(100);
        QVERIFY(!QApplication::activeModalWidget());
        // One file: the viewer loads it; a file that is not a replay gives the load message.
        QString shown;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start();
        QVERIFY(drop({QUrl::fromLocalFile(bad)}));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        QVERIFY(shown.startsWith(T(105)));
    }
};
SELVARO_UI_TEST(ReplayInfoTest)

// Pictures of the viewer with real data for scripts/screenshots.sh: the replay named by
// SELVARO_SCREENSHOT_REPLAY with the game data of SELVARO_SCREENSHOT_CACHE_SERVER, one PNG per
// page into SELVARO_SCREENSHOT_DIR. Skipped unless those are set.
class ReplayInfoScreenshot : public QObject {
    Q_OBJECT
private slots:
    void Pages() {
        const QString dir = qEnvironmentVariable("SELVARO_SCREENSHOT_DIR");
        const QString replay = qEnvironmentVariable("SELVARO_SCREENSHOT_REPLAY");
        if (dir.isEmpty() || replay.isEmpty()) QSKIP("SELVARO_SCREENSHOT_DIR and SELVARO_SCREENSHOT_REPLAY not set");
        // SELVARO_SCREENSHOT_LANG=en: the English interface and game texts, files named *_en.png.
        const bool english = qEnvironmentVariable("SELVARO_SCREENSHOT_LANG") == "en";
        const QString suffix = english ? "_en.png" : ".png";
        const TUiLanguage before = UiLanguage();
        SetUiLanguage(english ? TUiLanguage::English : TUiLanguage::Russian);
        struct TRestore {
            TUiLanguage L;
            ~TRestore() { SetUiLanguage(L); }
        } restore{before};
        TTempSettings folder;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        dm.CacheServer = qEnvironmentVariable("SELVARO_SCREENSHOT_CACHE_SERVER").toStdString();
        dm.Language = english ? "enUS" : "ruRU";
        TReplayView view;
        QCOMPARE(LoadReplayView(replay.toStdString(), dm, view), TReplayViewResult::Ready);
        TfReplayInfo w(dm);
        w.Display(view);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ClickColumn(scHeroDamage);
        QVERIFY(w.grab().save(dir + "/viewer-stats" + suffix));
        w.pcAllStats->setCurrentWidget(w.tsTalents);
        if (!w.TalentPanels.empty()) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(w.TalentPanels[2]->iTiers[3], &enter);
        }
        QVERIFY(w.grab().save(dir + "/viewer-talents" + suffix));
        // The last icon of the last line: the panel goes above it and stays inside the window.
        if (!w.TalentPanels.empty()) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(w.TalentPanels[2]->iTiers[3], &leave);
            for (int t = 6; t >= 0; --t)
                if (!w.TalentPanels.back()->iTiers[t]->isHidden()) {
                    QEvent enter(QEvent::Enter);
                    QApplication::sendEvent(w.TalentPanels.back()->iTiers[t], &enter);
                    break;
                }
            QVERIFY(w.grab().save(dir + "/viewer-talents-edge" + suffix));
        }
        w.pcAllStats->setCurrentWidget(w.tsGameChat);
        QVERIFY(w.grab().save(dir + "/viewer-chat" + suffix));
        w.pcAllStats->setCurrentWidget(w.tsRawStats);
        QVERIFY(w.grab().save(dir + "/viewer-raw" + suffix));
        w.pcAllStats->setCurrentWidget(w.tsDraft);
        QVERIFY(w.grab().save(dir + "/viewer-draft" + suffix));

        // The same replay without game data (no server, no installation): talents by id and
        // what to do about it; and a match against the computer when one is given.
        TDM none(folder.Path() + "/None.sdb", folder.Path() + "/NoneCache");
        none.Language = dm.Language;
        QCOMPARE(LoadReplayView(replay.toStdString(), none, view), TReplayViewResult::Ready);
        w.Display(view);
        w.pcAllStats->setCurrentWidget(w.tsTalents);
        QVERIFY(w.grab().save(dir + "/viewer-nodata" + suffix));
        const QString bots = qEnvironmentVariable("SELVARO_SCREENSHOT_BOTS_REPLAY");
        if (!bots.isEmpty() && LoadReplayView(bots.toStdString(), dm, view) == TReplayViewResult::Ready) {
            w.Display(view);
            QVERIFY(w.grab().save(dir + "/viewer-bots" + suffix));
        }
    }
};
SELVARO_UI_TEST(ReplayInfoScreenshot)

#include "test_replay_info.moc"
