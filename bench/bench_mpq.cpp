// Extraction speed of the MPQ reader: every inner file of every shared replay, against
// decompressing the very same sectors with zlib and libbz2 directly. Prints the ratio
// (reader time / direct time); the aim is 1.10 or less.
#include "streams/MPQLib.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

// One stretch of a replay's bytes that decompresses on its own. Stored is its length in the
// archive, counting the leading method byte where there is one, and Expected its length once
// decompressed. Equal lengths mark a plain copy without a method byte, which is how the direct run
// tells the two apart.
struct Sector {
    const uint8_t* Data;
    uint32_t Stored;
    uint32_t Expected;
};

// The Expected lengths of the sectors add up to Size, so the direct run can fill one buffer of
// Size bytes from front to back.
struct InnerFile {
    std::string Name;
    uint32_t Size;
    std::vector<Sector> Sectors; // the whole file is one "sector" for single-unit and stored files
};

// Bytes owns the memory that Sector::Data points into. Moving a Replay keeps those pointers valid,
// because the vector's buffer moves along; copying one or resizing Bytes would leave them pointing
// at the wrong buffer.
struct Replay {
    std::vector<uint8_t> Bytes;
    std::vector<InnerFile> Files;
};

// Built once, on the first call. Both benchmarks call it before their timed loop, so neither
// reading the replays nor working out the sectors is measured. A missing folder gives an empty
// corpus, which the benchmarks report as skipped.
std::vector<Replay>& Corpus() {
    static std::vector<Replay> corpus = [] {
        std::vector<Replay> out;
        const fs::path dir = fs::path(SELVARO_SHARED_DIR) / "replays";
        if (!fs::is_directory(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".StormReplay") continue;
            Replay r;
            r.Bytes = ReadFileBytes(e.path().string());
            out.push_back(std::move(r));
        }
        for (Replay& r : out) {
            TMemoryStream s(r.Bytes.data(), r.Bytes.size());
            TMPQArchive a;
            a.LoadFromStream(&s, false);
            // An MPQ hash table holds hashes instead of names, so the names to extract have to
            // come from the archive's own list. The list file itself is put in first and is
            // extracted too.
            const auto list = a.GetFile("(listfile)")->ReadAll();
            std::vector<std::string> names = {"(listfile)"};
            std::string line;
            for (char c : list) {
                // CR and LF both end a name and empty names are dropped, so "a\r\nb\r\n" gives
                // just a and b.
                if (c == '\r' || c == '\n') {
                    if (!line.empty()) names.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
            for (const auto& name : names) {
                MPQHash h;
                if (a.TryGetHashEntry(name, h) < 0) continue;
                const MPQEntry& e = a.EntryTable()[h.BlockIndex];
                // The direct run has no decryption step to compare with. Leaving the file out of
                // Files drops it from both benchmarks, which keeps their work equal.
                if (e.Flags & mpq::mfEncrypted) {
                    std::cerr << "encrypted file skipped: " << name << "\n";
                    continue;
                }
                InnerFile f{name, e.FileSize, {}};
                // FileOffset counts from the start of the archive, which need not be the start of
                // the replay file, hence the added Offset().
                const uint8_t* base = r.Bytes.data() + a.Offset() + e.FileOffset;
                if (!(e.Flags & mpq::mfCompressedMask)) {
                    f.Sectors.push_back({base, e.FileSize, e.FileSize});
                } else if (e.Flags & mpq::mfSingleUnit) {
                    f.Sectors.push_back({base, e.CompressedSize, e.FileSize});
                } else {
                    // The stream is opened only for its offset table: sector s runs from pos[s] to
                    // pos[s + 1], counted from the file's start. With a block size of 4096, a file
                    // of 10000 bytes gives sectors expecting 4096, 4096 and 1808 bytes. The 64-bit
                    // product in the loop condition keeps sizes near 4 GB from wrapping round.
                    auto stream = a.GetFile(name);
                    const auto& pos = stream->SectorOffsets();
                    const uint32_t bs = a.BlockSize();
                    for (uint32_t s = 0; s * static_cast<uint64_t>(bs) < e.FileSize; ++s)
                        f.Sectors.push_back({base + pos[s], pos[s + 1] - pos[s], std::min(bs, e.FileSize - s * bs)});
                }
                r.Files.push_back(std::move(f));
            }
        }
        return out;
    }();
    return corpus;
}

uint64_t TotalBytes() {
    uint64_t total = 0;
    for (const Replay& r : Corpus())
        for (const InnerFile& f : r.Files) total += f.Size;
    return total;
}

// Opens each archive again in every pass, so parsing its header and tables counts towards the
// reader's time. The bytes come from memory, which keeps the disk out of the figure.
void BM_ReaderExtractAll(benchmark::State& state) {
    if (Corpus().empty()) {
        state.SkipWithError("no shared replays");
        return;
    }
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (Replay& r : Corpus()) {
            TMemoryStream s(r.Bytes.data(), r.Bytes.size());
            TMPQArchive a;
            a.LoadFromStream(&s, false);
            for (const InnerFile& f : r.Files) {
                auto stream = a.GetFile(f.Name);
                out.resize(f.Size);
                if (f.Size) stream->ReadBuffer(out.data(), f.Size);
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}

void BM_DirectDecompressAll(benchmark::State& state) {
    if (Corpus().empty()) {
        state.SkipWithError("no shared replays");
        return;
    }
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (Replay& r : Corpus()) {
            for (const InnerFile& f : r.Files) {
                out.resize(f.Size);
                uint8_t* o = out.data();
                for (const Sector& s : f.Sectors) {
                    if (s.Stored == s.Expected) {
                        std::memcpy(o, s.Data, s.Expected);
                    } else if (s.Data[0] == mpq::cmZlib) {
                        uLongf len = s.Expected;
                        uncompress(o, &len, s.Data + 1, s.Stored - 1);
                    } else if (s.Data[0] == mpq::cmBZip2) {
                        unsigned int len = s.Expected;
                        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(o), &len,
                                                   const_cast<char*>(reinterpret_cast<const char*>(s.Data + 1)),
                                                   s.Stored - 1, 0, 0);
                    }
                    o += s.Expected;
                }
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}

BENCHMARK(BM_ReaderExtractAll)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DirectDecompressAll)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Keeps the time per iteration of every run for the ratio printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) {
                // Keyed by the function name (run names carry suffixes such as "/min_time:3.000").
                const std::string name = r.benchmark_name();
                // The time is per iteration in the benchmark's own unit. Both are registered in
                // milliseconds, so their quotient has no unit; changing one alone would falsify
                // the ratio.
                Times[name.substr(0, name.find('/'))] = r.GetAdjustedCPUTime(); // CPU: the machine may be shared
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto reader = reporter.Times.find("BM_ReaderExtractAll");
    const auto direct = reporter.Times.find("BM_DirectDecompressAll");
    // A benchmark that was filtered out on the command line or skipped leaves no entry, and then
    // no ratio is printed. For example, 550 ms for the reader against 500 ms direct gives 1.10,
    // just at the target.
    if (reader != reporter.Times.end() && direct != reporter.Times.end() && direct->second > 0) {
        std::cout << "inner files: " << TotalBytes() / 1e6 << " MB decompressed per pass\n";
        std::cout << "ratio reader/direct: " << reader->second / direct->second << " (target <= 1.10)\n";
    }
    benchmark::Shutdown();
    return 0;
}
