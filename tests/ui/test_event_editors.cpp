// The event and action editors driven through their widgets: the condition list, the text
// template with its variable menu, the output file, the page address, simple and template
// pages, and the parameter dialog.
#include "UiFixture.h"
#include "UiTest.h"

#include "params/Counters.h"
#include "params/Events.h"
#include "params/WebTemplate.h"
#include "ui/UiCommon.h"
#include "ui/uActionByCondition.h"
#include "ui/uEventOptions.h"
#include "ui/uTemplateParams.h"
#include "ui/uWebTemplateOptions.h"
#include "app/uMain.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

// The action is a TTextFileTemplate, which is what makes the static_cast in the tests below valid.
// The caller owns the event, while the frames are given a plain pointer to it.
std::unique_ptr<TEventObject> ActionEvent() {
    auto ev = std::make_unique<TEventObject>("Action");
    ev->EventType = etAction;
    ev->Action = std::make_unique<TTextFileTemplate>();
    return ev;
}

// A page template with three parameters: the first names the second as its partner, the
// third names one that does not exist.
const char* kInfo =
    "[main]\ntitle=Оверлей\nTemplateFile=page.html\nTemplateParamCount=3\n"
    "[Param1]\nCaption=Цвет текста\nName=color\nDefaultValue=red\nSwap=bg\n"
    "[Param2]\nCaption=Фон\nName=bg\nDefaultValue=black\n"
    "[Param3]\nCaption=Рамка\nName=border\nDefaultValue=none\nSwap=nothing\n";

} // namespace

// Each test starts with a TTempSettings, before it changes the shared Settings or writes files.
// The frames write a widget's change straight into the object they point at, so the tests read
// that object right after the click or key; the parameter dialog differs and stores only on OK.
class EventEditorsTest : public QObject {
    Q_OBJECT
private slots:
    void ConditionListSwitchesTheRootBetweenSimpleAndCustom() {
        TTempSettings folder;
        auto ev = ActionEvent();
        ev->Condition.SetSimpleView(0);
        TfActionByCondition frame;
        frame.SetTarget(ev.get());
        auto* list = Child<QComboBox>(&frame, "cbCondition");
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->itemText(1), T(127));
        list->setCurrentIndex(1);
        // Entry 1 of the list stands for SimpleView -1 and entry 0 for SimpleView 0. The casts to
        // int8_t are there because QCOMPARE wants both sides to have the same type.
        QCOMPARE(ev->Condition.SimpleView, int8_t(-1));
        QCOMPARE(ev->Condition.CustomCondition.Operation, otOr);
        QCOMPARE(ev->Condition.CustomCondition.EventExtension, eeChanged);
        // Going back to the simple entry also rewrites the root condition, so nothing of the
        // custom choice (otOr, eeChanged) stays behind.
        list->setCurrentIndex(0);
        QCOMPARE(ev->Condition.SimpleView, int8_t(0));
        QCOMPARE(ev->Condition.CustomCondition.Operation, otReplayUpdate);
        QCOMPARE(ev->Condition.CustomCondition.EventExtension, eeEq);
        QVERIFY(ev->Condition.CustomCondition.SubConditions.empty());

        // Pointing the frame at an event with a custom tree shows the custom entry and
        // changes nothing.
        auto other = ActionEvent();
        other->Condition.SetSimpleView(-1);
        // One sub-condition is enough to show that SetTarget only reads: if setting the list's
        // entry were taken for a user's choice, the tree could be rewritten.
        other->Condition.CustomCondition.SubConditions.push_back({{}, otNewReplay, eeChanged, 0});
        frame.SetTarget(other.get());
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(other->Condition.CustomCondition.SubConditions.size(), size_t(1));
    }

    void TextTemplateAndInsertedVariables() {
        TTempSettings folder;
        auto ev = ActionEvent();
        auto* action = static_cast<TTextFileTemplate*>(ev->Action.get());
        TfEventOptions frame;
        frame.SetTarget(ev.get());
        // isVisible() is true only when all parents are shown too, so the frame has to be shown
        // before the two checks.
        frame.show();
        QVERIFY(Child<QWidget>(&frame, "fActionByCondition")->isVisible());
        QVERIFY(!Child<QWidget>(&frame, "fWebTemplate")->isVisible());

        QWidget* actionFrame = Child<QWidget>(&frame, "fActionByCondition");
        auto* memo = Child<QPlainTextEdit>(actionFrame, "mOutText");
        QCOMPARE(memo->toPlainText(), Q(DefaultTemplateText()));
        // With everything selected, the first key typed replaces the default text. The action's
        // Text follows the memo without any OK step.
        memo->selectAll();
        QTest::keyClicks(memo, "Wins: ");
        QCOMPARE(action->Text, std::string("Wins: "));

        // Four sub-menus (wins, losses, deaths, win rate) with one entry per variable group,
        // captions from the variable descriptions.
        auto* menu = Child<QMenu>(actionFrame, "pmInsertVar");
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(menu->actions()[0]->text(), T(77));
        QCOMPARE(menu->actions()[3]->text(), T(102));
        int variables = 0;
        for (QAction* sub : menu->actions()) variables += sub->menu()->actions().size();
        // The menu is compared with the table it is built from, four entries per group, so a group
        // added to the table needs no change here. The fixed minimum of 36 means at least nine
        // groups and catches a table that has shrunk.
        QCOMPARE(variables, static_cast<int>(CounterVariableGroups.size()) * 4);
        QVERIFY(variables >= 36);
        QMenu* wins = menu->actions()[0]->menu();
        QCOMPARE(wins->actions()[1]->text(), T(119));  // Nexus League second
        // The caret still stands behind the typed "Wins: ", so the variable is put at the end of
        // the text.
        wins->actions()[1]->trigger();
        QCOMPARE(action->Text, std::string("Wins: {NLWIN}"));
        // A selection is replaced.
        QTextCursor c = memo->textCursor();
        // Positions 0 to 4 cover "Wins" and leave ": " in place, so the result is "{CURWRT}:
        // {NLWIN}". textCursor() returns a copy, hence the setTextCursor call that puts the
        // selection into the memo.
        c.setPosition(0);
        c.setPosition(4, QTextCursor::KeepAnchor);
        memo->setTextCursor(c);
        // Entry 6 depends on the order of CounterVariableGroups; moving a group in that table
        // changes which variable is inserted here.
        menu->actions()[3]->menu()->actions()[6]->trigger();  // current win rate
        QCOMPARE(action->Text, std::string("{CURWRT}: {NLWIN}"));
    }

    void OutputFileAppendAndUpdateNow() {
        TTempSettings folder;
        auto ev = ActionEvent();
        auto* action = static_cast<TTextFileTemplate*>(ev->Action.get());
        action->Text = "{QMWIN}-{QMLOSE}";
        TfEventOptions frame;
        TSelvaro live;
        live.Stats[gmQuickMatch] = {0, 5, 2};
        // The lambda captures live by reference and returns its current state, so the changes to
        // Wins further down are seen at the next click on the update button.
        frame.SetLiveCounters([&] { return live; });
        frame.SetTarget(ev.get());
        frame.show();

        const QString target = folder.File("out/wins.txt");
        QDir().mkpath(folder.File("out"));
        // The click does not return while the file dialog is open, so the code that answers the
        // dialog has to be handed over together with the click.
        WithModal([&] { Child<QToolButton>(&frame, "bSelFile")->click(); },
                  [&](QWidget* w) {
                      ChooseInFileDialog(qobject_cast<QFileDialog*>(w), target);
                  });
        // The path is brought to forward slashes before comparing, so the check holds on platforms
        // with either separator. The field itself is expected to show the native form.
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(action->FileName)), target);
        QCOMPARE(Child<QLineEdit>(&frame, "eFile")->text(), QDir::toNativeSeparators(target));

        // Without append the file holds just the expanded text: 5 wins and 2 losses give "5-2".
        Child<QPushButton>(&frame, "bUpdateFile")->click();
        QCOMPARE(folder.Read("out/wins.txt"), QByteArray("5-2"));
        auto* separator = Child<QLineEdit>(&frame, "eSeparator");
        QVERIFY(!separator->isEnabled());
        // The field shows the newline as two characters, a backslash and an n. The file contents
        // below show that a real newline is written.
        QCOMPARE(separator->text(), QString("\\n"));  // the newline, as stored
        Child<QCheckBox>(&frame, "cbAppendFile")->click();
        QVERIFY(action->AppendFile);
        QVERIFY(separator->isEnabled());
        live.Stats[gmQuickMatch].Wins = 6;
        Child<QPushButton>(&frame, "bUpdateFile")->click();
        // Appending puts the separator in front of the new text, not behind it: "5-2", then the
        // newline, then "6-2". The file therefore never ends in a separator.
        QCOMPARE(folder.Read("out/wins.txt"), QByteArray("5-2\n6-2"));
        separator->selectAll();
        QTest::keyClicks(separator, " | ");
        QCOMPARE(action->Separator, std::string(" | "));
        live.Stats[gmQuickMatch].Wins = 7;
        Child<QPushButton>(&frame, "bUpdateFile")->click();
        // A changed separator affects only what is appended from then on; the newline between the
        // first two entries stays.
        QCOMPARE(folder.Read("out/wins.txt"), QByteArray("5-2\n6-2 | 7-2"));
    }

    void PageAddressKeepsItsRoot() {
        TTempSettings folder;
        // The port is part of the root shown in the field, so it is set before any frame is built.
        Settings.ServerPort = 7531;
        const QString root = "http://127.0.0.1:7531/";
        struct Case {
            const char* Name;
            std::string SiteName;          // before
            // Some edits send keys and others replace the whole text with setText, root included.
            // Both ways have to leave the field with its root.
            std::function<void(QLineEdit*)> Edit;
            QString Text;                  // the field afterwards
            // The field and the stored name differ in form. The field ends in a slash, while an
            // edited name is stored without outer slashes: "a//b" shows as "a/b/" and is stored as
            // "a/b". A name that is only displayed is left as it was, so "/obs" keeps its slash.
            std::string Stored;            // SiteName afterwards
        } cases[] = {
            {"typing after the root", "", [](QLineEdit* e) { e->end(false); QTest::keyClicks(e, "stats"); },
             root + "stats/", "stats"},
            {"the root page as stored by default", "/", [](QLineEdit*) {}, root, "/"},
            {"a name stored with its slash", "/obs", [](QLineEdit*) {}, root + "obs/", "/obs"},
            {"typing into the root", "", [](QLineEdit* e) { e->setCursorPosition(3); QTest::keyClicks(e, "x"); },
             root, ""},
            {"backspace at the root's end", "", [](QLineEdit* e) { e->end(false); QTest::keyClick(e, Qt::Key_Backspace); },
             root, ""},
            {"delete inside the root", "ab", [](QLineEdit* e) { e->setCursorPosition(5); QTest::keyClick(e, Qt::Key_Delete); },
             root + "ab/", "ab"},
            {"backspace in the name", "ab", [](QLineEdit* e) { e->setCursorPosition(int(e->text().size()) - 1); QTest::keyClick(e, Qt::Key_Backspace); },
             root + "a/", "a"},
            {"root and one more slash", "ab", [](QLineEdit* e) { e->setText("http://127.0.0.1:7531//"); },
             root, ""},
            {"upper-case root", "", [](QLineEdit* e) { e->setText("HTTP://127.0.0.1:7531/Page"); },
             "HTTP://127.0.0.1:7531/Page/", "Page"},
            {"trailing back-slashes", "", [root](QLineEdit* e) { e->setText(root + "x\\\\/"); },
             root + "x\\\\/", "x"},
            {"doubled slashes inside", "", [root](QLineEdit* e) { e->setText(root + "a//b"); }, root + "a/b/", "a/b"},
            {"a slash typed after the root", "", [](QLineEdit* e) { e->end(false); QTest::keyClicks(e, "/obs"); },
             root + "obs/", "obs"},
        };
        // Each case gets a fresh page and frame, so a refused or corrected edit cannot influence
        // the next one.
        for (const Case& c : cases) {
            TWebTemplate page(&Settings);
            page.SiteName = c.SiteName;
            TfWebTemplate frame;
            frame.SetTarget(&page);
            frame.show();
            auto* edit = Child<QLineEdit>(&frame, "eStatPage");
            c.Edit(edit);
            // QVERIFY2 is used for its message, which names the failing case and shows what the
            // field held.
            QVERIFY2(edit->text() == c.Text, qPrintable(QString("%1: %2").arg(c.Name, edit->text())));
            QVERIFY2(page.SiteName == c.Stored, qPrintable(QString("%1: %2").arg(c.Name, Q(page.SiteName))));
        }
    }

    // Only the first page of an address is served: an address another page has is refused in
    // the editor and said (with that page's name) until a free one is typed; a page stored at a
    // taken address says so when shown.
    void AnAddressIsOnePagesOnly() {
        TTempSettings folder;
        Settings.ServerPort = 7531;
        const QString root = "http://127.0.0.1:7531/";
        auto addPage = [](const std::string& Name, const std::string& Site) {
            auto ev = std::make_unique<TEventObject>(Name);
            ev->EventType = etSite;
            auto page = std::make_unique<TWebTemplate>(&Settings);
            page->SiteName = Site;
            // The plain pointer is taken before the page is moved into the event. Settings.Events
            // then owns the event and, through it, the page, so the pointer holds as long as the
            // event stays in the list.
            TWebTemplate* raw = page.get();
            ev->Action = std::move(page);
            Settings.Events.Add(std::move(ev));
            return raw;
        };
        addPage("Bar", "/");
        addPage("Stats", "stats");
        QCOMPARE(FreeSiteName(), std::string("page2"));
        // FreeSiteName() is evaluated before addPage adds anything, so the new page does not count
        // as a holder of its own address.
        TWebTemplate* fresh = addPage("Fresh", FreeSiteName());
        TfWebTemplate frame;
        frame.SetTarget(fresh);
        frame.show();
        auto* edit = Child<QLineEdit>(&frame, "eStatPage");
        auto* taken = Child<QLabel>(&frame, "lAddressTaken");
        QCOMPARE(edit->text(), root + "page2/");
        QVERIFY(!taken->isVisible());
        struct Step {
            QString Typed;
            // The steps run in order on one page, and a refused address leaves the last accepted
            // one. Typing the bare root in the third step thus keeps "stats2" from the second.
            std::string Stored;  // the page's address afterwards
            const char* Owner;   // the page named as having it; null: free
        } steps[] = {
            {root + "stats", "page2", "Stats"},
            {root + "stats2", "stats2", nullptr},
            {root, "stats2", "Bar"},
            {root + "/stats/", "stats2", "Stats"},
            {root + "overlay", "overlay", nullptr},
        };
        for (const Step& st : steps) {
            // Extra slashes do not get round the check: the root followed by "/stats/" is still
            // found to be the address of "Stats".
            edit->setText(st.Typed);
            QVERIFY2(fresh->SiteName == st.Stored, qPrintable(st.Typed + ": " + Q(fresh->SiteName)));
            QVERIFY2(taken->isVisible() == (st.Owner != nullptr), qPrintable(st.Typed));
            if (st.Owner) QVERIFY2(taken->text().contains(st.Owner), qPrintable(taken->text()));
        }
        // The second page at "/" is added directly to the settings, past the editor's refusal.
        // "Bar" was added earlier and is the one served, so it is the page named.
        TWebTemplate* twin = addPage("Twin", "/");
        frame.SetTarget(twin);
        QVERIFY(taken->isVisible());
        QVERIFY2(taken->text().contains("Bar"), qPrintable(taken->text()));
        // The notice has to follow the page being shown, so returning to one with a free address
        // must hide it again.
        frame.SetTarget(fresh);
        QVERIFY(!taken->isVisible());
    }

    void TemplatePageChoiceAndReload() {
        TTempSettings folder;
        folder.Write("overlay/info.ini", kInfo);
        folder.Write("overlay/page.html", "<b style='color:{color}'>{ALLWIN}</b>");
        folder.Write("plain/info.ini", "[main]\ntitle=Простой\nTemplateFile=p.html\n");
        folder.Write("plain/p.html", "x");
        // The list is read from the folder, so the files have to be written first. Each subfolder
        // with an info.ini gives one template.
        Settings.ReloadTemplateList();
        QCOMPARE(Settings.TemplateList.Count(), 2);

        TWebTemplate page(&Settings);
        TfWebTemplate frame;
        frame.SetTarget(&page);
        frame.show();
        auto* simple = Child<QCheckBox>(&frame, "cbUseSimpleTemplate");
        auto* templates = Child<QComboBox>(&frame, "cbTemplate");
        QVERIFY(simple->isChecked());
        QVERIFY(Child<QWidget>(&frame, "fstoSimple")->isVisible());
        QVERIFY(!Child<QFrame>(&frame, "pCTemplateOptions")->isVisible());

        // Unticking the box swaps the two panels and must leave the page with a Hard object, which
        // the checks after the template choice dereference.
        simple->click();
        QVERIFY(!page.UseSimple);
        QVERIFY(page.Hard);
        QVERIFY(Child<QFrame>(&frame, "pCTemplateOptions")->isVisible());
        QVERIFY(!Child<QWidget>(&frame, "fstoSimple")->isVisible());
        QCOMPARE(templates->count(), 2);
        QVERIFY(!Child<QPushButton>(&frame, "bParams")->isEnabled());
        // Looked up by its caption, so the test does not depend on the order of the list. The
        // parameter button becomes usable because this template has three parameters.
        templates->setCurrentIndex(templates->findText("Оверлей"));
        QVERIFY(Child<QPushButton>(&frame, "bParams")->isEnabled());
        QCOMPARE(page.Hard->Info()->UniqueName, std::string("overlay"));
        // Choosing a template fills in the defaults from its info.ini. The keys carry the braces
        // used in the page text, so Name=color becomes "{color}".
        QCOMPARE(page.Hard->ParamValues().at("{color}"), std::string("red"));

        // Reloading (a new template appears before it) keeps the choice.
        folder.Write("a-first/info.ini", "[main]\ntitle=Первый\nTemplateFile=p.html\n");
        // The new folder can shift the positions in the list, so keeping just the index could land
        // on another template. Its info.ini names a p.html that is not in that folder, and the
        // count of 3 shows that the template is listed all the same.
        Child<QPushButton>(&frame, "bTLUpdate")->click();
        QCOMPARE(templates->count(), 3);
        QCOMPARE(templates->currentText(), QString("Оверлей"));
        QCOMPARE(page.Hard->Info()->UniqueName, std::string("overlay"));

        // Back to a simple page; pointing another frame at the page shows the template.
        simple->click();
        QVERIFY(page.UseSimple);
        // Switching to simple and back must not drop the chosen template, which the second frame
        // reads from the page alone.
        simple->click();
        TfWebTemplate second;
        second.SetTarget(&page);
        QCOMPARE(Child<QComboBox>(&second, "cbTemplate")->currentText(), QString("Оверлей"));
    }

    void ParameterDialogSwapsRefreshesAndStores() {
        TTempSettings folder;
        folder.Write("overlay/info.ini", kInfo);
        folder.Write("overlay/page.html", "x");
        Settings.ReloadTemplateList();
        THardTemplate hard(&Settings);
        hard.SetInfo(Settings.TemplateList.Item(0));
        // Set before the dialog is pointed at the page, so row 1 must show this value and not the
        // default "black".
        hard.ParamValues()["{bg}"] = "white";

        TfTemplateParams dialog;
        dialog.SetUpdateTarget(&hard);
        dialog.show();
        QCOMPARE(dialog.RowCount(), 3);
        QCOMPARE(dialog.Edit(0)->text(), QString("red"));
        QCOMPARE(dialog.Edit(1)->text(), QString("white"));  // the page's own value
        // Partner gives the index of the row to exchange with, or the row's own index when there
        // is none. The link is one-way: row 0 names row 1, yet row 1 does not get row 0 in return.
        QCOMPARE(dialog.Partner(0), 1);
        QCOMPARE(dialog.Partner(1), 1);  // no partner of its own
        QCOMPARE(dialog.Partner(2), 2);  // names no parameter: no partner either
        QCOMPARE(dialog.SwapButton(0)->text(), T(31));

        // A row with a partner exchanges at once; the partner's edit is outlined while
        // the button is pointed at.
        QTest::mouseMove(dialog.SwapButton(0));
        QEvent enter(QEvent::Enter);
        // The enter and leave events are sent straight to the button, so the outline does not
        // depend on where the real pointer is.
        QApplication::sendEvent(dialog.SwapButton(0), &enter);
        QVERIFY(dialog.Selection()->isVisible());
        // mapTo turns the edit's corner into dialog coordinates, and the outline is 2 pixels
        // larger on each side. An edit of 100 by 20 at (10, 10) would get an outline of 104 by 24
        // at (8, 8).
        QCOMPARE(dialog.Selection()->geometry(),
                 QRect(dialog.Edit(1)->mapTo(&dialog, QPoint(0, 0)), dialog.Edit(1)->size()).adjusted(-2, -2, 2, 2));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(dialog.SwapButton(0), &leave);
        QVERIFY(!dialog.Selection()->isVisible());
        dialog.SwapButton(0)->click();
        QCOMPARE(dialog.Edit(0)->text(), QString("white"));
        QCOMPARE(dialog.Edit(1)->text(), QString("red"));

        // Choosing a partner from the menu makes it the row's partner and exchanges.
        QMenu* menu = dialog.SwapButton(2)->menu();
        QCOMPARE(menu->actions().size(), 3);
        // Before this the rows hold white, red and none. Entry 0 stands for row 0, so rows 2 and 0
        // exchange and the rows become none, red and white.
        menu->actions()[0]->trigger();
        QCOMPARE(dialog.Partner(2), 0);
        QCOMPARE(dialog.Edit(2)->text(), QString("white"));
        QCOMPARE(dialog.Edit(0)->text(), QString("none"));

        // Cancel keeps the page's values; refresh puts the defaults back; OK stores.
        Child<QPushButton>(&dialog, "bCancel")->click();
        // The rows are working copies. The exchanges above took "red" out of row 0, but the page's
        // map is untouched because nothing was confirmed.
        QCOMPARE(hard.ParamValues().at("{color}"), std::string("red"));
        dialog.show();
        // The defaults come from the template, not from the page: row 1 goes to "black" although
        // the page still holds "white".
        Child<QPushButton>(&dialog, "bRefresh")->click();
        QCOMPARE(dialog.Edit(1)->text(), QString("black"));
        dialog.Edit(2)->setText("2px solid");
        Child<QPushButton>(&dialog, "bOk")->click();
        // OK writes every row, so the refreshed defaults are stored along with the typed border,
        // and the page's earlier "white" is overwritten.
        QCOMPARE(hard.ParamValues().at("{color}"), std::string("red"));
        QCOMPARE(hard.ParamValues().at("{bg}"), std::string("black"));
        QCOMPARE(hard.ParamValues().at("{border}"), std::string("2px solid"));

        // Rebuilding for a template with fewer parameters drops the extra rows.
        folder.Write("overlay/info.ini", "[main]\ntitle=Оверлей\nTemplateFile=page.html\nTemplateParamCount=1\n"
                                         "[Param1]\nCaption=Один\nName=one\nDefaultValue=1\n");
        Settings.ReloadTemplateList();
        // The page is not given the template again; after the reload it has to lead the dialog to
        // the new definition with one parameter.
        dialog.SetUpdateTarget(&hard);
        QCOMPARE(dialog.RowCount(), 1);
        // Counting the child edits shows that the old rows are really gone. Rows merely hidden, or
        // still waiting for deleteLater, would be found here.
        QCOMPARE(dialog.findChildren<QLineEdit*>().size(), 1);
    }

    // Each parameter gets the editor of its kind: a list of every counter mode (ARAM and the
    // session included) for MODE, a check box for a 1/0 switch, a colour button beside a
    // #rrggbb value; the text field stays the value, so swapping and defaults still work.
    void ParameterEditorsFollowTheKind() {
        TTempSettings folder;
        folder.Write("bar/info.ini",
                     "[main]\ntitle=Bar\nTemplateFile=page.html\nTemplateParamCount=5\n"
                     "[Param1]\nCaption=Mode\nName=MODE\nDefaultValue=ALL\n"
                     "[Param2]\nCaption=Show the rate (1 — yes, 0 — no)\nName=SHOWRATE\nDefaultValue=1\n"
                     "[Param3]\nCaption=Wins colour\nName=WINCOLOR\nDefaultValue=#6fdc6f\nSwap=LOSECOLOR\n"
                     "[Param4]\nCaption=Losses colour\nName=LOSECOLOR\nDefaultValue=#FF6B6B\nSwap=WINCOLOR\n"
                     "[Param5]\nCaption=Rows\nName=ROWS\nDefaultValue=1\n");
        folder.Write("bar/page.html", "x");
        Settings.ReloadTemplateList();
        THardTemplate hard(&Settings);
        hard.SetInfo(Settings.TemplateList.Item(0));
        TfTemplateParams dialog;
        dialog.SetUpdateTarget(&hard);
        dialog.show();
        const TParamKind kinds[] = {TParamKind::Mode, TParamKind::Switch, TParamKind::Colour, TParamKind::Colour,
                                    TParamKind::Text};  // "1" whose caption names no switch is text
        // All four editors can be asked for in every row, and the kind decides which are visible.
        // Colour is the one kind that shows two, the text field and the button; for Mode and
        // Switch the text field is hidden but still carries the value.
        for (int r = 0; r < 5; ++r) {
            QCOMPARE(dialog.Kind(r), kinds[r]);
            QCOMPARE(dialog.Edit(r)->isVisible(), kinds[r] == TParamKind::Text || kinds[r] == TParamKind::Colour);
            QCOMPARE(dialog.ModeList(r)->isVisible(), kinds[r] == TParamKind::Mode);
            QCOMPARE(dialog.SwitchBox(r)->isVisible(), kinds[r] == TParamKind::Switch);
            QCOMPARE(dialog.ColourButton(r)->isVisible(), kinds[r] == TParamKind::Colour);
        }

        // The mode list is the counters' table.
        QComboBox* modes = dialog.ModeList(0);
        QStringList offered;
        // The comparison uses the item data, which holds the prefix that ends up as the value, and
        // not the captions the user reads. Order counts as well as content.
        for (int k = 0; k < modes->count(); ++k) offered << modes->itemData(k).toString();
        QStringList table;
        for (const auto& g : CounterVariableGroups) table << QString::fromLatin1(g.Prefix);
        QCOMPARE(offered, table);
        QVERIFY(offered.contains("ARAM") && offered.contains("SES"));
        QCOMPARE(modes->currentData().toString(), QString("ALL"));
        modes->setCurrentIndex(offered.indexOf("ARAM"));
        // QComboBox emits activated only for a choice made by the user. setCurrentIndex alone does
        // not, so the signal is emitted by hand.
        emit modes->activated(offered.indexOf("ARAM"));
        QCOMPARE(dialog.Edit(0)->text(), QString("ARAM"));

        QCheckBox* rate = dialog.SwitchBox(1);
        QVERIFY(rate->isChecked());
        rate->click();
        // The switch writes "0" or "1" into the hidden text field, from which the value is stored.
        QCOMPARE(dialog.Edit(1)->text(), QString("0"));

        // Swapping the colours moves the swatches with them; the colour dialog writes #rrggbb.
        const QImage winBefore = dialog.ColourButton(2)->icon().pixmap(28, 16).toImage();
        // The point (10, 8) lies inside the 28 by 16 swatch, so it shows the fill colour.
        QCOMPARE(winBefore.pixelColor(10, 8), QColor("#6fdc6f"));
        dialog.SwapButton(2)->click();
        QCOMPARE(dialog.Edit(2)->text(), QString("#FF6B6B"));
        // The text keeps the upper-case letters of the default, while QColor compares the colour
        // itself, so "#ff6b6b" matches.
        QCOMPARE(dialog.ColourButton(2)->icon().pixmap(28, 16).toImage().pixelColor(10, 8), QColor("#ff6b6b"));
        // Queued before the click, because the click blocks while the colour dialog is open. The
        // zero timer then fires inside the dialog's own event loop, where activeModalWidget()
        // finds it.
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            d->setCurrentColor(QColor(0x12, 0x34, 0x56));
            d->accept();
        });
        dialog.ColourButton(3)->click();
        // The components 0x12, 0x34 and 0x56 are written as two hex digits each, giving "#123456".
        // It replaces the "#6fdc6f" that the swap had moved into this row.
        QCOMPARE(dialog.Edit(3)->text(), QString("#123456"));

        // What is stored is the text of each row, whichever editor wrote it: the list, the check
        // box, the swap and the colour dialog all end up in the same map.
        Child<QPushButton>(&dialog, "bOk")->click();
        QCOMPARE(hard.ParamValues().at("{MODE}"), std::string("ARAM"));
        QCOMPARE(hard.ParamValues().at("{SHOWRATE}"), std::string("0"));
        QCOMPARE(hard.ParamValues().at("{WINCOLOR}"), std::string("#FF6B6B"));
        QCOMPARE(hard.ParamValues().at("{LOSECOLOR}"), std::string("#123456"));

        // Refresh puts the defaults back into the editors too.
        dialog.show();
        Child<QPushButton>(&dialog, "bRefresh")->click();
        // The page now holds "ARAM" and "0", so a ticked box and "ALL" can only come from the
        // defaults. They also show that an editor follows its text field when the text is set by
        // code.
        QVERIFY(dialog.SwitchBox(1)->isChecked());
        QCOMPARE(dialog.ModeList(0)->currentData().toString(), QString("ALL"));
    }
};
SELVARO_UI_TEST(EventEditorsTest)

#include "test_event_editors.moc"
