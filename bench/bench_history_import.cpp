// Reading only what the statistics need, and recording a replay collection into the history.
//
// 1. Per shared replay, this thread's CPU time (best of seven alternating runs) of: merely
//    decompressing every inner file ("inflate"), loading all seven parts ("full"), and loading
//    the parts the statistics read ("stats"); ratios stats / inflate (aim: at most 1/3) and
//    stats / full; the peak heap of a full and of a selective load of the largest replay.
// 2. `history import` of the shared replays with 1 and 2 loader threads: wall-clock time, best
//    of three, each run recording the replays ROUNDS times into fresh history databases (the
//    map cache stays, as it would for a user); replays per second and the 2-job speed-up
//    (aim: at least 1.8 on two cores); the peak heap and the resident peak of an import.
// 3. The history's queries (summary, partners, opponents, match lists with filters, trend,
//    players) over a history of 10,000 matches, each the best of five (aim: under 100 ms each).
//
// Usage: bench_history_import [ROUNDS] [import|summary]   (default 10 rounds; "import": part 2
// alone; "summary": part 3 alone)
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/DatabaseScripts.h"
#include "services/HistoryImport.h"
#include "services/HistorySummary.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"

#include "HistoryFixture.h"
#include "streams/MPQLib.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace selvaro;

// Heap accounting (live and peak bytes, all threads) while gCount is set.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<size_t> gLive{0}, gPeak{0};
static std::atomic<bool> gCount{false};
void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    if (gCount.load(std::memory_order_relaxed)) {
        const size_t live = gLive.fetch_add(n, std::memory_order_relaxed) + n;
        size_t peak = gPeak.load(std::memory_order_relaxed);
        while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* b = static_cast<char*>(p) - 16;
    if (gCount.load(std::memory_order_relaxed)) gLive.fetch_sub(*reinterpret_cast<size_t*>(b), std::memory_order_relaxed);
    std::free(b);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

const char* const InnerFiles[] = {"replay.details", "replay.initData", "replay.tracker.events",
                                  "replay.attributes.events", "replay.game.events", "replay.message.events",
                                  "replay.server.battlelobby"};

std::vector<fs::path> Replays() {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".StormReplay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Decompresses every inner file once.
size_t Decompress(const fs::path& file) {
    TMPQArchive a;
    auto* s = new TFileStream(file.string());
    uint8_t h[16];
    s->ReadBuffer(h, 16);
    uint32_t off;
    std::memcpy(&off, h + 8, 4);
    s->Seek(off, TSeekOrigin::soBeginning);
    a.LoadFromStream(s, true);
    size_t total = 0;
    uint8_t buf[4096];
    for (const char* name : InnerFiles) {
        auto f = a.GetFile(name);
        if (!f) continue;
        int32_t n;
        while ((n = f->Read(buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    }
    return total;
}

void Load(const fs::path& file, TReplayFiles Parts) {
    TStormReplay r;
    try {
        r.LoadFromFile(file.string(), Parts);
    } catch (const std::exception&) {
        // a lobby that does not decode still leaves the other parts measured
    }
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double CpuSeconds(auto f) {
    const double t0 = ThreadSeconds();
    f();
    return ThreadSeconds() - t0;
}

// CPU time of the whole process (every thread).
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds(auto f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double MiB(size_t Bytes) { return double(Bytes) / (1024.0 * 1024.0); }

// CPU seconds all programs of the machine have used since it started (-1 where unknown); less
// this program's own, it tells how busy the machine was around a measurement.
double MachineSeconds() {
#ifdef __linux__
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq,
                              &softirq);
    std::fclose(f);
    if (n != 7) return -1;
    return double(user + nice + system + irq + softirq) / double(sysconf(_SC_CLK_TCK));
#else
    return -1;
#endif
}

size_t PeakOf(auto f) {
    gLive = 0;
    gPeak = 0;
    gCount = true;
    f();
    gCount = false;
    return gPeak.load();
}

std::vector<uint8_t> MapHeaderBytes(const std::string& Name) {
    std::vector<uint8_t> b = {0x05, 0x02, 0x00, 0x05, 0x02, 0x02, 0x02, static_cast<uint8_t>(Name.size() * 2)};
    for (char c : Name) b.push_back(static_cast<uint8_t>(c));
    return b;
}

// Map files as a local installation would give them.
std::unique_ptr<TStream> LocalMapFile(int32_t, const std::string& Name) {
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".s2mh") == 0)
        return std::make_unique<TMemoryStream>(MapHeaderBytes("(10)Hanamura.StormMap"));
    return std::make_unique<TMemoryStream>(std::vector<uint8_t>{1, 2, 3});
}

fs::path TempFolder() {
    std::string name = "selvaro-bench-import";
#ifndef _WIN32
    name += "-" + std::to_string(::getpid());
#endif
    const fs::path p = fs::temp_directory_path() / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Rounds imports of Files, each into a fresh history file; the number of replays recorded.
size_t ImportRounds(const std::vector<std::string>& Files, int Rounds, int Jobs, SQLite::Database& Cache,
                    TMapNameResolver& Maps, const fs::path& Folder) {
    size_t added = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path file = Folder / ("stats-" + std::to_string(Jobs) + "-" + std::to_string(round) + ".sdb");
        fs::remove(file);
        {
            auto stats = OpenDatabase(file.string(), StatsDatabaseScript());
            TMatchHistory history(*stats, Cache, Maps);
            THistoryImport import(history, *stats);
            THistoryImportOptions o;
            o.Jobs = Jobs;
            added += import.Run(Files, o).Added;
        }
        fs::remove(file);
    }
    return added;
}

} // namespace

// 1. The selective load against decompressing and loading everything.
void SelectiveLoad(const std::vector<fs::path>& replays) {
    const fs::path largest = *std::max_element(replays.begin(), replays.end(), [](const auto& a, const auto& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    const size_t peakFull = PeakOf([&] { Load(largest, ReplayFilesAll); });
    const size_t peakStats = PeakOf([&] { Load(largest, ReplayFilesForStatistics); });
    std::printf("largest %s: peak heap %.1f MiB full load, %.1f MiB selective load\n\n",
                largest.filename().string().c_str(), MiB(peakFull), MiB(peakStats));

    std::printf("%-48s %10s %9s %9s %11s %10s %10s\n", "replay", "inflate ms", "full ms", "stats ms", "stats/infl",
                "stats/full", "stats MiB");
    double sumD = 0, sumF = 0, sumS = 0;
    for (const auto& f : replays) {
        double d = 1e9, full = 1e9, sel = 1e9;
        for (int run = 0; run < 7; ++run) {
            d = std::min(d, CpuSeconds([&] { Decompress(f); }));
            full = std::min(full, CpuSeconds([&] { Load(f, ReplayFilesAll); }));
            sel = std::min(sel, CpuSeconds([&] { Load(f, ReplayFilesForStatistics); }));
        }
        sumD += d, sumF += full, sumS += sel;
        const size_t peak = PeakOf([&] { Load(f, ReplayFilesForStatistics); });
        std::printf("%-48s %10.1f %9.1f %9.1f %11.2f %10.2f %10.1f\n", f.filename().string().c_str(), d * 1e3,
                    full * 1e3, sel * 1e3, sel / d, sel / full, MiB(peak));
    }
    std::printf("%-48s %10.1f %9.1f %9.1f %11.2f %10.2f\n\n", "TOTAL", sumD * 1e3, sumF * 1e3, sumS * 1e3, sumS / sumD,
                sumS / sumF);
}

// 2. Importing the replays with 1 and 2 loaders.
void Import(const std::vector<fs::path>& replays, int rounds) {
    std::vector<std::string> files;
    for (const auto& f : replays) files.push_back(f.string());
    const fs::path folder = TempFolder();
    SQLite::Database cache(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(CacheDatabaseScript(), cache);
    TMapNameResolver maps(cache, "/nonexistent", nullptr, LocalMapFile);
    ImportRounds(files, 1, 2, cache, maps, folder);  // warms the file cache and the map cache

    // Wall-clock time (what a user waits) and the CPU time of all threads (what the machine
    // gave): on a busy machine the speed-up of the wall clock is bounded by the free cores.
    double best1 = 1e9, best2 = 1e9, cpu1 = 1e9, cpu2 = 1e9;
    size_t added = 0;
    const double machine0 = MachineSeconds(), own0 = ProcessSeconds();
    const auto runsStarted = std::chrono::steady_clock::now();
    for (int run = 0; run < 3; ++run) {
        double c0 = ProcessSeconds();
        best1 = std::min(best1, WallSeconds([&] { added = ImportRounds(files, rounds, 1, cache, maps, folder); }));
        cpu1 = std::min(cpu1, ProcessSeconds() - c0);
        c0 = ProcessSeconds();
        best2 = std::min(best2, WallSeconds([&] { ImportRounds(files, rounds, 2, cache, maps, folder); }));
        cpu2 = std::min(cpu2, ProcessSeconds() - c0);
    }
    const double runsWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - runsStarted).count();
    const double others = machine0 < 0 ? -1 : (MachineSeconds() - machine0 - (ProcessSeconds() - own0)) / runsWall;
    const double n = double(files.size()) * rounds;
    double load[3] = {0, 0, 0};
#ifndef _WIN32
    getloadavg(load, 3);
#endif
    std::printf("import of %zu replays x %d rounds (%zu recorded per run), cores %u, load average %.1f\n", files.size(),
                rounds, added, std::thread::hardware_concurrency(), load[0]);
    std::printf("  1 job : %7.2f s wall  %7.2f s cpu  %7.1f replays/s\n", best1, cpu1, n / best1);
    std::printf("  2 jobs: %7.2f s wall  %7.2f s cpu  %7.1f replays/s  speed-up %.2f\n", best2, cpu2, n / best2,
                best1 / best2);
    if (others >= 0)
        std::printf("  other programs used %.2f cores on average meanwhile%s\n", others,
                    others > 0.2 ? " (the machine was not quiet: the speed-up is understated)" : "");
    const size_t peakImport = PeakOf([&] { ImportRounds(files, 1, 2, cache, maps, folder); });
#ifndef _WIN32
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Decoder blocks the process keeps for reuse were allocated by an earlier run: the heap figure
    // leaves them out, the resident peak does not.
    std::printf("  peak heap of an import with 2 jobs (reused decoder blocks not counted): %.1f MiB; resident peak of "
                "this program: %.1f MiB\n\n",
                MiB(peakImport), double(ru.ru_maxrss) / 1024.0);
#else
    std::printf("  peak heap of an import with 2 jobs (reused decoder blocks not counted): %.1f MiB\n\n",
                MiB(peakImport));
#endif
    fs::remove_all(folder);
}

// 3. The history's queries over a large history, each the best of five (aim: under 100 ms).
void Summary() {
    SQLite::Database cache(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(CacheDatabaseScript(), cache);
    SQLite::Database history(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(StatsDatabaseScript(), history);
    selvaro::bench::FillLargeHistory(history, 10000);
    THistorySummaryFilter filter;
    filter.Player = "Player#1";
    auto time = [](const char* What, auto F) {
        double best = 1e9;
        size_t rows = 0;
        for (int run = 0; run < 5; ++run) best = std::min(best, WallSeconds([&] { rows = F(); }));
        std::printf("  %-44s %8.1f ms  (%zu rows)%s\n", What, best * 1e3, rows, best > 0.1 ? "  OVER 100 ms" : "");
    };
    std::printf("queries over a history of 10,000 matches:\n");
    time("summary (modes, heroes, maps, streaks)", [&] {
        const THistorySummary s = SummarizeHistory(history, &cache, filter);
        return s.ByMode.size() + s.ByHero.size() + s.ByMap.size();
    });
    THistorySummaryFilter hl = filter;
    hl.Mode = gmHeroLeague;
    time("summary of one mode", [&] { return SummarizeHistory(history, &cache, hl).ByHero.size(); });
    time("partners", [&] { return SummarizeCompanions(history, filter, TCompanionSide::Partner).size(); });
    time("opponents", [&] { return SummarizeCompanions(history, filter, TCompanionSide::Opponent).size(); });
    time("partners met twice, one mode", [&] { return SummarizeCompanions(history, hl, TCompanionSide::Partner, 2).size(); });
    THistoryListFilter list;
    list.Player = filter.Player;
    time("match list, all", [&] { return ListHistoryMatches(history, &cache, list).size(); });
    THistoryListFilter hero = list;
    hero.Hero = "Jaina";
    time("match list of one hero", [&] { return ListHistoryMatches(history, &cache, hero).size(); });
    THistoryListFilter with = list;
    with.With = "renamed12";
    time("match list with a player met", [&] { return ListHistoryMatches(history, &cache, with).size(); });
    THistoryListFilter map = list;
    map.Map = 9;
    map.Since = "2021-01-01";
    time("match list of one map and period", [&] { return ListHistoryMatches(history, &cache, map).size(); });
    time("results and the trend by day", [&] { return TrendByDay(ListPlayerResults(history, filter), 7).size(); });
    time("players with the most matches", [&] { return ListHistoryPlayers(history, 50).size(); });
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool importOnly = argc > 2 && std::string(argv[2]) == "import";
    if (argc > 2 && std::string(argv[2]) == "summary") {
        Summary();
        return 0;
    }
    const auto replays = Replays();
    if (replays.empty()) {
        std::printf("shared replays not found under %s\n", SELVARO_SHARED_DIR);
        return 0;
    }
    if (!importOnly) SelectiveLoad(replays);
    Import(replays, rounds);
    if (!importOnly) Summary();
    return 0;
}
