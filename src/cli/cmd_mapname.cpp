// selvaro-cli mapname REPLAY...: the map (and a brawl's extension mod) of replays by their
// map file hashes, recorded in the cache database of the settings folder.
#include "CliCommands.h"

#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "services/CacheContents.h"
#include "services/DatabaseScripts.h"
#include "services/MapNames.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvaro::cli {
namespace {

// Reads the lobby part of each replay, turns the map's pair of file hashes into a numeric id
// through one resolver, and prints that id with the name stored for it in the cache database. The
// database, the optional depot loader and the resolver are set up once and shared by all replays.
// A replay that fails is reported and counted, and the rest still run.
struct TMapNameOptions {
    std::vector<std::string> Replays;
    std::string SettingsDir;
    std::string Depot;  // empty: the "depot.server" setting
    bool Offline = false;
};

// Looks the id up again in the database the resolver was given. Id 12 with name "A" and title "B"
// gives "12 A (B)", without a title "12 A", and with no stored entry just "12".
std::string Describe(SQLite::Database& db, int Id) {
    const std::optional<TStoredMapName> stored = StoredMapName(db, Id);
    if (!stored) return std::to_string(Id);
    std::string s = std::to_string(Id) + " " + stored->Name;
    if (!stored->Title.empty()) s += " (" + stored->Title + ")";
    return s;
}

int RunMapName(const TMapNameOptions& o) {
    TPathOverrides paths;
    if (!o.SettingsDir.empty()) paths.SettingsDir = o.SettingsDir;
    // This has to succeed first, because Cache.sdb is opened inside the settings folder.
    if (!InitPaths(paths)) return Fail("cannot create the settings folder " + SettingsPath);
    auto cache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
    SQLite::Database& db = *cache;
    // Stays null with --offline, and the resolver then gets a null loader. It is declared before
    // the resolver, which receives a bare pointer, so it is destroyed after it.
    std::unique_ptr<TSHA256Loader> loader;
    if (!o.Offline) {
        Settings.LoadSettings();
        loader = MakeDepotLoader(o.Depot.empty() ? Settings.DepotServer : o.Depot);
    }
    TMapNameResolver resolver(db, CommonDataPath, loader.get());
    int failures = 0;
    for (const std::string& file : o.Replays) {
        try {
            TStormReplay replay;
            // Only the lobby part is asked for, as the map and mod hashes are all this command
            // needs.
            replay.LoadFromFile(file, ReplayFileBit(rfBattlelobby));
            // Points into the replay's own data, so it must not be used beyond this pass of the
            // loop.
            TModInfo* map = replay.ModInfo.GetMap();
            if (!map) throw EMPQParser("no map in the lobby file");
            int id = 0;
            if (!resolver.ExtractMapName(replay.Version, map->HashS2MA, map->HashS2MH, id))
                throw EMPQParser("Can't extract map data");
            // The line is built up and printed only at the end. If the extension can't be
            // resolved, the replay gives an error on stderr and no half-finished line on stdout.
            std::string line = file + ": map " + Describe(db, id);
            if (TModInfo* ext = replay.ModInfo.GetModExt()) {
                int extId = 0;
                if (!resolver.ExtractMapName(replay.Version, ext->HashS2MA, ext->HashS2MH, extId))
                    throw EMPQParser("Can't extract extension data");
                line += ", extension " + Describe(db, extId);
            }
            std::cout << line << "\n";
        } catch (const std::exception& e) {
            std::cerr << file << ": " << e.what() << "\n";
            ++failures;
        }
    }
    // One failed replay is enough for exit code 1, even if the others were named.
    return failures ? 1 : 0;
}

RegisterCommand reg("mapname", "Name the map (and extension mod) of replays from their map file hashes",
                    [](CLI::App& sub) -> std::function<int()> {
                        auto o = std::make_shared<TMapNameOptions>();
                        sub.add_option("REPLAY", o->Replays, "Replay or save files")->required();
                        sub.add_option("--settings", o->SettingsDir, "Settings folder holding Cache.sdb");
                        sub.add_option("--depot", o->Depot, "Depot server HOST[:PORT] for map files not found locally (default: the depot.server setting)");
                        sub.add_flag("--offline", o->Offline, "Do not ask the depot server");
                        return [o]() { return RunMapName(*o); };
                    });

} // namespace
} // namespace selvaro::cli
