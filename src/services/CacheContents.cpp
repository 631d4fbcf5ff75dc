/*
 * Reads the builds, file hashes and map names of the cache database into plain structures, using
 * select statements only. ReadCacheContents takes the known builds first, then gathers the builds
 * that have list rows and fills the object, string and image hashes of each through ListedHashes.
 * StoredMapName is a separate look-up by map key.
 */
#include "services/CacheContents.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>

namespace selvaro {

namespace {

// The hashes a list table holds for a build (rows without a hash left out).
std::vector<std::string> ListedHashes(SQLite::Database& Cache, const std::string& Table, int Build,
                                      const std::string* Lang = nullptr) {
    // A table name cannot be a bound parameter, so Table is pasted into the SQL and callers must
    // pass fixed names. The second placeholder exists only when Lang is given.
    SQLite::Statement q(Cache, "select md5hash from " + Table + " where version = ?" +
                                   (Lang ? " and lang = ?" : "") + " and md5hash <> ''");
    q.bind(1, Build);
    if (Lang) q.bind(2, *Lang);
    std::vector<std::string> hashes;
    while (q.executeStep()) hashes.push_back(q.getColumn(0).getString());
    return hashes;
}

} // namespace

TCacheContents ReadCacheContents(SQLite::Database& Cache) {
    TCacheContents c;
    {
        SQLite::Statement q(Cache, "select version, vtype from knownVersions order by version");
        while (q.executeStep()) c.KnownBuilds[q.getColumn(0).getInt()] = q.getColumn(1).getInt();
    }
    // The set joins the three tables: a build with rows in just one of them still gets an entry,
    // and the entries come out in ascending order.
    std::set<int> builds;
    for (const char* table : {"ObjectsData", "LocalizedStrings", "ImagesData"}) {
        SQLite::Statement q(Cache, std::string("select distinct version from ") + table);
        while (q.executeStep()) builds.insert(q.getColumn(0).getInt());
    }
    for (int b : builds) {
        TCachedBuildLists lists;
        lists.Build = b;
        lists.ObjectHashes = ListedHashes(Cache, "ObjectsData", b);
        SQLite::Statement langs(Cache, "select distinct lang from LocalizedStrings where version = ? order by lang");
        langs.bind(1, b);
        while (langs.executeStep()) {
            const std::string lang = langs.getColumn(0).getString();
            lists.StringHashes[lang] = ListedHashes(Cache, "LocalizedStrings", b, &lang);
        }
        lists.ImageHashes = ListedHashes(Cache, "ImagesData", b);
        c.Builds.push_back(std::move(lists));
    }
    return c;
}

std::optional<TStoredMapName> StoredMapName(SQLite::Database& Cache, int64_t MapId) {
    SQLite::Statement q(Cache, "select name, title from mapNames where mapId = ?");
    q.bind(1, MapId);
    if (!q.executeStep()) return std::nullopt;
    return TStoredMapName{q.getColumn(0).getString(), q.getColumn(1).isNull() ? "" : q.getColumn(1).getString()};
}

} // namespace selvaro
