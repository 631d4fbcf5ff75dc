// Loading all seven parts of each shared replay against just decompressing its inner files.
// Prints first, for the largest replay, the decoded values, bytes held per value and the peak;
// then per replay the decompression time, the load time, the time to free the loaded replay,
// and the ratios load / decompression (target at most 1.3) and (load + free) / decompression.
// Times are this thread's CPU time, best of eleven alternating runs.
#include "replay/StormReplay.h"
#include "streams/MPQLib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace selvaro;

// Allocation accounting for the memory figures (live and peak bytes). The replacement pair
// below allocates with malloc and frees with free, so the pairing is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static size_t gLive = 0, gPeak = 0;
static bool gCount = false;
void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    if (gCount) {
        gLive += n;
        gPeak = std::max(gPeak, gLive);
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* b = static_cast<char*>(p) - 16;
    if (gCount) gLive -= std::min(gLive, *reinterpret_cast<size_t*>(b));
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

// Decompresses every inner file the loader reads (the init data twice, as the loader does).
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
        for (int k = 0; k < (std::strcmp(name, "replay.initData") == 0 ? 2 : 1); ++k) {
            auto f = a.GetFile(name);
            if (!f) continue;
            int32_t n;
            while ((n = f->Read(buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
        }
    }
    return total;
}

// Loads all seven parts; the replay is freed after the clock stops when Freed is given.
void Load(const fs::path& file, std::unique_ptr<TStormReplay>* Freed = nullptr) {
    auto r = std::make_unique<TStormReplay>();
    try {
        r->LoadFromFile(file.string(), ReplayFilesAll);
    } catch (const std::exception&) {
        // a lobby that does not decode still leaves the other parts measured
    }
    benchmark::DoNotOptimize(r->GameEvents.get());
    if (Freed) *Freed = std::move(r);
}

// CPU time of this thread (user and system, page faults included): the machine is shared, so
// wall-clock time would mostly measure the other processes.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of one run of f.
double Seconds(auto f) {
    const double t0 = ThreadSeconds();
    f();
    return ThreadSeconds() - t0;
}

size_t CountValues(const TTrackerEventData& v) {
    size_t n = 1;
    if (v.Optional()) n += CountValues(*v.Optional());
    for (const auto& c : v.Structure().DataArray()) n += CountValues(c);
    return n;
}

void BM_LoadAllParts(benchmark::State& state, fs::path file) {
    for (auto _ : state) Load(file);
}
void BM_DecompressOnly(benchmark::State& state, fs::path file) {
    for (auto _ : state) benchmark::DoNotOptimize(Decompress(file));
}

} // namespace

int main(int argc, char** argv) {
    const auto replays = Replays();
    if (replays.empty()) {
        std::printf("shared replays not found under %s\n", SELVARO_SHARED_DIR);
        return 0;
    }
    const fs::path largest = *std::max_element(replays.begin(), replays.end(), [](const auto& a, const auto& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    // Measured first, while no blocks of earlier loads are kept for reuse.
    {
        gLive = gPeak = 0;
        gCount = true;
        auto r = std::make_unique<TStormReplay>();
        try {
            r->LoadFromFile(largest.string(), ReplayFilesAll);
        } catch (const std::exception&) {
        }
        const size_t live = gLive;
        gCount = false;
        size_t values = 0;
        for (auto* p : {r->Header.get(), r->Detail.get(), r->InitData.get(), r->Battlelobby.get()})
            if (p) values += CountValues(*p);
        for (auto* l : {r->TrackerEvents.get(), r->GameEvents.get(), r->MessageEvents.get()})
            if (l)
                for (const auto& e : *l) values += CountValues(e) + (e.EventData ? CountValues(*e.EventData) : 0);
        std::printf("largest %s: %zu values, %zu bytes held (%.1f bytes per value), peak %.1f MiB\n",
                    largest.filename().string().c_str(), values, live, double(live) / double(values),
                    double(gPeak) / (1024.0 * 1024.0));
    }

    // "load" is LoadFromFile of all seven parts; "free" is destroying the loaded replay
    // afterwards, timed on its own; "ratio" is load / inflate, "+free" (load + free) / inflate.
    double sumD = 0, sumL = 0, sumF = 0;
    std::printf("%-48s %10s %10s %10s %7s %7s\n", "replay", "inflate ms", "load ms", "free ms", "ratio", "+free");
    // Decompression and load runs alternate, so that a busy spell of the machine weighs on both.
    for (const auto& f : replays) {
        double d = 1e9, l = 1e9, fr = 1e9;
        for (int run = 0; run < 11; ++run) {
            d = std::min(d, Seconds([&] { Decompress(f); }));
            std::unique_ptr<TStormReplay> loaded;
            l = std::min(l, Seconds([&] { Load(f, &loaded); }));
            fr = std::min(fr, Seconds([&] { loaded.reset(); }));
        }
        sumD += d;
        sumL += l;
        sumF += fr;
        std::printf("%-48s %10.1f %10.1f %10.1f %7.2f %7.2f\n", f.filename().string().c_str(), d * 1e3, l * 1e3,
                    fr * 1e3, l / d, (l + fr) / d);
    }
    std::printf("%-48s %10.1f %10.1f %10.1f %7.2f %7.2f\n", "TOTAL", sumD * 1e3, sumL * 1e3, sumF * 1e3, sumL / sumD,
                (sumL + sumF) / sumD);

    for (const auto& f : replays) {
        benchmark::RegisterBenchmark(("LoadAllParts/" + f.stem().string()).c_str(), BM_LoadAllParts, f)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DecompressOnly/" + f.stem().string()).c_str(), BM_DecompressOnly, f)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
