// Bit reader throughput: reads of 1 to 64 bits (a fixed pseudo-random mix of widths) over a
// 16 MB memory block, in both bit orders and in both value forms. Prints MB/s of input
// consumed; the aim is 200 MB/s or more.
#include "streams/BitStream.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <random>

using namespace selvaro;

namespace {

// Times one read loop in four forms: two reader classes, each through ReadBitsValue and ReadBits.
// The input block and the list of widths are built once from fixed seeds, before timing starts, so
// all four forms read the same bits in the same portions. The reporter turns each finished run
// into a rate and main prints the rates after the usual table.
constexpr size_t kDataSize = 16u << 20;

const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kDataSize);
        std::mt19937 rng(42);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

const std::vector<int>& Widths() {
    static const std::vector<int> widths = [] {
        // The length must stay a power of two, because the read loop wraps its index with & 4095.
        std::vector<int> w(4096);
        std::mt19937 rng(7);
        for (auto& x : w) x = 1 + static_cast<int>(rng() % 64);
        return w;
    }();
    return widths;
}

// Fast is settled at compile time, so the timed loop holds no branch for the choice of method.
template <typename Reader, bool Fast>
void ReadAllWidths(benchmark::State& state) {
    const auto& data = Data();
    const auto& widths = Widths();
    const int64_t totalBits = static_cast<int64_t>(data.size()) * 8;
    for (auto _ : state) {
        TMemoryStream m(data.data(), data.size());
        auto r = Reader::CreateFlatBlock(&m, false);
        uint64_t sink = 0;
        int64_t bits = 0;
        size_t i = 0;
        for (;;) {
            const int n = widths[i++ & 4095];
            // Stops before a read that would pass the end. As n is at most 64, no more than 63
            // bits stay unread, so counting the whole block as processed is accurate enough.
            if (bits + n > totalBits) break;
            if constexpr (Fast) sink += r->ReadBitsValue(n);
            else sink += r->ReadBits(n);
            bits += n;
        }
        // Without a use of the sum the compiler could drop the reads.
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_StormReadBitsValue(benchmark::State& s) { ReadAllWidths<TStormBitStream, true>(s); }
void BM_MSBReadBitsValue(benchmark::State& s) { ReadAllWidths<TMSBBitStream, true>(s); }
void BM_StormReadBits(benchmark::State& s) { ReadAllWidths<TStormBitStream, false>(s); }
void BM_MSBReadBits(benchmark::State& s) { ReadAllWidths<TMSBBitStream, false>(s); }

BENCHMARK(BM_StormReadBitsValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MSBReadBitsValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StormReadBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MSBReadBits)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Failed runs are left out of Rates; the base class still gets all runs, so the console table
    // stays complete.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) {
                // CPU time: the machine may be shared, and waiting is not the reader's cost.
                const double seconds = r.GetAdjustedCPUTime() / 1e3; // unit is milliseconds
                // The time is per iteration, and one iteration reads the block once: 20 ms gives
                // 16.78 / 0.02 = 839 MB/s. A benchmark registered with another unit than
                // milliseconds would need another divisor above.
                Rates[r.benchmark_name()] = kDataSize / 1e6 / seconds;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, rate] : reporter.Rates)
        std::cout << name << ": " << rate << " MB/s (1-64-bit reads, target >= 200)\n";
    benchmark::Shutdown();
    return 0;
}
