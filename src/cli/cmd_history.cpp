// selvaro-cli history add REPLAY|FOLDER... / history list: records replays into the match
// history ("stats.sdb" in the settings folder) and lists what it holds.
#include "CliCommands.h"

#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace selvaro::cli {
namespace {

namespace fs = std::filesystem;

struct THistoryOptions {
    std::vector<std::string> Paths;
    std::string SettingsDir;
    std::string Depot;  // empty: the "depot.server" setting
    bool Offline = false;
};

bool OpenFolders(const THistoryOptions& o) {
    TPathOverrides paths;
    if (!o.SettingsDir.empty()) paths.SettingsDir = o.SettingsDir;
    return InitPaths(paths);
}

// The replay files named: files as they are, folders by their "*.StormReplay" files in name order.
std::vector<std::string> ReplayFiles(const std::vector<std::string>& Paths) {
    std::vector<std::string> out;
    for (const std::string& p : Paths) {
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            out.push_back(fs::absolute(p, ec).string());
            continue;
        }
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(p, ec))
            if (e.is_regular_file(ec) && e.path().extension() == ".StormReplay") found.push_back(fs::absolute(e.path(), ec).string());
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

int RunAdd(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    auto cache = OpenDatabase(JoinPath(SettingsPath, "Cache.sdb"), CacheDatabaseScript());
    auto stats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    std::unique_ptr<TSHA256Loader> loader;
    if (!o.Offline) {
        Settings.LoadSettings();
        loader = MakeDepotLoader(o.Depot.empty() ? Settings.DepotServer : o.Depot);
    }
    TMapNameResolver maps(*cache, CommonDataPath, loader.get());
    TMatchHistory history(*stats, *cache, maps);
    std::vector<std::string> failures;
    for (const std::string& file : ReplayFiles(o.Paths)) {
        try {
            TStormReplay replay;
            replay.LoadFromFile(file, ReplayFilesAll);
            TStormReplayStatistic s;
            s.CalculateStatistic(replay);
            std::cout << file << ": " << (history.AddMatchHistory(replay, s, file) ? "added" : "already recorded") << "\n";
        } catch (const std::exception& e) {
            failures.push_back(file + "    " + e.what());
        }
    }
    for (const std::string& f : failures) std::cerr << f << "\n";
    return failures.empty() ? 0 : 1;
}

int RunList(const THistoryOptions& o) {
    if (!OpenFolders(o)) return Fail("cannot create the settings folder " + SettingsPath);
    auto stats = OpenDatabase(JoinPath(SettingsPath, "stats.sdb"), StatsDatabaseScript());
    SQLite::Statement q(*stats, "select m.idHistory, m.dtCreate, m.gameType, m.patch, m.idMap, m.duration, m.winTeam,"
                               " (select count(*) from PlayerStat s where s.idMatch = m.idHistory), t.FileName"
                               " from matchHistory m left join TempMatchName t on t.idMatch = m.idHistory"
                               " order by m.idHistory");
    while (q.executeStep()) {
        const int mode = q.getColumn(2).getInt();
        std::cout << q.getColumn(0).getInt() << "  " << q.getColumn(1).getString() << "  "
                  << (mode >= 0 && mode < GameModeCount ? GameModeName(static_cast<TGameMode>(mode)) : "?")
                  << "  build " << q.getColumn(3).getInt() << "  map " << q.getColumn(4).getInt() << "  "
                  << q.getColumn(5).getInt() / 16 << " s  winner " << q.getColumn(6).getInt() << "  players "
                  << q.getColumn(7).getInt() << "  " << q.getColumn(8).getString() << "\n";
    }
    return 0;
}

RegisterCommand reg("history", "Record replays into the match history, or list it",
                    [](CLI::App& sub) -> std::function<int()> {
                        auto o = std::make_shared<THistoryOptions>();
                        auto mode = std::make_shared<std::string>();
                        sub.add_option("ACTION", *mode, "add or list")->required()->check(CLI::IsMember({"add", "list"}));
                        sub.add_option("PATHS", o->Paths, "Replay files or folders (add)");
                        sub.add_option("--settings", o->SettingsDir, "Settings folder holding stats.sdb and Cache.sdb");
                        sub.add_option("--depot", o->Depot, "Depot server HOST[:PORT] for map files not found locally (default: the depot.server setting)");
                        sub.add_flag("--offline", o->Offline, "Do not ask the depot server");
                        return [o, mode]() {
                            try {
                                if (*mode == "list") return RunList(*o);
                                if (o->Paths.empty()) return Fail("history add: name replay files or folders");
                                return RunAdd(*o);
                            } catch (const std::exception& e) {
                                return Fail(e.what());
                            }
                        };
                    });

} // namespace
} // namespace selvaro::cli
