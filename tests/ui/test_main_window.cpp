// The main window driven through its widgets: battle tag, mode list, adding and deleting
// events.
#include "UiFixture.h"
#include "UiTest.h"

#include "app/uMain.h"
#include "ui/uMainWindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace selvaro;
using namespace selvaro::uitest;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void BattleTagAndModeGoStraightIntoSettings() {
        TTempSettings folder;
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain window(controller);
        window.show();

        QTest::keyClicks(Child<QLineEdit>(&window, "eBattleTag"), "Player#1234");
        QCOMPARE(QString::fromStdString(Settings.Battletag), QString("Player#1234"));

        auto* modes = Child<QComboBox>(&window, "cbCurrentStat");
        QCOMPARE(modes->count(), static_cast<int>(CurrentStatModes.size()));
        for (int i = 0; i < modes->count(); ++i) {
            modes->setCurrentIndex(i);
            QCOMPARE(Settings.CurrentStat, CurrentStatModes[static_cast<size_t>(i)]);
        }
        // The counter memo shows the four lines of the chosen mode.
        QCOMPARE(Child<QPlainTextEdit>(&window, "mCurStat")->toPlainText().split('\n').size(), 4);
    }

    void AddedEventsAreNumberedAndDeleteAsksFirst() {
        TTempSettings folder;
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain window(controller);
        window.show();
        auto* list = Child<QListWidget>(&window, "lbActions");
        auto* menu = Child<QMenu>(&window, "pmEvent");

        menu->actions().at(0)->trigger();  // web page
        menu->actions().at(1)->trigger();  // action
        QCOMPARE(Settings.Events.Count(), 2);
        QCOMPARE(Settings.Events.Item(0)->EventType, etSite);
        QCOMPARE(Settings.Events.Item(1)->EventType, etAction);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QString::fromStdString(GetText(91) + "2 (" + GetText(28) + ")"));
        QCOMPARE(list->currentRow(), 1);

        auto* del = Child<QToolButton>(&window, "bDelEvent");
        AnswerMessageBox([&] { del->click(); }, QMessageBox::No);
        QCOMPARE(Settings.Events.Count(), 2);
        AnswerMessageBox([&] { del->click(); }, QMessageBox::Yes);
        QCOMPARE(Settings.Events.Count(), 1);
        QCOMPARE(Settings.Events.Item(0)->EventType, etSite);
        QCOMPARE(list->currentRow(), 0);
    }
};
SELVARO_UI_TEST(MainWindowTest)

#include "test_main_window.moc"
