// Bump storage for the values one decoder run makes, freed as a whole with its owner (the
// root value it was decoded into, or the event list).
#pragma once

#include "streams/Exception.h"
#include "streams/MPQLib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace selvaro {

// Array counts and choice tags out of range, and runs that would take too much memory.
SELVARO_DECLARE_EXCEPTION(EDecodeOverflow, EMPQParser);

class TValueArena;
struct TValueArenaDeleter {
    void operator()(TValueArena* Arena) const;
};
using TValueArenaPtr = std::unique_ptr<TValueArena, TValueArenaDeleter>;


// Values of a whole part are made in one run and freed together, so they are carved from
// large blocks instead of one heap allocation each. Every block starts with a pointer to its
// arena; the root value's storage is the arena's first allocation, which finds the arena.
class TValueArena {
public:
    static constexpr size_t Header = 16;
    static constexpr size_t BlockSize = 256 * 1024;

    TValueArena() = default;
    TValueArena(const TValueArena&) = delete;
    TValueArena& operator=(const TValueArena&) = delete;
    ~TValueArena();

    // The most bytes the values of this run may take; a run that needs more raises
    // EDecodeOverflow (a crafted part whose small fields multiply into a tree of gigabytes).
    void SetLimit(size_t Limit) { FLimit = Limit; }

    void* Allocate(size_t n) {
        n = (n + 7) & ~static_cast<size_t>(7);
        FTaken += n;
        if (FTaken > FLimit) RaiseTooMuchMemory();
        if (static_cast<size_t>(FEnd - FPos) < n) {
            if (n > BlockSize / 4) return Block(n + Header);
            FPos = static_cast<char*>(Block(BlockSize));
            FEnd = FPos + (BlockSize - Header);
        }
        void* p = FPos;
        FPos += n;
        return p;
    }
    const void* First() const { return FFirst; }
    static TValueArena* Of(const void* First) {
        TValueArena* a;
        std::memcpy(&a, static_cast<const char*>(First) - Header, sizeof a);
        return a;
    }

private:
    // A block of n bytes (the header included): its arena and its size, then the values.
    void* Block(size_t n);

    [[noreturn]] void RaiseTooMuchMemory() const;

    std::vector<void*> FBlocks;
    char* FPos = nullptr;
    char* FEnd = nullptr;
    const void* FFirst = nullptr;
    size_t FTaken = 0;
    size_t FLimit = SIZE_MAX;
};

} // namespace selvaro
