/*
 * Builds, moves, copies and frees the tree of decoded values and gives indexed, tagged and named
 * access to its children. FHolds says whether a value's storage is a list of items, a blob or one
 * optional value, and FFlags says whether that storage lies in an arena. Decoders fill values from
 * an arena and hand it to the root through AdoptArena; changes made later take heap storage, so
 * one tree may mix both. FreeContent is the full release, arena included, and code that replaces
 * content must call it before writing new storage. A TTrackerEventStructure holds no items itself
 * and works on its owner's fields.
 */
#include "replay/ValueTree.h"
#include "replay/ValueMaker.h"
#include "streams/Utf8.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace selvaro {

namespace {

// Names a caller invents are pooled once per process and never freed; a value holds the
// pooled name's number.
struct TNamePool {
    std::mutex Lock;
    // The transparent comparison lets find take a string_view without building a string first.
    std::map<std::string, uint32_t, std::less<>> Ids;
    // Each pointer is the text of a key in Ids. Map nodes stay in place and no entry is erased, so
    // the pointers remain valid as the pool grows.
    std::deque<const char*> Texts;  // by number
};

TNamePool& NamePool() {
    static TNamePool pool;
    return pool;
}

} // namespace

// ---- value -------------------------------------------------------------------------------

TTrackerEventData::TTrackerEventData(TStream* ASource, std::string_view AName, int32_t DictIndex) {
    SetName(AName);
    if (!ASource) return;
    try {
        Load(ASource, DictIndex);
    } catch (...) {
        FreeContent();  // no destructor runs for a value whose constructor failed
        throw;
    }
}

// The unique_ptr already owns the value while it loads, so an exception needs no cleanup here,
// unlike in the loading constructor.
std::unique_ptr<TTrackerEventData> TTrackerEventData::CreateByDict(TStormBitStream* ASource, int32_t DictIndex,
                                                                   std::string_view AName) {
    auto v = std::make_unique<TTrackerEventData>();
    v->SetName(AName);
    if (ASource) v->LoadByDict(ASource, DictIndex);
    return v;
}

TTrackerEventData::TTrackerEventData(TTrackerEventData&& Other) noexcept { TakeFrom(Other); }

// Other must not live inside this value's content, which is freed before Other is read.
// SetOptional moves first and frees second, so it does not have this limit.
TTrackerEventData& TTrackerEventData::operator=(TTrackerEventData&& Other) noexcept {
    if (this != &Other) {
        FreeContent();
        TakeFrom(Other);
    }
    return *this;
}

// Moves Other's content into this empty value; storage in an arena owned elsewhere is copied.
void TTrackerEventData::TakeFrom(TTrackerEventData& Other) {
    // Taking the pointer alone would leave this value dangling once the arena's owner is freed,
    // hence the deep copy.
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
    // FItems and FBlob share these bytes, so this one copy moves a pointer as well as inline blob
    // bytes.
    std::memcpy(FInline, Other.FInline, sizeof(FInline));
    Other.FItems = nullptr;
    Other.FCount = 0;
    Other.FHolds = hoNothing;
    // Ownership has passed on, so Other must no longer look like an arena root. Its name and the
    // flArrayElement and flChildTag marks stay with it.
    Other.FFlags &= static_cast<uint8_t>(~(flTagged | flArenaItems | flArenaRoot));
}

// A deep copy on the heap.
void TTrackerEventData::CopyFrom(const TTrackerEventData& Other) {
    vInt = Other.vInt;
    DataType = Other.DataType;
    FName = Other.FName;
    FTag = Other.FTag;
    // The arena flags are left out because the copy's storage comes from the heap.
    FFlags = Other.FFlags & static_cast<uint8_t>(flTagged | flArrayElement | flChildTag);
    // Whatever was here is overwritten, not freed, so the target must be empty when the copy
    // starts.
    FItems = nullptr;
    FCount = 0;
    FHolds = hoNothing;
    if (Other.FHolds == hoItems) {
        // AllocItems goes through FreeContent, which clears flTagged, so the flag is saved and put
        // back.
        const uint8_t tagged = FFlags & flTagged;
        AllocItems(static_cast<int32_t>(Other.FCount));
        FFlags |= tagged;
        for (uint32_t i = 0; i < Other.FCount; ++i) FItems[i].CopyFrom(Other.FItems[i]);
    } else if (Other.FHolds == hoBlob) {
        SetBlob(Other.Blob());
    } else if (Other.FHolds == hoOptional) {
        FItems = new TTrackerEventData();
        // Attached before it is filled, so that FreeContent can still release it if the nested
        // copy throws.
        FHolds = hoOptional;
        FItems->CopyFrom(*Other.FItems);
    }
}

// Destroys the content but leaves flArenaRoot alone, so a root must come here through FreeContent.
// Destructors run for arena items too, since a child there may have been given heap storage later;
// only the release of the memory is left to the arena.
void TTrackerEventData::DropStorage() {
    const bool arena = (FFlags & flArenaItems) != 0;
    switch (FHolds) {
    case hoItems:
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

// A root takes the FreeContent path whatever it holds: DropStorage would clear FItems, the only
// way back to the arena, and leave flArenaRoot set.
void TTrackerEventData::ReleaseItems() {
    if (FFlags & flArenaRoot) FreeContent();
    else if (FHolds == hoItems || FHolds == hoBlob) DropStorage();
}

void TTrackerEventData::ReleaseOptional() {
    if (FFlags & flArenaRoot) FreeContent();
    else if (FHolds == hoOptional) DropStorage();
}

void TTrackerEventData::FreeContent() {
    TValueArena* owned = nullptr;
    if (FFlags & flArenaRoot) {
        // Must come before DropStorage clears FItems. The root's storage is the arena's first
        // allocation, so the arena pointer sits Header (16) bytes in front of it.
        owned = TValueArena::Of(FItems);
        FFlags &= static_cast<uint8_t>(~flArenaRoot);
    }
    DropStorage();
    delete owned;  // after the values that live in it
}

// Makes this value the owner of the arena it was decoded into. A null arena, or one that allocated
// nothing, needs no owner and goes with the parameter on return.
void TTrackerEventData::AdoptArena(TValueArenaPtr Arena) {
    if (!Arena || !Arena->First()) return;
    // Without flArenaItems these bytes may be inline blob data and not a pointer, so they are
    // compared only when the flag is set.
    const void* mine = (FFlags & flArenaItems) ? static_cast<const void*>(FItems) : nullptr;
    if (mine == Arena->First()) {
        FFlags |= flArenaRoot;
        // From here flArenaRoot stands for the ownership, and FreeContent deletes the arena.
        Arena.release();
        return;
    }
    // Not reached by the decoders (a value's own storage is the first they make); keep the
    // tree valid anyway by moving it off the arena.
    TTrackerEventData copy;
    // The copy is complete before the old content goes, and Arena itself is destroyed on return,
    // when nothing here points into it any more.
    copy.CopyFrom(*this);
    FreeContent();
    TakeFrom(copy);
}

void TTrackerEventData::Clear() { FreeContent(); }

// Outside a decoder run, storage comes from the heap (a maker without an arena).
void TTrackerEventData::AllocItems(int32_t Count) {
    // A Count of zero or less leaves the value empty, holding nothing, and not a list of no items.
    FreeContent();
    TValueMaker{}.Items(*this, Count);
}

void TTrackerEventData::AllocBlob(uint32_t Size) {
    FreeContent();
    TValueMaker{}.Blob(*this, Size);
}

// The span lasts only until the content changes or the value moves or dies, because a small blob
// lies inside the value itself.
std::span<const uint8_t> TTrackerEventData::Blob() const {
    if (FHolds != hoBlob) return {};
    return {BlobInline() ? FInline : FBlob, FCount};
}

// Bytes must not view this value's own blob, which AllocBlob frees first. Empty input still makes
// the value hold a blob, of size 0.
void TTrackerEventData::SetBlob(std::span<const uint8_t> Bytes) {
    AllocBlob(static_cast<uint32_t>(Bytes.size()));
    if (!Bytes.empty()) std::memcpy(BlobData(), Bytes.data(), Bytes.size());
}

TTrackerEventData& TTrackerEventData::SetOptional(TTrackerEventData&& Value) {
    // Moved out before FreeContent, so Value may be part of the content about to be freed.
    auto* carried = new TTrackerEventData(std::move(Value));
    FreeContent();
    FItems = carried;
    FHolds = hoOptional;
    return *carried;
}

// An array element has no stored name; its FTag gives one, so a tag of 3 reads "[3]".
std::string TTrackerEventData::Name() const {
    if (IsArrayElement()) return "[" + std::to_string(FTag) + "]";
    const char* n = NameText(FName);
    return n ? std::string(n) : std::string();
}

bool TTrackerEventData::NameEquals(std::string_view AName) const {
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
    // With the flag left set, Name would go on returning the bracketed number in place of the new
    // name.
    FFlags &= static_cast<uint8_t>(~flArrayElement);
}


// Returns the same number for the same text each time. The number is the position in Texts
// combined with PooledName, so the third new name gets 2 | PooledName; it is computed before the
// push_back that fills that position.
uint32_t TTrackerEventData::PoolNameId(std::string_view AName) {
    TNamePool& pool = NamePool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    auto it = pool.Ids.find(AName);
    if (it == pool.Ids.end()) {
        it = pool.Ids.emplace(std::string(AName), static_cast<uint32_t>(pool.Texts.size()) | PooledName).first;
        pool.Texts.push_back(it->first.c_str());
    }
    return it->second;
}

// Gives null for a number the pool has not handed out. The text may be used after the lock is
// released, as pooled names are never freed.
const char* TTrackerEventData::PooledNameText(uint32_t Id) {
    TNamePool& pool = NamePool();
    std::lock_guard<std::mutex> guard(pool.Lock);
    const size_t i = Id & ~PooledName;
    return i < pool.Texts.size() ? pool.Texts[i] : nullptr;
}

std::string TTrackerEventData::AsString() const {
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
        int len = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        // A sequence cut off by the end of the blob is invalid: E2 82 as the last two bytes
        // becomes two U+FFFD.
        bool ok = len > 0 && i + len <= b.size();
        for (int k = 1; ok && k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below the minimum of 0x80, so each of its two bytes is replaced.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(&b[i]), static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            AppendUtf8(out, 0xFFFD);
            // Only the lead byte is skipped, so a good character behind it survives: E2 41 becomes
            // U+FFFD and then "A".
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

// Nothing is checked: the owner must hold items and Position must be from 0 to Count() - 1.
TTrackerEventData& TTrackerEventStructure::operator[](int32_t Position) const { return FOwner->FItems[Position]; }

bool TTrackerEventStructure::HasIndices() const { return (FOwner->FFlags & TTrackerEventData::flTagged) != 0; }

// A result of 0 can be a real tag or mean that there is none.
int64_t TTrackerEventStructure::Index(int32_t Position) const {
    if (!HasIndices() || Position < 0 || Position >= Count()) return 0;
    return FOwner->FItems[Position].FTag;
}

// In a tagged list Index is a tag, and the first child carrying it wins; without tags it is a
// plain position. The flChildTag test passes over slots that Resize made and nobody filled, whose
// FTag is no key.
TTrackerEventData* TTrackerEventStructure::GetItem(int64_t Index) const {
    const int32_t n = Count();
    if (HasIndices()) {
        for (int32_t i = 0; i < n; ++i)
            if (FOwner->FItems[i].FTag == Index && (FOwner->FItems[i].FFlags & TTrackerEventData::flChildTag))
                return &FOwner->FItems[i];
        return nullptr;
    }
    if (Index < 0 || Index >= n) return nullptr;
    return &FOwner->FItems[Index];
}

TTrackerEventData* TTrackerEventStructure::GetByName(std::string_view AName) const {
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
        if (FOwner->FItems[i].NameEquals(AName)) return &FOwner->FItems[i];
    return nullptr;
}

// False for an untagged list, even where GetItem would find a child at that position.
bool TTrackerEventStructure::ContainsKey(int64_t Index) const {
    if (!HasIndices()) return false;
    return GetItem(Index) != nullptr;
}

bool TTrackerEventStructure::ContainsKey(std::string_view AName) const { return GetByName(AName) != nullptr; }

void TTrackerEventStructure::Clear() {
    if (FOwner->FHolds == TTrackerEventData::hoItems) FOwner->FreeContent();
}

// Only grows; a smaller or equal count changes nothing. References to the old items are invalid
// afterwards.
void TTrackerEventStructure::Resize(int32_t NewCount) {
    const int32_t old = Count();
    if (NewCount <= old) return;
    // The grown list is on the heap; children moved out of an arena are copied.
    auto* items = static_cast<TTrackerEventData*>(::operator new(sizeof(TTrackerEventData) * static_cast<size_t>(NewCount)));
    for (int32_t i = 0; i < old; ++i) new (&items[i]) TTrackerEventData(std::move(FOwner->FItems[i]));
    for (int32_t i = old; i < NewCount; ++i) new (&items[i]) TTrackerEventData();
    // FreeContent clears flTagged, and without it GetItem would start to read tags as positions.
    const uint8_t tagged = FOwner->FFlags & TTrackerEventData::flTagged;
    FOwner->FreeContent();  // the moved-from children, a blob or a carried value
    FOwner->FItems = items;
    FOwner->FCount = static_cast<uint32_t>(NewCount);
    FOwner->FHolds = TTrackerEventData::hoItems;
    FOwner->FFlags |= tagged;
}

// Writing past the end grows the list: position 4 in a list of 2 gives 5 items, with 2 and 3 left
// empty. Value must not be an item of this list, since growing destroys the old items before Value
// is read.
TTrackerEventData& TTrackerEventStructure::Update(int32_t Position, TTrackerEventData&& Value) {
    if (Position < 0) throw EMPQParser("Wrong position");
    if (Position >= Count()) Resize(Position + 1);
    // Read before the assignment, which overwrites both with Value's own. A tagged slot thus keeps
    // its tag when its value is replaced.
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
    // FTag now holds a tag and not an array position, so flArrayElement must go or Name would
    // print the tag in brackets.
    v.FFlags = static_cast<uint8_t>((v.FFlags | TTrackerEventData::flChildTag) & ~TTrackerEventData::flArrayElement);
    // From now on GetItem searches the whole list by tag, so children without one can no longer be
    // found by index.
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
    // Set after the move, which brings Value's own name along.
    v.SetName(Name);
    return v;
}

} // namespace selvaro
