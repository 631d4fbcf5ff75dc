// Loading the real hero data of one game build (2.55.15.96477 from the shared game-data folder):
// from the unpacked folder of game files, and from a local game storage made of the same files
// by the test storage writer. Reports the time of one load (catalogs and the English texts),
// the peak resident memory of the process, and where the time goes. Releasing a loaded set
// is timed apart (release_s).
//
// BM_AgainstParseFloor measures one load (catalogs, English texts, the name and tooltip of
// every talent of every hero) against the parse floor in the same run: the CPU time the load
// takes and the CPU time xmllint --noout takes merely to parse the XML files the load read
// (each as often as it was read), their ratio (cpu_vs_xmllint, aim: at most 1) and the
// resident peak of the process (aim: at most 200 MB).
//
// The unpacked folder and the storage are kept in the temporary folder between runs
// (selvaro_bench_gamedata96477); run one benchmark at a time (--benchmark_filter) to see the
// peak memory of that load alone. `bench_real_gamedata --read-files` lists the XML files one
// load reads, one per line (bench/instructions.sh counts xmllint's instructions over them).
#include "CASCWriter.h"

#include "gamedata/CASCStorage.h"
#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#if defined(__unix__) || defined(__APPLE__)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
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

// The folder as a file source that notes the XML files read, in reading order.
class TNotingSource : public IGameFileSource {
public:
    explicit TNotingSource(const std::string& Folder) : FFolder(Folder) {}
    std::unique_ptr<TStream> GetFile(const std::string& Name) override {
        auto s = FFolder.GetFile(Name);
        if (auto* f = dynamic_cast<TFileStream*>(s.get())) {
            const std::string& path = f->FileName();
            std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : std::string();
            for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".xml") Read.push_back(path);
        }
        return s;
    }
    bool HasFile(const std::string& Name) override { return FFolder.HasFile(Name); }
    std::vector<std::string> Read;

private:
    TFolderFileSource FFolder;
};

// CPU seconds (user and system) of this process.
double CpuSeconds() {
#if defined(__unix__) || defined(__APPLE__)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
#else
    return 0;
#endif
}

// Runs xmllint --noout over the files (in batches); the CPU seconds it took, -1 when it
// cannot be run.
double XmllintSeconds(const std::vector<std::string>& Files) {
#if defined(__unix__) || defined(__APPLE__)
    double total = 0;
    for (size_t at = 0; at < Files.size(); at += 500) {
        std::vector<char*> argv{const_cast<char*>("xmllint"), const_cast<char*>("--noout")};
        for (size_t i = at; i < Files.size() && i < at + 500; ++i) argv.push_back(const_cast<char*>(Files[i].c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        rusage u{};
        if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
#else
    (void)Files;
    return -1;
#endif
}

// Shows the name and tooltip of every talent of every hero; the number shown.
size_t ShowTalents(THotSResources& R) {
    size_t talents = 0;
    for (const auto& id : R.HeroesID()) {
        const THotSHero* hero = R.GetHeroById(id);
        for (int tier = 1; tier <= 7; ++tier)
            for (const auto& slot : hero->Tier(tier)) {
                const TSC2Button* face = slot.Obj() ? slot.Obj()->Face().Obj() : nullptr;
                if (!face) continue;
                benchmark::DoNotOptimize(StripTooltipMarkup(R.GetLocalizedText(face->Name())));
                benchmark::DoNotOptimize(
                    StripTooltipMarkup(R.ReplaceValuesInString(R.GetLocalizedText(face->Tooltip()), 0)));
                ++talents;
            }
    }
    return talents;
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
        talents = ShowTalents(*R);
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

// One load against the parse floor, both in process CPU time (see the top of the file).
void BM_AgainstParseFloor(benchmark::State& state) {
    const std::string files = Files();
    if (files.empty()) {
        state.SkipWithError("no real game data (game-files-96477.tar.xz)");
        return;
    }
    double load = 0, xmllint = 0, store = 0;
    size_t talents = 0, read = 0;
    for (auto _ : state) {
        TNotingSource source(files);
        const double c0 = CpuSeconds();
        {
            THotSResources R;
            R.SetStorage(&source);
            R.SetLocalizationIndex("enUS");
            R.LoadHeroData();
            talents = ShowTalents(R);
            store = double(R.XMLData().Store().MemoryUsed()) / (1024.0 * 1024.0);
        }
        load += CpuSeconds() - c0;
        state.PauseTiming();
        read = source.Read.size();
        const double x = XmllintSeconds(source.Read);
        state.ResumeTiming();
        if (x < 0) {
            state.SkipWithError("xmllint could not be run");
            return;
        }
        xmllint += x;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_cpu_s"] = load / n;
    state.counters["xmllint_cpu_s"] = xmllint / n;
    state.counters["cpu_vs_xmllint"] = load / xmllint;
    state.counters["xml_files_read"] = static_cast<double>(read);
    state.counters["talents"] = static_cast<double>(talents);
    state.counters["store_MB"] = store;
    state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(BM_AgainstParseFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--read-files") == 0) {
        const std::string files = Files();
        if (files.empty()) {
            std::cerr << "no real game data (game-files-96477.tar.xz)\n";
            return 1;
        }
        TNotingSource source(files);
        THotSResources R;
        R.SetStorage(&source);
        R.SetLocalizationIndex("enUS");
        R.LoadHeroData();
        for (const auto& f : source.Read) std::cout << f << "\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
