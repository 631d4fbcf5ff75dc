// The match history: a real replay recorded once, the player registry by account and by
// visible battle tag.
#include "services/DatabaseScripts.h"
#include "services/MatchHistory.h"

#include "DepotStandIn.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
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
    EXPECT_EQ(m.getColumn(7).getInt(), Record.GameEndTime);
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
    EXPECT_EQ(p.getColumn(4).getString(), first.BatleTag.BattleTag);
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
