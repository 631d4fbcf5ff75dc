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
#include "gamedata/GameFolder.h"
#include "params/uParams.h"
#include "replay/DecoderMemory.h"
#include "replay/StormReplayStatistic.h"
#include "streams/MemoryTrim.h"
#include "services/CacheExport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace selvaro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TLanding {
    double First = -1;  // the object first served (the replay's own names)
    double Full = -1;   // served with the game's names
};

// Resident memory of this process now, in MB (Linux; 0 elsewhere).
double ResidentMB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Where the resident memory lies: the mappings with the most resident kilobytes, by file (or
// [heap], [anon] for memory the program allocated), so a figure above the target can be read.
void PrintLargestMappings(size_t Count) {
    std::ifstream in("/proc/self/smaps");
    std::map<std::string, long> kb;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, path);
            current = path.empty() ? "[anon]" : path;
        } else if (line.rfind("Rss:", 0) == 0) {
            kb[current] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> order;
    for (const auto& [name, size] : kb) order.push_back({size, name});
    std::sort(order.rbegin(), order.rend());
    for (size_t i = 0; i < order.size() && i < Count; ++i)
        std::printf("    %8.1f MB  %s\n", order[i].first / 1024.0, order[i].second.c_str());
}

// Runs the program's road in this process with the settings folder SettingsDir; copies each replay
// into the accounts folder (under a new name) and times it until it is served (with game data, or
// at most WaitSeconds). AfterEach is called with the replay's index once it is served.
std::vector<TLanding> Land(const fs::path& Work, const fs::path& SettingsDir, const std::string& Server,
                           const std::vector<std::string>& Replays, double WaitSeconds = 120,
                           const std::function<void(size_t)>& AfterEach = nullptr) {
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
        controller.StartWatching();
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
                while (Seconds(Clock::now() - start) < WaitSeconds) {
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
                if (AfterEach) AfterEach(i);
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

// Resident memory of the watching program: after the first replay is served with game data,
// after every shared replay (builds of many versions, each published by the server), and after
// a minute of idling.
int MeasureMemory(const fs::path& Work, const fs::path& GameFolder, const std::string& Shared) {
    KeepFreedMemoryReturnable();  // as the programs do at start
    std::vector<std::string> replays;
    std::set<int32_t> builds;
    for (const auto& e : fs::directory_iterator(Shared + "/replays")) {
        if (e.path().extension() != ".StormReplay") continue;
        try {
            std::vector<std::string> warnings;
            builds.insert(LoadReplayForStatistics(e.path().string(), warnings)->Version.DataBuildVersion);
            replays.push_back(e.path().string());
        } catch (const std::exception&) {
        }
    }
    std::sort(replays.begin(), replays.end());
    FreeKeptDecoderMemory();  // what the look at the builds kept is not the program's
    // Published by a child process, so that the catalogs it reads are not counted here.
    const pid_t child = fork();
    if (child == 0) {
        TFolderFileSource source(GameFolder.string());
        for (int32_t b : builds) ExportGameDataTree(source, (Work / "tree").string(), {"ruRU"}, b);
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
        std::printf("cannot publish the game data\n");
        return 1;
    }
    std::printf("resident memory of the watching program (%zu replays of %zu builds):\n", replays.size(),
                builds.size());
    std::printf("  at start                                   %.1f MB\n", ResidentMB());
    selvaro::test::TCacheServerStandIn server((Work / "tree").string());
    double afterFirst = 0, afterAll = 0, idle = 0;
    Land(Work, Work / "memory", server.URL(), replays, 60, [&](size_t i) {
        if (i == 0) afterFirst = ResidentMB();
        if (i + 1 == replays.size()) {
            afterAll = ResidentMB();
            std::this_thread::sleep_for(std::chrono::seconds(60));
            idle = ResidentMB();
        }
    });
    std::printf("  after the first replay with game data      %.1f MB\n", afterFirst);
    std::printf("  after every replay                         %.1f MB\n", afterAll);
    std::printf("  60 s later                                 %.1f MB\n", idle);
    PrintLargestMappings(15);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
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
    if (argc > 1 && std::string(argv[1]) == "memory") {
        const int rc = MeasureMemory(work, work / "game", shared);
        fs::remove_all(work);
        return rc;
    }
    TFolderFileSource source((work / "game").string());
    ExportGameDataTree(source, (work / "tree").string(), {"ruRU"}, 89566);
    fs::remove_all(work / "game");

    // Full: from the replay written; Names: from its first object (the replay's own names) to the
    // game's names, which leaves out the watcher's cycle.
    std::vector<double> quick, download, cached, parsed, downloadNames, cachedNames, parsedNames;
    auto names = [](const TLanding& l) { return l.Full < 0 || l.First < 0 ? -1.0 : l.Full - l.First; };
    for (int run = 0; run < 3; ++run) {
        selvaro::test::TCacheServerStandIn server((work / "tree").string());
        const auto l = Land(work, work / ("first" + std::to_string(run)), server.URL(), {replay});
        quick.push_back(l[0].First);
        download.push_back(l[0].Full);
        downloadNames.push_back(names(l[0]));
    }
    // The server is gone: everything comes from the cache the first run filled. The run's memory
    // of counted replays goes, or the replay would be known as counted already.
    auto forgetCounted = [&] {
        for (const char* memory : {"stats.sdb", "CountedReplays.txt", "Stats.ini"}) fs::remove(work / "first0" / memory);
    };
    for (int run = 0; run < 3; ++run) {
        // The build's files are kept, its names table is not: the catalog is read and the table made.
        forgetCounted();
        for (const auto& e : fs::directory_iterator(work / "first0" / "Cache"))
            if (e.path().filename().string().rfind("names_", 0) == 0) fs::remove(e.path());
        const auto l = Land(work, work / "first0", "http://127.0.0.1:1/", {replay});
        parsed.push_back(l[0].Full);
        parsedNames.push_back(names(l[0]));
    }
    for (int run = 0; run < 5; ++run) {
        forgetCounted();
        const auto l = Land(work, work / "first0", "http://127.0.0.1:1/", {replay});
        quick.push_back(l[0].First);
        cached.push_back(l[0].Full);
        cachedNames.push_back(names(l[0]));
    }
    std::printf("replay written -> /api/last-match.json serves it:\n");
    Report("  first object (the replay's own names)", quick);
    Report("  with game data, build downloaded first", download);
    Report("  with game data, build's files kept, no table", parsed);
    Report("  with game data, names table kept by a run", cached);
    std::printf("first object -> the game's names:\n");
    Report("  build downloaded first", downloadNames);
    Report("  build's files kept, no table", parsedNames);
    Report("  names table kept by a run", cachedNames);
    fs::remove_all(work);
    return 0;
}
