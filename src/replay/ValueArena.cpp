#include "replay/ValueArena.h"
#include "replay/DecoderMemory.h"

#include "streams/DecompressStreams.h"
#include "streams/MemoryTrim.h"

#include <mutex>
#include <new>
#include <string>

namespace selvaro {

namespace {

// Freed arena blocks of the standard size are kept for the next decoder run (up to 64 MiB
// in the process: two loaders of an import at once), so that loading one replay after
// another, on whichever thread, does not fault in fresh pages every time.
constexpr size_t ArenaBlockSize = TValueArena::BlockSize;
constexpr size_t ArenaBlocksKept = 256;

struct TBlockCache {
    std::mutex Lock;
    std::vector<void*> Blocks;
};

// Never destroyed: decoders may run while the process ends.
TBlockCache& BlockCache() {
    static auto* cache = new TBlockCache;
    return *cache;
}

void* TakeBlock() {
    {
        TBlockCache& c = BlockCache();
        std::lock_guard<std::mutex> g(c.Lock);
        if (!c.Blocks.empty()) {
            void* b = c.Blocks.back();
            c.Blocks.pop_back();
            return b;
        }
    }
    return ::operator new(ArenaBlockSize);
}

void FreeKeptBlocks() {
    std::vector<void*> blocks;
    {
        TBlockCache& c = BlockCache();
        std::lock_guard<std::mutex> g(c.Lock);
        blocks.swap(c.Blocks);
    }
    for (void* b : blocks) ::operator delete(b);
}

size_t KeptBlockBytes() {
    TBlockCache& c = BlockCache();
    std::lock_guard<std::mutex> g(c.Lock);
    return c.Blocks.size() * ArenaBlockSize;
}

void GiveBlock(void* Block) {
    {
        TBlockCache& c = BlockCache();
        std::lock_guard<std::mutex> g(c.Lock);
        if (c.Blocks.size() < ArenaBlocksKept) {
            c.Blocks.push_back(Block);
            return;
        }
    }
    ::operator delete(Block);
}

} // namespace

void FreeKeptDecoderMemory() {
    FreeKeptBlocks();
    FreeKeptDecompressionTables();
    ReturnFreeMemory();
}

size_t KeptDecoderBytes() { return KeptBlockBytes() + KeptDecompressionTableBytes(); }

TValueArena::~TValueArena() {
    for (void* b : FBlocks) {
        size_t n;
        std::memcpy(&n, static_cast<char*>(b) + sizeof(TValueArena*), sizeof n);
        if (n == BlockSize) GiveBlock(b);
        else ::operator delete(b);
    }
}

// A block of n bytes (the header included): its arena and its size, then the values.
void* TValueArena::Block(size_t n) {
    FBlocks.reserve(FBlocks.size() + 1);
    char* b = static_cast<char*>(n == BlockSize ? TakeBlock() : ::operator new(n));
    TValueArena* self = this;
    std::memcpy(b, &self, sizeof self);
    std::memcpy(b + sizeof self, &n, sizeof n);
    FBlocks.push_back(b);
    if (!FFirst) FFirst = b + Header;
    return b + Header;
}

void TValueArena::RaiseTooMuchMemory() const {
    throw EDecodeOverflow("The decoded values would take more than " + std::to_string(FLimit >> 10) + " KiB");
}

void TValueArenaDeleter::operator()(TValueArena* Arena) const { delete Arena; }

} // namespace selvaro
