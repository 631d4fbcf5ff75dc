#include "params/Counters.h"
#include "params/NumberText.h"
#include "params/ParamsErrors.h"
#include "params/uLocalize.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace selvaro;

namespace {

TPlayer MakePlayer(const std::string& name, const std::string& tag, const std::string& hero,
                   int winState, std::array<int32_t, 3> deaths = {0, 0, 0}, int bnId = 0) {
    TPlayer p;
    p.Name = name;
    p.BattleTag.BattleTag = tag;
    p.HeroType = hero;
    p.WinState = winState;
    p.DeathCount = deaths;
    p.BNPlayerId = bnId;
    return p;
}

TGuidBytes Hash(uint8_t seed) {
    TGuidBytes h{};
    for (int i = 0; i < 16; ++i) h[i] = static_cast<uint8_t>(seed + i);
    return h;
}

// One match of the user "Me#1" (third player) in the given mode.
TStormReplayStatistic Match(TGameMode mode, int winState, const std::string& hero = "Raynor",
                            std::array<int32_t, 3> deaths = {1, 0, 0}) {
    TStormReplayStatistic rs;
    rs.GameMode = mode;
    rs.Players.push_back(MakePlayer("Al", "Al#11", "Jaina", 1));
    rs.Players.push_back(MakePlayer("Bo", "Bo#22", "Muradin", 1));
    rs.Players.push_back(MakePlayer("Me", "Me#1", hero, winState, deaths));
    return rs;
}

struct SeparatorGuard {
    char saved = DecimalSeparator();
    explicit SeparatorGuard(char c) { SetDecimalSeparator(c); }
    ~SeparatorGuard() { SetDecimalSeparator(saved); }
};

} // namespace

TEST(Counters, WeightedDeathsAndResultsPerHero) {
    struct Case {
        const char* hero;
        std::array<int32_t, 3> deaths;
        int winState;
        double addedDeaths;
        int wins, loses;
    } cases[] = {
        {"LostVikings", {1, 2, 1}, 1, 1.0, 1, 0},
        {"Rexxar", {2, 4, 0}, 2, 3.0, 0, 1},
        {"Murky", {6, 0, 0}, 2, 1.5, 0, 1},
        {"DVa", {1, 2, 0}, 1, 1.5, 1, 0},
        {"Raynor", {3, 9, 9}, 0, 3.0, 0, 0},  // undecided: deaths only
        {"Raynor", {1, 0, 0}, 5, 1.0, 0, 0},  // an unknown result counts neither
    };
    for (const auto& c : cases) {
        TSelvaro s;
        const auto rs = Match(gmQuickMatch, c.winState, c.hero, c.deaths);
        EXPECT_TRUE(s.StartGame(Hash(1), rs.GameMode));
        s.CountGame(rs, "Me#1", std::nullopt);
        EXPECT_DOUBLE_EQ(s.Stats[gmQuickMatch].Death, c.addedDeaths) << c.hero;
        EXPECT_EQ(s.Stats[gmQuickMatch].Wins, c.wins) << c.hero;
        EXPECT_EQ(s.Stats[gmQuickMatch].Losses, c.loses) << c.hero;
        EXPECT_EQ(s.Stats[gmUnknown], s.Stats[gmQuickMatch]) << c.hero;
    }
}

TEST(Counters, RepeatedReplayCountsOnceAndAutosavesReplaceEachOther) {
    TSelvaro s;
    s.Stats[gmHeroLeague] = {2.0, 4, 3};
    s.RecomputeTotal();

    // An autosave of a running game (undecided), then the same game's final replay.
    auto autosave = Match(gmHeroLeague, 0, "Raynor", {2, 0, 0});
    EXPECT_TRUE(s.StartGame(Hash(7), gmHeroLeague));
    s.CountGame(autosave, "Me#1", 320);
    EXPECT_EQ(s.LastMapTime, 320);
    EXPECT_EQ(s.Stats[gmHeroLeague], (TGameStat{4.0, 4, 3}));

    auto final = Match(gmHeroLeague, 1, "Raynor", {3, 0, 0});
    EXPECT_FALSE(s.StartGame(Hash(7), gmHeroLeague));  // same hash: snapshot restored first
    s.CountGame(final, "Me#1", 900);
    EXPECT_EQ(s.Stats[gmHeroLeague], (TGameStat{5.0, 5, 3}));
    EXPECT_EQ(s.StatsBeforeCurrentMap, (TGameStat{2.0, 4, 3}));
    EXPECT_EQ(s.Stats[gmUnknown], (TGameStat{5.0, 5, 3}));

    // A different game is new: LastMapTime restarts, the snapshot moves on.
    EXPECT_TRUE(s.StartGame(Hash(8), gmQuickMatch));
    EXPECT_EQ(s.LastMapTime, 0);
    EXPECT_EQ(s.LastMapType, gmQuickMatch);
    EXPECT_EQ(s.LastMap, Hash(8));
}

TEST(Counters, WrongBattletagStopsBeforeAnyChange) {
    TSelvaro s;
    s.StartGame(Hash(1), gmBrawl);
    const TSelvaro before = s;

    auto rs = Match(gmBrawl, 1);
    rs.Players[1].BattleTag.BattleTag = "Someone#5";  // does not begin with "Bo"
    try {
        s.CountGame(rs, "Me#1", 100);
        FAIL() << "no error";
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "Wrong battletag");
    }
    EXPECT_EQ(s, before);

    // Computer players and players after the user are not checked.
    auto ok = Match(gmBrawl, 1);
    ok.Players[0].BNPlayerId = -1;
    ok.Players[0].BattleTag.BattleTag = "";
    ok.Players.push_back(MakePlayer("Zed", "Other#9", "Jaina", 2));
    EXPECT_NO_THROW(s.CountGame(ok, "Me#1", 100));
    EXPECT_EQ(s.Stats[gmBrawl].Wins, 1);

    // Without the user every player is walked over and checked; nothing is added.
    TSelvaro t;
    auto foreign = Match(gmBrawl, 1);
    EXPECT_NO_THROW(t.CountGame(foreign, "Nobody#0", 50));
    EXPECT_EQ(t.Stats[gmBrawl], TGameStat{});
    EXPECT_EQ(t.LastMapTime, 50);
    foreign.Players[2].BattleTag.BattleTag = "X#1";
    EXPECT_THROW(t.CountGame(foreign, "Nobody#0", 50), ESettingsError);
}

// Who the user is: the battle tag's player while tags are known; the player of the replay
// folder's account when no tag is set or the replay carries no tags (lobby not decoded).
TEST(Counters, UserFoundByBattleTagOrByTheFoldersAccount) {
    const TToonHandle meToon{2, 1, 4242}, boToon{2, 1, 77};
    auto withToons = [&](bool tags) {
        auto rs = Match(gmQuickMatch, 1);
        rs.Players[0].Toon = {2, 1, 11};
        rs.Players[1].Toon = boToon;
        rs.Players[2].Toon = meToon;
        if (!tags)
            for (auto& p : rs.Players) p.BattleTag = {};
        return rs;
    };
    struct Case {
        const char* Name;
        bool Tags;
        std::string Battletag;
        std::optional<TToonHandle> Folder;
        int Expected;
    } cases[] = {
        {"tag set, tags known: the tag decides", true, "Me#1", boToon, 2},
        {"tag set but not in the game: nobody, whatever the folder", true, "Nobody#0", meToon, -1},
        {"no tag: the folder's account", true, "", meToon, 2},
        {"no tag, another account's folder", true, "", boToon, 1},
        {"no tag, no account folder: nobody", true, "", std::nullopt, -1},
        {"no tag, an account not in the game: nobody", true, "", TToonHandle{2, 1, 5}, -1},
        {"lobby not decoded: the folder's account", false, "Me#1", meToon, 2},
        {"lobby not decoded, no folder: nobody (empty tags do not match)", false, "", std::nullopt, -1},
        {"same id in another region is another account", true, "", TToonHandle{1, 1, 4242}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto rs = withToons(c.Tags);
        EXPECT_EQ(HasBattleTags(rs), c.Tags);
        EXPECT_EQ(FindUserPlayer(rs, c.Battletag, c.Folder), c.Expected);
        TSelvaro s;
        s.StartGame(Hash(3), gmQuickMatch);
        EXPECT_EQ(s.CountGame(rs, c.Battletag, 10, c.Folder), c.Expected);
        EXPECT_EQ(s.Stats[gmQuickMatch].Wins, c.Expected >= 0 ? 1 : 0);  // Me and Bo both won
        EXPECT_EQ(s.Stats[gmUnknown], s.Stats[gmQuickMatch]);
    }

    // Found through the account, the tags are not checked against the names: a lobby that
    // could not be read gives no tags to check.
    auto noTags = withToons(false);
    TSelvaro s;
    EXPECT_NO_THROW(s.CountGame(noTags, "Me#1", std::nullopt, meToon));
    EXPECT_EQ(s.Stats[gmQuickMatch].Wins, 1);
}

TEST(Counters, AccountOfTheReplayFolder) {
    const struct {
        const char* Path;
        std::optional<TToonHandle> Toon;
    } cases[] = {
        {"/h/Accounts/5551234/2-Hero-1-1527252/Replays/Multiplayer/a.StormReplay", TToonHandle{2, 1, 1527252}},
        {"C:\\Users\\u\\Documents\\Heroes of the Storm\\Accounts\\1\\98-Hero-1-208706\\Saves\\Rejoin\\x.StormSave",
         TToonHandle{98, 1, 208706}},
        {"/h/Accounts/1/1-Hero-1-5/Replays/2-Hero-1-6/a.StormReplay", TToonHandle{1, 1, 5}},  // the first one
        {"/h/Accounts/1/1-Hero-1-0/a.StormReplay", std::nullopt},                             // id 0 names nobody
        {"/h/Accounts/1/1-Hero-1-/a.StormReplay", std::nullopt},
        {"/h/Accounts/1/x1-Hero-1-5/a.StormReplay", std::nullopt},
        {"/h/Accounts/1/1-Hero-1-5x/a.StormReplay", std::nullopt},
        {"/h/Accounts/1/1-Hero-1-99999999999999999999/a.StormReplay", std::nullopt},
        {"/h/2-Hero-1-5.StormReplay", std::nullopt},  // a file, not a folder
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ToonOfReplayPath(c.Path), c.Toon) << c.Path;
}

TEST(Counters, OnlyTheFirstTenPlayersAreSearched) {
    TStormReplayStatistic rs;
    rs.GameMode = gmCustom;
    for (int i = 0; i < 10; ++i)
        rs.Players.push_back(MakePlayer("P" + std::to_string(i), "P" + std::to_string(i) + "#1", "Raynor", 2));
    rs.Players.push_back(MakePlayer("Me", "Me#1", "Raynor", 1));
    TSelvaro s;
    s.CountGame(rs, "Me#1", std::nullopt);
    EXPECT_EQ(s.Stats[gmCustom].Wins, 0);
    EXPECT_EQ(FindUserPlayer(rs, "Me#1"), -1);
    EXPECT_EQ(FindUserPlayer(rs, "P3#1"), 3);
}

TEST(Counters, ResetModeAndUnknownMode) {
    TSelvaro s;
    s.StartGame(Hash(3), gmQuickMatch);
    s.CountGame(Match(gmQuickMatch, 1), "Me#1", 10);
    s.StartGame(Hash(4), gmQuickMatch);  // snapshot holds the first game's result
    s.CountGame(Match(gmQuickMatch, 1), "Me#1", 10);
    ASSERT_EQ(s.Stats[gmQuickMatch].Wins, 2);
    ASSERT_EQ(s.StatsBeforeCurrentMap.Wins, 1);

    // Resetting the mode of the last game also clears the snapshot, so a later autosave of
    // that game restores zeros before counting.
    s.ResetMode(gmQuickMatch);
    EXPECT_EQ(s.StatsBeforeCurrentMap, TGameStat{});
    EXPECT_EQ(s.Stats[gmUnknown].Wins, 2);  // the total catches up at the next game
    EXPECT_FALSE(s.StartGame(Hash(4), gmQuickMatch));
    s.CountGame(Match(gmQuickMatch, 1), "Me#1", 10);
    EXPECT_EQ(s.Stats[gmQuickMatch].Wins, 1);
    EXPECT_EQ(s.Stats[gmUnknown].Wins, 1);

    // Resetting another mode keeps the snapshot.
    s.StatsBeforeCurrentMap = {1, 1, 1};
    s.ResetMode(gmBrawl);
    EXPECT_EQ(s.StatsBeforeCurrentMap, (TGameStat{1, 1, 1}));

    // A game of unknown mode lands in the total slot, which is then recomputed.
    TSelvaro u;
    u.StartGame(Hash(5), gmUnknown);
    u.CountGame(Match(gmUnknown, 1), "Me#1", 10);
    EXPECT_EQ(u.Stats[gmUnknown], TGameStat{});

    s.ResetAll();
    EXPECT_EQ(s, TSelvaro{});
}

TEST(Counters, GuidTextForm) {
    TGuidBytes g{};
    for (int i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(0x11 * i);
    const std::string text = GuidToString(g);
    EXPECT_EQ(text, "{33221100-5544-7766-8899-AABBCCDDEEFF}");
    TGuidBytes back{};
    ASSERT_TRUE(StringToGuid(text, back));
    EXPECT_EQ(back, g);
    ASSERT_TRUE(StringToGuid("{33221100-5544-7766-8899-aabbccddeeff}", back));
    EXPECT_EQ(back, g);
    EXPECT_EQ(GuidToString(TGuidBytes{}), "{00000000-0000-0000-0000-000000000000}");
    for (const char* bad : {"", "{30201000-5040-7060-8899-AABBCCDDEEF}", "30201000-5040-7060-8899-AABBCCDDEEFF",
                            "{30201000_5040-7060-8899-AABBCCDDEEFF}", "{3020100G-5040-7060-8899-AABBCCDDEEFF}"})
        EXPECT_FALSE(StringToGuid(bad, back)) << bad;
}

TEST(CounterVariables, EveryVariableAndItsMode) {
    SeparatorGuard sep('.');
    TSelvaro s;
    const std::pair<const char*, TGameMode> prefixes[] = {
        {"HL", gmHeroLeague}, {"QM", gmQuickMatch}, {"TL", gmTeamLeague},   {"UD", gmUnrankedDraft},
        {"B", gmBrawl},       {"CUS", gmCustom},    {"NL", gmNexusLeague},  {"ARAM", gmARAM}};
    int k = 1;
    for (const auto& [p, m] : prefixes) {
        s.Stats[m] = {k + 0.5, k * 10 + 1, k * 10 + 2};
        ++k;
    }
    s.RecomputeTotal();
    for (const auto& [p, m] : prefixes) {
        const std::string pre = std::string("{") + p;
        const TGameStat& c = s.Stats[m];
        EXPECT_EQ(s.FormatString(pre + "WIN}", gmCustom), std::to_string(c.Wins)) << p;
        EXPECT_EQ(s.FormatString(pre + "LOSE}", gmCustom), std::to_string(c.Losses)) << p;
        EXPECT_EQ(s.FormatString(pre + "DEATH}", gmCustom), FloatToStr(c.Death)) << p;
        EXPECT_EQ(s.FormatString(pre + "WRT}", gmCustom), FloatToFixed(WinRate(c), 1)) << p;
    }
    // The total includes ARAM (the eighth mode here: 81 wins, 82 losses, 8.5 deaths).
    EXPECT_EQ(s.FormatString("{ALLWIN}/{ALLLOSE}/{ALLDEATH}", gmBrawl), "368/376/40");
    EXPECT_EQ(s.FormatString("{CURWIN} {aramlose}", gmARAM), "81 82");
    // {CUR..} follows the mode given, {NL..} stays the Nexus League.
    EXPECT_EQ(s.FormatString("{CURWIN}", gmBrawl), s.FormatString("{BWIN}", gmBrawl));
    EXPECT_EQ(s.FormatString("{CURWIN} {NLWIN}", gmQuickMatch), "21 71");
    EXPECT_EQ(s.FormatString("{allwin} {Qmlose}", gmBrawl), "368 22");
    EXPECT_EQ(s.FormatString("{XYZWIN} {ALLWIN {ALLWINS}", gmBrawl), "{XYZWIN} {ALLWIN {ALLWINS}");
    EXPECT_EQ(s.FormatString("Побед: {HLWIN}{HLWIN}", gmBrawl), "Побед: 1111");

    // The overload without a mode takes Settings.CurrentStat at the moment of the call.
    const TGameMode saved = Settings.CurrentStat;
    Settings.CurrentStat = gmTeamLeague;
    EXPECT_EQ(s.FormatString("{CURLOSE}"), "32");
    Settings.CurrentStat = saved;
}

TEST(CounterVariables, NumbersFollowTheDecimalSeparator) {
    TSelvaro s;
    s.Stats[gmHeroLeague] = {2.5, 2, 1};
    s.Stats[gmQuickMatch] = {3, 0, 0};
    s.Stats[gmBrawl] = {0.1 + 0.2, 1, 3};
    {
        SeparatorGuard sep(',');
        EXPECT_EQ(s.FormatString("{HLWRT} {HLDEATH} {QMDEATH} {QMWRT} {BDEATH} {BWRT}", gmBrawl),
                  "66,7 2,5 3 0,0 0,3 25,0");
    }
    SeparatorGuard sep('.');
    EXPECT_EQ(s.FormatString("{HLWRT} {HLDEATH} {QMWRT}", gmBrawl), "66.7 2.5 0.0");
}

TEST(LiveCounters, ReadersAlwaysSeeAConsistentSnapshot) {
    TLiveCounters live;
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            // Written together by one update: the total equals the Brawl and QM wins.
            const std::string t = live.FormatString("{ALLWIN} {BWIN} {QMWIN}", gmBrawl);
            int all = 0, b = 0, q = 0;
            if (std::sscanf(t.c_str(), "%d %d %d", &all, &b, &q) != 3 || all != b + q) ++inconsistent;
            ++reads;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto rs = Match(i % 2 ? gmBrawl : gmQuickMatch, 1);
        live.ApplyReplay(rs, {Hash(static_cast<uint8_t>(i)), 10, {}, {}}, "Me#1");
    }
    while (reads < 10) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(live.Get().Stats[gmUnknown].Wins, 2000);
}

TEST(LiveCounters, ApplyReplayReportsNewGameAndLastTime) {
    TLiveCounters live;
    auto u1 = live.ApplyReplay(Match(gmBrawl, 0), {Hash(1), 400, {}, {}}, "Me#1");
    EXPECT_TRUE(u1.NewReplay);
    EXPECT_EQ(u1.LastTime, 0);
    auto u2 = live.ApplyReplay(Match(gmBrawl, 1), {Hash(1), 900, {}, {}}, "Me#1");
    EXPECT_FALSE(u2.NewReplay);
    EXPECT_EQ(u2.LastTime, 400);  // the time of the earlier autosave of this game
    EXPECT_EQ(u2.After.LastMapTime, 900);
    EXPECT_EQ(u2.After.Stats[gmBrawl].Wins, 1);

    // A failing count keeps the new-game step and propagates.
    auto bad = Match(gmQuickMatch, 1);
    bad.Players[0].BattleTag.BattleTag = "Zz#1";
    EXPECT_THROW(live.ApplyReplay(bad, {Hash(2), 10, {}, {}}, "Me#1"), ESettingsError);
    EXPECT_EQ(live.Get().LastMap, Hash(2));
    EXPECT_EQ(live.Get().Stats[gmQuickMatch], TGameStat{});
    // Resetting zeroes the counters, not the knowledge of what was counted.
    const TSelvaro reset = live.ResetAll();
    EXPECT_EQ(reset.Stats, TSelvaro{}.Stats);
    EXPECT_EQ(reset.LastMap, TGuidBytes{});
    ASSERT_EQ(reset.Unsettled.size(), 1u);
    EXPECT_EQ(reset.Unsettled.at(Hash(1)), (TUnsettledCount{u2.Game, false}));
}

// A replay holding more of a match counted before (the whole replay of a match the player left
// and rejoined) takes the place of that count, even when other games were counted since.
TEST(LiveCounters, AReplayHoldingMoreOfAMatchTakesThePlaceOfItsEarlierCount) {
    TLiveCounters live;
    TSelvaro start;
    start.Stats[gmQuickMatch] = {1.0, 2, 1};
    start.RecomputeTotal();
    live.Set(start);
    // The short replay: the player left at 2:52 with two deaths, no winner.
    auto partial = Match(gmQuickMatch, 0, "Raynor", {2, 0, 0});
    partial.MatchEndLoop = 3362;
    const auto a = live.ApplyReplay(partial, {Hash(1), 3362, {}, {}}, "Me#1");
    EXPECT_TRUE(a.NewReplay);
    EXPECT_EQ(a.Game, (TCountedGame{gmQuickMatch, {2.0, 0, 0}, {false, 3362}, true}));
    // A brawl counted after it.
    auto brawl = Match(gmBrawl, 1, "Raynor", {1, 0, 0});
    brawl.WinnerTeam = 0;
    EXPECT_TRUE(live.ApplyReplay(brawl, {Hash(2), 100, {}, {}}, "Me#1").NewReplay);
    // The whole replay of the first match: lost with five deaths.
    auto whole = Match(gmQuickMatch, 2, "Raynor", {5, 0, 0});
    whole.WinnerTeam = 1;
    whole.MatchEndLoop = 19000;
    const auto b = live.ApplyReplay(whole, {Hash(1), 19000, {}, a.Game}, "Me#1");
    EXPECT_FALSE(b.NewReplay);
    EXPECT_EQ(b.LastTime, 100);
    EXPECT_EQ(b.Game, (TCountedGame{gmQuickMatch, {5.0, 0, 1}, {true, 19000}, true}));
    EXPECT_EQ(b.After.Stats[gmQuickMatch], (TGameStat{6.0, 2, 2}));
    EXPECT_EQ(b.After.Stats[gmBrawl], (TGameStat{1.0, 1, 0}));
    EXPECT_EQ(b.After.Stats[gmUnknown], (TGameStat{7.0, 3, 2}));
    EXPECT_EQ(b.After.Session, (TGameStat{6.0, 1, 1}));
    EXPECT_EQ(b.After.LastMap, Hash(2));  // the last new game is still the brawl
    EXPECT_EQ(b.After.LastMapType, gmBrawl);

    // A count that fails leaves everything as it was.
    auto bad = whole;
    bad.Players[0].BattleTag.BattleTag = "Zz#1";
    EXPECT_THROW(live.ApplyReplay(bad, {Hash(1), 19000, {}, b.Game}, "Me#1"), ESettingsError);
    EXPECT_EQ(live.Get(), b.After);
}

// The snapshots of the last new game hold every game counted before it: replacing the count of
// such a game carries over into them, so that the last game seen again restores the right
// figures.
TEST(Counters, ReplacingAnOlderGameKeepsTheSnapshotsOfTheLastOne) {
    TSelvaro s;
    s.StartGame(Hash(4), gmQuickMatch);  // the short replay of a match left
    s.CountGame(Match(gmQuickMatch, 0, "Raynor", {2, 0, 0}), "Me#1", 0);
    s.StartGame(Hash(3), gmQuickMatch);  // an autosave of the next match
    s.CountGame(Match(gmQuickMatch, 0, "Raynor", {1, 0, 0}), "Me#1", 0);
    EXPECT_EQ(s.StatsBeforeCurrentMap, (TGameStat{2.0, 0, 0}));
    const TCountedGame left{gmQuickMatch, {2.0, 0, 0}, {false, 3000}, true};
    EXPECT_EQ(s.ReplaceGame(Hash(4), left, Match(gmQuickMatch, 2, "Raynor", {4, 0, 0}), "Me#1", 0), 2);
    EXPECT_EQ(s.Stats[gmQuickMatch], (TGameStat{5.0, 0, 1}));
    EXPECT_EQ(s.StatsBeforeCurrentMap, (TGameStat{4.0, 0, 1}));
    EXPECT_EQ(s.SessionBeforeCurrentMap, (TGameStat{4.0, 0, 1}));
    // The next match's replay after its autosave.
    EXPECT_FALSE(s.StartGame(Hash(3), gmQuickMatch));
    s.CountGame(Match(gmQuickMatch, 1, "Raynor", {0, 0, 0}), "Me#1", 0);
    EXPECT_EQ(s.Stats[gmQuickMatch], (TGameStat{4.0, 1, 1}));
    EXPECT_EQ(s.Session, (TGameStat{4.0, 1, 1}));

    // A count of an earlier run is no part of this session; counters reset since never go below
    // zero when it is taken back.
    s.ResetAll();
    const TCountedGame earlier{gmBrawl, {3.0, 0, 1}, {false, 3000}, false};
    s.ReplaceGame(Hash(9), earlier, Match(gmBrawl, 1, "Raynor", {1, 0, 0}), "Me#1", 0);
    EXPECT_EQ(s.Stats[gmBrawl], (TGameStat{1.0, 1, 0}));
    EXPECT_EQ(s.Session, TGameStat{});
}

TEST(Counters, SessionCountsOnlyGamesOfThisRun) {
    // Counters as loaded at start: 10 wins stored, the last game of the earlier run known.
    TSelvaro s;
    s.Stats[gmQuickMatch].Wins = 10;
    s.RecomputeTotal();
    s.StartGame(Hash(1), gmQuickMatch);  // the earlier run's last game
    s.Session = {};
    s.SessionHasCurrentMap = false;
    s.SessionBeforeCurrentMap = {};
    const std::string vars = "{SESWIN}/{SESLOSE}/{SESWRT}/{SesDeath} all {ALLWIN}";

    // The earlier run's last game arrives again: counted again in the mode as before (its
    // snapshot), but it belongs to no session of this run.
    s.StartGame(Hash(1), gmQuickMatch);
    s.CountGame(Match(gmQuickMatch, 1), "Me#1", 0);
    EXPECT_EQ(s.FormatString(vars, gmQuickMatch), "0/0/0.0/0 all 11");

    // A new game (an autosave first, then the finished replay of the same game): once.
    s.StartGame(Hash(2), gmBrawl);
    s.CountGame(Match(gmBrawl, 0, "Raynor", {1, 0, 0}), "Me#1", 0);
    s.StartGame(Hash(2), gmBrawl);
    s.CountGame(Match(gmBrawl, 2, "Raynor", {2, 0, 0}), "Me#1", 0);
    EXPECT_EQ(s.FormatString(vars, gmQuickMatch), "0/1/0.0/2 all 11");
    s.StartGame(Hash(3), gmQuickMatch);
    s.CountGame(Match(gmQuickMatch, 1), "Me#1", 0);
    s.StartGame(Hash(4), gmUnrankedDraft);
    s.CountGame(Match(gmUnrankedDraft, 1), "Me#1", 0);
    EXPECT_EQ(s.FormatString(vars, gmQuickMatch), "2/1/66.7/4 all 13");

    // A mode reset keeps the session; resetting everything clears it.
    s.ResetMode(gmQuickMatch);
    EXPECT_EQ(s.FormatString("{SESWIN}", gmQuickMatch), "2");
    s.ResetAll();
    EXPECT_EQ(s.FormatString("{SESWIN}:{SESLOSE}", gmQuickMatch), "0:0");
}

// The variable table drives the expansion and the editors' insert-variable menu: every
// variable it names is expanded, and its description text begins with the variable itself.
TEST(CounterVariables, TableNamesEveryVariableWithItsDescription) {
    TSelvaro s;
    for (int m = 0; m < GameModeCount; ++m) s.Stats[m] = {0.5, 10 + m, 1};
    s.Session = {0.5, 99, 1};
    std::set<std::string> seen;
    for (const auto& g : CounterVariableGroups) {
        for (int k = 0; k < CounterVariableKindCount; ++k) {
            const std::string var = std::string("{") + g.Prefix + CounterVariableKinds[k] + "}";
            EXPECT_TRUE(seen.insert(var).second) << var;
            EXPECT_EQ(GetText(g.Descriptions[k]).rfind(var + " - ", 0), 0u) << var;
            const std::string expanded = s.FormatString(var, gmBrawl);
            EXPECT_EQ(expanded.find('{'), std::string::npos) << var;
        }
        const TGameMode mode = g.Source == csCurrent ? gmBrawl : g.Mode;
        const int wins = g.Source == csSession ? 99 : 10 + mode;
        EXPECT_EQ(s.FormatString(std::string("{") + g.Prefix + "WIN}", gmBrawl), std::to_string(wins)) << g.Prefix;
    }
    EXPECT_EQ(seen.size(), CounterVariableGroups.size() * CounterVariableKindCount);
    EXPECT_GE(seen.size(), 36u);
}
