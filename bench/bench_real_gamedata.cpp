// Loading the real hero data of one game build (2.55.15.96477 from the shared game-data folder):
// from the unpacked folder of game files, and from a local game storage made of the same files
// by the test storage writer. Reports the time of one load (catalogs and the English texts),
// the peak resident memory of the process, and where the time goes. Releasing a loaded set
// is timed apart (release_s).
//
// The unpacked folder and the storage are kept in the temporary folder between runs
// (selvaro_bench_gamedata96477); run one benchmark at a time (--benchmark_filter) to see the
// peak memory of that load alone.
#include "CASCWriter.h"

#include "gamedata/CASCStorage.h"
#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

using namespace selvaro;

namespace {

namespace fs = std::filesystem;

double PeakRssMB() {
#if defined(__unix__) || defined(__APPLE__)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
#if defined(__APPLE__)
    return u.ru_maxrss / (1024.0 * 1024.0);
#else
    return u.ru_maxrss / 1024.0;
#endif
#else
    return 0;
#endif
}

const fs::path cWork = fs::temp_directory_path() / "selvaro_bench_gamedata96477";
const std::string cArchive = std::string(SELVARO_SHARED_DIR) + "/gamedata/game-files-96477.tar.xz";

// The unpacked game files; empty when the archive is absent.
std::string Files() {
    static const std::string folder = [] {
        const fs::path files = cWork / "files", done = cWork / "files.done";
        if (fs::exists(done)) return files.string();
        if (!fs::exists(cArchive)) return std::string();
        fs::remove_all(files);
        fs::create_directories(files);
        const std::string cmd = "tar -xJf \"" + cArchive + "\" -C \"" + files.string() + "\"";
        if (std::system(cmd.c_str()) != 0) return std::string();
        std::ofstream(done.string()) << "1";
        return files.string();
    }();
    return folder;
}

// A game storage holding the same files.
std::string Storage() {
    static const std::string folder = [] {
        const fs::path storage = cWork / "storage", done = cWork / "storage.done";
        if (fs::exists(done)) return storage.string();
        const std::string files = Files();
        if (files.empty()) return std::string();
        fs::remove_all(storage);
        test::TCASCWriter w;
        w.MaxArchiveSize = 64 << 20;
        for (const auto& e : fs::recursive_directory_iterator(files)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            w.AddFile(fs::relative(e.path(), files).generic_string(), bytes);
        }
        w.Build(storage.string());
        std::ofstream(done.string()) << "1";
        return storage.string();
    }();
    return folder;
}

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Loads the catalogs and the English texts; counts the heroes.
size_t Load(THotSResources& R) {
    R.SetLocalizationIndex("enUS");
    R.LoadHeroData();
    return R.XMLData().Heroes().size();
}

// Releasing a set (a million small blocks) is timed apart from the load: seconds taken.
double TimedRelease(benchmark::State& state, std::unique_ptr<THotSResources>& R) {
    state.PauseTiming();
    const auto t = std::chrono::steady_clock::now();
    R.reset();
    const double seconds = Seconds(t);
    state.ResumeTiming();
    return seconds;
}

void BM_LoadFromFolder(benchmark::State& state) {
    const std::string files = Files();
    if (files.empty()) {
        state.SkipWithError("no real game data (game-files-96477.tar.xz)");
        return;
    }
    size_t heroes = 0;
    double release = 0;
    for (auto _ : state) {
        TFolderFileSource source(files);
        auto R = std::make_unique<THotSResources>();
        R->SetStorage(&source);
        heroes = Load(*R);
        release += TimedRelease(state, R);
    }
    state.counters["hero_entries"] = static_cast<double>(heroes);
    state.counters["release_s"] = release / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_LoadFromFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LoadFromStorage(benchmark::State& state) {
    const std::string storage = Storage();
    if (storage.empty()) {
        state.SkipWithError("no real game data (game-files-96477.tar.xz)");
        return;
    }
    size_t heroes = 0;
    double release = 0;
    for (auto _ : state) {
        TCASCStorage s;
        if (!s.Load(storage)) {
            state.SkipWithError("storage not found");
            return;
        }
        auto R = std::make_unique<THotSResources>();
        R->SetStorage(&s);
        heroes = Load(*R);
        release += TimedRelease(state, R);
    }
    state.counters["hero_entries"] = static_cast<double>(heroes);
    state.counters["release_s"] = release / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_LoadFromStorage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Where the time of one load from the folder goes, in seconds: listing the folder, reading
// the catalogs (parsing and merging every entry), reading the texts, and then showing every
// talent of every hero (name and tooltip with its values, markup removed); releasing the set
// is counted apart (release_s, not in the benchmark's time).
void BM_LoadPhases(benchmark::State& state) {
    const std::string files = Files();
    if (files.empty()) {
        state.SkipWithError("no real game data (game-files-96477.tar.xz)");
        return;
    }
    double list = 0, catalogs = 0, texts = 0, tooltips = 0, release = 0;
    size_t talents = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        TFolderFileSource source(files);
        auto R = std::make_unique<THotSResources>();
        R->SetStorage(&source);
        list += Seconds(t);
        t = std::chrono::steady_clock::now();
        R->LoadFullObjects();
        catalogs += Seconds(t);
        t = std::chrono::steady_clock::now();
        R->SetLocalizationIndex("enUS");
        texts += Seconds(t);
        t = std::chrono::steady_clock::now();
        talents = 0;
        for (const auto& id : R->HeroesID()) {
            const THotSHero* hero = R->GetHeroById(id);
            for (int tier = 1; tier <= 7; ++tier)
                for (const auto& slot : hero->Tier(tier)) {
                    const TSC2Button* face = slot.Obj() ? slot.Obj()->Face().Obj() : nullptr;
                    if (!face) continue;
                    benchmark::DoNotOptimize(StripTooltipMarkup(R->GetLocalizedText(face->Name())));
                    benchmark::DoNotOptimize(
                        StripTooltipMarkup(R->ReplaceValuesInString(R->GetLocalizedText(face->Tooltip()), 0)));
                    ++talents;
                }
        }
        tooltips += Seconds(t);
        state.PauseTiming();
        t = std::chrono::steady_clock::now();
        R.reset();
        release += Seconds(t);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["list_s"] = list / n;
    state.counters["catalogs_s"] = catalogs / n;
    state.counters["texts_s"] = texts / n;
    state.counters["talents_shown_s"] = tooltips / n;
    state.counters["release_s"] = release / n;
    state.counters["talents"] = static_cast<double>(talents);
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_LoadPhases)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
