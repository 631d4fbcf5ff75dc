// Creation scripts of the two SQLite databases (the game-data cache "Cache.sdb" and the match
// history "stats.sdb") and the runner that creates or upgrades a database with its script.
//
// A script is a list of lines; a statement ends at a non-empty line whose last character is
// ";". DBVersion.version counts the statements already applied, so a database is upgraded by
// appending statements to the end of its script: they are the only ones run.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

using TScriptLines = std::vector<std::string>;

// Runs the statements of Script that Database has not applied yet and records their count.
// A database without DBVersion counts as version 0; one newer than the script is left alone.
// The pending statements run in one transaction: when one fails (SQLite::Exception), none of
// them stays applied. Returns the number of statements run.
int UpgradeDatabase(const TScriptLines& Script, SQLite::Database& Database);

// How long a connection waits for another program (or connection) that holds the database
// before it gives up with "database is locked".
constexpr int DatabaseBusyTimeoutMs = 30000;

// Opens (creating when missing) the database file with the busy time-out and brings it up to
// its script.
std::unique_ptr<SQLite::Database> OpenDatabase(const std::string& FileName, const TScriptLines& Script);

// The version DBVersion holds (0 when it cannot be read).
int DatabaseVersion(SQLite::Database& Database);

// Thirteen statements: DBVersion, the lists of cached files per build (strings, images,
// objects), the known builds, and the map names with their seed rows, map hashes and map
// compositions.
const TScriptLines& CacheDatabaseScript();
// Twenty statements: DBVersion, players and their accounts and battle tags, matches, names of
// extra statistics, per-player statistics and the temporary match file names (the first
// twelve), the indexes of the per-player figures and the match lists, then when each battle
// tag was last seen, each account's realm and the indexes of the partner and opponent figures.
const TScriptLines& StatsDatabaseScript();

} // namespace selvaro
