// What the game-data cache database (Cache.sdb) lists: the builds the server knows, the files
// listed per build, and the map names found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace selvaro {

struct TCachedBuildLists {
    int Build = 0;
    std::vector<std::string> ObjectHashes;                         // catalog files
    std::map<std::string, std::vector<std::string>> StringHashes;  // per language
    std::vector<std::string> ImageHashes;
};

struct TCacheContents {
    std::map<int, int> KnownBuilds;          // build -> kind, as the server lists them
    std::vector<TCachedBuildLists> Builds;   // every build with a list, in order
};

TCacheContents ReadCacheContents(SQLite::Database& Cache);

struct TStoredMapName {
    std::string Name;
    std::string Title;  // empty when none was recorded
};
// The map name recorded under a map key; nothing for an unknown key.
std::optional<TStoredMapName> StoredMapName(SQLite::Database& Cache, int64_t MapId);

} // namespace selvaro
