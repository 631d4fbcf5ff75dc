// The database creation scripts and their runner.
#include "services/DatabaseScripts.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace selvaro {

// The prepare throws when the DBVersion table is missing, and a table without a row falls past the
// if; both give 0. The statement is finalised on return, so it holds no read lock when
// UpgradeDatabase goes on to begin its transaction.
int DatabaseVersion(SQLite::Database& Database) {
    try {
        SQLite::Statement q(Database, "select version from DBVersion");
        if (q.executeStep()) return q.getColumn(0).getInt();
    } catch (const SQLite::Exception&) {
        // a new, empty database
    }
    return 0;
}

namespace {
// Must use the same end-of-statement test as the loop in UpgradeDatabase. If this count came out
// higher than the loop's, the stored version would never reach it and every start would take the
// write lock for nothing; if lower, the early return could skip pending statements.
int StatementCount(const TScriptLines& Script) {
    int count = 0;
    for (const std::string& line : Script)
        if (!line.empty() && line.back() == ';') ++count;
    return count;
}
} // namespace

// Walks the whole script and counts every statement, but executes only those numbered above the
// stored version. With a script of 23 statements and a database at 20, statements 21 to 23 run,
// the version becomes 23 and 3 is returned. Lines after the last closing ";" are neither counted
// nor run.
int UpgradeDatabase(const TScriptLines& Script, SQLite::Database& Database) {
    // Up to date (the usual case): nothing is written, so nothing is locked.
    if (DatabaseVersion(Database) >= StatementCount(Script)) return 0;
    // All or nothing: a statement that fails leaves the database as it was, so the next run
    // starts from the same version instead of meeting half-applied statements. The write lock
    // is taken first and the version read under it, so that two programs starting at once do
    // not both apply the same statements.
    SQLite::Transaction transaction(Database, SQLite::TransactionBehavior::IMMEDIATE);
    // May be higher than the value read above, when another program finished its upgrade while
    // this one waited for the lock. With 23 now stored for a script of 23 statements, the loop
    // runs nothing, the version is left alone and the result is 0.
    const int current = DatabaseVersion(Database);
    int count = 0, run = 0;
    std::string statement;  // the lines since the end of the previous statement, joined
    bool first = true;
    for (const std::string& line : Script) {
        // Puts back the line break between two script lines, so that the words on either side stay
        // apart. An empty line between statements just becomes a leading line break of the second
        // one.
        if (!first) statement += '\n';
        statement += line;
        first = false;
        // Only the last character of a line counts: a ";" in the middle of a line does not end a
        // statement, and a blank or an SQL comment after it would join the statement with the next
        // one.
        if (!line.empty() && line.back() == ';') {
            ++count;
            if (count > current) {
                // An exception here leaves the function before the commit, and the transaction's
                // destructor rolls back, CREATE and ALTER statements included, since SQLite treats
                // those as part of a transaction.
                Database.exec(statement);
                ++run;
            }
            statement.clear();
            first = true;
        }
    }
    // Changes the row that the second statement of both scripts inserts with version 1; without
    // that row the update would do nothing and the next start would begin again at CREATE TABLE
    // DBVersion. The condition keeps a database newer than the script from being set back.
    if (count > current) Database.exec("update DBVersion set version = " + std::to_string(count));
    transaction.commit();
    return run;
}

std::unique_ptr<SQLite::Database> OpenDatabase(const std::string& FileName, const TScriptLines& Script) {
    // The time-out is given with the open, so it already covers the wait for the write lock in
    // UpgradeDatabase. A missing file starts empty, reads as version 0 and gets the whole script.
    // If the upgrade throws, db closes the connection and the caller receives the exception.
    auto db = std::make_unique<SQLite::Database>(FileName, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 DatabaseBusyTimeoutMs);
    UpgradeDatabase(Script, *db);
    return db;
}

// A new file ends at version 14: the 38 map rows are one statement, since only the last row's line
// ends in ";". A statement is known by its position alone, so those already applied must keep
// their places. One inserted before the last would make 15, and a database at 14 would then run
// only number 15, the CREATE TABLE mapTitles it already has, and fail. The rows carry fixed ids 1
// to 38, so the first map added later without an id gets 39.
const TScriptLines& CacheDatabaseScript() {
    static const TScriptLines script = {
        "CREATE TABLE DBVersion",
        "(",
        "  version integer",
        ");",
        "insert into DBVersion (version) values (1);",
        "CREATE TABLE LocalizedStrings",
        "(",
        "  version int,",
        "  md5hash string,",
        "  lang string",
        ");",
        "CREATE INDEX LangString ON LocalizedStrings (version, lang, md5hash);",
        "CREATE TABLE ImagesData",
        "(",
        "  version int,",
        "  md5hash string,",
        "  fileName string",
        ");",
        "CREATE INDEX ImagesIndex ON ImagesData (version, fileName);",
        "CREATE TABLE ObjectsData",
        "(",
        "  version int,",
        "  md5hash string",
        ");",
        "CREATE INDEX ObjectsIndex ON ObjectsData (version, md5hash);",
        "CREATE TABLE knownVersions",
        "(",
        "  version integer primary key,",
        "  vtype int",
        ");",
        "",
        "CREATE TABLE mapNames",
        "(",
        "  mapId integer primary key AUTOINCREMENT,",
        "  name string unique,",
        "  title string",
        ");",
        "CREATE TABLE mapHashes",
        "(",
        "  SHA256 string primary key,",
        "  MD5 string,",
        "  mapNameId integer,",
        "  fromServer bool,",
        "  FOREIGN KEY (mapNameId) REFERENCES mapNames (mapId)",
        ");",
        "CREATE TABLE mapExComposition",
        "(",
        "  mapId int,",
        "  extId int,",
        "  outMapId int,",
        "  FOREIGN KEY (outMapId) REFERENCES mapNames (mapId)",
        ");",
        "",
        "insert into mapNames (mapId, name, title) values",
    "  (1, '(10)alteracpass.stormmap', 'альтеракский перевал'),",
    "  (2, '(10)battlefieldofeternity.stormmap', 'вечная битва'),",
    "  (3, '(10)blackheartsbay.stormmap', 'бухта черносерда'),",
    "  (4, '(10)braxisholdout.stormmap', 'бойня на браксисе'),",
    "  (5, '(10)braxisoutpost.stormmap', 'аванпост на браксисе'),",
    "  (6, '(10)cursedhollow.stormmap', 'проклятая лощина'),",
    "  (7, '(10)dragonshire.stormmap', 'драконий край'),",
    "  (8, '(10)gardenofterror.stormmap', 'сад ужасов'),",
    "  (9, '(10)hanamura.stormmap', 'ханамура'),",
    "  (10, '(10)hanamurapayloadpush.stormmap', 'контрольная точка: ханамура'),",
    "  (11, '(10)hauntedmines.stormmap', 'призрачные копи'),",
    "  (12, '(10)infernalshrines.stormmap', 'оскверненные святилища'),",
    "  (13, '(10)lostcavern.stormmap', 'затерянный грот'),",
    "  (14, '(10)pullparty.stormmap', 'притягательные личности'),",
    "  (15, '(10)silvercity.stormmap', 'серебряный город'),",
    "  (16, '(10)skytemple.stormmap', 'небесный храм'),",
    "  (17, '(10)snowbrawl.stormmap', 'потасовка со снежками'),",
    "  (18, '(10)tombofthespiderqueen.stormmap', 'гробница королевы пауков'),",
    "  (19, '(10)towersofdoom.stormmap', 'башни рока'),",
    "  (20, '(10)volskaya.stormmap', 'завод вольской'),",
    "  (21, '(10)warheadjunction.stormmap', 'ядерный полигон'),",
    "  (22, '(5)escapefrombraxis.stormmap', 'побег с браксиса'),",
    "  (23, '(5)escapefrombraxisheroic.stormmap', 'героический побег с браксиса'),",
    "  (24, 'allrandom.stormmod', 'первые однолайновые потасовки'),",
    "  (25, 'azmodunk-ext.stormmod', 'АзмоДАНК'),",
    "  (26, 'bloodlustbrawl-ext.stormmod', 'Жажда крови'),",
    "  (27, 'bootycoffers-ext.stormmod', 'Потасовка на бухте'),",
    "  (28, 'ghostprotocol-ext.stormmod', 'Протокол призрак, новый'),",
    "  (29, 'ghostprotocol.stormmod', 'Протокол призрак'),",
    "  (30, 'hammertime-ext.stormmod', 'Хаммер тайм новый'),",
    "  (31, 'hammertime.stormmod', 'Хаммертайм'),",
    "  (32, 'magewars-ext.stormmod', 'Битва магов'),",
    "  (33, 'marcochrono-ext.stormmod', 'Потасовка с хроми'),",
    "  (34, 'mineralmadness-ext.stormmod', 'минеральное безумие'),",
    "  (35, 'specialdelivery-ext.stormmod', 'потасовка на ханамуре'),",
    "  (36, 'starcraftheroes-ext.stormmod', 'потасовка на браксисе'),",
    "  (37, 'stitcheswars-ext.stormmod', 'притягательные личности'),",
    "  (38, 'theminesreopen-ext.stormmod', 'потасовка в честь возвращения призрачных копий');",
        "CREATE TABLE mapTitles",
        "(",
        "  title string primary key,",
        "  mapId int,",
        "  FOREIGN KEY (mapId) REFERENCES mapNames (mapId)",
        ");",
    };
    return script;
}

// A new file ends at version 23. The CREATE statements keep their first form and later columns
// come by ALTER TABLE: adding lastSeen to the CREATE of knownBattleTags as well would make the
// ALTER fail on every new file with a duplicate column. The later statements depend on their order
// too, since the index on lastSeen needs that column to exist. Rows recorded before an ALTER hold
// null in the new column, as none has a default. The unique index on matchHash refuses a second
// match with the same hash.
const TScriptLines& StatsDatabaseScript() {
    static const TScriptLines script = {
        "CREATE TABLE DBVersion",
        "(",
        "  version integer",
        ");",
        "insert into DBVersion (version) values (1);",
        "CREATE TABLE Players",
        "(",
        "  idPlayer integer primary key autoincrement,",
        "  lastBTag string,",
        "  dt datetime",
        ");",
        "CREATE TABLE PlayersByRealm",
        "(",
        "  realm integer,",
        "  id int64,",
        "  idPlayer int64,",
        "  PRIMARY KEY (realm, id),",
        "  FOREIGN KEY (idPlayer) REFERENCES Players (idPlayer)",
        ");",
        "CREATE TABLE knownBattleTags",
        "(",
        "  BTag string primary key,",
        "  idPlayer int64,",
        "  FOREIGN KEY (idPlayer) REFERENCES Players (idPlayer)",
        ");",
        "CREATE TABLE matchHistory",
        "(",
        "  idHistory integer primary key autoincrement,",
        "  idMap int,",
        "  patch int,",
        "  mapRawId int,",
        "  extRawId int,",
        "  dtCreate datetime,",
        "  winTeam int8,",
        "  gameType byte,",
        "  matchHash guid,",
        "  lvlRed byte,",
        "  lvlBlue byte,",
        "  duration integer,",
        "  realm int",
        ");",
        "CREATE UNIQUE INDEX matchId ON matchHistory (matchHash);",
        "CREATE TABLE statNames",
        "(",
        "  id integer primary key autoincrement,",
        "  name string",
        ");",
        "CREATE TABLE ExtendedStringStat",
        "(",
        "  id integer primary key autoincrement,",
        "  idMatch integer,",
        "  statType integer,",
        "  value string,",
        "  FOREIGN KEY (idMatch) REFERENCES matchHistory (idHistory),",
        "  FOREIGN KEY (statType) REFERENCES statNames (id)",
        ");",
        "CREATE TABLE PlayerStat",
        "(",
        "  id integer primary key autoincrement,",
        "  idPlayer integer,",
        "  idMatch integer,",
        "  Team byte,",
        "  Hero string,",
        "  HeroLvl integer,",
        "  SelectedTalents string,",
        "  PlayerLvl integer,",
        "  Takedowns integer,",
        "  Death double,",
        "  LastHitKills integer,",
        "  TimeSpentDead integer,",
        "  ExperienceContribution integer,",
        "  FullHeroDamage integer,",
        "  FullDamageTaken integer,",
        "  FullHealingDone integer,",
        "  TeamfightHeroDamage integer,",
        "  TeamfightDamageTaken integer,",
        "  TeamfightHealingDone integer,",
        "  FOREIGN KEY (idMatch) REFERENCES matchHistory (idHistory),",
        "  FOREIGN KEY (idPlayer) REFERENCES Players (idPlayer)",
        ");",
        "CREATE TABLE ExtendedIntegerPlayerStat",
        "(",
        "  id integer primary key autoincrement,",
        "  idPlayer integer,",
        "  idMatch integer,",
        "  statType integer,",
        "  value integer,",
        "  FOREIGN KEY (idMatch) REFERENCES matchHistory (idHistory),",
        "  FOREIGN KEY (idPlayer) REFERENCES Players (idPlayer),",
        "  FOREIGN KEY (statType) REFERENCES statNames (id)",
        ");",
        "CREATE TABLE TempMatchName",
        "(",
        "  idMatch integer primary key,",
        "  FileName string,",
        "  FOREIGN KEY (idMatch) REFERENCES matchHistory (idHistory)",
        ");",
        // Indexes for the per-player figures, the players of one match and the match list.
        "CREATE INDEX PlayerStatPlayer ON PlayerStat (idPlayer);",
        "CREATE INDEX PlayerStatMatch ON PlayerStat (idMatch);",
        "CREATE INDEX PlayersLastTag ON Players (lastBTag);",
        "CREATE INDEX matchHistoryTime ON matchHistory (dtCreate);",
        // When each visible battle tag was last seen (the latest one names its player), the
        // realm of each account (for its toon text), and the indexes of the partner and
        // opponent figures.
        "ALTER TABLE knownBattleTags ADD COLUMN lastSeen datetime;",
        "ALTER TABLE PlayersByRealm ADD COLUMN toonRealm integer;",
        "CREATE INDEX knownBattleTagsPlayer ON knownBattleTags (idPlayer, lastSeen);",
        "CREATE INDEX PlayersByRealmPlayer ON PlayersByRealm (idPlayer);",
        // The game's own death and assist scores as its score screen shows them (null: the
        // replay wrote no score results); Death stays the weighted count the counters add.
        // scoresRead is 1 for matches recorded with them: a match recorded before gets them
        // when its replay is recorded again.
        "ALTER TABLE PlayerStat ADD COLUMN GameDeaths integer;",
        "ALTER TABLE PlayerStat ADD COLUMN GameAssists integer;",
        "ALTER TABLE matchHistory ADD COLUMN scoresRead integer;",
    };
    return script;
}

} // namespace selvaro
