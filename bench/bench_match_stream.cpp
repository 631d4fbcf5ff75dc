// From a replay written into the watched folder to its last-match object served by the overlay
// server with the game's names and pictures: the watcher notices and loads the replay, counting
// hands it over, a worker makes the build's game data current and prepares the object, and a
// poller reads /api/last-match.json until the object names the replay with game data. Measured
// for a build downloaded from a (local) cache server on first use and for a build kept in the
// cache by an earlier run. (A build already in memory from an earlier match of the same run
// would need a second replay of that build: a copy of the same replay is rightly never counted
// twice.) The game data is the real game's files (../shared/gamedata) published as the replay's
// build, as the viewer benchmark does.
#include "CacheServerStandIn.h"
#include "app/uMain.h"
#include "params/uParams.h"
#include "services/CacheExport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TLanding {
    double First = -1;  // the object first served (the replay's own names)
    double Full = -1;   // served with the game's names
};

// Runs the program's road in this process with the settings folder SettingsDir; copies each replay
// into the accounts folder (under a new name) and times it until it is served.
std::vector<TLanding> Land(const fs::path& Work, const fs::path& SettingsDir, const std::string& Server,
                           const std::vector<std::string>& Replays) {
    const fs::path accounts = Work / "Accounts";
    fs::remove_all(accounts);
    fs::create_directories(accounts);
    fs::create_directories(SettingsDir);
    std::ofstream(SettingsDir / "Settings.ini") << "[main]\nbatletag=silvanas#11816\ncache.server=" << Server
                                             << "\nInGameLoc=ruRU\n";
    TPathOverrides o;
    o.SettingsDir = SettingsDir.string();
    o.AccountsDir = accounts.string();
    InitPaths(o);
    Settings.Events.Clear();
    Settings.LoadSettings();

    TMainThreadQueue mainThread;
    std::vector<TLanding> out;
    {
        TMainController controller(mainThread);
        controller.FormCreate();
        int port = 0;
        for (int p = 29850; p < 29950 && !port; ++p) {
            controller.WebServer().SetDefaultPort(static_cast<uint16_t>(p));
            if (controller.WebServer().Activate()) port = p;
        }
        std::atomic<bool> done{false};
        std::thread worker([&] {
            httplib::Client http("127.0.0.1", port);
            for (size_t i = 0; i < Replays.size(); ++i) {
                const std::string name = "r" + std::to_string(i) + ".StormReplay";
                TLanding l;
                const auto start = Clock::now();
                fs::copy_file(Replays[i], accounts / name);
                while (Seconds(Clock::now() - start) < 120) {
                    auto res = http.Get("/api/last-match.json");
                    if (res && res->status == 200) {
                        const auto j = nlohmann::json::parse(res->body, nullptr, false);
                        if (j.is_object() && j["file"] == name) {
                            if (l.First < 0) l.First = Seconds(Clock::now() - start);
                            if (j["game_data"] == true) {
                                l.Full = Seconds(Clock::now() - start);
                                break;
                            }
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                out.push_back(l);
            }
            done = true;
        });
        while (!done) mainThread.ProcessPending(20);
        worker.join();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            controller.StopWatcher();
            stopped = true;
        });
        while (!stopped) mainThread.ProcessPending(20);
        stopper.join();
        controller.WebServer().Deactivate();
    }
    Settings.Events.Clear();
    return out;
}

void Report(const char* What, std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    if (Values.empty() || Values.front() < 0) {
        std::printf("%-44s not served\n", What);
        return;
    }
    std::printf("%-44s best %.3f s, median %.3f s, worst %.3f s (%zu runs)\n", What, Values.front(),
                Values[Values.size() / 2], Values.back(), Values.size());
}

} // namespace

int main() {
    const std::string shared = SELVARO_SHARED_DIR;
    const std::string replay = shared + "/replays/HanamuraSL1_89566.StormReplay";
    const std::string archive = shared + "/gamedata/game-files-96477.tar.xz";
    if (!fs::exists(replay) || !fs::exists(archive)) {
        std::printf("shared replays or game files not found; nothing measured\n");
        return 0;
    }
    const fs::path work = fs::temp_directory_path() / "selvaro-bench-match-stream";
    fs::remove_all(work);
    fs::create_directories(work / "game");
    const std::string untar = "tar -xJf '" + archive + "' -C '" + (work / "game").string() + "'";
    if (std::system(untar.c_str()) != 0) {
        std::printf("cannot unpack %s\n", archive.c_str());
        return 1;
    }
    TFolderFileSource source((work / "game").string());
    ExportGameDataTree(source, (work / "tree").string(), {"ruRU"}, 89566);
    fs::remove_all(work / "game");

    std::vector<double> quick, download, cached;
    for (int run = 0; run < 3; ++run) {
        selvaro::test::TCacheServerStandIn server((work / "tree").string());
        const auto l = Land(work, work / ("first" + std::to_string(run)), server.URL(), {replay});
        quick.push_back(l[0].First);
        download.push_back(l[0].Full);
    }
    for (int run = 0; run < 5; ++run) {
        // The server is gone: everything comes from the cache the first run filled. The run's
        // memory of counted replays goes, or the replay would be known as counted already.
        for (const char* memory : {"stats.sdb", "CountedReplays.txt"}) fs::remove(work / "first0" / memory);
        const auto l = Land(work, work / "first0", "http://127.0.0.1:1/", {replay});
        quick.push_back(l[0].First);
        cached.push_back(l[0].Full);
    }
    std::printf("replay written -> /api/last-match.json serves it:\n");
    Report("  first object (the replay's own names)", quick);
    Report("  with game data, build downloaded first", download);
    Report("  with game data, build cached by a run", cached);
    fs::remove_all(work);
    return 0;
}
