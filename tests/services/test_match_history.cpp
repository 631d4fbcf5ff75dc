// The match history: a real replay recorded once, the player registry by account and by
// visible battle tag.
#include "services/DatabaseScripts.h"
#include "services/HistorySummary.h"
#include "services/MatchHistory.h"

#include "DepotStandIn.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

// Map files from a stand-in local installation: every header names Hanamura.
std::unique_ptr<TStream> AnyMapFile(int32_t, const std::string& Name) {
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".s2mh") == 0) {
        return std::make_unique<TMemoryStream>(selvaro::test::MapHeaderBytes("(10)Hanamura.StormMap"));
    }
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>{1, 2, 3});
}

class MatchHistory : public ::testing::Test {
protected:
    void SetUp() override {
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        UpgradeDatabase(CacheDatabaseScript(), Cache);
    }
    int64_t Rows(const std::string& Table) { return Stats.execAndGet("select count(*) from " + Table).getInt64(); }
    // Loads the shared replay and its statistics; false when the shared replays are absent.
    bool LoadReplay() {
        if (!fs::exists(File)) return false;
        Replay.LoadFromFile(File.string(), ReplayFilesAll);
        Record.CalculateStatistic(Replay);
        return true;
    }

    const fs::path File = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple1_75132.StormReplay";
    TStormReplay Replay;
    TStormReplayStatistic Record;

    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SQLite::Database Cache{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    TMapNameResolver Maps{Cache, "/nonexistent", nullptr, AnyMapFile};
    TMatchHistory History{Stats, Cache, Maps};
};

TSystemTime At(uint16_t Day) {
    TSystemTime t;
    t.Year = 2020, t.Month = 5, t.Day = Day, t.Hour = 12;
    return t;
}

TBattleTagInfo Tag(const std::string& Visible, const std::string& Hidden, int32_t Region, int64_t Id) {
    TBattleTagInfo i;
    i.BattleTag = Visible;
    i.HiddenTag = Hidden;
    i.Region = Region;
    i.Id = Id;
    return i;
}

} // namespace

TEST_F(MatchHistory, RecordsARealMatchOnce) {
    if (!LoadReplay()) GTEST_SKIP() << "shared replays not found";

    EXPECT_TRUE(History.AddMatchHistory(Replay, Record, File.string()));
    EXPECT_FALSE(History.AddMatchHistory(Replay, Record, File.string()));  // the same match again
    History.UpdateMatchHistory(Replay, Record, File.string());
    EXPECT_EQ(Rows("matchHistory"), 1);

    SQLite::Statement m(Stats, "select idMap, mapRawId, extRawId, patch, matchHash, gameType, winTeam, duration, dtCreate"
                               " from matchHistory");
    ASSERT_TRUE(m.executeStep());
    EXPECT_EQ(m.getColumn(0).getInt(), 9);  // the seed key of Hanamura
    EXPECT_EQ(m.getColumn(1).getInt(), 9);
    EXPECT_TRUE(m.getColumn(2).isNull());  // no extension mod
    EXPECT_EQ(m.getColumn(3).getInt(), 75132);
    EXPECT_EQ(m.getColumn(4).getString(), Replay.ReplayHash.AsGUID());
    EXPECT_EQ(m.getColumn(5).getInt(), static_cast<int>(gmQuickMatch));
    EXPECT_EQ(m.getColumn(6).getInt(), Record.WinnerTeam);
    EXPECT_EQ(m.getColumn(7).getInt(), Record.MatchEndLoop);
    EXPECT_EQ(m.getColumn(8).getString(), SqlDateTime(Record.Timestamp));
    EXPECT_EQ(Stats.execAndGet("select FileName from TempMatchName").getString(), File.string());

    EXPECT_EQ(Rows("PlayerStat"), 10);
    EXPECT_EQ(Rows("Players"), 10);
    EXPECT_EQ(Rows("PlayersByRealm"), 10);
    const TPlayer& first = Record.Players[0];
    SQLite::Statement p(Stats, "select s.Hero, s.Death, s.Takedowns, s.FullHeroDamage, pl.lastBTag from PlayerStat s"
                               " join Players pl on pl.idPlayer = s.idPlayer order by s.id limit 1");
    ASSERT_TRUE(p.executeStep());
    EXPECT_EQ(p.getColumn(0).getString(), first.HeroType);
    EXPECT_DOUBLE_EQ(p.getColumn(1).getDouble(), first.SimpleDeath());
    EXPECT_EQ(p.getColumn(2).getInt(), first.Takedowns);
    EXPECT_EQ(p.getColumn(3).getInt(), first.FullStats.HeroDamage);
    EXPECT_EQ(p.getColumn(4).getString(), first.BattleTag.BattleTag);
}

TEST_F(MatchHistory, AMatchRecordedBeforeTheGameScoresGetsThemWhenRecordedAgain) {
    if (!LoadReplay()) GTEST_SKIP() << "shared replays not found";
    // A history written before the game's deaths and assists were kept: the script without its
    // last three statements.
    const TScriptLines& script = StatsDatabaseScript();
    const TScriptLines before(script.begin(), script.end() - 3);
    SQLite::Database old(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(before, old);
    old.exec("insert into matchHistory (idHistory, matchHash, winTeam, duration) values (1, '" +
             Replay.ReplayHash.AsGUID() + "', " + std::to_string(Record.WinnerTeam) + ", 1)");
    old.exec("insert into PlayerStat (idMatch, idPlayer, Hero, Death) values (1, 1, '" + Record.Players[0].HeroType +
             "', 2.5)");
    EXPECT_EQ(UpgradeDatabase(script, old), 3);
    EXPECT_TRUE(old.execAndGet("select GameDeaths from PlayerStat").isNull());

    // Recorded again: the stored players get the game's figures (a record of other players is
    // left as it is), and the match counts as recorded.
    TMatchHistory history(old, Cache, Maps);
    EXPECT_FALSE(history.AddMatchHistory(Replay, Record, File.string()));
    EXPECT_TRUE(old.execAndGet("select GameDeaths from PlayerStat").isNull());
    for (size_t i = 1; i < Record.Players.size(); ++i)
        old.exec("insert into PlayerStat (idMatch, idPlayer, Hero, Death) values (1, " + std::to_string(i + 1) + ", '" +
                 Record.Players[i].HeroType + "', 0)");
    EXPECT_FALSE(history.AddMatchHistory(Replay, Record, File.string()));
    SQLite::Statement q(old, "select GameDeaths, GameAssists, Death from PlayerStat order by id");
    for (const TPlayer& p : Record.Players) {
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), p.Deaths) << p.HeroType;
        EXPECT_EQ(q.getColumn(1).getInt(), p.Assists) << p.HeroType;
    }
    EXPECT_EQ(old.execAndGet("select scoresRead from matchHistory").getInt(), 1);
    // A match recorded now has them from the start.
    EXPECT_TRUE(History.AddMatchHistory(Replay, Record, File.string()));
    EXPECT_EQ(Stats.execAndGet("select count(*) from PlayerStat where GameDeaths is null").getInt(), 0);
    EXPECT_EQ(Stats.execAndGet("select sum(GameDeaths) from PlayerStat").getInt(),
              std::accumulate(Record.Players.begin(), Record.Players.end(), 0,
                              [](int n, const TPlayer& p) { return n + p.Deaths; }));
}

TEST_F(MatchHistory, PlayersAreKnownByAccountAndVisibleTag) {
    // No visible tag: a player and its account, no known tag.
    const int32_t a = History.ExtractBattleTag(Tag("T:1#2", "T:1#2", 1, 100), At(1));
    EXPECT_EQ(Rows("Players"), 1);
    EXPECT_EQ(Rows("knownBattleTags"), 0);
    // The same account with its tag visible later: the tag is learnt, the time moves on.
    EXPECT_EQ(History.ExtractBattleTag(Tag("Ann#1", "T:1#2", 1, 100), At(5)), a);
    EXPECT_EQ(Rows("knownBattleTags"), 1);
    EXPECT_EQ(Stats.execAndGet("select dt from Players").getString(), SqlDateTime(At(5)));
    EXPECT_EQ(Stats.execAndGet("select lastBTag from Players").getString(), "T:1#2");  // kept
    // A later match without a visible tag does not move the time.
    EXPECT_EQ(History.ExtractBattleTag(Tag("T:1#2", "T:1#2", 1, 100), At(9)), a);
    EXPECT_EQ(Stats.execAndGet("select dt from Players").getString(), SqlDateTime(At(5)));
    // The known tag on another account (region 2): the same player, a second account row.
    EXPECT_EQ(History.ExtractBattleTag(Tag("Ann#1", "T:7#8", 2, 555), At(6)), a);
    EXPECT_EQ(Rows("PlayersByRealm"), 2);
    EXPECT_EQ(Rows("Players"), 1);
    // Someone else.
    EXPECT_NE(History.ExtractBattleTag(Tag("Bob#2", "T:3#4", 1, 200), At(6)), a);
    EXPECT_EQ(Rows("Players"), 2);
    // An account whose player row is gone.
    Stats.exec("insert into PlayersByRealm (realm, id, idPlayer) values (3, 1, 99)");
    try {
        History.ExtractBattleTag(Tag("Cy#3", "T:5#6", 3, 1), At(7));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "DB error");
    }
}

TEST_F(MatchHistory, NoMapDataNothingWritten) {
    TMapNameResolver nowhere(Cache, "/nonexistent", nullptr);
    TMatchHistory history(Stats, Cache, nowhere);
    if (!LoadReplay()) GTEST_SKIP() << "shared replays not found";
    // No map mod at all; or no map file anywhere and no map title to fall back to.
    Replay.ModInfo.Clear();
    TStormReplay untitled;
    untitled.LoadFromFile(File.string(), ReplayFilesForStatistics);
    TStormReplayStatistic noTitle;
    noTitle.CalculateStatistic(untitled);
    noTitle.LocalizedMapName.clear();
    for (auto [replay, record] : {std::pair{&Replay, &Record}, std::pair{&untitled, &noTitle}}) {
        try {
            history.AddMatchHistory(*replay, *record, File.string());
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Can't extract map data");
        }
    }
    EXPECT_EQ(Rows("matchHistory"), 0);
    EXPECT_EQ(Rows("Players"), 0);
}

// A player who left and rejoined leaves a short replay without a winner beside the whole one
// (one match, one hash). Whichever is recorded first, the record ends up with the whole one.
TEST_F(MatchHistory, ARejoinsPartialReplayNeverHidesTheResult) {
    if (!LoadReplay()) GTEST_SKIP() << "shared replays not found";
    ASSERT_TRUE(Record.WinnerTeam == 0 || Record.WinnerTeam == 1);
    TStormReplayStatistic partial = Record;
    partial.WinnerTeam = -1;
    partial.GameEndTime = 0;          // no score result
    partial.MatchEndLoop = 16 * 210;  // the end of its recording, 3:30
    partial.Players.resize(4);       // the players before the one who left
    TStormReplayStatistic longerPartial = partial;
    longerPartial.MatchEndLoop = 16 * 300;
    const std::string whole = File.string(), part = "/replays/partial.StormReplay", longer = "/replays/longer.StormReplay";

    struct TStep {
        const TStormReplayStatistic* Stat;
        const std::string* File;
        bool Recorded;  // AddMatchHistory's answer
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        const TStormReplayStatistic* Kept;
        const std::string* KeptFile;
    } cases[] = {
        {"partial first", {{&partial, &part, true}, {&Record, &whole, true}}, &Record, &whole},
        {"whole first", {{&Record, &whole, true}, {&partial, &part, false}}, &Record, &whole},
        {"two without a winner: the longer", {{&partial, &part, true}, {&longerPartial, &longer, true},
                                              {&partial, &part, false}}, &longerPartial, &longer},
        {"the whole one after both", {{&longerPartial, &longer, true}, {&partial, &part, false},
                                      {&Record, &whole, true}, {&longerPartial, &longer, false}}, &Record, &whole},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Stats.exec("delete from PlayerStat; delete from TempMatchName; delete from matchHistory");
        for (const TStep& s : c.Steps) EXPECT_EQ(History.AddMatchHistory(Replay, *s.Stat, *s.File), s.Recorded);
        EXPECT_EQ(Rows("matchHistory"), 1);
        SQLite::Statement m(Stats, "select winTeam, duration, (select FileName from TempMatchName),"
                                   " (select count(*) from PlayerStat) from matchHistory");
        ASSERT_TRUE(m.executeStep());
        EXPECT_EQ(m.getColumn(0).getInt(), c.Kept->WinnerTeam);
        EXPECT_EQ(m.getColumn(1).getInt(), c.Kept->MatchEndLoop);
        EXPECT_EQ(m.getColumn(2).getString(), *c.KeptFile);
        EXPECT_EQ(m.getColumn(3).getInt(), static_cast<int>(c.Kept->Players.size()));
        EXPECT_EQ(Rows("TempMatchName"), 1);
    }
}

// One account, three battle tags over time, recorded out of time order: one player, shown with
// the tag seen last; a match without a visible tag changes nothing.
TEST_F(MatchHistory, NameChangesStayWithTheAccount) {
    auto seen = [&](const char* Visible, uint16_t Day) {
        TBattleTagInfo t = Tag(Visible, "T:9#9", 2, 200);
        t.Realm = 1;
        return History.ExtractBattleTag(t, At(Day));
    };
    const int32_t id = seen("Robert#2", 9);
    EXPECT_EQ(seen("Bob#2", 3), id);
    EXPECT_EQ(seen("Robert#2", 7), id);
    EXPECT_EQ(seen("T:9#9", 20), id);  // hidden
    EXPECT_EQ(seen("Bobby#2", 5), id);
    EXPECT_EQ(Rows("Players"), 1);
    EXPECT_EQ(Rows("knownBattleTags"), 3);
    EXPECT_EQ(Stats.execAndGet("select lastSeen from knownBattleTags where BTag = 'Robert#2'").getString(),
              SqlDateTime(At(9)));
    EXPECT_EQ(Stats.execAndGet("select toonRealm from PlayersByRealm where id = 200").getInt(), 1);

    Stats.exec("insert into matchHistory (idHistory, matchHash, winTeam) values (1, '{1}', 0)");
    Stats.exec("insert into PlayerStat (idMatch, idPlayer, Team, Hero) values (1, " + std::to_string(id) + ", 0, 'Muradin')");
    const auto players = ListHistoryPlayers(Stats);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].BattleTag, "Robert#2");
    EXPECT_EQ(ListMatchPlayers(Stats, 1).at(0).BattleTag, "Robert#2");
}

// A real brawl recorded with the depot server unreachable: under its title with the extension
// unknown, never as the plain map of that title; once a replay of the brawl is recorded online,
// the offline record counts as that brawl. (The shared brawl is played on a map of its own; one
// of its other mods stands in for the extension mod that most brawls load.)
TEST(MatchHistoryBrawl, OfflineBrawlIsRecordedUnderItsTitleAndNamedOnline) {
    const fs::path file = fs::path(SELVARO_SHARED_DIR) / "replays" / "LostCavernNonSingleUnit1_76517.StormReplay";
    if (!fs::exists(file)) GTEST_SKIP() << "shared replays not found";
    TStormReplay replay;
    replay.LoadFromFile(file.string(), ReplayFilesForStatistics);
    TStormReplayStatistic stat;
    stat.CalculateStatistic(replay);
    ASSERT_EQ(stat.GameMode, gmBrawl);
    ASSERT_NE(replay.ModInfo.GetMap(), nullptr);
    if (!replay.ModInfo.GetModExt()) {
        for (TModInfo& m : replay.ModInfo.Mods)
            if (&m != replay.ModInfo.GetMap() && m.HashS2MH.size() == 64) {
                m.Priority = 1;
                break;
            }
    }
    ASSERT_NE(replay.ModInfo.GetModExt(), nullptr);
    ASSERT_FALSE(stat.LocalizedMapName.empty());

    SQLite::Database cache(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Database offline(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Database online(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (SQLite::Database* db : {&offline, &online}) UpgradeDatabase(StatsDatabaseScript(), *db);
    UpgradeDatabase(CacheDatabaseScript(), cache);

    TSHA256Loader unreachable("127.0.0.1", "1");  // nothing listens there
    TMapNameResolver noDepot(cache, "/nonexistent", &unreachable);
    TMatchHistory away(offline, cache, noDepot);
    ASSERT_TRUE(away.AddMatchHistory(replay, stat, file.string()));
    EXPECT_TRUE(noDepot.DepotUnreachable());
    EXPECT_TRUE(offline.execAndGet("select extRawId from matchHistory").isNull());
    const int64_t titleKey = offline.execAndGet("select idMap from matchHistory").getInt64();
    EXPECT_EQ(MapDisplayName(&cache, titleKey), stat.LocalizedMapName);
    // A plain match on a map of the same title stays apart from the brawl.
    EXPECT_NE(noDepot.DetailsMapKey(stat.LocalizedMapName), titleKey);

    // Online: the map and the extension are named from their header files, and this map with
    // this extension makes the brawl "lostcavernbrawl".
    const std::string extHash = replay.ModInfo.GetModExt()->HashS2MH;
    TMapNameResolver depot(cache, "/nonexistent", nullptr, [&](int32_t, const std::string& Name) -> std::unique_ptr<TStream> {
        if (Name.size() < 5 || Name.compare(Name.size() - 5, 5, ".s2mh") != 0) return nullptr;
        const bool ext = Name.find(extHash) != std::string::npos;
        return std::make_unique<TMemoryStream>(
            selvaro::test::MapHeaderBytes(ext ? "LostCavernBrawl-ext.StormMod" : "(10)LostCavern.StormMap"));
    });
    cache.exec("insert into mapNames (mapId, name, title) values (100, 'lostcavernbrawl', 'Потасовка в гроте')");
    int extId = 0;
    ASSERT_TRUE(depot.ExtractMapName(replay.Version, extHash, extHash, extId));
    cache.exec("insert into mapExComposition (mapId, extId, outMapId) values (13, " + std::to_string(extId) + ", 100)");
    TMatchHistory home(online, cache, depot);
    ASSERT_TRUE(home.AddMatchHistory(replay, stat, file.string()));
    EXPECT_EQ(online.execAndGet("select idMap from matchHistory").getInt(), 100);
    EXPECT_EQ(online.execAndGet("select extRawId from matchHistory").getInt(), extId);

    THistorySummaryFilter f;
    f.Player = stat.Players.front().BattleTag.BattleTag;
    const THistorySummary s = SummarizeHistory(offline, &cache, f);
    ASSERT_EQ(s.ByMap.size(), 1u);
    EXPECT_EQ(s.ByMap[0].Id, 100);
    EXPECT_EQ(s.ByMap[0].Key, "Потасовка в гроте");
    THistoryListFilter all;
    EXPECT_EQ(ListHistoryMatches(offline, &cache, all).at(0).MapId, 100);
}
