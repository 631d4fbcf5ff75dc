// The generic value tree and its two decoders (versioned and bit-packed), event streams.
#include "replay/StormReplay.h"
#include "replay/DecoderMemory.h"
#include "streams/Utf8.h"

#include "replay/generated/ProtocolTables.h"
#include "streams/BitStream.h"
#include "streams/DecompressStreams.h"
#include "streams/MemoryTrim.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <deque>
#include <map>
#include <utility>

namespace selvaro {

namespace pt = protocol_tables;

// Array counts and choice tags out of range.
SELVARO_DECLARE_EXCEPTION(EDecodeOverflow, EMPQParser);

namespace {

// The decoders and the rename pass call themselves once per nested level, so this limit is what
// keeps deeply nested input from using up the stack.
[[noreturn]] void RaiseTooDeep() { throw EMPQParser("Value nesting too deep"); }

// Names a caller invents are pooled once per process and never freed; a value holds the
// pooled name's number.
struct TNamePool {
    // Guards Ids and Texts together: a new name's number is the size of Texts, so both must grow
    // within the same locked step.
    std::mutex Lock;
    // The transparent comparison lets find take a string_view without building a string for a name
    // that is already pooled.
    std::map<std::string, uint32_t, std::less<>> Ids;
    // These point into the keys of Ids. Map nodes never move and nothing is erased, so a pointer
    // stays valid after later insertions.
    std::deque<const char*> Texts;  // by number
};

TNamePool& NamePool() {
    static TNamePool pool;
    return pool;
}

} // namespace

// ---- arena -------------------------------------------------------------------------------

namespace {

// Freed arena blocks of the standard size are kept for the next decoder run (up to 64 MiB
// in the process: two loaders of an import at once), so that loading one replay after
// another, on whichever thread, does not fault in fresh pages every time.
constexpr size_t ArenaBlockSize = 256 * 1024;
// 256 blocks of 256 KiB each give the 64 MiB named above; a block returned beyond that goes back
// to the heap.
constexpr size_t ArenaBlocksKept = 256;

// Each block in here is exactly ArenaBlockSize bytes of raw memory. TakeBlock hands them out
// without looking at a size, so a block of another size must never be put in.
struct TBlockCache {
    std::mutex Lock;
    std::vector<void*> Blocks;
};

// Never destroyed: decoders may run while the process ends.
TBlockCache& BlockCache() {
    static auto* cache = new TBlockCache;
    return *cache;
}

// Takes the most recently returned block, or asks the heap once the cache is empty. A reused block
// still has its former bytes, so the arena has to write the block's header again. The heap is
// called outside the lock.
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

// Swaps the list out under the lock and frees the blocks afterwards, so other threads taking or
// giving blocks don't wait for up to 256 frees. Blocks in use by a living arena are not in the
// list and stay untouched.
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

// Block must be of ArenaBlockSize and hold no living values. With 256 blocks already kept, it is
// freed instead, after the lock has been released.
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

// Empties the two caches first and calls ReturnFreeMemory last, so that what they gave up already
// counts as free by then. Arenas still alive can fill the block cache again when they end.
void FreeKeptDecoderMemory() {
    FreeKeptBlocks();
    FreeKeptDecompressionTables();
    ReturnFreeMemory();
}

size_t KeptDecoderBytes() { return KeptBlockBytes() + KeptDecompressionTableBytes(); }

// Values of a whole part are made in one run and freed together, so they are carved from
// large blocks instead of one heap allocation each. Every block starts with a pointer to its
// arena; the root value's storage is the arena's first allocation, which finds the arena.
class TValueArena {
public:
    // Room for the arena pointer and the block size, 8 bytes each on a 64-bit platform. It must
    // hold both, and being 16 it keeps the first value as well aligned as the block itself.
    static constexpr size_t Header = 16;
    static constexpr size_t BlockSize = ArenaBlockSize;

    TValueArena() = default;
    // Each block's header stores the address of this object, so a copy would own the same blocks
    // while Of still led to the first arena.
    TValueArena(const TValueArena&) = delete;
    TValueArena& operator=(const TValueArena&) = delete;
    // Frees storage only and runs no value destructors, so the values have to be destroyed before.
    // The size in the header tells a standard block, which goes to the cache, from one made for a
    // single large request.
    ~TValueArena() {
        for (void* b : FBlocks) {
            size_t n;
            std::memcpy(&n, static_cast<char*>(b) + sizeof(TValueArena*), sizeof n);
            if (n == BlockSize) GiveBlock(b);
            else ::operator delete(b);
        }
    }

    // The most bytes the values of this run may take; a run that needs more raises
    // EDecodeOverflow (a crafted part whose small fields multiply into a tree of gigabytes).
    void SetLimit(size_t Limit) { FLimit = Limit; }

    // Hands out n bytes rounded up to a multiple of 8: a request for 13 becomes (13 + 7) & ~7 =
    // 16. The rounded sizes are summed against the limit; block headers and unused block ends are
    // not. There is no way to give back a single piece.
    void* Allocate(size_t n) {
        n = (n + 7) & ~static_cast<size_t>(7);
        FTaken += n;
        // Tested before memory is taken, so a refused request leaves the blocks and the current
        // position as they were.
        if (FTaken > FLimit) RaiseTooMuchMemory();
        if (static_cast<size_t>(FEnd - FPos) < n) {
            // Requests over 64 KiB get a block of their own and the current one stays in use. A
            // smaller request that doesn't fit opens a new standard block and gives up the rest of
            // the old one, so less than a quarter of a block is lost each time.
            if (n > BlockSize / 4) return Block(n + Header);
            FPos = static_cast<char*>(Block(BlockSize));
            FEnd = FPos + (BlockSize - Header);
        }
        void* p = FPos;
        FPos += n;
        return p;
    }
    const void* First() const { return FFirst; }
    // First must be an address directly behind a block header, as First() returns; for an address
    // further inside a block this would read value bytes as a pointer.
    static TValueArena* Of(const void* First) {
        TValueArena* a;
        std::memcpy(&a, static_cast<const char*>(First) - Header, sizeof a);
        return a;
    }

private:
    // A block of n bytes (the header included): its arena and its size, then the values.
    void* Block(size_t n) {
        // Makes room in the list before the block is taken, so that the push_back below cannot
        // fail and lose the block.
        FBlocks.reserve(FBlocks.size() + 1);
        // This size test must agree with the one in the destructor. A large request that comes to
        // exactly BlockSize with its header is then taken from the cache and returned to it like a
        // standard block.
        char* b = static_cast<char*>(n == BlockSize ? TakeBlock() : ::operator new(n));
        TValueArena* self = this;
        std::memcpy(b, &self, sizeof self);
        std::memcpy(b + sizeof self, &n, sizeof n);
        FBlocks.push_back(b);
        if (!FFirst) FFirst = b + Header;
        return b + Header;
    }

    [[noreturn]] void RaiseTooMuchMemory() const;

    std::vector<void*> FBlocks;
    // The free part of the current standard block. Both ends start as null, so the first request
    // finds no room and opens a block.
    char* FPos = nullptr;
    char* FEnd = nullptr;
    const void* FFirst = nullptr;
    size_t FTaken = 0;
    // Without a call to SetLimit a run is unlimited.
    size_t FLimit = SIZE_MAX;
};

void TValueArena::RaiseTooMuchMemory() const {
    throw EDecodeOverflow("The decoded values would take more than " + std::to_string(FLimit >> 10) + " KiB");
}

// Defined here because deleting an arena needs the complete class, which is declared only in this
// source.
void TValueArenaDeleter::operator()(TValueArena* Arena) const { delete Arena; }

// Storage of the values one decoder run makes: carved from its arena, or taken from the heap
// when it has none. Every value handed to it is empty.
struct TValueMaker {
    TValueArena* Arena = nullptr;

    // Returns raw memory; the caller constructs the values in it. What comes from the heap must go
    // back through operator delete, which is why DropStorage has to know the source.
    void* Take(size_t n) { return Arena ? Arena->Allocate(n) : ::operator new(n); }
    // The flag to add to a value whose storage came from Take, so that DropStorage leaves arena
    // memory to the arena.
    uint8_t Owner() const { return Arena ? TTrackerEventData::flArenaItems : 0; }

    // Gives v a list of n empty children. With n of 0 or less v keeps holding nothing, so an empty
    // array looks like a value without storage and its Count is 0. v is changed only after the
    // children exist, so a refused allocation leaves it empty.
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
    // Gives v room for n bytes, which the caller must fill. A small byte string lies in the value
    // itself and gets no arena flag, since nothing outside the value belongs to it.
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
    // Gives v a single carried value, empty at first, and returns it to be decoded into. v already
    // owns it then, so it is released with v if that decoding fails.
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
    // Without this, the short-lived values of a loop delta would pile up in the event list's
    // arena, which gives nothing back until the whole list is cleared.
    explicit THeapScope(TValueMaker& M) : Maker(M), Saved(M.Arena) { M.Arena = nullptr; }
    // Also runs when decoding throws, so the decoder never goes on without its arena.
    ~THeapScope() { Maker.Arena = Saved; }
    THeapScope(const THeapScope&) = delete;
    THeapScope& operator=(const THeapScope&) = delete;
};

// ---- value -------------------------------------------------------------------------------

TTrackerEventData::TTrackerEventData(TStream* ASource, std::string_view AName, int32_t DictIndex) {
    // The name is set before loading because a choice or optional at the root passes it on to the
    // value it carries. Without a source the value is just named and empty.
    SetName(AName);
    if (!ASource) return;
    try {
        Load(ASource, DictIndex);
    } catch (...) {
        FreeContent();  // no destructor runs for a value whose constructor failed
        throw;
    }
}

std::unique_ptr<TTrackerEventData> TTrackerEventData::CreateByDict(TStormBitStream* ASource, int32_t DictIndex,
                                                                   std::string_view AName) {
    // The unique_ptr owns the value from the start, so a partly decoded tree is freed when
    // LoadByDict raises.
    auto v = std::make_unique<TTrackerEventData>();
    v->SetName(AName);
    if (ASource) v->LoadByDict(ASource, DictIndex);
    return v;
}

TTrackerEventData::TTrackerEventData(TTrackerEventData&& Other) noexcept { TakeFrom(Other); }

TTrackerEventData& TTrackerEventData::operator=(TTrackerEventData&& Other) noexcept {
    // Moving a value onto itself must do nothing; FreeContent would destroy the content about to
    // be taken.
    if (this != &Other) {
        FreeContent();
        TakeFrom(Other);
    }
    return *this;
}

// Moves Other's content into this empty value; storage in an arena owned elsewhere is copied.
void TTrackerEventData::TakeFrom(TTrackerEventData& Other) {
    // Memory in an arena that another value owns disappears with that owner, so the pointer cannot
    // be taken over. The tree is copied to the heap and Other is emptied, which from outside looks
    // like any other move.
    if (Other.InForeignArena()) {
        CopyFrom(Other);
        Other.FreeContent();
        return;
    }
    vInt = Other.vInt;
    DataType = Other.DataType;
    FName = Other.FName;
    FCount = Other.FCount;
    FTag = Other.FTag;
    FFlags = Other.FFlags;
    FHolds = Other.FHolds;
    // FItems and FBlob share storage with FInline, so this copies the inline bytes or the pointer,
    // whichever the value holds.
    std::memcpy(FInline, Other.FInline, sizeof(FInline));
    Other.FItems = nullptr;
    Other.FCount = 0;
    Other.FHolds = hoNothing;
    // Other gives up its ownership flags along with the pointer; otherwise its destructor would
    // free what now belongs here. The root flag has been copied above, so an arena passes to this
    // value together with its tree.
    Other.FFlags &= static_cast<uint8_t>(~(flTagged | flArenaItems | flArenaRoot));
}

// A deep copy on the heap.
void TTrackerEventData::CopyFrom(const TTrackerEventData& Other) {
    // This value must be empty, since its pointer is overwritten without being freed. Name, number
    // and type are copied as they are; the children follow recursively.
    vInt = Other.vInt;
    DataType = Other.DataType;
    FName = Other.FName;
    FTag = Other.FTag;
    // The two arena flags are left out because the copy's storage comes from the heap.
    FFlags = Other.FFlags & static_cast<uint8_t>(flTagged | flArrayElement | flChildTag);
    FItems = nullptr;
    FCount = 0;
    FHolds = hoNothing;
    if (Other.FHolds == hoItems) {
        // AllocItems frees first and thereby clears flTagged, so the flag is saved and put back.
        // Without it, a copied structure with tags 0, 2 and 5 would be searched by position, and
        // GetItem(5) would find nothing.
        const uint8_t tagged = FFlags & flTagged;
        AllocItems(static_cast<int32_t>(Other.FCount));
        FFlags |= tagged;
        for (uint32_t i = 0; i < Other.FCount; ++i) FItems[i].CopyFrom(Other.FItems[i]);
    } else if (Other.FHolds == hoBlob) {
        SetBlob(Other.Blob());
    } else if (Other.FHolds == hoOptional) {
        FItems = new TTrackerEventData();
        // Set before the recursive copy, so that the new value already has an owner if copying its
        // content fails.
        FHolds = hoOptional;
        FItems->CopyFrom(*Other.FItems);
    }
}

// Destroys what the value holds and returns heap memory, but leaves an arena it owns to
// FreeContent. Name, number, type and the value's own tag or array position remain.
void TTrackerEventData::DropStorage() {
    const bool arena = (FFlags & flArenaItems) != 0;
    switch (FHolds) {
    case hoItems:
        // Children in an arena need their destructors too: Update can have replaced one of them
        // with a value whose storage is on the heap.
        for (uint32_t i = 0; i < FCount; ++i) FItems[i].~TTrackerEventData();
        if (!arena) ::operator delete(FItems);
        break;
    case hoBlob:
        if (!BlobInline() && !arena) ::operator delete(FBlob);
        break;
    case hoOptional:
        if (arena) FItems->~TTrackerEventData();
        else delete FItems;
        break;
    default:
        break;
    }
    FItems = nullptr;
    FCount = 0;
    FHolds = hoNothing;
    FFlags &= static_cast<uint8_t>(~(flTagged | flArenaItems));
}

void TTrackerEventData::ReleaseItems() {
    // For the owner of an arena, FItems is the only way to find that arena. It must go through
    // FreeContent, whatever it holds, before the pointer is cleared.
    if (FFlags & flArenaRoot) FreeContent();
    else if (FHolds == hoItems || FHolds == hoBlob) DropStorage();
}

void TTrackerEventData::ReleaseOptional() {
    if (FFlags & flArenaRoot) FreeContent();
    else if (FHolds == hoOptional) DropStorage();
}

void TTrackerEventData::FreeContent() {
    // The arena is looked up through FItems, which DropStorage sets to null, so this has to come
    // first. The values are destroyed next and the arena last, because their destructors still
    // read its memory.
    TValueArena* owned = nullptr;
    if (FFlags & flArenaRoot) {
        owned = TValueArena::Of(FItems);
        FFlags &= static_cast<uint8_t>(~flArenaRoot);
    }
    DropStorage();
    delete owned;  // after the values that live in it
}

// Makes this value, the root of a decoded tree, the owner of the run's arena. If nothing was
// carved, as for a plain number or a short byte string, the arena simply ends here with its
// pointer.
void TTrackerEventData::AdoptArena(TValueArenaPtr Arena) {
    if (!Arena || !Arena->First()) return;
    const void* mine = (FFlags & flArenaItems) ? static_cast<const void*>(FItems) : nullptr;
    // The root asks for its storage before any child does, so its pointer equals the arena's first
    // allocation. FreeContent later relies on just that to get from FItems back to the arena.
    if (mine == Arena->First()) {
        FFlags |= flArenaRoot;
        Arena.release();
        return;
    }
    // Not reached by the decoders (a value's own storage is the first they make); keep the
    // tree valid anyway by moving it off the arena.
    TTrackerEventData copy;
    copy.CopyFrom(*this);
    FreeContent();
    TakeFrom(copy);
}

void TTrackerEventData::Clear() { FreeContent(); }

// Outside a decoder run, storage comes from the heap (a maker without an arena).
void TTrackerEventData::AllocItems(int32_t Count) {
    // Frees the old content first, so references to former children end here. With a Count of 0
    // the value is left holding nothing, and its tagged state is gone too.
    FreeContent();
    TValueMaker{}.Items(*this, Count);
}

void TTrackerEventData::AllocBlob(uint32_t Size) {
    FreeContent();
    TValueMaker{}.Blob(*this, Size);
}

std::span<const uint8_t> TTrackerEventData::Blob() const {
    // A value that holds no bytes gives an empty span. The span may point into the value itself,
    // so it is good only until the value is changed, moved or destroyed.
    if (FHolds != hoBlob) return {};
    return {BlobInline() ? FInline : FBlob, FCount};
}

void TTrackerEventData::SetBlob(std::span<const uint8_t> Bytes) {
    // Bytes must not view this value's own content, which AllocBlob frees before the copy is made.
    AllocBlob(static_cast<uint32_t>(Bytes.size()));
    if (!Bytes.empty()) std::memcpy(BlobData(), Bytes.data(), Bytes.size());
}

TTrackerEventData& TTrackerEventData::SetOptional(TTrackerEventData&& Value) {
    // The new value is built before the old content is freed, so Value may be a part of this very
    // tree: a structure can be replaced by one of its own children, for example.
    auto* carried = new TTrackerEventData(std::move(Value));
    FreeContent();
    FItems = carried;
    FHolds = hoOptional;
    return *carried;
}

std::string TTrackerEventData::Name() const {
    // An array element has no stored name; FTag holds its position, so the element at position 3
    // is called "[3]".
    if (IsArrayElement()) return "[" + std::to_string(FTag) + "]";
    const char* n = NameText(FName);
    return n ? std::string(n) : std::string();
}

bool TTrackerEventData::NameEquals(std::string_view AName) const {
    // Only an array element needs a string built for the comparison. Other names are compared in
    // place, and a value without a name equals just the empty name.
    if (IsArrayElement()) return AName == Name();
    const char* n = NameText(FName);
    return n ? AName == std::string_view(n) : AName.empty();
}

void TTrackerEventData::SetName(std::string_view AName) {
    if (AName.empty()) {
        SetConstName(nullptr);
        return;
    }
    FName = PoolNameId(AName);
    // The flag has to go, or Name would go on answering with the array position instead of the new
    // name.
    FFlags &= static_cast<uint8_t>(~flArrayElement);
}


uint32_t TTrackerEventData::PoolNameId(std::string_view AName) {
    // Returns the same number for the same text each time. The first new name gets 0 | PooledName,
    // the next 1 | PooledName; the bit keeps these numbers apart from names in the protocol
    // tables, which FName holds as offset + 1, with 0 for no name.
    TNamePool& pool = NamePool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    auto it = pool.Ids.find(AName);
    if (it == pool.Ids.end()) {
        it = pool.Ids.emplace(std::string(AName), static_cast<uint32_t>(pool.Texts.size()) | PooledName).first;
        pool.Texts.push_back(it->first.c_str());
    }
    return it->second;
}

const char* TTrackerEventData::PooledNameText(uint32_t Id) {
    TNamePool& pool = NamePool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    // Takes off the marker bit to get the index. The text can be used after the lock is released,
    // since pooled names stay in place.
    const size_t i = Id & ~PooledName;
    return i < pool.Texts.size() ? pool.Texts[i] : nullptr;
}

std::string TTrackerEventData::AsString() const {
    // Other types give an empty string even when they hold bytes, as a bit array does.
    if (DataType != static_cast<uint8_t>(TElementType::Blob)) return {};
    auto b = Blob();
    // Valid UTF-8 is kept as it is; each invalid byte becomes U+FFFD. Names are mostly plain
    // ASCII, taken whole.
    size_t i = 0;
    while (i < b.size() && b[i] < 0x80) ++i;
    std::string out(reinterpret_cast<const char*>(b.data()), i);
    if (i == b.size()) return out;
    out.reserve(b.size());
    while (i < b.size()) {
        uint8_t c = b[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the length, its first bits of the code point, and the smallest code
        // point allowed at that length. A continuation byte in this place, or a byte from F8 up,
        // leaves len at 0 and counts as invalid.
        int len = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        // A sequence cut off by the end is invalid, byte by byte: 41 E2 82 becomes "A" and two
        // U+FFFD, since E2 asks for three bytes and 82 cannot begin a character.
        bool ok = len > 0 && i + len <= b.size();
        for (int k = 1; ok && k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Refuses forms longer than needed (C0 80 gives 0, below the 80 hex required for two
        // bytes), values past U+10FFFF and surrogates.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(&b[i]), static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            AppendUtf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

// ---- structure ---------------------------------------------------------------------------

int32_t TTrackerEventStructure::Count() const { return FOwner->FHolds == TTrackerEventData::hoItems ? static_cast<int32_t>(FOwner->FCount) : 0; }

std::span<TTrackerEventData> TTrackerEventStructure::DataArray() const {
    if (FOwner->FHolds != TTrackerEventData::hoItems) return {};
    return {FOwner->FItems, FOwner->FCount};
}

// Position is not checked; the caller must keep it within 0 to Count() - 1.
TTrackerEventData& TTrackerEventStructure::operator[](int32_t Position) const { return FOwner->FItems[Position]; }

bool TTrackerEventStructure::HasIndices() const { return (FOwner->FFlags & TTrackerEventData::flTagged) != 0; }

int64_t TTrackerEventStructure::Index(int32_t Position) const {
    // The 0 returned for an untagged list or a bad position looks the same as a real tag 0, so
    // check HasIndices and Count where the difference matters.
    if (!HasIndices() || Position < 0 || Position >= Count()) return 0;
    return FOwner->FItems[Position].FTag;
}

TTrackerEventData* TTrackerEventStructure::GetItem(int64_t Index) const {
    const int32_t n = Count();
    // In a tagged structure Index means the field's tag: with tags 0 and 2, GetItem(2) is the
    // second child and GetItem(1) is null. In an untagged list, such as an array or a bit-packed
    // structure, it is the position.
    if (HasIndices()) {
        for (int32_t i = 0; i < n; ++i)
            if (FOwner->FItems[i].FTag == Index && (FOwner->FItems[i].FFlags & TTrackerEventData::flChildTag))
                return &FOwner->FItems[i];
        return nullptr;
    }
    if (Index < 0 || Index >= n) return nullptr;
    return &FOwner->FItems[Index];
}

// A linear search in which the first child of that name wins. Array elements answer to their
// position, written "[2]".
TTrackerEventData* TTrackerEventStructure::GetByName(std::string_view AName) const {
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
        if (FOwner->FItems[i].NameEquals(AName)) return &FOwner->FItems[i];
    return nullptr;
}

bool TTrackerEventStructure::ContainsKey(int64_t Index) const {
    // Untagged lists have no keys, so this is false for them even where GetItem would find a child
    // by position.
    if (!HasIndices()) return false;
    return GetItem(Index) != nullptr;
}

bool TTrackerEventStructure::ContainsKey(std::string_view AName) const { return GetByName(AName) != nullptr; }

void TTrackerEventStructure::Clear() {
    // Touches nothing but a list: bytes or a carried value stay in place.
    if (FOwner->FHolds == TTrackerEventData::hoItems) FOwner->FreeContent();
}

void TTrackerEventStructure::Resize(int32_t NewCount) {
    // The list only ever grows. Growing moves the children to new storage, so references and spans
    // obtained earlier no longer hold.
    const int32_t old = Count();
    if (NewCount <= old) return;
    // The grown list is on the heap; children moved out of an arena are copied.
    auto* items = static_cast<TTrackerEventData*>(::operator new(sizeof(TTrackerEventData) * static_cast<size_t>(NewCount)));
    for (int32_t i = 0; i < old; ++i) new (&items[i]) TTrackerEventData(std::move(FOwner->FItems[i]));
    for (int32_t i = old; i < NewCount; ++i) new (&items[i]) TTrackerEventData();
    // Saved because FreeContent clears it. The children have to be moved out before that call too,
    // since it may delete the arena in which they lie.
    const uint8_t tagged = FOwner->FFlags & TTrackerEventData::flTagged;
    FOwner->FreeContent();  // the moved-from children, a blob or a carried value
    FOwner->FItems = items;
    FOwner->FCount = static_cast<uint32_t>(NewCount);
    FOwner->FHolds = TTrackerEventData::hoItems;
    FOwner->FFlags |= tagged;
}

TTrackerEventData& TTrackerEventStructure::Update(int32_t Position, TTrackerEventData&& Value) {
    if (Position < 0) throw EMPQParser("Wrong position");
    // Writing past the end fills the gap with empty values: position 4 in a list of two makes it
    // five long, with 2 and 3 empty.
    if (Position >= Count()) Resize(Position + 1);
    // The assignment replaces tag and flags with those of Value, so the slot's own tag is
    // remembered and restored. A replaced field can then still be found under its number.
    const int32_t tag = FOwner->FItems[Position].FTag;
    const uint8_t flags = FOwner->FItems[Position].FFlags;
    FOwner->FItems[Position] = std::move(Value);
    if (flags & TTrackerEventData::flChildTag) {
        FOwner->FItems[Position].FTag = tag;
        FOwner->FItems[Position].FFlags |= TTrackerEventData::flChildTag;
    }
    return FOwner->FItems[Position];
}

TTrackerEventData& TTrackerEventStructure::Update(int32_t Position, int64_t Index, TTrackerEventData&& Value) {
    TTrackerEventData& v = Update(Position, std::move(Value));
    v.FTag = static_cast<int32_t>(Index);
    v.FFlags = static_cast<uint8_t>((v.FFlags | TTrackerEventData::flChildTag) & ~TTrackerEventData::flArrayElement);
    // From here on the whole list is searched by tag. Siblings that were never given one can no
    // longer be reached through GetItem, only by position or name.
    FOwner->FFlags |= TTrackerEventData::flTagged;
    return v;
}

TTrackerEventData& TTrackerEventStructure::Update(int32_t Position, int64_t Index, std::string_view Name,
                                                  TTrackerEventData&& Value) {
    TTrackerEventData& v = Update(Position, Index, std::move(Value));
    v.SetName(Name);
    return v;
}

TTrackerEventData& TTrackerEventStructure::Update(int32_t Position, std::string_view Name, TTrackerEventData&& Value) {
    TTrackerEventData& v = Update(Position, std::move(Value));
    v.SetName(Name);
    return v;
}

// ---- versioned decoding ------------------------------------------------------------------

int64_t ReadVarInt(TStream& ASource) {
    // A number comes in groups of 7 bits, lowest first, with the high bit of a byte set while more
    // follow. The lowest bit of the result is the sign: D1 01 gives 81 + 128 = 209, so 209 >> 1 =
    // 104 and, as 209 is odd, -104.
    uint64_t acc = 0;
    int shift = 0;
    for (;;) {
        uint8_t b;
        ASource.ReadBuffer(&b, 1);
        // Groups beyond bit 63 are read but dropped, since a shift by 64 or more is undefined. The
        // stream still ends up behind the number.
        if (shift < 64) acc |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
    }
    const int64_t v = static_cast<int64_t>(acc >> 1);
    return (acc & 1) ? -v : v;
}

// Buffered byte source over a stream; gives the unread bytes back when done.
struct TVersionedDecoder : TValueMaker {
    TStream* Source;
    int64_t Remaining;  // bytes of the stream not yet taken into the buffer
    uint8_t Buf[4096];
    // The bytes from Pos up to Len have been taken from the stream but not yet used.
    int32_t Pos = 0, Len = 0;

    explicit TVersionedDecoder(TStream* ASource) : Source(ASource) {
        Remaining = Source->Size() - Source->Position();
        if (Remaining < 0) Remaining = 0;
    }
    // Returns the read-ahead to the stream.
    void Finish() {
        // The buffer reads ahead by up to 4096 bytes. Stepping back leaves the stream right behind
        // the last byte used, where the next reader expects it. This is done after a failure as
        // well.
        if (Len - Pos > 0) Source->Seek(-(Len - Pos), TSeekOrigin::soCurrent);
        Pos = Len = 0;
    }
    int64_t Left() const { return Remaining + (Len - Pos); }
    bool AtEnd() const { return Left() <= 0; }

    void Fill() {
        // Call this only once the buffer is used up, because it overwrites it. A read may deliver
        // less than asked for; delivering nothing while bytes should remain is an error.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(sizeof(Buf), Remaining));
        if (want <= 0) throw EReadError("Stream read error");
        int32_t got = Source->Read(Buf, want);
        if (got <= 0) throw EReadError("Stream read error");
        Remaining -= got;
        Pos = 0;
        Len = got;
    }
    uint8_t Byte() {
        if (Pos == Len) Fill();
        return Buf[Pos++];
    }
    void Bytes(uint8_t* dst, int64_t n) {
        // The full length is tested first, so a length that is too great fails before a single
        // byte is copied. The loop below then joins as many buffer fills as it takes.
        if (n > Left()) throw EReadError("Stream read error");
        while (n > 0) {
            if (Pos == Len) Fill();
            int32_t c = static_cast<int32_t>(std::min<int64_t>(n, Len - Pos));
            std::memcpy(dst, Buf + Pos, static_cast<size_t>(c));
            Pos += c;
            dst += c;
            n -= c;
        }
    }
    // The same number format as ReadVarInt, read from the buffer. The single byte 07 gives 7 >> 1
    // = 3 and, being odd, -3.
    int64_t VarInt() {
        const uint8_t first = Byte();
        if (!(first & 0x80)) {  // the usual one-byte number
            const int64_t v = first >> 1;
            return (first & 1) ? -v : v;
        }
        uint64_t acc = first & 0x7F;
        int shift = 7;
        for (;;) {
            const uint8_t b = Byte();
            if (shift < 64) acc |= static_cast<uint64_t>(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        const int64_t v = static_cast<int64_t>(acc >> 1);
        return (acc & 1) ? -v : v;
    }
    // A count that must fit in the rest of the stream (every element takes a byte at least).
    int32_t Count(int64_t n) {
        // Tested before the children are allocated: a count of a million with 200 bytes left is
        // refused here instead of reserving memory for a million values.
        if (n < 0 || n > Left() || n > INT32_MAX) throw EReadError("Stream read error");
        return static_cast<int32_t>(n);
    }

    static void RenameNamed(TTrackerEventData& v, const char* name, int32_t dict, int depth);
    static void RenameChildren(TTrackerEventData& v, const TProtocolTypeInfo& e, int depth);

    // The stream describes its own types through markers; the protocol tables only add names and
    // child types. Where the two disagree this gives null, and the value is still decoded, but
    // without names below it.
    static const TProtocolTypeInfo* Entry(int32_t DictIndex, TElementType Kind) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) return nullptr;
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        return e.Kind == Kind ? &e : nullptr;
    }

    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth) { Value(v, DictIndex, Depth, Byte()); }

    // A child of an array or struct; plain integers, the most common values, are read here.
    void Child(TTrackerEventData& c, int32_t DictIndex, int Depth) {
        const uint8_t marker = Byte();
        // At too great a depth this shortcut is passed by, so that Value can raise the nesting
        // error.
        if (marker == 9 && Depth <= MaxDecodeDepth) {
            c.DataType = marker;
            c.vInt = VarInt();
            return;
        }
        Value(c, DictIndex, Depth, marker);
    }

    // The value whose marker byte has been read; v is empty.
    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth, uint8_t marker) {
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        v.DataType = marker;
        switch (marker) {
        case 0: {  // array
            const int32_t n = Count(VarInt());
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Array);
            const int32_t elem = (e && e->Count > 0) ? pt::ChildTypes[e->First] : -1;
            TTrackerEventData* items = Items(v, n);
            for (int32_t i = 0; i < n; ++i) {
                // Set before the element is decoded, because an optional or choice asks there
                // whether it is an array element.
                items[i].SetArrayPosition(i);
                Child(items[i], elem, Depth + 1);
            }
            break;
        }
        case 1: {  // bitarray
            const int64_t bits = VarInt();
            // Full bytes plus one for a remainder: 13 bits take 13 / 8 + 1 = 2 bytes. The length
            // in bits is kept in vInt, since the byte count alone does not tell it.
            const int64_t bytes = bits / 8 + (bits % 8 != 0);  // no overflow near INT64_MAX
            if (bits < 0 || bytes > Left()) throw EReadError("Stream read error");
            v.vInt = bits;
            Bytes(Blob(v, static_cast<uint32_t>(bytes)), bytes);
            break;
        }
        case 2: {  // blob
            const int64_t len = VarInt();
            if (len < 0 || len > Left()) throw EReadError("Stream read error");
            Bytes(Blob(v, static_cast<uint32_t>(len)), len);
            break;
        }
        case 3: {  // choice
            v.vInt = VarInt();
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Choice);
            int32_t alt = -1;
            // An alternative the tables don't know leaves alt at -1. Its value is decoded all the
            // same, without names for its children.
            if (e && v.vInt >= 0 && v.vInt < e->Count) alt = pt::ChildTypes[e->First + v.vInt];
            TTrackerEventData& o = Optional(v);
            o.FName = v.IsArrayElement() ? 0 : v.FName;
            Value(o, alt, Depth + 1);
            break;
        }
        case 4: {  // optional
            // A zero byte means absent: the value then has its type but carries nothing, which
            // callers see as a null Optional().
            if (Byte() != 0) {
                const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Optional);
                TTrackerEventData& o = Optional(v);
                o.FName = v.IsArrayElement() ? 0 : v.FName;
                Value(o, (e && e->Count > 0) ? pt::ChildTypes[e->First] : -1, Depth + 1);
            }
            break;
        }
        case 5: {  // struct
            const int32_t n = Count(VarInt());
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Struct);
            TTrackerEventData* items = Items(v, n);
            // Set even when there are no fields, so an empty structure still counts as tagged.
            // Items does not set it, because arrays use Items too.
            v.FFlags |= TTrackerEventData::flTagged;
            for (int32_t i = 0; i < n; ++i) {
                const int64_t tag = VarInt();
                TTrackerEventData& c = items[i];
                // A tag outside 32 bits becomes INT32_MIN instead of being cut down; 2^32 + 1
                // would otherwise turn into tag 1 and pass for another field.
                c.FTag = (tag >= INT32_MIN && tag <= INT32_MAX) ? static_cast<int32_t>(tag) : INT32_MIN;
                c.FFlags |= TTrackerEventData::flChildTag;
                int32_t type = -1;
                if (e) {
                    // A field whose tag is not in the tables is decoded without a name and with
                    // type -1. It stays reachable by its tag, and the fields behind it are not
                    // disturbed.
                    const int32_t j = FieldOfTag(*e, tag, i);
                    if (j >= 0) {
                        // Name offsets are stored one higher, because 0 in FName means no name.
                        c.FName = pt::ChildNames[e->First + j] + 1;
                        type = pt::ChildTypes[e->First + j];
                    }
                }
                Child(c, type, Depth + 1);
            }
            break;
        }
        case 6:
            v.vInt = Byte();
            break;
        case 7: {
            uint8_t b[4];
            Bytes(b, 4);
            uint32_t x;
            std::memcpy(&x, b, 4);
            v.vInt = static_cast<int64_t>(x);
            break;
        }
        case 8: {
            uint8_t b[8];
            Bytes(b, 8);
            std::memcpy(&v.vInt, b, 8);
            break;
        }
        case 9:
            v.vInt = VarInt();
            break;
        // An unknown marker gives no hint of how long its value is, so there is no place from
        // which reading could go on.
        default: {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Read unsupported element type: %d", marker);
            throw EMPQParser(msg);
        }
        }
    }

    // Position of the field with that tag; fields usually come in tag order, so the field at
    // the child's own position is tried first.
    static int32_t FieldOfTag(const TProtocolTypeInfo& e, int64_t tag, int32_t guess) {
        // The second test falls back to a search when fields were left out: with tags 0, 2, 3 in
        // the stream, the child at position 1 carries tag 2, which the table holds further on.
        if (guess < e.Count && pt::ChildTags[e.First + guess] == tag) return guess;
        for (int32_t i = 0; i < e.Count; ++i)
            if (pt::ChildTags[e.First + i] == tag) return i;
        return -1;
    }

    // The loop delta ahead of each event, a choice of integer widths: read straight away in
    // that usual form, otherwise decoded as a value of its own whose carried number counts.
    int64_t Delta() {
        const uint8_t marker = Byte();
        // In force for the rest of the function, so a delta in an unusual form is built on the
        // heap and freed on return.
        THeapScope heap(*this);
        if (marker == 3) {
            // Says which integer width was chosen. It is read and dropped, as the marker that
            // follows tells how to read the number: 03 00 09 20 gives 20 hex >> 1 = 16 loops, one
            // second.
            VarInt();
            const uint8_t inner = Byte();
            if (inner == 9) return VarInt();
            TTrackerEventData o;
            Value(o, -1, 1, inner);
            return o.vInt;
        }
        TTrackerEventData delta;
        Value(delta, -1, 0, marker);
        // The number of the carried value counts, not that of the value itself; a delta that
        // carries nothing advances the time by 0.
        return delta.Optional() ? delta.Optional()->vInt : 0;
    }
};

void TTrackerEventData::Load(TStream* ASource, int32_t DictIndex) {
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    TVersionedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        d.Value(*this, DictIndex, 0);
    } catch (...) {
        // The part decoded so far already points into the arena. Taking the arena over keeps that
        // memory alive until the partial tree is freed.
        AdoptArena(std::move(arena));
        d.Finish();
        throw;
    }
    AdoptArena(std::move(arena));
    d.Finish();
}

void TTrackerEventData::RenameByDict(std::string_view AName, int32_t DictIndex) {
    if (DictIndex < 0 || DictIndex >= static_cast<int32_t>(ProtocolTypes().size())) return;
    const TProtocolTypeInfo& e = ProtocolTypes()[DictIndex];
    // A tree whose type differs from the table entry keeps its names. The same test guards each
    // child, so a mismatch ends the renaming of that branch and not of its neighbours.
    if (static_cast<uint8_t>(e.Kind) != DataType) return;
    SetName(AName);
    TVersionedDecoder::RenameChildren(*this, e, 0);
}

void TVersionedDecoder::RenameNamed(TTrackerEventData& v, const char* name, int32_t dict, int depth) {
    if (dict < 0 || dict >= static_cast<int32_t>(ProtocolTypes().size())) return;
    const TProtocolTypeInfo& e = ProtocolTypes()[dict];
    if (static_cast<uint8_t>(e.Kind) != v.DataType) return;
    v.SetConstName(name);
    RenameChildren(v, e, depth);
}

void TVersionedDecoder::RenameChildren(TTrackerEventData& v, const TProtocolTypeInfo& e, int depth) {
    if (depth > MaxDecodeDepth) RaiseTooDeep();
    switch (e.Kind) {
    case TElementType::Array: {
        const int32_t elem = e.Count > 0 ? e.Types()[0] : -1;
        for (int32_t i = 0; i < v.Count(); ++i) {
            TTrackerEventData& c = v.FItems[i];
            // The position is set even for an element whose type doesn't match; only its children
            // are then passed over.
            c.SetArrayPosition(i);
            if (elem < 0 || static_cast<uint8_t>(ProtocolTypes()[elem].Kind) != c.DataType) continue;
            RenameChildren(c, ProtocolTypes()[elem], depth + 1);
        }
        break;
    }
    case TElementType::Choice:
        if (v.Optional() && v.vInt >= 0 && v.vInt < e.Count)
            RenameNamed(*v.Optional(), e.Name(static_cast<int32_t>(v.vInt)), e.Types()[static_cast<size_t>(v.vInt)],
                        depth + 1);
        break;
    case TElementType::Optional:
        if (v.Optional() && e.Count > 0) {
            const TProtocolTypeInfo& t = ProtocolTypes()[e.Types()[0]];
            TTrackerEventData& o = *v.Optional();
            if (static_cast<uint8_t>(t.Kind) == o.DataType) {
                // The carried value is called like its holder: inside an array it takes over the
                // position, elsewhere the name. There the element flag must be cleared, or Name
                // would still show a position.
                if (v.IsArrayElement()) {
                    o.SetArrayPosition(v.FTag);
                } else {
                    o.FName = v.FName;
                    o.FFlags &= static_cast<uint8_t>(~TTrackerEventData::flArrayElement);
                }
                RenameChildren(o, t, depth + 1);
            }
        }
        break;
    case TElementType::Struct: {
        const bool tagged = (v.FFlags & TTrackerEventData::flTagged) != 0;
        for (int32_t i = 0; i < v.Count(); ++i) {
            TTrackerEventData& c = v.FItems[i];
            // Versioned structures are matched by their tags. A structure without tags uses the
            // child's position as the tag to look for.
            const int64_t key = tagged ? c.FTag : i;
            const int32_t j = e.FindTag(key);
            if (j >= 0) RenameNamed(c, e.Name(j), e.Types()[static_cast<size_t>(j)], depth + 1);
        }
        break;
    }
    default:
        break;
    }
}

// ---- bit-packed decoding -----------------------------------------------------------------

struct TBitPackedDecoder : TValueMaker {
    TStormBitStream* S;
    // The size of the whole stream in bits, taken once; LeftBits compares it with the current bit
    // position.
    int64_t SizeBits;

    explicit TBitPackedDecoder(TStormBitStream* AS) : S(AS), SizeBits(AS->Size() * 8) {}

    int64_t LeftBits() { return SizeBits - S->BitPosition(); }

    [[noreturn]] static void CantRead() { throw EMPQParser("Can't read"); }
    [[noreturn]] static void TooBig() { throw EDecodeOverflow("Verry big array"); }

    [[noreturn]] static void Unsupported(int32_t DictIndex) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Unsupported element type in dict: %d", DictIndex);
        throw EMPQParser(msg);
    }

    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth) {
        // Bit-packed data has no markers, so the table entry alone decides how many bits are read.
        // With a wrong index there is nothing to fall back on, and decoding has to stop.
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        v.DataType = static_cast<uint8_t>(e.Kind);
        switch (e.Kind) {
        case TElementType::Array: {
            // Numbers are stored as their distance from the type's minimum: with Min 1 and 3 bits,
            // a raw 4 means 5 elements. Blob lengths, choice tags and plain integers work the same
            // way.
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0 || n > MaxBitPackedArrayCount) TooBig();
            TTrackerEventData* items = Items(v, static_cast<int32_t>(n));
            const int32_t elem = pt::ChildTypes[e.First];
            for (int32_t i = 0; i < n; ++i) {
                items[i].SetArrayPosition(i);
                Value(items[i], elem, Depth + 1);
            }
            break;
        }
        case TElementType::BitArray:
            BitArray(v, e);
            break;
        case TElementType::Blob: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            // The bytes start on a byte boundary behind the length, so the bits left over in
            // between are passed over, even for an empty byte string.
            S->AlignToByte();
            // The length is compared with what is left before memory for it is taken.
            if (n < 0 || n * 8 > LeftBits()) throw EReadError("Stream read error");
            uint8_t* dst = Blob(v, static_cast<uint32_t>(n));
            if (n > 0) S->ReadBuffer(dst, n);
            break;
        }
        case TElementType::Choice: {
            const int64_t tag = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            v.vInt = tag;
            if (tag < 0 || tag >= e.Count) TooBig();
            TTrackerEventData& o = Optional(v);
            o.FName = pt::ChildNames[e.First + tag] + 1;
            Value(o, pt::ChildTypes[e.First + tag], Depth + 1);
            break;
        }
        case TElementType::Optional: {
            if (S->ReadBitsValue(1)) {
                TTrackerEventData& o = Optional(v);
                if (v.IsArrayElement()) o.SetArrayPosition(v.FTag);
                else o.FName = v.FName;
                Value(o, pt::ChildTypes[e.First], Depth + 1);
            }
            break;
        }
        case TElementType::Struct: {
            TTrackerEventData* items = Items(v, e.Count);
            // A field read in place skips the depth test in Value, so this is allowed only where a
            // child would pass that test.
            const bool leavesInPlace = Depth < MaxDecodeDepth;
            for (int32_t i = 0; i < e.Count; ++i) {
                TTrackerEventData& c = items[i];
                c.FName = pt::ChildNames[e.First + i] + 1;
                const int32_t type = pt::ChildTypes[e.First + i];
                const TProtocolTypeInfo& f = pt::Types[type];
                if (f.Kind == TElementType::Int && leavesInPlace) {  // the usual field, read here
                    c.DataType = static_cast<uint8_t>(TElementType::Int);
                    // Added as unsigned, because a negative minimum or a large raw value would
                    // overflow a signed sum.
                    c.vInt = static_cast<int64_t>(static_cast<uint64_t>(f.Min) + S->ReadBitsValue(f.Bits));
                } else {
                    Value(c, type, Depth + 1);
                }
            }
            break;
        }
        case TElementType::Bool: {
            uint64_t b;
            if (!S->TryReadBitsValue(1, b)) CantRead();
            v.vInt = static_cast<int64_t>(b);
            break;
        }
        case TElementType::FourCC: {
            // One 32-bit read; its bytes, most significant first, are the four characters.
            const uint64_t x = S->ReadBitsValue(32);
            // Puts the characters into memory in reading order: a read of 41424344 hex is stored
            // as the bytes 41 42 43 44, "ABCD".
            const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
            uint32_t m;
            std::memcpy(&m, b, 4);
            v.vInt = static_cast<int64_t>(m);
            break;
        }
        case TElementType::Int64: {
            const uint64_t x = S->ReadBitsValue(64);
            uint8_t b[8];
            // The bytes are stored most significant first and then copied as they lie. On a
            // little-endian machine a stream value of 1 therefore gives a vInt of 0100000000000000
            // hex, not 1.
            for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(x >> (56 - 8 * i));
            std::memcpy(&v.vInt, b, 8);
            break;
        }
        case TElementType::Int:
            v.vInt = static_cast<int64_t>(static_cast<uint64_t>(e.Min) + S->ReadBitsValue(e.Bits));
            break;
        default:
            Unsupported(DictIndex);
        }
    }

    // A structure whose fields are built only along the kept paths (Keep holds the paths that
    // pass through this structure, Level the position within them that names its fields).
    void Kept(TTrackerEventData& v, int32_t DictIndex, std::span<const TTrackerEventData::TFieldPath> Keep,
              int Level) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        // Paths lead through structures only. If one goes on into another kind, such as an array
        // or optional, that value is built whole.
        if (e.Kind != TElementType::Struct) return Value(v, DictIndex, Level);
        v.DataType = static_cast<uint8_t>(e.Kind);
        TTrackerEventData* items = Items(v, e.Count);
        std::vector<TTrackerEventData::TFieldPath> deeper;
        for (int32_t i = 0; i < e.Count; ++i) {
            TTrackerEventData& c = items[i];
            c.FName = pt::ChildNames[e.First + i] + 1;
            const int32_t type = pt::ChildTypes[e.First + i];
            bool whole = false;
            deeper.clear();
            for (const auto& path : Keep) {
                // Picks the paths that go through field i. With the paths 2-0 and 2-3, field 2
                // passes both down to the next level and every other field is skipped.
                if (path.Length <= Level || path.At[static_cast<size_t>(Level)] != i) continue;
                // A path that ends here asks for the whole field and wins over longer paths into
                // the same one.
                if (path.Length == Level + 1) whole = true;
                else deeper.push_back(path);
            }
            if (whole) {
                Value(c, type, Level + 1);
            } else if (!deeper.empty()) {
                Kept(c, type, deeper, Level + 1);
            } else {
                c.DataType = static_cast<uint8_t>(TElementType::BitArray);  // the null kind: not built
                // The bits of an unwanted field must still be passed over exactly, as the next
                // field starts right behind them.
                Skip(type, Level + 1);
            }
        }
    }

    // Bits a value of each type always takes, or -1 where that depends on the value (arrays
    // and bit arrays of a stated length, optionals, choices, byte strings with their alignment).
    static const int64_t* FixedBitsTable() {
        // Worked out once per process, on first use, and only read afterwards.
        static const std::vector<int64_t> table = [] {
            std::vector<int64_t> t(pt::TypeCount, -2);  // -2: not worked out yet
            auto of = [&t](auto& self, int32_t i) -> int64_t {
                if (i < 0 || i >= pt::TypeCount) return -1;
                if (t[i] != -2) return t[i];
                t[i] = -1;  // a type that contains itself is of no fixed size
                const TProtocolTypeInfo& e = pt::Types[i];
                int64_t bits = -1;
                switch (e.Kind) {
                case TElementType::Int: bits = e.Bits; break;
                case TElementType::Bool: bits = 1; break;
                case TElementType::FourCC: bits = 32; break;
                case TElementType::Int64: bits = 64; break;
                // Fixed only when the length takes no bits and is thus always Min: 0 length bits
                // with Min 32 make 32 bits.
                case TElementType::BitArray: bits = e.Bits == 0 ? e.Min : -1; break;
                case TElementType::Array: {
                    const int64_t elem = e.Bits == 0 && e.Count > 0 ? self(self, pt::ChildTypes[e.First]) : -1;
                    // A count outside the allowed range is left as not fixed, so that Skip goes
                    // the long way and raises the same error as a full read.
                    bits = elem >= 0 && e.Min >= 0 && e.Min <= MaxBitPackedArrayCount ? e.Min * elem : -1;
                    break;
                }
                case TElementType::Struct: {
                    bits = 0;
                    for (int32_t k = 0; k < e.Count && bits >= 0; ++k) {
                        const int64_t f = self(self, pt::ChildTypes[e.First + k]);
                        // One field of unknown size makes the whole structure unknown. Otherwise
                        // the sizes add up: a 5-bit integer, a bool and a four-character code make
                        // 5 + 1 + 32 = 38.
                        bits = f < 0 ? -1 : bits + f;
                    }
                    break;
                }
                default: break;
                }
                return t[i] = bits;
            };
            for (int32_t i = 0; i < pt::TypeCount; ++i) of(of, i);
            return t;
        }();
        return table.data();
    }
    const int64_t* Fixed = FixedBitsTable();  // by type; indexes are checked before use

    // Passes over n bits by reading them: the pending bits, whole bytes, the rest. (Seeking
    // could make a compressed source start decompressing again from its beginning.)
    void SkipBits(int64_t n) {
        if (n <= 64) {
            if (n > 0) S->ReadBitsValue(static_cast<int>(n));
            return;
        }
        // Tested for the whole stretch before the first read, so a length that is too great fails
        // without moving the stream.
        if (n > LeftBits()) CantRead();
        // Bytes can be read directly only once the rest of the current byte is used up. For 100
        // bits with 3 pending, that is 3 bits, then 97 / 8 = 12 bytes, then 1 last bit.
        const int pending = S->FillBitsCount();
        if (pending) S->ReadBitsValue(pending);
        n -= pending;
        uint8_t scrap[4096];
        for (int64_t bytes = n / 8; bytes > 0;) {
            const auto k = static_cast<int32_t>(std::min<int64_t>(bytes, sizeof scrap));
            if (S->Read(scrap, k) != k) CantRead();
            bytes -= k;
        }
        if (n % 8) S->ReadBitsValue(static_cast<int>(n % 8));
    }

    // Moves past one value of the type, with the checks reading it makes, building nothing.
    void Skip(int32_t DictIndex, int Depth) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        // Most of the saving comes from here: a value of fixed size is passed in one step, without
        // visiting its fields.
        if (const int64_t fixed = Fixed[DictIndex]; fixed >= 0) return SkipBits(fixed);
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        switch (e.Kind) {
        case TElementType::Array: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0 || n > MaxBitPackedArrayCount) TooBig();
            const int32_t elem = pt::ChildTypes[e.First];
            if (const int64_t each = Fixed[elem]; each >= 0) {
                // Divides instead of multiplying, so that a large count cannot overflow the
                // product before it is compared.
                if (each > 0 && n > LeftBits() / each) CantRead();
                return SkipBits(n * each);
            }
            for (int64_t i = 0; i < n; ++i) Skip(elem, Depth + 1);
            break;
        }
        case TElementType::BitArray: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0) CantRead();
            SkipBits(n);
            break;
        }
        case TElementType::Blob: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            S->AlignToByte();
            if (n < 0 || n * 8 > LeftBits()) throw EReadError("Stream read error");
            SkipBits(n * 8);
            break;
        }
        case TElementType::Choice: {
            const int64_t tag = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (tag < 0 || tag >= e.Count) TooBig();
            Skip(pt::ChildTypes[e.First + tag], Depth + 1);
            break;
        }
        case TElementType::Optional:
            if (S->ReadBitsValue(1)) Skip(pt::ChildTypes[e.First], Depth + 1);
            break;
        case TElementType::Struct: {
            // Runs of fields of a fixed size are passed over at once.
            int64_t run = 0;
            for (int32_t i = 0; i < e.Count; ++i) {
                const int32_t type = pt::ChildTypes[e.First + i];
                if (const int64_t f = Fixed[type]; f >= 0) {
                    run += f;
                    continue;
                }
                // The fixed fields gathered so far must be passed first, since the next field's
                // length is read from the stream right behind them. With sizes 8, 1, variable, 32
                // this skips 9 bits, then the variable field, and 32 bits at the end.
                SkipBits(run);
                run = 0;
                Skip(type, Depth + 1);
            }
            SkipBits(run);
            break;
        }
        default:
            Unsupported(DictIndex);
        }
    }

    // n bits as one number: the pending bits on top, then whole bytes, then the low bits of one
    // more byte, each run placed below the previous one.
    void BitArray(TTrackerEventData& v, const TProtocolTypeInfo& e) {
        const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
        v.vInt = n;
        if (n < 0 || n > LeftBits()) CantRead();
        const uint32_t bytes = static_cast<uint32_t>((n + 7) / 8);
        uint8_t* dst = Blob(v, bytes);
        std::memset(dst, 0, bytes);
        // The number is aligned to the low end: 10 bits take 2 bytes and start at offset 16 - 10 =
        // 6, so the top six bits of the first byte stay 0. The buffer is cleared above because put
        // only adds bits.
        int64_t at = static_cast<int64_t>(bytes) * 8 - n;  // bit offset from the top of dst
        auto put = [&](uint64_t x, int w) {  // w is 1-8
            const int shift = static_cast<int>(at & 7);
            // Places x in a 16-bit window across two bytes. For 4 bits 1011 at offset 6, B000 hex
            // >> 6 = 02C0 hex: the first byte gets 02 and the second C0.
            const unsigned window = (static_cast<unsigned>(x) << (16 - w)) >> shift;
            dst[at >> 3] |= static_cast<uint8_t>(window >> 8);
            // Touches the second byte only if bits reach it; at the end of the number that byte
            // would lie behind the buffer.
            if (shift + w > 8) dst[(at >> 3) + 1] |= static_cast<uint8_t>(window);
            at += w;
        };
        int64_t rest = n;
        // Using up the pending bits first brings the stream to a byte boundary, so the reads in
        // the loop below take whole bytes.
        const int first = static_cast<int>(std::min<int64_t>(rest, S->FillBitsCount()));
        if (first) put(S->ReadBitsValue(first), first);
        rest -= first;
        // Whole bytes up to eight at a time: a read of 8k bits is the k byte reads in a row.
        while (rest >= 8) {
            const int k = static_cast<int>(std::min<int64_t>(rest / 8, 8));
            const uint64_t x = S->ReadBitsValue(8 * k);
            for (int i = k - 1; i >= 0; --i) {
                const auto byte = static_cast<uint8_t>(x >> (8 * i));
                if ((at & 7) == 0) {
                    dst[at >> 3] = byte;
                    at += 8;
                } else {
                    put(byte, 8);
                }
            }
            rest -= 8 * k;
        }
        if (rest) put(S->ReadBitsValue(static_cast<int>(rest)), static_cast<int>(rest));
    }
};

void TTrackerEventData::LoadByDict(TStormBitStream* ASource, int32_t DictIndex, size_t MemoryLimit) {
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    // In a bit-packed stream a few bits can stand for a value that takes far more memory, so the
    // size of the input does not bound the size of the tree.
    arena->SetLimit(MemoryLimit);
    TBitPackedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        d.Value(*this, DictIndex, 0);
    } catch (...) {
        AdoptArena(std::move(arena));
        throw;
    }
    AdoptArena(std::move(arena));
}

void TTrackerEventData::LoadByDict(TStormBitStream* ASource, int32_t DictIndex, std::span<const TFieldPath> Keep,
                                   size_t MemoryLimit) {
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    arena->SetLimit(MemoryLimit);
    TBitPackedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        // Level 0 is the root structure. The stream ends where a full load would leave it, because
        // fields that aren't kept are passed over bit by bit.
        d.Kept(*this, DictIndex, Keep, 0);
    } catch (...) {
        AdoptArena(std::move(arena));
        throw;
    }
    AdoptArena(std::move(arena));
}

// ---- event streams -----------------------------------------------------------------------

namespace {

struct TEventKind {
    const char* Name = nullptr;
    int32_t Dict = -1;
};

// The name and description of each event id of a stream, looked up once per id.
struct TEventKinds {
    // The key is the id alone, so one object must serve a single version and event class; each
    // load makes its own.
    std::array<TEventKind, 256> Known{};

    TEventKind Of(int32_t Id, int32_t Version, TEventType EventClass) {
        auto lookUp = [&] {
            TEventKind k;
            k.Name = GetProtocolEventNameRef(Id, EventClass);  // raises for an unknown id
            k.Dict = GetProtocolTypeIndex(Version, Id, EventClass);
            return k;
        };
        // Ids beyond the table are looked up each time instead of being stored.
        if (Id < 0 || Id >= static_cast<int32_t>(Known.size())) return lookUp();
        TEventKind& k = Known[static_cast<size_t>(Id)];
        // If the lookup raises, the entry keeps its null name and the id is tried anew next time.
        if (!k.Name) k = lookUp();
        return k;
    }
};

} // namespace

void TOwnedValue::reset() {
    if (!FValue) return;
    // A value in the list's storage is only destroyed in place, since its memory belongs to the
    // arena. The destructor still has to run for content that may have moved to the heap.
    if (FInList) FValue->~TTrackerEventData();
    else delete FValue;
    FValue = nullptr;
    FInList = false;
}

void TOwnedValue::TakeFrom(TOwnedValue& Other) {
    // A value in the list ends with the list, so it is moved into a new one on the heap that can
    // outlive it. This object must be empty, as its pointer is overwritten.
    if (Other.FInList) {
        FValue = new TTrackerEventData(std::move(*Other.FValue));  // copies what the list holds
        Other.reset();
    } else {
        FValue = Other.FValue;
        Other.FValue = nullptr;
    }
    FInList = false;
}

TTrackerEvent& TTrackerEvents::Append() {
    // True for the first event and whenever the last chunk is full. Chunks never move, so
    // references to earlier events survive further appends, which a plain vector would not allow.
    if (FCount == FChunks.size() * ChunkSize) {
        FChunks.reserve(FChunks.size() + 1);
        FChunks.push_back(static_cast<TTrackerEvent*>(::operator new(sizeof(TTrackerEvent) * ChunkSize)));
    }
    TTrackerEvent* ev = new (&FChunks[FCount / ChunkSize][FCount % ChunkSize]) TTrackerEvent();
    // Counted only once the event is constructed, so Clear never destroys one that doesn't exist.
    ++FCount;
    return *ev;
}

void TTrackerEvents::Clear() {
    // Events go first, then their chunks, and the arena last, because the events' values lie in it
    // and are destroyed along with them.
    for (size_t i = 0; i < FCount; ++i) (*this)[i].~TTrackerEvent();
    for (TTrackerEvent* c : FChunks) ::operator delete(c);
    FChunks.clear();
    FCount = 0;
    FArena.reset();
}

void TTrackerEvents::Load(TStream* ASource, int32_t Version, TEventType EventClass) {
    // An existing arena is kept, so loading again adds to the events already listed, which still
    // use it.
    if (!FArena) FArena.reset(new TValueArena);
    TVersionedDecoder d(ASource);
    d.Arena = FArena.get();
    const int64_t total = d.Left();
    TEventKinds kinds;
    uint32_t time = 0;
    try {
        while (!d.AtEnd()) {
            // Deltas add up to the loop of each event: 16, 0 and 32 put three events at loops 16,
            // 16 and 48.
            time += static_cast<uint32_t>(d.Delta());
            // An id in another form means the position in the stream is lost; going on would turn
            // the bytes that follow into invented events.
            if (const uint8_t marker = d.Byte(); marker != 9) {
                char msg[160];
                std::snprintf(msg, sizeof msg,
                              "Tracker events are damaged: event %d (byte %lld of %lld) has no event id "
                              "(value type %d where an integer belongs)",
                              Count() + 1, static_cast<long long>(total - d.Left() - 1),
                              static_cast<long long>(total), static_cast<int>(marker));
                throw EMPQParser(msg);
            }
            const int64_t id = d.VarInt();
            // An id outside 32 bits becomes INT32_MIN, so that it is not cut down to the number of
            // some other event.
            const int32_t id32 = (id >= INT32_MIN && id <= INT32_MAX) ? static_cast<int32_t>(id) : INT32_MIN;
            // Looked up before Append, so an unknown id raises without leaving an empty event at
            // the end of the list.
            const TEventKind kind = kinds.Of(id32, Version, EventClass);
            TTrackerEvent& ev = Append();
            ev.TimeSpan = static_cast<int32_t>(time);
            ev.EventType = id;
            ev.SetConstName(kind.Name);
            d.Value(ev, kind.Dict, 0);
        }
    } catch (...) {
        // Events read before the failure stay in the list, and the last of them may be decoded
        // only in part.
        d.Finish();
        throw;
    }
    d.Finish();
}

void TTrackerEvents::LoadByDict(TStormBitStream* ASource, int32_t Version, TEventType EventClass) {
    if (!FArena) FArena.reset(new TValueArena);
    TBitPackedDecoder d(ASource);
    d.Arena = FArena.get();
    const int32_t userDict = GetProtocolTypeIndex(Version, -1, etSingle);
    // The id -1 asks for the type of the event id itself, whose bit width is the same throughout
    // the stream.
    const int32_t idBits = pt::Types[GetProtocolTypeIndex(Version, -1, EventClass)].Bits;
    const int64_t size = ASource->Size();
    // Two bits ahead of each delta choose its width: selector 1 reads 14 bits, so a delta of up to
    // 16383 loops fits.
    static constexpr int DeltaBits[4] = {6, 14, 22, 32};
    TEventKinds kinds;
    uint64_t time = 0;
    while (ASource->Position() < size) {
        const int t = static_cast<int>(ASource->ReadBitsValue(2));
        time += ASource->ReadBitsValue(DeltaBits[t]);
        // Placed in the list's storage, attached once the event exists.
        TTrackerEventData* user = d.Single();
        d.Value(*user, userDict, 0);
        const uint64_t id = ASource->ReadBitsValue(idBits);
        const TEventKind kind = kinds.Of(static_cast<int32_t>(id), Version, EventClass);
        TTrackerEvent& ev = Append();
        ev.TimeSpan = static_cast<int32_t>(static_cast<uint32_t>(time));
        ev.EventType = static_cast<int64_t>(id);
        ev.EventData.FValue = user;
        // Tells TOwnedValue that this memory belongs to the arena, so that it isn't deleted on its
        // own.
        ev.EventData.FInList = true;
        ev.SetConstName(kind.Name);
        d.Value(ev, kind.Dict, 0);
        // Each event starts on a byte boundary; without this step the next selector would be read
        // from the padding bits.
        ASource->AlignToByte();
    }
}

// ---- helpers -----------------------------------------------------------------------------

std::string ReadMapHeaderName(TStream& ASource) {
    TTrackerEventData root(&ASource, {}, -1);
    // Follows item 0 of the root and then item 1 of that. If either is missing, or the last is not
    // a byte string, the name is empty.
    const TTrackerEventData* a = root.GetItem(0);
    const TTrackerEventData* b = a ? a->GetItem(1) : nullptr;
    return b ? b->AsString() : std::string();
}

std::string FormatGameTime(int64_t Loops, const std::string& Format, int64_t Offset) {
    // The parts are worked out from the absolute time and the minus sign goes in front of the
    // whole text, so no part shows a sign of its own.
    int64_t t = Loops + Offset;
    std::string sign;
    if (t < 0) {
        sign = "-";
        t = -t;
    }
    // 16 loops make a second: 58008 loops are 3625.5 seconds, which gives 1 hour, 0 minutes, 25
    // seconds and a fraction of 5000. Hours start again at 0 after 23.
    const int hours = static_cast<int>((t / 60 / 60 / 16) % 24);
    const int minutes = static_cast<int>((t / 60 / 16) % 60);
    const int seconds = static_cast<int>((t / 16) % 60);
    // One loop is 625 ten-thousandths of a second, so the fraction has four digits and goes up to
    // 9375.
    const int fraction = static_cast<int>((t * 625) % 10000);
    // Only integer conversions take the four numbers in turn; any other conversion is copied
    // as it stands, so a format from settings can never read a missing argument.
    const int args[4] = {hours, minutes, seconds, fraction};
    int next = 0;
    std::string out = sign;
    for (size_t i = 0; i < Format.size(); ++i) {
        if (Format[i] != '%') {
            out += Format[i];
            continue;
        }
        // Looks past flags, width and precision to the letter of the conversion. Length modifiers
        // and "*" are not accepted, so each conversion takes exactly one int.
        size_t j = i + 1;
        while (j < Format.size() && std::strchr("-+ #0", Format[j])) ++j;
        while (j < Format.size() && std::isdigit(static_cast<unsigned char>(Format[j]))) ++j;
        if (j < Format.size() && Format[j] == '.') {
            ++j;
            while (j < Format.size() && std::isdigit(static_cast<unsigned char>(Format[j]))) ++j;
        }
        // "%%" gives a percent sign only if nothing stands between the two, and it uses up none of
        // the numbers.
        if (j < Format.size() && Format[j] == '%' && j == i + 1) {
            out += '%';
            i = j;
        } else if (j < Format.size() && std::strchr("diuxX", Format[j]) && j - i < 16) {
            char conv[24];
            std::memcpy(conv, Format.data() + i, j - i + 1);
            conv[j - i + 1] = '\0';
            // Bounds what one conversion can add: a width of 200 is cut to 63 characters.
            char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The numbers are taken in order whatever the format means by them: "%d:%02d" shows
            // hours and minutes. A fifth conversion and later ones print 0.
            std::snprintf(buf, sizeof buf, conv, next < 4 ? args[next] : 0);
#pragma GCC diagnostic pop
            ++next;
            out += buf;
            i = j;
        } else {
            // Only the percent sign is copied here; the loop then takes the characters after it as
            // ordinary text, so "%ld" comes out unchanged.
            out += '%';
        }
    }
    return out;
}

} // namespace selvaro
