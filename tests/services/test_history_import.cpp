// Recording a collection of replays in parallel: which files are taken, a damaged file, a
// repeated replay and a match with computer players; stopping midway keeps every match whole
// and the next run adds only what is missing; maps recorded without their map files.
#include "services/DatabaseScripts.h"
#include "services/HistoryImport.h"
#include "services/HistorySummary.h"
#include "services/MatchHistory.h"

#include "DepotStandIn.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

const fs::path Shared = fs::path(SELVARO_SHARED_DIR) / "replays";
constexpr const char* Hanamura = "HanamuraTemple1_75132.StormReplay";
constexpr const char* SilverCity = "SilverCity1_85267.StormReplay";
constexpr const char* WithAI = "AIDragonShire1_75589.StormReplay";  // a human, then computer players

// Every header names Hanamura; archives are a few bytes.
std::unique_ptr<TStream> AnyMapFile(int32_t, const std::string& Name) {
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".s2mh") == 0)
        return std::make_unique<TMemoryStream>(selvaro::test::MapHeaderBytes("(10)Hanamura.StormMap"));
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>{1, 2, 3});
}

class TTempDir {
public:
    TTempDir() {
        static std::atomic<int> n{0};
        std::string name = "selvaro-import-" + std::to_string(n++);
#ifndef _WIN32
        name += "-" + std::to_string(::getpid());
#endif
        Path = fs::temp_directory_path() / name;
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    std::string Copy(const std::string& From, const std::string& To) const {
        fs::create_directories((Path / To).parent_path());
        fs::copy_file(Shared / From, Path / To);
        return (Path / To).string();
    }
    std::string Write(const std::string& To, const std::string& Bytes) const {
        fs::create_directories((Path / To).parent_path());
        std::ofstream(Path / To, std::ios::binary) << Bytes;
        return (Path / To).string();
    }
    fs::path Path;
};

class HistoryImport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(Shared)) GTEST_SKIP() << "shared replays not found under " << Shared;
        UpgradeDatabase(StatsDatabaseScript(), Stats);
        UpgradeDatabase(CacheDatabaseScript(), Cache);
    }
    int64_t Rows(const std::string& Sql) { return Stats.execAndGet(Sql).getInt64(); }
    // Every recorded match has its file name and as many player rows as its replay has
    // recordable players; no row belongs to a match that is not there.
    void ExpectWholeMatches() {
        EXPECT_EQ(Rows("select count(*) from matchHistory m where not exists"
                       " (select 1 from TempMatchName t where t.idMatch = m.idHistory)"),
                  0);
        EXPECT_EQ(Rows("select count(*) from TempMatchName t where not exists"
                       " (select 1 from matchHistory m where m.idHistory = t.idMatch)"),
                  0);
        EXPECT_EQ(Rows("select count(*) from PlayerStat s where not exists"
                       " (select 1 from matchHistory m where m.idHistory = s.idMatch)"),
                  0);
        SQLite::Statement q(Stats, "select t.FileName, (select count(*) from PlayerStat s where s.idMatch = t.idMatch)"
                                   " from TempMatchName t");
        while (q.executeStep()) {
            const std::string file = q.getColumn(0).getString();
            EXPECT_EQ(q.getColumn(1).getInt(), RecordablePlayers(file)) << file;
        }
    }
    static int RecordablePlayers(const std::string& File) {
        TStormReplay r;
        r.LoadFromFile(File, ReplayFilesForStatistics);
        TStormReplayStatistic s;
        s.CalculateStatistic(r);
        int n = 0;
        for (const TPlayer& p : s.Players) n += p.IsPlayer();
        return n;
    }

    SQLite::Database Stats{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SQLite::Database Cache{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    TMapNameResolver Maps{Cache, "/nonexistent", nullptr, AnyMapFile};
    TMatchHistory History{Stats, Cache, Maps};
    TTempDir Dir;
};

} // namespace

TEST(FindReplayFiles, FoldersRecursivelyReplaysOnlyEachOnce) {
    TTempDir d;
    const std::string a = d.Write("x/A.StormReplay", "a");
    const std::string b = d.Write("x/deep/er/B.StormReplay", "b");
    const std::string c = d.Write("C.StormReplay", "c");
    d.Write("x/save.StormSave", "s");
    d.Write("x/notes.txt", "n");
    d.Write("x/D.stormreplay.bak", "d");
    // A folder, a file inside it named again, a file outside, a path that does not exist.
    const auto found = FindReplayFiles({(d.Path / "x").string(), b, c, (d.Path / "missing").string()});
    EXPECT_EQ(found, (std::vector<std::string>{c, a, b}));
}

TEST_F(HistoryImport, DamagedRepeatedAndComputerPlayerMatches) {
    const std::string hanamura = Dir.Copy(Hanamura, "a/" + std::string(Hanamura));
    const std::string silver = Dir.Copy(SilverCity, "a/sub/" + std::string(SilverCity));
    const std::string copy = Dir.Copy(Hanamura, "b/Copy.StormReplay");  // the same match again
    const std::string ai = Dir.Copy(WithAI, "b/" + std::string(WithAI));
    std::string bytes(4096, '\0');
    std::ifstream(Shared / SilverCity, std::ios::binary).read(bytes.data(), 4096);
    const std::string broken = Dir.Write("b/Broken.StormReplay", bytes);  // cut short

    THistoryImport import(History, Stats);
    THistoryImportOptions options;
    options.Jobs = 2;
    options.QueueLimit = 1;
    std::vector<THistoryImportProgress> seen;
    const auto files = FindReplayFiles({Dir.Path.string()});
    ASSERT_EQ(files.size(), 5u);
    const THistoryImportResult r =
        import.Run(files, options, [&](const THistoryImportProgress& p) { seen.push_back(p); });

    EXPECT_EQ(r.Added, 3u);            // Hanamura (or its copy), Silver City, the match against AI
    EXPECT_EQ(r.AlreadyRecorded, 1u);  // whichever of the two copies came second
    EXPECT_EQ(r.Failed, 1u);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].rfind(broken + "    ", 0), 0u) << r.Failures[0];
    EXPECT_GT(r.Failures[0].size(), broken.size() + 4);  // a message follows
    EXPECT_FALSE(r.Cancelled);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().Done, 5u);
    EXPECT_EQ(seen.back().Total, 5u);

    EXPECT_EQ(Rows("select count(*) from matchHistory"), 3);
    ExpectWholeMatches();
    // The match against AI keeps the human player before the first computer player, and no
    // empty account was made up for the players the statistics never reached.
    const int humans = RecordablePlayers(ai);
    EXPECT_EQ(humans, 1);
    EXPECT_EQ(Rows("select count(*) from PlayerStat s join TempMatchName t on t.idMatch = s.idMatch"
                   " where t.FileName = '" + ai + "'"),
              humans);
    EXPECT_EQ(Rows("select count(*) from Players where lastBTag = '' or lastBTag is null"), 0);

    // A second run finds everything recorded, by name, without loading a file but the two
    // that were never recorded.
    const THistoryImportResult again = import.Run(files, options);
    EXPECT_EQ(again.Added, 0u);
    EXPECT_EQ(again.AlreadyRecorded, 4u);
    EXPECT_EQ(again.Failed, 1u);
    EXPECT_EQ(Rows("select count(*) from matchHistory"), 3);
    (void)hanamura, (void)silver, (void)copy;
}

TEST_F(HistoryImport, StoppedMidwayThenResumed) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Shared))
        if (e.path().extension() == ".StormReplay") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) Dir.Copy(n, n);
    const auto files = FindReplayFiles({Dir.Path.string()});

    THistoryImport import(History, Stats);
    THistoryImportOptions options;
    options.Jobs = 2;
    options.BatchSize = 2;  // several commits before the stop
    options.ProgressMilliseconds = 0;
    std::atomic<bool> stop{false};
    const THistoryImportResult first = import.Run(
        files, options, [&](const THistoryImportProgress& p) { if (p.Added >= 3) stop = true; }, &stop);
    EXPECT_TRUE(first.Cancelled);
    EXPECT_EQ(first.Added, 3u);
    EXPECT_LT(first.Added + first.AlreadyRecorded + first.Failed, files.size());
    EXPECT_EQ(Rows("select count(*) from matchHistory"), 3);
    ExpectWholeMatches();

    // The next run adds the rest and nothing twice; the end is the same as one whole run.
    const THistoryImportResult second = import.Run(files, options);
    EXPECT_FALSE(second.Cancelled);
    EXPECT_EQ(second.AlreadyRecorded, 3u);
    EXPECT_EQ(second.Added + second.AlreadyRecorded + second.Failed, files.size());
    ExpectWholeMatches();

    SQLite::Database fresh(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(StatsDatabaseScript(), fresh);
    TMatchHistory freshHistory(fresh, Cache, Maps);
    THistoryImport once(freshHistory, fresh);
    const THistoryImportResult whole = once.Run(files, options);
    EXPECT_EQ(whole.Added, first.Added + second.Added);
    EXPECT_EQ(whole.Failures, second.Failures);
    auto hashes = [](SQLite::Database& db) {
        std::set<std::string> out;
        SQLite::Statement q(db, "select matchHash || ' ' || (select count(*) from PlayerStat s where s.idMatch = idHistory)"
                                " from matchHistory");
        while (q.executeStep()) out.insert(q.getColumn(0).getString());
        return out;
    };
    EXPECT_EQ(hashes(Stats), hashes(fresh));
}

TEST_F(HistoryImport, MapRecordedFromTheDetailsWithoutItsMapFile) {
    const std::string file = Dir.Copy(Hanamura, Hanamura);
    TStormReplay replay;
    replay.LoadFromFile(file, ReplayFilesForStatistics);
    TStormReplayStatistic stats;
    stats.CalculateStatistic(replay);
    ASSERT_FALSE(stats.LocalizedMapName.empty());

    // The depot server is gone: one failed connection, then it is no longer asked.
    selvaro::test::TDepotStandIn depot("(10)Hanamura.StormMap");
    auto loader = MakeDepotLoader(depot.Address());
    depot.Stop();
    TMapNameResolver offline(Cache, "/nonexistent", loader.get());
    TMatchHistory history(Stats, Cache, offline);
    ASSERT_TRUE(history.AddMatchHistory(replay, stats, file));
    EXPECT_TRUE(offline.DepotUnreachable());

    const int mapId = Stats.execAndGet("select idMap from matchHistory").getInt();
    EXPECT_EQ(Stats.execAndGet("select mapRawId from matchHistory").getInt(), mapId);
    SQLite::Statement name(Cache, "select name, title from mapNames where mapId = ?");
    name.bind(1, mapId);
    ASSERT_TRUE(name.executeStep());
    EXPECT_EQ(name.getColumn(0).getString().rfind(DetailsMapNamePrefix, 0), 0u);
    EXPECT_EQ(name.getColumn(1).getString(), stats.LocalizedMapName);
    // No hash was tied to that name: once the map file can be had, the map gets its own key.
    EXPECT_EQ(Cache.execAndGet("select count(*) from mapHashes").getInt(), 0);
    int real = 0;
    TModInfo* map = replay.ModInfo.GetMap();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(Maps.ExtractMapName(replay.Version, map->HashS2MA, map->HashS2MH, real));
    EXPECT_EQ(real, 9);
    // A second match on the same map offline shares the details key.
    EXPECT_EQ(offline.DetailsMapKey(stats.LocalizedMapName), mapId);

    // Online again, another replay with the same title is recorded with its map file: from then
    // on the match recorded offline counts as that map, in the summary and in the match list.
    const std::string other = Dir.Copy("HanamuraTemple2_67679.StormReplay", "HanamuraTemple2_67679.StormReplay");
    TStormReplay second;
    second.LoadFromFile(other, ReplayFilesForStatistics);
    TStormReplayStatistic secondStats;
    secondStats.CalculateStatistic(second);
    ASSERT_EQ(secondStats.LocalizedMapName, stats.LocalizedMapName);
    EXPECT_EQ(ResolvedMapKey(Cache, mapId), mapId);
    TMatchHistory online(Stats, Cache, Maps);
    ASSERT_TRUE(online.AddMatchHistory(second, secondStats, other));
    EXPECT_EQ(ResolvedMapKey(Cache, mapId), 9);
    EXPECT_EQ(ResolvedMapKey(Cache, 9), 9);
    THistorySummaryFilter filter;
    filter.Player = stats.Players[0].BattleTag.BattleTag;
    const THistorySummary summary = SummarizeHistory(Stats, &Cache, filter);
    ASSERT_EQ(summary.ByMap.size(), 1u);
    EXPECT_EQ(summary.ByMap[0].Id, 9);
    EXPECT_EQ(summary.ByMap[0].Key, "ханамура");
    for (const THistoryMatchRow& row : ListHistoryMatches(Stats, &Cache)) EXPECT_EQ(row.Map, "ханамура") << row.File;
}

// Another program writing the same history (a second import, the desktop's history window)
// is waited for, not answered at once with "database is locked": while it holds the write
// lock, an import and a single recorded match wait for it and then record everything.
TEST(HistoryTogether, AnotherWriterOfTheDatabaseIsWaitedFor) {
    if (!fs::is_directory(Shared)) GTEST_SKIP() << "shared replays not found under " << Shared;
    TTempDir dir;
    const std::string a = dir.Copy(Hanamura, std::string("r/") + Hanamura);
    const std::string b = dir.Copy(SilverCity, std::string("r/") + SilverCity);
    const std::string file = (dir.Path / "stats.sdb").string();
    auto other = OpenDatabase(file, StatsDatabaseScript());
    auto stats = OpenDatabase(file, StatsDatabaseScript());
    auto cache = OpenDatabase((dir.Path / "Cache.sdb").string(), CacheDatabaseScript());
    TMapNameResolver maps{*cache, "/nonexistent", nullptr, AnyMapFile};
    TMatchHistory history{*stats, *cache, maps};
    // The other program writes for a while, then lets go.
    auto holdFor = [&](int Ms) {
        other->exec("BEGIN IMMEDIATE");
        other->exec("update DBVersion set version = version");
        return std::thread([&, Ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
            other->exec("COMMIT");
        });
    };

    std::thread release = holdFor(700);
    THistoryImport import(history, *stats);
    THistoryImportOptions options;
    options.Jobs = 1;
    const THistoryImportResult r = import.Run({a, b}, options);
    release.join();
    EXPECT_EQ(r.Added, 2u);
    EXPECT_EQ(r.Failed, 0u) << (r.Failures.empty() ? "" : r.Failures.front());

    const std::string c = dir.Copy(WithAI, std::string("r/") + WithAI);
    TStormReplay replay;
    replay.LoadFromFile(c, ReplayFilesForStatistics);
    TStormReplayStatistic s;
    s.CalculateStatistic(replay);
    release = holdFor(700);
    bool added = false;
    EXPECT_NO_THROW(added = history.AddMatchHistory(replay, s, c));
    release.join();
    EXPECT_TRUE(added);
    EXPECT_EQ(stats->execAndGet("select count(*) from matchHistory").getInt(), 3);
}
