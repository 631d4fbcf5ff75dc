// Opening a generated storage of realistic size (about 100,000 file names in 1,000
// packages, all 16 index buckets filled) and resolving every name.
#include "gamedata/CASCStorage.h"

#include "CASCWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace selvaro;
using namespace selvaro::test;

namespace {

// Builds a storage on disk once, then times three uses of it: loading it, looking up every name,
// and fetching and reading single files. The constructor writes the packages and records each full
// name in Names, which the lookups later use as their input. The benchmarks share this one
// instance and obtain it before their timed loops, so generation is not measured.
struct TBenchStorage {
    std::string Folder;
    std::vector<std::string> Names;

    TBenchStorage() {
        Folder = TempFolder("bench_casc");
        TCASCWriter w;
        w.MaxArchiveSize = 64u << 20;
        const char* folders[] = {"assets/textures/", "gamedata/", "localizeddata/", "assets/sounds/", "ui/layout/"};
        char buf[160];
        for (int p = 0; p < 1000; ++p) {
            std::snprintf(buf, sizeof(buf), "mods/heroesdata.stormmod/pack%04d.stormdata", p);
            // Copied out because buf is used again for the file names below.
            std::string package = buf;
            for (int f = 0; f < 100; ++f) {
                // Many names recur in several packages, as localized copies do.
                int n = (p * 100 + f) % 40000;
                // Folder and suffix depend on n alone, so equal n means an equal name: packages 0,
                // 400 and 800 hold the same hundred. Numbers below 20000 occur three times, the
                // others twice.
                std::snprintf(buf, sizeof(buf), "%sstorm_ui_item_%05d_%s.dat", folders[n % 5], n,
                              n % 3 ? "hero" : "portrait");
                // The full path doubles as the file's content, so no two files have equal bytes.
                std::string content = package + "/" + buf;
                TCASCFileOptions o;
                o.Frames = {{'N', 'N', 0}};
                w.AddPackageFile(package, buf, std::vector<uint8_t>(content.begin(), content.end()), o);
                Names.push_back(content);
            }
        }
        w.Build(Folder);
    }
};

TBenchStorage& Storage() {
    static TBenchStorage s;
    return s;
}

void BM_OpenStorage(benchmark::State& state) {
    TBenchStorage& s = Storage();
    size_t entries = 0;
    for (auto _ : state) {
        // A new object per iteration makes each load start from nothing; its destruction is timed
        // as well.
        TCASCStorage storage;
        if (!storage.Load(s.Folder)) state.SkipWithError("no storage");
        entries = storage.EKeyEntryMap.EntryCount();
    }
    state.counters["index_entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_OpenStorage)->Unit(benchmark::kMillisecond);

void BM_ResolveAllNames(benchmark::State& state) {
    TBenchStorage& s = Storage();
    TCASCStorage storage;
    storage.Load(s.Folder);
    size_t found = 0;
    for (auto _ : state) {
        for (const auto& name : s.Names) {
            TCASCArray key;
            found += storage.TryGetCKeyByName(name, key);
        }
    }
    // found adds up over all iterations, so two passes must give 200,000. This also catches a
    // failed Load above, whose result is not tested there.
    if (found != state.iterations() * s.Names.size()) state.SkipWithError("a name was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.Names.size()));
    // Rate and invert together give time divided by count: 100,000 names in 50 ms yield 5e-7
    // seconds per name.
    state.counters["per_name_us"] = benchmark::Counter(static_cast<double>(state.iterations() * s.Names.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                       benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ResolveAllNames)->Unit(benchmark::kMillisecond);

void BM_GetFileAndRead(benchmark::State& state) {
    TBenchStorage& s = Storage();
    TCASCStorage storage;
    storage.Load(s.Folder);
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        auto f = storage.GetFile(s.Names[i]);
        bytes += f->ReadAll().size();
        // 7919 shares no factor with 100,000, so every name is visited before one repeats, and
        // each step jumps about 79 packages ahead.
        i = (i + 7919) % s.Names.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GetFileAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
