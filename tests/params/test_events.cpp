/*
 * Builds small INI texts, condition trees and one fixed two-player replay in memory, then checks
 * how events load, save, evaluate their conditions and run their actions. Helper functions supply
 * the inputs; most tests walk a table of cases and stream the keys into the failure message.
 * Conditions are checked first as trees of groups and leaves, and the last test sends whole events
 * through RunActions, a save and a reload. The global Settings.Battletag is changed in one place
 * and put back, because tests in one process share it.
 */
#include "TempSettingsFolder.h"

#include "params/uLocalize.h"
#include "params/Events.h"
#include "params/IniFile.h"
#include "params/TextUtils.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

using namespace selvaro;
using selvaro::test::TempSettingsFolder;

namespace {

// Each call parses into a new object, so keys from one case can't leak into the next.
TIniFile IniOf(const std::string& text) {
    TIniFile ini;
    ini.LoadFromString(text);
    return ini;
}

// Leaves SubConditions empty. The value matters for the comparing operations, otGameTime and
// otPlayerDie; the other leaves are built with the default 0.
TCustomCondition Leaf(TOperationType op, TEventExtension ext, int32_t value = 0) {
    TCustomCondition c;
    c.Operation = op;
    c.EventExtension = ext;
    c.EventValue = value;
    return c;
}

// Takes the children by value and moves them in, so trees can be nested inline. EventValue keeps
// its default, as a group's result comes from its children.
TCustomCondition Group(TOperationType op, TEventExtension ext, std::vector<TCustomCondition> children) {
    TCustomCondition c;
    c.Operation = op;
    c.EventExtension = ext;
    c.SubConditions = std::move(children);
    return c;
}

// The user "Me#1" playing Rexxar with 2 and 4 deaths (weighted 3.0).
TStormReplayStatistic Replay(bool finished, int32_t gameEndLoops) {
    TStormReplayStatistic rs;
    TPlayer other;
    // The other player comes first, so deaths must be looked up by battle tag: taking the first
    // player would miss the counts set on the second.
    other.Name = "Al";
    other.BattleTag.BattleTag = "Al#1";
    TPlayer me;
    me.Name = "Me";
    me.BattleTag.BattleTag = "Me#1";
    me.HeroType = "Rexxar";
    me.DeathCount = {2, 4, 0};
    me.WinState = finished ? 1 : 0;
    rs.Players = {other, me};
    rs.IsCompleted = finished;
    // Counted in game loops, 16 to a second. Running replays are built with 0 here, so their time
    // has to come from the condition context.
    rs.GameEndTime = gameEndLoops;
    return rs;
}

} // namespace

// A rejected section must leave the object as it was. The event starts out named "keep" with no
// action, and both are checked again after a failed load.
TEST(Events, SectionsThatDoNotDescribeAnEventAreSkipped) {
    TSettings s;
    struct Case {
        const char* keys;
        bool loads;
    } cases[] = {
        {"event.type=2", false},
        {"event.type=-1", false},
        {"event.name=x", false},  // no type
        {"event.type=1\nevent.action=1", false},
        {"event.type=1", false},  // no action type
        {"event.type=1\nevent.action=0", true},
        {"event.type=0", true},
        {"event.type=0\nevent.action=7", true},  // pages have no action type
    };
    for (const auto& c : cases) {
        TIniFile ini = IniOf(std::string("[E]\n") + c.keys + "\n");
        // A fresh event for each case, since a successful load changes the object and would spoil
        // the checks of a later rejected case.
        TEventObject e("keep");
        EXPECT_EQ(e.LoadFrom(ini, "E", &s), c.loads) << c.keys;
        if (!c.loads) {
            EXPECT_EQ(e.Name, "keep") << c.keys;
            EXPECT_FALSE(e.Action) << c.keys;
        }
    }
}

TEST(Events, NewEventAndCaptions) {
    TEventObject e("Counter");
    EXPECT_TRUE(e.IsActive);
    EXPECT_EQ(e.Condition.SimpleView, 0);
    EXPECT_EQ(e.Condition.CustomCondition.Operation, otOr);
    // An or-group without children is false, and eeReverse turns that into true, so the untouched
    // root of a new event holds for a replay.
    EXPECT_EQ(e.Condition.CustomCondition.EventExtension, eeReverse);
    EXPECT_TRUE(e.Condition.IsTrueCondition(Replay(false, 0), TConditionContext{}));
    e.EventType = etSite;
    EXPECT_EQ(e.ViewName(), "Counter (web-страница)");
    e.EventType = etAction;
    EXPECT_EQ(e.ViewName(), "Counter (Действие)");
    EXPECT_EQ(OperationText(otNewReplay), "Новая игра");
    EXPECT_EQ(OperationText(otOr), GetText(129));

    // Without an action nothing is written.
    TIniFile ini;
    e.SaveTo(ini, "E");
    EXPECT_EQ(ini.SaveToString(), "");
}

TEST(Conditions, KeysOfATree) {
    TCondition c;
    // Fixes the saved format. A group writes Count and no EventValue, this leaf writes EventValue
    // and no Count, and the child's index becomes part of its key prefix. The enumerators are
    // stored as numbers (otPlayerDie as 4, eeLT as 6), so renumbering them would change the
    // meaning of settings already saved.
    c.CustomCondition = Group(otOr, eeChanged, {Leaf(otPlayerDie, eeLT, 5)});
    TIniFile ini;
    c.SaveTo(ini, "E");
    EXPECT_EQ(ini.SaveToString(),
              "[E]\nevent.condition.Operation=0\nevent.condition.EventExtension=1\nevent.condition.Count=1\n"
              "event.condition.0.Operation=4\nevent.condition.0.EventExtension=6\nevent.condition.0.EventValue=5\n");

    // A deeper tree survives saving and loading.
    TCondition deep;
    // Mixes a reversed group, plain leaves and a leaf with a value on two levels, so that a lost
    // index prefix or swapped children would show after the reload.
    deep.CustomCondition =
        Group(otAnd, eeChanged,
              {Group(otOr, eeReverse, {Leaf(otNewReplay, eeChanged), Leaf(otGameEnd, eeReverse)}),
               Leaf(otGameTime, eeGTE, 600)});
    TIniFile out;
    deep.SaveTo(out, "D");
    TCondition back;
    back.LoadFrom(out, "D");
    // A TCondition starts with simple view 0; -1 shows that the loaded tree was kept as a custom
    // one.
    EXPECT_EQ(back.SimpleView, -1);
    ASSERT_EQ(back.CustomCondition.SubConditions.size(), 2u);
    EXPECT_EQ(back.CustomCondition.Operation, otAnd);
    const auto& inner = back.CustomCondition.SubConditions[0];
    ASSERT_EQ(inner.SubConditions.size(), 2u);
    EXPECT_EQ(inner.EventExtension, eeReverse);
    EXPECT_EQ(inner.SubConditions[1].Operation, otGameEnd);
    EXPECT_EQ(back.CustomCondition.SubConditions[1].EventValue, 600);
    EXPECT_EQ(back.CustomCondition.SubConditions[1].EventExtension, eeGTE);
}

TEST(Conditions, LoadingAndSimpleView) {
    // One bad node discards the whole tree, not just that node: with Count=2 and only child 0
    // present, the valid child is dropped too and the root becomes otReplayUpdate with eeEq.
    struct Case {
        const char* keys;
        // 0 stands for the simple view, -1 for a custom tree. An or-group holding just a plain
        // otReplayUpdate also gives 0, though its root stays otOr.
        int8_t simpleView;
        TOperationType rootOp;
        TEventExtension rootExt;
        // Expected results for the same replay seen as new and as a repeat. They differ only where
        // otNewReplay decides, and eeReverse swaps them.
        bool trueForNew, trueForRepeat;
    } cases[] = {
        // A broken tree falls back to the simple view: every replay or autosave.
        {"Operation=0\nEventExtension=1\nCount=0", 0, otReplayUpdate, eeEq, true, true},
        {"Operation=0\nEventExtension=1", 0, otReplayUpdate, eeEq, true, true},
        {"Operation=8\nEventExtension=1", 0, otReplayUpdate, eeEq, true, true},
        {"Operation=2\nEventExtension=7", 0, otReplayUpdate, eeEq, true, true},
        {"EventExtension=1", 0, otReplayUpdate, eeEq, true, true},
        {"Operation=0\nEventExtension=1\nCount=2\n0.Operation=7\n0.EventExtension=1", 0, otReplayUpdate, eeEq, true, true},
        // Valid trees.
        {"Operation=0\nEventExtension=1\nCount=1\n0.Operation=7\n0.EventExtension=1", -1, otOr, eeChanged, true, false},
        {"Operation=0\nEventExtension=1\nCount=1\n0.Operation=2\n0.EventExtension=1", 0, otOr, eeChanged, true, true},
        {"Operation=2\nEventExtension=0", -1, otReplayUpdate, eeReverse, false, false},
        {"Operation=7\nEventExtension=0", -1, otNewReplay, eeReverse, false, true},
        {"Operation=1\nEventExtension=1\nCount=2\n0.Operation=7\n0.EventExtension=1\n1.Operation=2\n1.EventExtension=4",
         -1, otAnd, eeChanged, true, false},
        // 256 is truncated to 8 bits: otOr.
        {"Operation=256\nEventExtension=1\nCount=1\n0.Operation=2\n0.EventExtension=1", 0, otOr, eeChanged, true, true},
    };
    for (const auto& c : cases) {
        std::string text = "[E]\n";
        // The table leaves out the common prefix, so "0.Operation=7" becomes
        // "event.condition.0.Operation=7" here.
        for (const auto& line : SplitString(c.keys, '\n')) text += "event.condition." + line + "\n";
        TIniFile ini = IniOf(text);
        TCondition cond;
        cond.LoadFrom(ini, "E");
        EXPECT_EQ(cond.SimpleView, c.simpleView) << c.keys;
        EXPECT_EQ(cond.CustomCondition.Operation, c.rootOp) << c.keys;
        EXPECT_EQ(cond.CustomCondition.EventExtension, c.rootExt) << c.keys;
        const auto rs = Replay(true, 0);
        // The two contexts differ only in the first flag, which otNewReplay reads.
        TConditionContext isNew{true, 0, "", std::nullopt, {}}, repeat{false, 0, "", std::nullopt, {}};
        EXPECT_EQ(cond.IsTrueCondition(rs, isNew), c.trueForNew) << c.keys;
        EXPECT_EQ(cond.IsTrueCondition(rs, repeat), c.trueForRepeat) << c.keys;
    }
}

TEST(Conditions, TreesAreBoundedWhenLoaded) {
    // A chain deeper than the limit, and a group claiming a huge child count.
    std::string deep = "[E]\n";
    std::string prefix = "event.condition.";
    // Each round adds one group with a single child and moves the prefix one level down with "0.",
    // so the chain goes five levels past kMaxConditionDepth.
    for (int d = 0; d < kMaxConditionDepth + 5; ++d) {
        deep += prefix + "Operation=1\n" + prefix + "EventExtension=1\n" + prefix + "Count=1\n";
        prefix += "0.";
    }
    // Ends the chain with a valid leaf, so the tree is complete and its depth is the only reason
    // to refuse it.
    deep += prefix + "Operation=2\n" + prefix + "EventExtension=1\n";
    TCondition c;
    TIniFile ini = IniOf(deep);
    c.LoadFrom(ini, "E");
    EXPECT_EQ(c.SimpleView, 0);
    EXPECT_TRUE(c.CustomCondition.SubConditions.empty());

    TIniFile huge = IniOf("[E]\nevent.condition.Operation=0\nevent.condition.EventExtension=1\n"
                          "event.condition.Count=2000000000\n");
    // The same object is loaded again; each load replaces the earlier result, as the change to -1
    // after the wide tree shows.
    c.LoadFrom(huge, "E");
    EXPECT_EQ(c.SimpleView, 0);

    // Within the limits a wide tree loads: 100 leaves under one group.
    std::string wide = "[E]\nevent.condition.Operation=0\nevent.condition.EventExtension=1\nevent.condition.Count=100\n";
    // The children lie side by side, so this tests the width while the depth stays at one level
    // below the root.
    for (int k = 0; k < 100; ++k)
        wide += "event.condition." + std::to_string(k) + ".Operation=7\nevent.condition." + std::to_string(k) +
                ".EventExtension=1\n";
    TIniFile w = IniOf(wide);
    c.LoadFrom(w, "E");
    EXPECT_EQ(c.SimpleView, -1);
    EXPECT_EQ(c.CustomCondition.SubConditions.size(), 100u);
}

TEST(Conditions, SwitchingViews) {
    TCondition c;  // the zero condition of a new event: true
    const auto rs = Replay(false, 0);
    EXPECT_TRUE(c.IsTrueCondition(rs, TConditionContext{}));
    c.SetSimpleView(-1);  // an empty plain or-group: false
    EXPECT_EQ(c.CustomCondition.Operation, otOr);
    EXPECT_EQ(c.CustomCondition.EventExtension, eeChanged);
    EXPECT_FALSE(c.IsTrueCondition(rs, TConditionContext{}));
    c.CustomCondition.SubConditions.push_back(Leaf(otReplayUpdate, eeChanged));
    EXPECT_TRUE(c.IsTrueCondition(rs, TConditionContext{}));
    // Besides returning 0 this stores it in SimpleView, which is why the SetSimpleView(0) that
    // follows finds nothing to change and keeps the child.
    EXPECT_EQ(c.CalculateSimpleView(), 0);
    c.SetSimpleView(0);  // same value: nothing changes
    EXPECT_EQ(c.CustomCondition.SubConditions.size(), 1u);
    // Sets the field directly, without touching the tree, so that the next SetSimpleView(0) sees a
    // real change and rebuilds the root.
    c.SimpleView = -1;
    c.SetSimpleView(0);
    EXPECT_TRUE(c.CustomCondition.SubConditions.empty());
    EXPECT_EQ(c.CustomCondition.Operation, otReplayUpdate);
    EXPECT_EQ(c.CustomCondition.EventExtension, eeEq);

    TCustomCondition g = Group(otAnd, eeChanged, {Leaf(otNewReplay, eeChanged), Leaf(otGameEnd, eeChanged),
                                                  Leaf(otGameTime, eeLT, 3)});
    // Removing index 1 moves the otGameTime leaf from 2 to 1; two children remain, so index 7 is
    // past the end.
    g.DeleteSubCondition(1);
    g.DeleteSubCondition(7);  // out of range: nothing
    ASSERT_EQ(g.SubConditions.size(), 2u);
    EXPECT_EQ(g.SubConditions[1].Operation, otGameTime);
    // An empty and-group is true, the opposite of an empty or-group, and eeReverse negates it as
    // well.
    EXPECT_EQ(Group(otAnd, eeChanged, {}).IsTrueCondition(rs, TConditionContext{}), true);
    EXPECT_EQ(Group(otAnd, eeReverse, {}).IsTrueCondition(rs, TConditionContext{}), false);
}

TEST(Conditions, MatchStateTimeAndDeaths) {
    // 16 * 600 + 15 is 9615 loops, or 600.94 seconds, which is cut to 600 and not rounded to 601.
    const auto finished = Replay(true, 16 * 600 + 15);  // 600 s (a fraction is cut)
    const auto running = Replay(false, 0);
    // Carries a last tracker event at 4800 loops, 300 seconds. The finished replay still reports
    // 600, so its own end time takes precedence.
    TConditionContext me{false, 0, "Me#1", 16 * 300, {}};
    TConditionContext stranger{false, 0, "Nobody#2", std::nullopt, {}};
    EXPECT_EQ(TCustomCondition::MatchSeconds(finished, me), 600);
    EXPECT_EQ(TCustomCondition::MatchSeconds(running, me), 300);  // autosave: last tracker event
    EXPECT_EQ(TCustomCondition::MatchSeconds(running, stranger), 0);

    // The user's weighted deaths are 3.0, so ">=" 3 holds and ">" 3 does not. A user who isn't in
    // the replay fails even ">=" 0: absence is not counted as zero deaths. In the last two rows
    // both children are false, so the plain or-group is false and the reversed one true.
    struct Case {
        TCustomCondition node;
        // Pointers to the locals above, which must outlive the table.
        const TStormReplayStatistic* rs;
        const TConditionContext* ctx;
        bool expected;
    } cases[] = {
        {Leaf(otGameEnd, eeChanged), &finished, &me, true},
        {Leaf(otGameEnd, eeChanged), &running, &me, false},
        {Leaf(otGameEnd, eeReverse), &running, &me, true},
        {Leaf(otGameLoadingStart, eeChanged), &running, &me, true},
        {Leaf(otGameLoadingStart, eeChanged), &finished, &me, false},
        // Comparisons as the editor shows them: eeGT ">=", eeGTE ">", eeEq, eeLTE, eeLT.
        {Leaf(otGameTime, eeGT, 600), &finished, &me, true},
        {Leaf(otGameTime, eeGTE, 600), &finished, &me, false},
        {Leaf(otGameTime, eeGTE, 599), &finished, &me, true},
        {Leaf(otGameTime, eeEq, 600), &finished, &me, true},
        {Leaf(otGameTime, eeLTE, 600), &finished, &me, true},
        {Leaf(otGameTime, eeLT, 600), &finished, &me, false},
        {Leaf(otGameTime, eeLT, 301), &running, &me, true},
        {Leaf(otGameTime, eeChanged, 300), &running, &me, true},   // no comparison: ">="
        {Leaf(otGameTime, eeReverse, 300), &running, &me, false},  // negated ">="
        {Leaf(otPlayerDie, eeEq, 3), &finished, &me, true},        // Rexxar 2 + 4 * 0.25
        {Leaf(otPlayerDie, eeGTE, 3), &finished, &me, false},
        {Leaf(otPlayerDie, eeGT, 3), &finished, &me, true},
        {Leaf(otPlayerDie, eeLT, 4), &finished, &me, true},
        {Leaf(otPlayerDie, eeGT, 0), &finished, &stranger, false},  // the user is not in the replay
        {Leaf(otPlayerDie, eeReverse, 0), &finished, &stranger, true},
        {Group(otOr, eeChanged, {Leaf(otGameEnd, eeChanged), Leaf(otPlayerDie, eeGT, 10)}), &running, &me, false},
        {Group(otOr, eeReverse, {Leaf(otGameEnd, eeChanged), Leaf(otPlayerDie, eeGT, 10)}), &running, &me, true},
    };
    int i = 0;
    for (const auto& c : cases) EXPECT_EQ(c.node.IsTrueCondition(*c.rs, *c.ctx), c.expected) << "case " << i++;

    // The overload without a context takes the battle tag from Settings.
    const std::string saved = Settings.Battletag;
    Settings.Battletag = "Me#1";
    // This overload gets only the new-replay flag and a number, so a result of 3 deaths proves
    // that the user was found through Settings.
    EXPECT_TRUE(Leaf(otPlayerDie, eeEq, 3).IsTrueCondition(finished, false, 0));
    Settings.Battletag = saved;
}

TEST(Events, RunningTheActions) {
    // Declared first and so destroyed last, after the settings objects and their events.
    TempSettingsFolder dir;
    TSettings s;
    // Builds one event and hands it to s.Events. For a page, file and root are ignored and the
    // condition keeps its defaults.
    const auto add = [&](const std::string& name, uparams::TEventType type, bool active, const std::string& file,
                         TCustomCondition root) {
        auto e = std::make_unique<TEventObject>(name);
        e->EventType = type;
        e->IsActive = active;
        if (type == etAction) {
            auto a = std::make_unique<TTextFileTemplate>();
            a->FileName = file;
            // {CURWIN} is replaced by the wins of the mode given to RunActions, so 4 wins in
            // gmBrawl turn "always {CURWIN}" into "always 4".
            a->Text = name + " {CURWIN}";
            e->Action = std::move(a);
            e->Condition.CustomCondition = std::move(root);
            // The tree was assigned directly, so SimpleView still has its starting value 0 until
            // it is worked out again.
            e->Condition.CalculateSimpleView();
        } else {
            e->Action = std::make_unique<TWebTemplate>(&s);
        }
        s.Events.Add(std::move(e));
    };
    add("always", etAction, true, dir.File("always.txt"), TCustomCondition{});
    // The parent folders don't exist, so writing fails. It stands second to show that a failure
    // doesn't stop the events after it.
    add("broken", etAction, true, dir.File("no/such/dir.txt"), TCustomCondition{});
    add("disabled", etAction, false, dir.File("disabled.txt"), TCustomCondition{});
    add("page", etSite, true, "", TCustomCondition{});
    add("new only", etAction, true, dir.File("new.txt"), Group(otOr, eeChanged, {Leaf(otNewReplay, eeChanged)}));

    TSelvaro stat;
    stat.Stats[gmBrawl].Wins = 4;
    std::vector<std::string> errors;
    const auto onError = [&](const std::string& m) { errors.push_back(m); };
    const auto rs = Replay(true, 0);

    TConditionContext repeat{false, 0, "Me#1", std::nullopt, {}};
    // The result counts actions that succeeded: only "always" here. The broken one goes to
    // onError, and the disabled event, the page and the unmet condition are passed over without an
    // error.
    EXPECT_EQ(RunActions(s.Events, rs, repeat, stat, gmBrawl, onError), 1);
    EXPECT_EQ(dir.Read("always.txt"), "always 4");
    EXPECT_EQ(errors.size(), 1u);  // the broken action is reported, the others still run
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "disabled.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "new.txt"));

    TConditionContext isNew{true, 0, "Me#1", std::nullopt, {}};
    EXPECT_EQ(RunActions(s.Events, rs, isNew, stat, gmBrawl, onError), 2);
    EXPECT_EQ(dir.Read("new.txt"), "new only 4");
    // The list is never cleared, so this is one error from each of the two runs.
    EXPECT_EQ(errors.size(), 2u);

    // The whole list survives saving and loading.
    s.SaveSettings();
    TSettings t;
    t.LoadSettings();
    // Events are stored whether or not they can run, and in order, so the indexes below match the
    // order of the add calls.
    ASSERT_EQ(t.Events.Count(), 5);
    EXPECT_EQ(t.Events.Item(3)->EventType, etSite);
    EXPECT_FALSE(t.Events.Item(2)->IsActive);
    EXPECT_EQ(t.Events.Item(4)->Condition.SimpleView, -1);
    // The zero root (an empty group) comes back as the simple view, which also always holds.
    EXPECT_EQ(t.Events.Item(0)->Condition.SimpleView, 0);
    EXPECT_EQ(t.Events.Item(0)->Condition.CustomCondition.Operation, otReplayUpdate);
    // Left by the earlier run; with it removed, the file's presence shows what the reloaded events
    // did.
    std::filesystem::remove(dir.Path / "new.txt");
    EXPECT_EQ(RunActions(t.Events, rs, repeat, stat, gmBrawl, onError), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "new.txt"));
    EXPECT_EQ(RunActions(t.Events, rs, isNew, stat, gmBrawl, onError), 2);
    EXPECT_TRUE(std::filesystem::exists(dir.Path / "new.txt"));
}
