// Map names of replays. A replay names its map (and a brawl's extension mod) only by the hash
// names of the map files; the map header file carries the map's file name. Hash names resolve
// to a map key in the cache database (tables mapNames and mapHashes), reading the header from
// the game client's download cache, the local installation or the publisher's depot server.
#pragma once

#include "replay/StormReplay.h"
#include "services/HTTPClient.h"
#include "streams/Stream.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace SQLite {
class Database;
}

namespace selvaro {

// The European depot server of the game's publisher (plain HTTP on port 1119).
constexpr const char* DefaultDepotServer = "eu.depot.battle.net";
constexpr const char* DefaultDepotPort = "1119";

// Fetches depot files by their hash-name address.
class TSHA256Loader {
public:
    explicit TSHA256Loader(const std::string& Server = DefaultDepotServer, const std::string& Port = DefaultDepotPort);
    // Writes the file at Address (a leading "/" is added when missing) into Stream; true on
    // status 200. A failing connection raises EHTTPError.
    bool Load(const std::string& Address, TStream& Stream);

private:
    THTTPClient FClient;
    THTTPGetRequest FRequest;
    TURL FURL;
};

// A loader for a depot server given as HOST[:PORT] (the default port without one).
std::unique_ptr<TSHA256Loader> MakeDepotLoader(const std::string& HostPort);

// Opens a file of the local installation by its stored name when that installation is of the
// given data build; nullptr otherwise.
using TLocalStorageOpener = std::function<std::unique_ptr<TStream>(int32_t DataBuild, const std::string& Name)>;

class TMapNameResolver {
public:
    // Cache: the cache database (created by its script). CommonDataPath: the all-users data
    // folder holding the game client's download cache. Loader may be nullptr (no depot server).
    TMapNameResolver(SQLite::Database& Cache, std::string CommonDataPath, TSHA256Loader* Loader,
                     TLocalStorageOpener LocalStorage = nullptr);

    // The map key of a pair of hash names; false when the header file is nowhere to be found.
    // Hash names that are not 64 hexadecimal digits are never looked for.
    bool ExtractMapName(const TStormVersionInfo& AVersion, const std::string& s2maName, const std::string& s2mhName,
                        int& MapId);

    // The map file of a hash name and extension (".s2mh" or ".s2ma") from the first place that
    // has it, at position 0; nullptr when none has. When the connection to the depot server
    // fails, the server counts as not having the file, and it is not asked again by this
    // resolver (a folder of replays offline costs one failed connection, not one per file).
    std::unique_ptr<TStream> OpenMapFile(const TStormVersionInfo& AVersion, const std::string& Hash,
                                         const std::string& Ext);

    // The map key for a match whose map file cannot be had: the map title of the replay's
    // details, kept in mapNames like any map name, as DetailsMapNamePrefix + the title in lower
    // case (a name no map file carries, which marks the row as not read from a map file), with
    // the title as written. No hash is recorded for it, so the map's own name is still looked
    // for the next time a replay names that map.
    int DetailsMapKey(const std::string& Title);
    // The same under a key other than the title (BrawlTitle), shown as Title.
    int DetailsMapKey(const std::string& Key, const std::string& Title);

    // Remembers that replays whose details give Title play the map MapId (a key read from the
    // map's header file), so that matches recorded under the title alone count as that map
    // (ResolvedMapKey). Written once per title.
    void LearnMapTitle(const std::string& Title, int MapId);

    // Whether a connection to the depot server failed.
    bool DepotUnreachable() const { return FDepotUnreachable; }

private:
    SQLite::Database& FCache;
    std::string FCommonDataPath;
    TSHA256Loader* FLoader;
    TLocalStorageOpener FLocalStorage;
    bool FDepotUnreachable = false;
    std::set<std::string> FTitlesLearnt;  // lower-case titles this resolver has stored
};

// The key a map key stands for: a key made from a details title (DetailsMapKey) whose map has
// since been read from a map file under the same title gives that map's key; every other key
// stands for itself.
int64_t ResolvedMapKey(SQLite::Database& Cache, int64_t MapId);

// The title key of a brawl known only by the title of its replay's details: brawl titles are
// kept apart from map titles, as a brawl may carry the title of the map it is played on.
std::string BrawlTitle(const std::string& Title);

// The start of the mapNames name of a map known only by its title in a replay's details.
constexpr const char* DetailsMapNamePrefix = "details:";

} // namespace selvaro
