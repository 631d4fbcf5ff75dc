/*
 * Copies the settings into a plain snapshot and builds the game-data module from it; the shorter
 * MakeGameData only fills in the default database and cache folder.
 */
#include "services/GameDataSetup.h"

#include "params/uParams.h"
#include "services/uDM.h"

#include <mutex>

namespace selvaro {

TGameDataSettings GameDataSettingsNow() {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    // Offline is not read from the settings and stays false here; a caller that wants it sets it
    // in the snapshot.
    TGameDataSettings s;
    s.ReleaseDir = GameInstallationFolder();
    s.CacheServer = Settings.CacheServer;
    s.Language = Settings.GameTextLanguage();
    s.DepotServer = Settings.DepotServer;
    return s;
}

void ApplyGameDataSettings(TDM& DM, const TGameDataSettings& S) {
    DM.ReleaseDir = S.ReleaseDir;
    DM.CacheServer = S.CacheServer;
    DM.Language = S.Language;
    DM.DepotServer = S.DepotServer;
    DM.Offline = S.Offline;
}

std::unique_ptr<TDM> MakeGameData(const TGameDataSettings& S) {
    return MakeGameData(S, JoinPath(SettingsPath, "Cache.sdb"), CachePath);
}

std::unique_ptr<TDM> MakeGameData(const TGameDataSettings& S, const std::string& DatabaseFile,
                                  const std::string& CacheFolder) {
    auto dm = std::make_unique<TDM>(DatabaseFile, CacheFolder);
    // Done before the module is handed out, so its owner never holds one without its
    // configuration.
    ApplyGameDataSettings(*dm, S);
    return dm;
}

} // namespace selvaro
