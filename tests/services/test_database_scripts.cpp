// The database creation scripts and their runner: fresh databases, upgrades that run only the
// appended statements, newer databases left alone, failed upgrades undone.
#include "services/DatabaseScripts.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace selvaro;

namespace {

// The type is pasted into the SQL text, so pass only fixed words such as "table" or "index". The
// result is a set, so count() on it gives 0 or 1.
std::set<std::string> Objects(SQLite::Database& db, const char* type) {
    std::set<std::string> names;
    SQLite::Statement q(db, std::string("select name from sqlite_master where type = '") + type + "'");
    while (q.executeStep()) names.insert(q.getColumn(0).getString());
    return names;
}

// The table name is joined into the query because SQL cannot bind a table name as a parameter.
int64_t Count(SQLite::Database& db, const std::string& table) {
    return db.execAndGet("select count(*) from " + table).getInt64();
}

} // namespace

TEST(DatabaseScripts, CreateBothDatabases) {
    // Each ":memory:" connection is a separate private database, so the cache and the statistics
    // scripts cannot see each other's tables.
    SQLite::Database cache(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // UpgradeDatabase returns how many statements it ran, and the stored version is the number of
    // statements applied so far. On a fresh database both are therefore 14, and appending a
    // statement to the script raises both.
    EXPECT_EQ(UpgradeDatabase(CacheDatabaseScript(), cache), 14);
    EXPECT_EQ(DatabaseVersion(cache), 14);
    const std::set<std::string> cacheTables = {"DBVersion", "LocalizedStrings", "ImagesData", "ObjectsData",
                                               "knownVersions", "mapNames", "mapHashes", "mapExComposition",
                                               "mapTitles"};
    for (const auto& t : cacheTables) EXPECT_TRUE(Objects(cache, "table").count(t)) << t;
    // Each term is 0 or 1, so a sum of 3 means that all three indexes exist.
    EXPECT_EQ(Objects(cache, "index").count("LangString") + Objects(cache, "index").count("ImagesIndex") +
                  Objects(cache, "index").count("ObjectsIndex"),
              3u);
    EXPECT_EQ(Count(cache, "mapNames"), 38);
    EXPECT_EQ(cache.execAndGet("select title from mapNames where mapId = 9").getString(), "ханамура");
    EXPECT_EQ(cache.execAndGet("select name from mapNames where mapId = 38").getString(),
              "theminesreopen-ext.stormmod");
    // New map names get keys after the seed rows.
    cache.exec("insert into mapNames (name) values ('(10)new.stormmap')");
    EXPECT_EQ(cache.execAndGet("select mapId from mapNames where name = '(10)new.stormmap'").getInt(), 39);

    SQLite::Database stats(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    EXPECT_EQ(UpgradeDatabase(StatsDatabaseScript(), stats), 23);
    EXPECT_EQ(DatabaseVersion(stats), 23);
    for (const char* t : {"Players", "PlayersByRealm", "knownBattleTags", "matchHistory", "statNames",
                          "ExtendedStringStat", "PlayerStat", "ExtendedIntegerPlayerStat", "TempMatchName"})
        EXPECT_TRUE(Objects(stats, "table").count(t)) << t;
    for (const char* i : {"matchId", "PlayerStatPlayer", "PlayerStatMatch", "PlayersLastTag", "matchHistoryTime",
                          "knownBattleTagsPlayer", "PlayersByRealmPlayer"})
        EXPECT_TRUE(Objects(stats, "index").count(i)) << i;
    // The match hash is unique.
    stats.exec("insert into matchHistory (matchHash) values ('{A}')");
    EXPECT_THROW(stats.exec("insert into matchHistory (matchHash) values ('{A}')"), SQLite::Exception);

    // Running a script again changes nothing.
    EXPECT_EQ(UpgradeDatabase(CacheDatabaseScript(), cache), 0);
    // 38 seed rows plus the one inserted above; running the seed statements a second time would
    // break this count.
    EXPECT_EQ(Count(cache, "mapNames"), 39);
}

TEST(DatabaseScripts, UpgradesRunOnlyAppendedStatements) {
    // Versions count statements, not lines, and a statement ends at a line closing with a
    // semicolon. Here that makes three: create DBVersion, insert its row, create T. The script
    // itself stores version 1, yet the runner leaves 3 there.
    TScriptLines script = {"CREATE TABLE DBVersion", "(", "  version integer", ");",
                           "insert into DBVersion (version) values (1);",
                           "",
                           "CREATE TABLE T",  // a statement over several lines, an empty one included
                           "(",
                           "",
                           "  x int",
                           ");",
                           "a line after the last statement belongs to none"};
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    EXPECT_EQ(UpgradeDatabase(script, db), 3);
    EXPECT_EQ(DatabaseVersion(db), 3);
    db.exec("insert into T values (7)");

    // The unterminated last line must go first, otherwise it would become the beginning of the
    // appended insert and spoil its SQL.
    script.pop_back();
    script.push_back("insert into T values (8);");
    EXPECT_EQ(UpgradeDatabase(script, db), 1);  // only the new statement
    EXPECT_EQ(DatabaseVersion(db), 4);
    // One row was inserted by hand (7) and one by the script (8). Running the earlier statements
    // again would have failed, since T already exists.
    EXPECT_EQ(Count(db, "T"), 2);

    // A database newer than the script is left as it is.
    db.exec("update DBVersion set version = 10");
    EXPECT_EQ(UpgradeDatabase(script, db), 0);
    EXPECT_EQ(DatabaseVersion(db), 10);
}

TEST(DatabaseScripts, FailedUpgradeLeavesTheDatabaseAsItWas) {
    TScriptLines script = {"CREATE TABLE DBVersion (version integer);", "insert into DBVersion (version) values (1);"};
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(script, db);
    script.push_back("CREATE TABLE U (y int);");
    script.push_back("this is not sql;");
    // Statement 3 succeeds and statement 4 fails, yet the version stays 2: the whole upgrade is
    // undone as one unit, not statement by statement.
    EXPECT_THROW(UpgradeDatabase(script, db), SQLite::Exception);
    EXPECT_EQ(DatabaseVersion(db), 2);
    EXPECT_FALSE(Objects(db, "table").count("U"));  // the statement before the bad one is undone
    // With the bad statement replaced, the retry starts again at statement 3 and runs two. It
    // would fail on creating U if that table had survived the failed attempt.
    script.back() = "CREATE TABLE V (z int);";
    EXPECT_EQ(UpgradeDatabase(script, db), 2);
    EXPECT_EQ(DatabaseVersion(db), 4);
}

// A history written by the program before the battle tags' times, the accounts' realms and the
// game's death and assist scores were kept gains their columns and keeps its rows.
TEST(DatabaseScripts, EarlierHistoryUpgradesWithItsRows) {
    const TScriptLines& full = StatsDatabaseScript();
    TScriptLines earlier;
    int statements = 0;
    for (const std::string& line : full) {
        // The check comes before the copy, so the line that closes statement 16 is still taken and
        // nothing after it. Statements are counted by a semicolon as the line's last character, so
        // a script line with a space after it would shift the cut.
        if (statements == 16) break;
        earlier.push_back(line);
        if (!line.empty() && line.back() == ';') ++statements;
    }
    SQLite::Database stats(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    ASSERT_EQ(UpgradeDatabase(earlier, stats), 16);
    // These inserts name only columns that exist at version 16; the ones added later must not
    // appear here.
    stats.exec("insert into Players (idPlayer, lastBTag) values (1, 'Ann#1')");
    stats.exec("insert into knownBattleTags (BTag, idPlayer) values ('Ann#1', 1)");
    stats.exec("insert into PlayersByRealm (realm, id, idPlayer) values (2, 77, 1)");

    // 23 statements in the full script less the 16 already applied. Appending to the statistics
    // script raises this number and the 23 above, while 16 stays.
    EXPECT_EQ(UpgradeDatabase(full, stats), 7);
    // The added columns are NULL in old rows. execAndGet throws when no row matches, so these
    // lines also prove that the rows are still there.
    EXPECT_TRUE(stats.execAndGet("select lastSeen from knownBattleTags where BTag = 'Ann#1'").isNull());
    EXPECT_TRUE(stats.execAndGet("select toonRealm from PlayersByRealm where id = 77").isNull());
    EXPECT_EQ(Count(stats, "knownBattleTags"), 1);
}
