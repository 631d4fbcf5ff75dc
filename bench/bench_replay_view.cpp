// Opening a replay in the viewer with the game data of its build: the first open, which
// downloads the build from a local cache server, and later opens of the build kept in the
// cache (each in a fresh data module, as a new program run would): load, statistics, game
// data and preparation of the view. The game data is the real game's catalog and string files
// (../shared/gamedata), published as the replay's build by the cache export.
#include "CacheServerStandIn.h"
#include "app/ReplayView.h"
#include "services/CacheExport.h"
#include "services/uDM.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user and system) of this process so far: unlike the clock, not stretched by
// other programs on a busy machine.
double CpuSeconds() {
#if defined(__unix__) || defined(__APPLE__)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
#else
    return 0;
#endif
}

struct TFolderFigures {
    int Files = 0;
    int64_t Bytes = 0;
};

TFolderFigures Figures(const fs::path& Folder) {
    TFolderFigures f;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
        if (e.is_regular_file()) {
            ++f.Files;
            f.Bytes += static_cast<int64_t>(e.file_size());
        }
    return f;
}

double Open(const std::string& Replay, const fs::path& Settings, const std::string& Server, TReplayView& View) {
    const auto start = std::chrono::steady_clock::now();
    TDM dm((Settings / "Cache.sdb").string(), (Settings / "Cache").string());
    dm.Language = "ruRU";
    dm.CacheServer = Server;
    if (LoadReplayView(Replay, dm, View) != TReplayViewResult::Ready || !View.GameData) {
        std::fprintf(stderr, "no game data: %s\n", View.GameDataProblem.c_str());
        std::exit(1);
    }
    return Seconds(std::chrono::steady_clock::now() - start);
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
    const fs::path work = fs::temp_directory_path() / "selvaro-bench-replay-view";
    fs::remove_all(work);
    fs::create_directories(work / "game");
    const std::string untar = "tar -xJf '" + archive + "' -C '" + (work / "game").string() + "'";
    if (std::system(untar.c_str()) != 0) {
        std::printf("cannot unpack %s\n", archive.c_str());
        return 1;
    }
    TFolderFileSource source((work / "game").string());
    const auto exported = ExportGameDataTree(source, (work / "tree").string(), {"ruRU"}, 89566);
    const TFolderFigures tree = Figures(work / "tree");
    std::printf("build %d as published: %d catalog files, %d string files, %d files, %.1f MiB\n", exported.Build,
                exported.Objects, exported.Strings.at("ruru"), tree.Files, tree.Bytes / 1048576.0);

    TReplayView view;
    std::vector<double> first, cached, cachedCpu;
    for (int run = 0; run < 3; ++run) {
        const fs::path settings = work / ("first" + std::to_string(run));
        selvaro::test::TCacheServerStandIn server((work / "tree").string());
        first.push_back(Open(replay, settings, server.URL(), view));
    }
    const TFolderFigures kept = Figures(work / "first0" / "Cache");
    for (int run = 0; run < 7; ++run) {
        const double cpu = CpuSeconds();
        cached.push_back(Open(replay, work / "first0", "http://127.0.0.1:1/", view));
        cachedCpu.push_back(CpuSeconds() - cpu);
    }
    std::sort(first.begin(), first.end());
    std::sort(cached.begin(), cached.end());
    std::sort(cachedCpu.begin(), cachedCpu.end());
    std::printf("cache folder after the first open: %d files, %.1f MiB compressed\n", kept.Files, kept.Bytes / 1048576.0);
    std::printf("first open, downloading the build: best %.3f s, median %.3f s (3 runs)\n", first.front(), first[1]);
    std::printf("open of a cached build:            best %.3f s, median %.3f s (7 runs), CPU median %.3f s\n",
                cached.front(), cached[3], cachedCpu[3]);
    std::printf("(first player: %s, %zu talents shown)\n", view.Players.at(0).Hero.c_str(),
                static_cast<size_t>(std::count_if(view.Players[0].Talents.begin(), view.Players[0].Talents.end(),
                                                  [](const auto& t) { return t.has_value(); })));
    fs::remove_all(work);
    return 0;
}
