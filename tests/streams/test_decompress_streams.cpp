// The bzip2 stream keeps freed decompressor tables for the next stream: streams of different
// block sizes, on several threads at once, still decompress exactly.
#include "streams/DecompressStreams.h"
#include "streams/Stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace selvaro;

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& Plain, int BlockSize100k) {
    std::vector<uint8_t> out(Plain.size() + Plain.size() / 100 + 1024);
    auto len = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                            const_cast<char*>(reinterpret_cast<const char*>(Plain.data())),
                                            static_cast<unsigned>(Plain.size()), BlockSize100k, 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(len);
    return out;
}

std::vector<uint8_t> Decompress(const std::vector<uint8_t>& Packed, size_t Size) {
    TMemoryStream source(Packed);
    TBZDecompressionStream bz(&source);
    std::vector<uint8_t> out(Size + 16);
    size_t got = 0;
    int32_t n;
    while (got < out.size() && (n = bz.Read(out.data() + got, static_cast<int32_t>(out.size() - got))) > 0)
        got += static_cast<size_t>(n);
    out.resize(got);
    return out;
}

} // namespace

TEST(BZDecompressionStream, ReusedTablesOfOtherBlockSizesAndThreadsDecompressExactly) {
    // Text-like data over several 100k blocks, so that every table entry is written.
    std::mt19937 rng(7);
    std::vector<uint8_t> plain(950 * 1000);
    for (auto& b : plain) b = static_cast<uint8_t>('a' + rng() % 20);
    struct TCase {
        int Level;
        std::vector<uint8_t> Packed;
    };
    std::vector<TCase> cases;
    for (int level : {9, 1, 5, 9, 2}) cases.push_back({level, Compress(plain, level)});

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const TCase& c = cases[static_cast<size_t>(t + round) % cases.size()];
                if (Decompress(c.Packed, plain.size()) != plain) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // And one after another on this thread, largest tables first, then smaller ones.
    for (const TCase& c : cases) EXPECT_EQ(Decompress(c.Packed, plain.size()), plain) << "level " << c.Level;
}
