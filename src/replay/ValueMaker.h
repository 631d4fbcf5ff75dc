// What both decoders share: where the values of one run are placed, and the depth guard.
#pragma once

#include "replay/ValueArena.h"
#include "replay/ValueTree.h"
#include "replay/generated/ProtocolTables.h"

#include <new>

namespace selvaro {

namespace pt = protocol_tables;

[[noreturn]] inline void RaiseTooDeep() { throw EMPQParser("Value nesting too deep"); }

// Storage of the values one decoder run makes: carved from its arena, or taken from the heap
// when it has none. Every value handed to it is empty.
struct TValueMaker {
    TValueArena* Arena = nullptr;

    void* Take(size_t n) { return Arena ? Arena->Allocate(n) : ::operator new(n); }
    uint8_t Owner() const { return Arena ? TTrackerEventData::flArenaItems : 0; }

    TTrackerEventData* Items(TTrackerEventData& v, int32_t n) {
        if (n <= 0) return nullptr;
        auto* items = static_cast<TTrackerEventData*>(Take(sizeof(TTrackerEventData) * static_cast<size_t>(n)));
        for (int32_t i = 0; i < n; ++i) new (&items[i]) TTrackerEventData();
        v.FItems = items;
        v.FCount = static_cast<uint32_t>(n);
        v.FHolds = TTrackerEventData::hoItems;
        v.FFlags |= Owner();
        return items;
    }
    uint8_t* Blob(TTrackerEventData& v, uint32_t n) {
        // Taken before the value says it holds bytes: a refused allocation leaves it empty.
        uint8_t* bytes = n > sizeof(v.FInline) ? static_cast<uint8_t*>(Take(n)) : nullptr;
        v.FCount = n;
        v.FHolds = TTrackerEventData::hoBlob;
        if (v.BlobInline()) return v.FInline;
        v.FBlob = bytes;
        v.FFlags |= Owner();
        return v.FBlob;
    }
    TTrackerEventData& Optional(TTrackerEventData& v) {
        v.FItems = new (Take(sizeof(TTrackerEventData))) TTrackerEventData();
        v.FHolds = TTrackerEventData::hoOptional;
        v.FFlags |= Owner();
        return *v.FItems;
    }
    // A value of its own placed in the arena (or on the heap without one).
    TTrackerEventData* Single() { return new (Take(sizeof(TTrackerEventData))) TTrackerEventData(); }
};

// Runs a part of a decoder run without its arena: the values made meanwhile are temporary.
struct THeapScope {
    TValueMaker& Maker;
    TValueArena* Saved;
    explicit THeapScope(TValueMaker& M) : Maker(M), Saved(M.Arena) { M.Arena = nullptr; }
    ~THeapScope() { Maker.Arena = Saved; }
    THeapScope(const THeapScope&) = delete;
    THeapScope& operator=(const THeapScope&) = delete;
};

} // namespace selvaro
