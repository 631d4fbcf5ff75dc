#include "ReplayCopy.h"
#include "TempSettingsFolder.h"

#include "params/Events.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace selvaro;
using selvaro::test::TempSettingsFolder;

// A real replay goes the whole road: counted once even when it arrives twice, Stats.ini
// holds its hash, and an action writes the new counters.
TEST(ReplayCounting, RealReplayCountsOnceAndRunsActions) {
    const std::string file = std::string(SELVARO_SHARED_DIR) + "/replays/HanamuraSL1_89566.StormReplay";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared replays not found: " << file;
    TStormReplay replay;
    replay.LoadFromFile(file, ReplayFilesAll);
    TStormReplayStatistic rs;
    rs.CalculateStatistic(replay);
    ASSERT_FALSE(rs.Players.empty());
    ASSERT_TRUE(replay.TrackerEvents && !replay.TrackerEvents->empty());
    const TPlayer& user = rs.Players[0];
    ASSERT_FALSE(user.BattleTag.BattleTag.empty());

    TempSettingsFolder dir;
    TSettings s;
    s.LoadSettings();
    s.Battletag = user.BattleTag.BattleTag;
    s.CurrentStat = rs.GameMode;
    auto e = std::make_unique<TEventObject>("wins");
    e->EventType = etAction;
    auto a = std::make_unique<TTextFileTemplate>();
    a->FileName = dir.File("wins.txt");
    a->Text = "{CURWIN}-{CURLOSE}-{CURDEATH}";
    e->Action = std::move(a);
    e->Condition.CustomCondition.Operation = otGameEnd;  // finished matches only
    e->Condition.CustomCondition.EventExtension = eeChanged;
    s.Events.Add(std::move(e));

    TLiveCounters live;
    std::vector<std::string> errors;
    const auto onError = [&](const std::string& m) { errors.push_back(m); };
    const auto first = UpdateCountersAndRunActions(s, live, rs, onError);
    const auto second = UpdateCountersAndRunActions(s, live, rs, onError);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(first.Counted && second.Counted);
    EXPECT_TRUE(first.NewReplay);
    EXPECT_FALSE(second.NewReplay);
    EXPECT_EQ(second.Counters, first.Counters);

    const TGameStat& c = second.Counters.Stats[rs.GameMode];
    EXPECT_EQ(c.Wins, user.WinState == 1 ? 1 : 0);
    EXPECT_EQ(c.Losses, user.WinState == 2 ? 1 : 0);
    EXPECT_DOUBLE_EQ(c.Death, user.SimpleDeath());
    EXPECT_EQ(second.Counters.LastMapTime, (*replay.TrackerEvents)[replay.TrackerEvents->size() - 1].TimeSpan);
    EXPECT_EQ(second.LastTime, first.Counters.LastMapTime);
    EXPECT_EQ(second.ActionsRun, rs.IsCompleted ? 1 : 0);
    if (rs.IsCompleted) {
        EXPECT_EQ(dir.Read("wins.txt"), second.Counters.FormatString("{CURWIN}-{CURLOSE}-{CURDEATH}", rs.GameMode));
    }

    // The counter file names the game by the replay's hash in GUID form.
    TSettings reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(GuidToString(reloaded.Stats.LastMap), replay.ReplayHash.AsGUID());
    EXPECT_EQ(reloaded.Stats.Stats[rs.GameMode], c);
    EXPECT_EQ(reloaded.Stats.LastMapType, rs.GameMode);
}

// ARAM games (queue 50101) count into a mode of their own, which the total includes and
// Stats.ini keeps in its own section.
TEST(ReplayCounting, AramReplaysCountIntoTheirOwnMode) {
    TempSettingsFolder dir;
    TSettings s;
    s.LoadSettings();
    TLiveCounters live;
    std::vector<std::string> errors;
    int counted = 0;
    TGameStat expected;
    for (const char* name : {"SilverCity1_85267", "IndustrialDistrictMacPlayers1_91418"}) {
        const std::string file = std::string(SELVARO_SHARED_DIR) + "/replays/" + name + ".StormReplay";
        if (!std::filesystem::exists(file)) continue;
        TStormReplay replay;
        replay.LoadFromFile(file, ReplayFilesAll);
        TStormReplayStatistic rs;
        rs.CalculateStatistic(replay);
        EXPECT_EQ(rs.GameMode, gmARAM) << name;
        // The winner of the first game, a loser of the second.
        const TPlayer& user = rs.Players[counted == 0 ? 0 : 1];
        s.Battletag = user.BattleTag.BattleTag;
        const auto u = UpdateCountersAndRunActions(s, live, rs, [&](const std::string& m) { errors.push_back(m); });
        EXPECT_TRUE(u.Counted && u.NewReplay) << name;
        expected.Wins += user.WinState == 1;
        expected.Losses += user.WinState == 2;
        expected.Death += user.SimpleDeath();
        ++counted;
    }
    if (counted == 0) GTEST_SKIP() << "shared ARAM replays not found";
    EXPECT_TRUE(errors.empty());
    const TSelvaro c = live.Get();
    EXPECT_EQ(c.Stats[gmARAM], expected);
    EXPECT_EQ(c.Stats[gmUnknown], expected);
    EXPECT_EQ(c.LastMapType, gmARAM);
    EXPECT_GT(expected.Wins + expected.Losses, 0);
    EXPECT_EQ(c.FormatString("{ARAMWIN}:{ARAMLOSE} {ALLWIN}:{ALLLOSE}", gmBrawl),
              std::to_string(expected.Wins) + ":" + std::to_string(expected.Losses) + " " +
                  std::to_string(expected.Wins) + ":" + std::to_string(expected.Losses));

    TSettings reloaded;
    reloaded.LoadSettings();
    EXPECT_EQ(reloaded.Stats.Stats[gmARAM], expected);
    EXPECT_EQ(reloaded.Stats.Stats[gmUnknown], expected);
    EXPECT_EQ(reloaded.Stats.LastMapType, gmARAM);
    EXPECT_NE(dir.Read("Stats.ini").find("[gmARAM]"), std::string::npos);
}

// The game writes each replay into the folder of the account that played it. Without a
// battle tag that account's player is counted and the tag is taken from the lobby; when a
// replay's lobby cannot be decoded, the configured player is still found through the folder.
TEST(ReplayCounting, TheReplayFoldersAccountCountsWithoutBattleTagOrLobby) {
    using namespace selvaro::testing;
    const std::string shared = std::string(SELVARO_SHARED_DIR) + "/replays/";
    const std::string nexus = shared + "VolskayaFoundry1_77548.StormReplay";     // lavakill is player 7
    const std::string quick = shared + "HanamuraTemple1_75132.StormReplay";      // lavakill is player 2
    if (!std::filesystem::exists(nexus) || !std::filesystem::exists(quick)) GTEST_SKIP() << "shared replays not found";
    TempSettingsFolder dir;
    const std::string folder = "Accounts/5551234/1-Hero-1-1527252/Replays/Multiplayer/";
    auto load = [](const std::string& File, TStormReplayStatistic& rs, std::unique_ptr<TStormReplay>& keep) {
        std::vector<std::string> warnings;
        keep = LoadReplayForStatistics(File, warnings);
        rs.CalculateStatistic(*keep);
    };

    TSettings s;
    s.LoadSettings();
    TLiveCounters live;
    std::vector<std::string> errors;
    const auto onError = [&](const std::string& m) { errors.push_back(m); };

    // No battle tag: the folder's account is lavakill; the lobby gives the tag.
    const std::string a = dir.Write(folder + "a.StormReplay", "");
    std::filesystem::copy_file(nexus, a, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<TStormReplay> ra;
    TStormReplayStatistic rsa;
    load(a, rsa, ra);
    const auto ua = UpdateCountersAndRunActions(s, live, rsa, onError, ToonOfReplayPath(a));
    ASSERT_EQ(ua.UserIndex, 6);
    EXPECT_EQ(rsa.Players[6].Name, "lavakill");
    EXPECT_EQ(ua.BattletagFound, "lavakill#1316");
    EXPECT_EQ(s.Battletag, "lavakill#1316");
    const TPlayer& la = rsa.Players[6];
    EXPECT_EQ(ua.Counters.Stats[gmNexusLeague], (TGameStat{la.SimpleDeath(), la.WinState == 1, la.WinState == 2}));
    s.SaveSettings();
    EXPECT_NE(dir.Read("Settings.ini").find("batletag=lavakill#1316"), std::string::npos);

    // The lobby made unreadable: the replay loads without tags and the configured player is
    // found through the folder all the same.
    const std::string b = dir.Write(folder + "b.StormReplay", "");
    WriteBytes(b, ReplayWithInnerFiles(quick, {{"replay.server.battlelobby", GarbageBytes(3000)}}));
    std::unique_ptr<TStormReplay> rb;
    TStormReplayStatistic rsb;
    load(b, rsb, rb);
    ASSERT_FALSE(HasBattleTags(rsb));
    const auto ub = UpdateCountersAndRunActions(s, live, rsb, onError, ToonOfReplayPath(b));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(ub.UserIndex, 1);
    EXPECT_EQ(rsb.Players[1].Name, "lavakill");
    EXPECT_TRUE(ub.BattletagFound.empty());
    const TPlayer& lb = rsb.Players[1];
    EXPECT_EQ(ub.Counters.Stats[gmQuickMatch], (TGameStat{lb.SimpleDeath(), lb.WinState == 1, lb.WinState == 2}));

    // Outside an account's folder such a replay has nobody to count.
    const std::string c = dir.Write("elsewhere/c.StormReplay", "");
    WriteBytes(c, ReplayWithInnerFiles(quick, {{"replay.server.battlelobby", GarbageBytes(3000, 7)}}));
    std::unique_ptr<TStormReplay> rc;
    TStormReplayStatistic rsc;
    load(c, rsc, rc);
    live.Set(TSelvaro{});
    const auto uc = UpdateCountersAndRunActions(s, live, rsc, onError, ToonOfReplayPath(c));
    EXPECT_TRUE(uc.Counted);
    EXPECT_EQ(uc.UserIndex, -1);
    EXPECT_EQ(uc.Counters.Stats[gmUnknown], TGameStat{});
}
