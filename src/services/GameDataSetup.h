// The one way the program sets up the game-data module: the settings it needs are copied in
// one snapshot, taken under the settings lock, and the module is made from that copy. A worker
// thread keeps its snapshot and never reads the settings themselves; the thread that changes
// the settings takes a new snapshot and hands it over.
#pragma once

#include <memory>
#include <string>

namespace selvaro {

class TDM;

struct TGameDataSettings {
    std::string ReleaseDir;   // the chosen installation folder, else the first one found
    std::string CacheServer;  // base address of the game-data cache server; empty: none
    // The game texts' language: the chosen one, else the game client's, else the interface's.
    std::string Language;
    std::string DepotServer;  // HOST:PORT for map files
    bool Offline = false;     // only the installation and the cache: no request

    bool operator==(const TGameDataSettings&) const = default;
};

// A copy of the settings above, taken under the settings lock (any thread).
TGameDataSettings GameDataSettingsNow();

// Sets the module's configuration from a snapshot.
void ApplyGameDataSettings(TDM& DM, const TGameDataSettings& S);

// A module on the settings folder's cache (Cache.sdb and the cache folder), set up from S.
std::unique_ptr<TDM> MakeGameData(const TGameDataSettings& S);
// The same on another database and cache folder.
std::unique_ptr<TDM> MakeGameData(const TGameDataSettings& S, const std::string& DatabaseFile,
                                  const std::string& CacheFolder);

} // namespace selvaro
