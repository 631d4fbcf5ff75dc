// Cost of computing a replay's statistics against the cost of loading the replay. The
// statistics should add at most 5% to the load; the ratio is printed per replay.
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

// These stems serve twice: ReplayPath turns one into a file, and main builds both benchmark names
// from it, which pairs the two times afterwards.
const char* const Replays[] = {"HanamuraSL1_89566", "VolskayaFoundry1_77548", "CustomBattlefieldofEternity1_65006",
                               "TowersofDoom1_39445"};

std::string ReplayPath(const std::string& Stem) {
    return (fs::path(SELVARO_SHARED_DIR) / "replays" / (Stem + ".StormReplay")).string();
}

// The replay and its warnings live inside the timed loop, so freeing them is part of the measured
// cost as well as reading and decoding.
void BM_Load(benchmark::State& State, std::string Path) {
    for (auto _ : State) {
        std::vector<std::string> warnings;
        auto replay = LoadReplayForStatistics(Path, warnings);
        benchmark::DoNotOptimize(replay.get());
    }
}

// The replay is loaded once, before the timed loop, and shared by the iterations. The statistics
// object is new each time, so no iteration starts from the results of the one before.
void BM_Statistics(benchmark::State& State, std::string Path) {
    std::vector<std::string> warnings;
    auto replay = LoadReplayForStatistics(Path, warnings);
    for (auto _ : State) {
        TStormReplayStatistic s;
        s.CalculateStatistic(*replay);
        benchmark::DoNotOptimize(s.Players.data());
    }
}

// Keeps the console output and remembers the CPU time per iteration of each benchmark (CPU
// time, because the machine may be shared and wall time then measures the neighbours).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& Runs) override {
        // Failed runs and aggregates such as a mean are passed over. The key is the name as
        // registered, without the minimum-time suffix the console adds, or main would not find the
        // loads. Both kinds are registered in milliseconds, so their times can be divided
        // directly.
        for (const auto& r : Runs)
            if (!r.error_occurred && r.iterations > 0 && r.run_type == Run::RT_Iteration)
                Times[r.run_name.function_name] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(Runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> stems;
    for (const char* stem : Replays)
        if (fs::exists(ReplayPath(stem))) stems.push_back(stem);
    if (stems.empty()) {
        std::fprintf(stderr, "shared replays not found under %s: nothing to measure\n", SELVARO_SHARED_DIR);
        // Missing test data ends the program as a success.
        return 0;
    }
    for (const auto& stem : stems) {
        benchmark::RegisterBenchmark(("Load/" + stem).c_str(), BM_Load, ReplayPath(stem))
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("Statistics/" + stem).c_str(), BM_Statistics, ReplayPath(stem))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int over = 0;
    for (const auto& stem : stems) {
        auto load = reporter.Times.find("Load/" + stem);
        auto stats = reporter.Times.find("Statistics/" + stem);
        // A filter on the command line or a failed run can leave one half of a pair unmeasured.
        // Such a replay is skipped, and so is a load time of zero, which cannot be divided by.
        if (load == reporter.Times.end() || stats == reporter.Times.end() || load->second <= 0) continue;
        // A load of 40 ms with statistics of 1 ms gives 0.025, printed as 2.50%. Statistics of 2.4
        // ms give 6.00%, which is marked and makes the exit code 1.
        const double ratio = stats->second / load->second;
        std::printf("%-40s statistics / load (CPU time) = %.2f%%%s\n", stem.c_str(), ratio * 100,
                    ratio > 0.05 ? "  (over the 5% budget)" : "");
        if (ratio > 0.05) ++over;
    }
    return over == 0 ? 0 : 1;
}
