/*
 * Decompresses zlib and bzip2 data from a source stream as the caller reads. The base class pulls
 * compressed chunks into an input buffer and builds skipping and forward seeking on the virtual
 * Read; each subclass supplies Read by running its library until the output is full, the
 * compressed stream ends or no progress is possible. The input cursor and the output position are
 * shared state that Read must update after the library has run. The bzip2 half also routes the
 * library's allocations through a process-wide, mutex-guarded cache, so a closing stream leaves
 * its memory to later ones.
 */
#include "streams/DecompressStreams.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace selvaro {

// ---------------------------------------------------------------------------------------------
// TDecompressionStream

TDecompressionStream::TDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : FSource(ASource), FOwned(AOwned),
      FInput(static_cast<size_t>(std::clamp<int32_t>(AInputChunk, 1, 1 << 20))) {}

TDecompressionStream::~TDecompressionStream() {
    if (FOwned) delete FSource;
}

bool TDecompressionStream::FillInput() {
    // Input the library has not consumed must stay: a refill would overwrite it.
    if (FInputLeft > 0) return true;
    if (FSourceEnded) return false;
    const int32_t got = FSource->Read(FInput.data(), static_cast<int32_t>(FInput.size()));
    if (got <= 0) {
        // Remembered, so that the source is not read again after its end or a failed read.
        FSourceEnded = true;
        return false;
    }
    FInputNext = FInput.data();
    FInputLeft = static_cast<uint32_t>(got);
    return true;
}

int64_t TDecompressionStream::Skip(int64_t Count) {
    uint8_t scratch[4096];
    int64_t skipped = 0;
    while (skipped < Count) {
        // The minimum is taken in 64 bits before narrowing, so a huge Count cannot overflow.
        // Skipping 10000 bytes reads 4096, 4096 and 1808.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(Count - skipped, sizeof(scratch)));
        const int32_t got = Read(scratch, want);
        if (got <= 0) break;
        skipped += got;
    }
    return skipped;
}

int64_t TDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // An origin of soEnd keeps this value and so moves nothing. At position 100, an Offset of -20
    // from the current position gives target 80, and the result is still 100.
    int64_t target = FPosition;
    if (Origin == TSeekOrigin::soBeginning) target = Offset;
    else if (Origin == TSeekOrigin::soCurrent) target = FPosition + Offset;
    if (target > FPosition) Skip(target - FPosition);
    // Less than the target when the data ends during the skip.
    return FPosition;
}

// ---------------------------------------------------------------------------------------------
// zlib

struct TZDecompressionStream::State {
    // Zeroed, because inflateInit2 reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream z{};
};

TZDecompressionStream::TZDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : TDecompressionStream(ASource, AOwned, AInputChunk), FState(std::make_unique<State>()) {
    // 15 selects the zlib header and the largest window, 32 KB.
    const int rc = inflateInit2(&FState->z, 15);
    if (rc != Z_OK) {
        FState.reset();
        // The destructor of this class does not run after this throw, but the base destructor
        // does: an owned source is already deleted when the caller catches the exception.
        throw EZDecompressionError(zError(rc));
    }
}

TZDecompressionStream::~TZDecompressionStream() {
    if (FState) inflateEnd(&FState->z);
}

int32_t TZDecompressionStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FFinished) return 0;
    z_stream& z = FState->z;
    z.next_out = static_cast<Bytef*>(Buffer);
    z.avail_out = static_cast<uInt>(Count);
    while (z.avail_out > 0) {
        // False does not end the loop yet: inflate can still hold output from input it took
        // earlier.
        const bool haveInput = FillInput();
        z.next_in = const_cast<Bytef*>(FInputNext);
        z.avail_in = FInputLeft;
        const uInt outBefore = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        FInputNext = z.next_in;
        FInputLeft = z.avail_in;
        if (rc == Z_STREAM_END) {
            // Later reads return 0. The source may by now stand past the end of the compressed
            // data, since it is read in whole chunks.
            FFinished = true;
            break;
        }
        // No progress possible: the compressed data ends early.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && !haveInput && z.avail_out == outBefore)) break;
        // Also reached for Z_NEED_DICT. FPosition is not advanced for output produced before the
        // throw.
        if (rc != Z_OK) throw EZDecompressionError(z.msg ? z.msg : zError(rc));
    }
    const int32_t got = Count - static_cast<int32_t>(z.avail_out);
    FPosition += got;
    return got;
}

// ---------------------------------------------------------------------------------------------
// bzip2

namespace {
const char* BZMessage(int rc) {
    switch (rc) {
    case BZ_SEQUENCE_ERROR: return "bzip2: sequence error";
    case BZ_PARAM_ERROR: return "bzip2: parameter error";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    case BZ_DATA_ERROR: return "bzip2: data error";
    case BZ_DATA_ERROR_MAGIC: return "bzip2: data error (bad signature)";
    case BZ_CONFIG_ERROR: return "bzip2: configuration error";
    default: return "bzip2: decompression error";
    }
}

// A bzip2 decompressor takes some 3.7 MB of tables for each stream. Freed blocks are kept for
// the next stream (a replay is several streams, and replays come one after another, on
// whichever thread), so that their pages are not given back and faulted in again each time.
class TBZBlockCache {
public:
    // Takes the first block that fits without being far too large, so small requests do not use up
    // the big tables: a request for 1000 bytes accepts blocks of 1000 to 6096.
    void* Take(size_t Size) {
        std::lock_guard<std::mutex> g(FLock);
        for (size_t i = 0; i < FBlocks.size(); ++i)
            if (FBlocks[i].Size >= Size && FBlocks[i].Size <= 2 * Size + 4096) {
                void* p = FBlocks[i].Memory;
                FHeld -= FBlocks[i].Size;
                FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(i));
                return p;
            }
        return nullptr;
    }
    // False when the block is not kept (the caller frees it).
    bool Give(void* Memory, size_t Size) {
        std::lock_guard<std::mutex> g(FLock);
        if (FHeld + Size > MaxHeld || FBlocks.size() >= MaxBlocks) return false;
        FBlocks.push_back({Memory, Size});
        FHeld += Size;
        return true;
    }

private:
    static constexpr size_t MaxHeld = 16u << 20;  // the tables of four streams
    static constexpr size_t MaxBlocks = 16;
    struct TBlock {
        void* Memory;
        size_t Size;
    };
    std::mutex FLock;
    std::vector<TBlock> FBlocks;
    // Sum of the sizes in FBlocks, headers included; both change together under FLock.
    size_t FHeld = 0;

public:
    void FreeAll() {
        std::vector<TBlock> blocks;
        {
            std::lock_guard<std::mutex> g(FLock);
            // Only the swap needs the lock; freeing afterwards does not hold up other threads.
            blocks.swap(FBlocks);
            FHeld = 0;
        }
        for (const TBlock& b : blocks) std::free(b.Memory);
    }
    size_t Held() {
        std::lock_guard<std::mutex> g(FLock);
        return FHeld;
    }
};

// Never destroyed: a stream may be released while the process ends.
TBZBlockCache& BZCache() {
    static auto* cache = new TBZBlockCache;
    return *cache;
}

// Each block carries its size ahead of the memory handed out.
constexpr size_t BZHeader = 16;

void* BZAlloc(void*, int Items, int Size) {
    if (Items < 0 || Size < 0) return nullptr;
    const size_t n = static_cast<size_t>(Items) * static_cast<size_t>(Size) + BZHeader;
    void* block = BZCache().Take(n);
    if (!block) {
        block = std::malloc(n);
        if (!block) return nullptr;
        // Written for new blocks only. A reused block keeps its true size: one of 5016 bytes taken
        // for a request of 3016 must go back as 5016, or FHeld and later fits would be wrong.
        std::memcpy(block, &n, sizeof n);
    }
    return static_cast<char*>(block) + BZHeader;
}

// Steps back to the header to recover the block's start and size; only the start may be passed to
// free.
void BZFree(void*, void* Memory) {
    if (!Memory) return;
    char* block = static_cast<char*>(Memory) - BZHeader;
    size_t n;
    std::memcpy(&n, block, sizeof n);
    if (!BZCache().Give(block, n)) std::free(block);
}

} // namespace

// Take removes a block from the list, so memory in use by an open stream is never among those
// freed.
void FreeKeptDecompressionTables() { BZCache().FreeAll(); }

size_t KeptDecompressionTableBytes() { return BZCache().Held(); }

struct TBZDecompressionStream::State {
    bz_stream bz{};
};

TBZDecompressionStream::TBZDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : TDecompressionStream(ASource, AOwned, AInputChunk), FState(std::make_unique<State>()) {
    FState->bz.bzalloc = BZAlloc;
    FState->bz.bzfree = BZFree;
    // The zeros mean no diagnostic output and the faster algorithm, which needs more memory than
    // the small one.
    const int rc = BZ2_bzDecompressInit(&FState->bz, 0, 0);
    if (rc != BZ_OK) {
        FState.reset();
        throw EBZDecompressionError(BZMessage(rc));
    }
}

TBZDecompressionStream::~TBZDecompressionStream() {
    // Releases the tables through BZFree, which offers them to the cache.
    if (FState) BZ2_bzDecompressEnd(&FState->bz);
}

int32_t TBZDecompressionStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FFinished) return 0;
    bz_stream& bz = FState->bz;
    bz.next_out = static_cast<char*>(Buffer);
    bz.avail_out = static_cast<unsigned>(Count);
    while (bz.avail_out > 0) {
        const bool haveInput = FillInput();
        bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(FInputNext));
        bz.avail_in = FInputLeft;
        const unsigned outBefore = bz.avail_out;
        const int rc = BZ2_bzDecompress(&bz);
        FInputNext = reinterpret_cast<const uint8_t*>(bz.next_in);
        FInputLeft = bz.avail_in;
        if (rc == BZ_STREAM_END) {
            FFinished = true;
            break;
        }
        // Unlike inflate, the bzip2 call reports BZ_OK even when it could do nothing, so running
        // dry has to be detected separately below.
        if (rc != BZ_OK) throw EBZDecompressionError(BZMessage(rc));
        // Without input and without output the compressed data ends early.
        if (!haveInput && bz.avail_out == outBefore) break;
    }
    const int32_t got = Count - static_cast<int32_t>(bz.avail_out);
    FPosition += got;
    return got;
}

} // namespace selvaro
