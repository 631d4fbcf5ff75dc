/*
 * Decodes a tracker event from a bit stream into a fresh, size-limited arena that the event then
 * owns, either whole or by a list of field paths.
 */
#include "replay/BitPackedDecoder.h"

namespace selvaro {

void TTrackerEventData::LoadByDict(TStormBitStream* ASource, int32_t DictIndex, size_t MemoryLimit) {
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    arena->SetLimit(MemoryLimit);
    TBitPackedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        d.Value(*this, DictIndex, 0);
    } catch (...) {
        // Values decoded before the throw may already lie in the arena, so the event takes it on
        // failure too.
        AdoptArena(std::move(arena));
        throw;
    }
    AdoptArena(std::move(arena));
}

void TTrackerEventData::LoadByDict(TStormBitStream* ASource, int32_t DictIndex, std::span<const TFieldPath> Keep,
                                   size_t MemoryLimit) {
    // Old content goes first, so a failed load does not leave the previous event's values.
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    arena->SetLimit(MemoryLimit);
    TBitPackedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        d.Kept(*this, DictIndex, Keep, 0);
    } catch (...) {
        AdoptArena(std::move(arena));
        throw;
    }
    AdoptArena(std::move(arena));
}

} // namespace selvaro
