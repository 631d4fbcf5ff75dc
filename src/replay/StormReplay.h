// Decoded replay parts: the generic value tree (TTrackerEventData), events and event lists,
// the versioned and bit-packed decoders, and TStormReplay, which loads every part of a
// replay or save file.
//
// Children of a versioned struct are addressed by field tag, of a bit-packed struct by field
// position in its type entry. Names point into the constant protocol tables (or, for a name
// a caller invents, into a process-wide pool that is never freed); they are never copied per
// value.
#pragma once

#include "replay/BattleTagInfo.h"
#include "replay/StormReplayProtocols.h"
#include "replay/generated/ProtocolTables.h"
#include "streams/Exception.h"
#include "streams/MPQLib.h"
#include "streams/Stream.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace selvaro {

class TStormBitStream;
class TTrackerEventData;

// Bump storage for the values one decoder run makes; freed as a whole with its owner (the
// root value it was decoded into, or the event list).
class TValueArena;
struct TValueArenaDeleter {
    void operator()(TValueArena* Arena) const;
};
using TValueArenaPtr = std::unique_ptr<TValueArena, TValueArenaDeleter>;

// Upper bounds that keep a crafted file from exhausting memory or the stack.
constexpr int32_t MaxBitPackedArrayCount = 20000;
constexpr int32_t MaxDecodeDepth = 64;

// Children of an array or struct value. A light handle onto its owner's child list; get it
// with TTrackerEventData::Structure().
class TTrackerEventStructure {
public:
    explicit TTrackerEventStructure(TTrackerEventData* AOwner) : FOwner(AOwner) {}

    // When the children carry tags (versioned structs), Index is a tag: the child with that
    // tag or nullptr. Otherwise Index is a position (nullptr outside the list).
    TTrackerEventData* GetItem(int64_t Index) const;
    // The first child with that name, else nullptr.
    TTrackerEventData* GetByName(std::string_view AName) const;
    bool ContainsKey(int64_t Index) const;  // a tag present among the children
    bool ContainsKey(std::string_view AName) const;
    int32_t Count() const;
    // Children in order (DataArray).
    std::span<TTrackerEventData> DataArray() const;
    TTrackerEventData& operator[](int32_t Position) const;
    // True when the children carry tags (Indices non-empty).
    bool HasIndices() const;
    // Tag of the child at a position (Indices); 0 without tags.
    int64_t Index(int32_t Position) const;
    void Clear();

    // Makes room for Count children (existing ones are kept); new children are empty.
    void Resize(int32_t Count);
    // Stores a child at a position, growing the list when needed. The overload with Index
    // also stores the tag (the list then carries tags); with Name the name is set as well.
    TTrackerEventData& Update(int32_t Position, TTrackerEventData&& Value);
    TTrackerEventData& Update(int32_t Position, int64_t Index, TTrackerEventData&& Value);
    TTrackerEventData& Update(int32_t Position, int64_t Index, std::string_view Name, TTrackerEventData&& Value);
    TTrackerEventData& Update(int32_t Position, std::string_view Name, TTrackerEventData&& Value);

private:
    TTrackerEventData* FOwner;
};

// One decoded value. Besides its number it holds one of: children (array, struct), bytes
// (blob, bitarray) or the value it carries (choice, present optional); storing one of them
// replaces the other.
class TTrackerEventData {
public:
    TTrackerEventData() = default;
    // Versioned: names the value, then decodes it from ASource when given (DictIndex -1: no
    // description).
    TTrackerEventData(TStream* ASource, std::string_view AName, int32_t DictIndex);
    // Bit-packed: names the value, then decodes it from ASource when given.
    static std::unique_ptr<TTrackerEventData> CreateByDict(TStormBitStream* ASource, int32_t DictIndex,
                                                           std::string_view AName);
    ~TTrackerEventData() { Clear(); }
    TTrackerEventData(TTrackerEventData&& Other) noexcept;
    TTrackerEventData& operator=(TTrackerEventData&& Other) noexcept;
    TTrackerEventData(const TTrackerEventData&) = delete;
    TTrackerEventData& operator=(const TTrackerEventData&) = delete;

    // Integer value; bit length of a bitarray; tag of a choice; 0/1 of a bool; raw bytes of a
    // fourcc or eight-byte value (little-endian memory order = stream order).
    int64_t vInt = 0;

    TElementType Kind() const { return static_cast<TElementType>(DataType); }
    // Bytes of a blob, or the bits of a bitarray (ceil(n / 8) bytes, most significant first).
    std::span<const uint8_t> Blob() const;
    void SetBlob(std::span<const uint8_t> Bytes);
    // The chosen value of a choice, the carried value of a present optional; else nullptr.
    TTrackerEventData* Optional() const { return FHolds == hoOptional ? FItems : nullptr; }
    TTrackerEventData& SetOptional(TTrackerEventData&& Value);
    TTrackerEventStructure Structure() { return TTrackerEventStructure(this); }
    TTrackerEventStructure Structure() const { return TTrackerEventStructure(const_cast<TTrackerEventData*>(this)); }

    // Shortcuts onto Structure().
    TTrackerEventData* GetItem(int64_t Index) const { return Structure().GetItem(Index); }
    TTrackerEventData* GetByName(std::string_view AName) const { return Structure().GetByName(AName); }
    int32_t Count() const { return static_cast<int32_t>(FCount); }

    // The value's name: field or alternative name, "[%d]" for array elements, or a caller's name.
    std::string Name() const;
    // The name without formatting: nullptr for array elements (see ArrayPosition).
    const char* NameRef() const { return IsArrayElement() ? nullptr : NameText(FName); }
    bool IsArrayElement() const { return (FFlags & flArrayElement) != 0; }
    int32_t ArrayPosition() const { return IsArrayElement() ? FTag : -1; }
    bool NameEquals(std::string_view AName) const;
    // Any text; table names are used as they are, others are pooled once per process.
    void SetName(std::string_view AName);
    // A constant NUL-terminated string that outlives the value (table names, literals).
    void SetConstName(const char* AName) {
        FName = NameId(AName);
        FFlags &= static_cast<uint8_t>(~flArrayElement);
    }
    void SetArrayPosition(int32_t Position) {
        FName = 0;
        FTag = Position;
        FFlags |= flArrayElement;
    }

    // Blob bytes as UTF-8 text (invalid sequences become U+FFFD); empty for other kinds.
    std::string AsString() const;

    // Frees children, optional value and blob; vInt, DataType and Name stay.
    void Clear();
    // Versioned decoding of one value (DictIndex -1: no description).
    void Load(TStream* ASource, int32_t DictIndex);
    // Bit-packed decoding of one value described by entry DictIndex. Raises EMPQParser when the
    // values would take more than MemoryLimit bytes.
    void LoadByDict(TStormBitStream* ASource, int32_t DictIndex, size_t MemoryLimit = SIZE_MAX);
    // A field by its positions from the top structure: {1, {8}} is field 8, {2, {0, 1}} field 1
    // of field 0.
    struct TFieldPath {
        int32_t Length;
        std::array<int32_t, 4> At;
    };
    // The same, building only the fields Keep names (each whole). Every other field of the
    // structures on the way is passed over by its size, checked as reading it would be, and
    // left empty (the null kind) in its place, so kept fields keep their positions.
    void LoadByDict(TStormBitStream* ASource, int32_t DictIndex, std::span<const TFieldPath> Keep,
                    size_t MemoryLimit = SIZE_MAX);
    // Names an existing versioned tree after entry DictIndex.
    void RenameByDict(std::string_view AName, int32_t DictIndex);

private:
    friend class TTrackerEventStructure;
    friend class TOwnedValue;
    friend struct TValueMaker;
    friend struct TVersionedDecoder;
    friend struct TBitPackedDecoder;

    // flArenaItems: the children, bytes or carried value live in an arena and are not freed
    // one by one; flArenaRoot: this value owns that arena.
    enum : uint8_t {
        flTagged = 1,
        flArrayElement = 2,
        flChildTag = 4,
        flArenaItems = 8,
        flArenaRoot = 32,
    };
    // What the storage pointer holds.
    enum : uint8_t { hoNothing, hoItems, hoBlob, hoOptional };

    // Names are ids: 0 for none, a table name's offset + 1, or a pooled name with the top bit.
    static constexpr uint32_t PooledName = 0x80000000u;
    static uint32_t NameId(const char* AName) {
        if (!AName) return 0;
        const char* table = protocol_tables::NameChars;
        if (AName >= table && AName < table + protocol_tables::NameCharCount)
            return static_cast<uint32_t>(AName - table) + 1;
        return PoolNameId(AName);
    }
    static const char* NameText(uint32_t Id) {
        if (Id == 0) return nullptr;
        if (Id & PooledName) return PooledNameText(Id);
        return protocol_tables::NameChars + (Id - 1);
    }
    static uint32_t PoolNameId(std::string_view AName);
    static const char* PooledNameText(uint32_t Id);

    void FreeContent();
    // Frees the children or bytes / the carried value, whichever is held.
    void ReleaseItems();
    void ReleaseOptional();
    void DropStorage();
    // True when the storage belongs to an arena owned elsewhere: moving such a value away
    // copies it, so that nothing outlives the arena.
    bool InForeignArena() const { return (FFlags & (flArenaItems | flArenaRoot)) == flArenaItems; }
    void CopyFrom(const TTrackerEventData& Other);
    void TakeFrom(TTrackerEventData& Other);
    // After a decoder run into this value: takes ownership of the arena it filled.
    void AdoptArena(TValueArenaPtr Arena);
    bool BlobInline() const { return FCount <= sizeof(FInline); }
    TTrackerEventData* Items() const { return FItems; }
    void AllocItems(int32_t Count);
    void AllocBlob(uint32_t Size);
    uint8_t* BlobData() { return BlobInline() ? FInline : FBlob; }

    union {
        TTrackerEventData* FItems = nullptr;  // array/struct children, or the carried value
        uint8_t* FBlob;                      // blob/bitarray bytes when more than 8
        uint8_t FInline[8];                  // blob/bitarray bytes up to 8
    };
    uint32_t FName = 0;   // name id
    uint32_t FCount = 0;  // number of children, or blob bytes
    int32_t FTag = 0;     // tag under a tagged parent, or the position of an array element
    uint8_t FFlags = 0;
    uint8_t FHolds = hoNothing;

public:
    // The kind of this value (a TElementType code).
    uint8_t DataType = 0;
};

// Owning pointer to a value that may live in an event list's storage. Moving it to another
// owner makes a heap copy, so that it outlives the list.
class TOwnedValue {
public:
    TOwnedValue() = default;
    ~TOwnedValue() { reset(); }
    TOwnedValue(TOwnedValue&& Other) noexcept { TakeFrom(Other); }
    TOwnedValue& operator=(TOwnedValue&& Other) noexcept {
        if (this != &Other) {
            reset();
            TakeFrom(Other);
        }
        return *this;
    }
    TOwnedValue(const TOwnedValue&) = delete;
    TOwnedValue& operator=(const TOwnedValue&) = delete;

    TTrackerEventData* get() const { return FValue; }
    TTrackerEventData* operator->() const { return FValue; }
    TTrackerEventData& operator*() const { return *FValue; }
    explicit operator bool() const { return FValue != nullptr; }
    bool operator==(std::nullptr_t) const { return FValue == nullptr; }
    void reset();

private:
    friend class TTrackerEvents;
    void TakeFrom(TOwnedValue& Other);

    TTrackerEventData* FValue = nullptr;
    bool FInList = false;  // placed in a list's storage: destroyed there, never deleted
};

// One event: the payload is the value itself.
class TTrackerEvent : public TTrackerEventData {
public:
    int32_t TimeSpan = 0;   // game loops since the start (16 per second)
    int64_t EventType = 0;  // the event id within its category
    // The user id preceding game and message events; nullptr for tracker events.
    TOwnedValue EventData;

    void Clear() {
        TTrackerEventData::Clear();
        EventData.reset();
    }
};

// Owning list of events. Events are stored in fixed chunks, so they never move while the list
// grows.
class TTrackerEvents {
    template <bool Const> class TIterator;

public:
    using iterator = TIterator<false>;
    using const_iterator = TIterator<true>;

    TTrackerEvents() = default;
    ~TTrackerEvents() { Clear(); }
    TTrackerEvents(const TTrackerEvents&) = delete;
    TTrackerEvents& operator=(const TTrackerEvents&) = delete;

    // Versioned event stream until the source's end.
    void Load(TStream* ASource, int32_t Version, TEventType EventClass);
    // Bit-packed event stream until the source's end.
    void LoadByDict(TStormBitStream* ASource, int32_t Version, TEventType EventClass);

    int32_t Count() const { return static_cast<int32_t>(FCount); }
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    TTrackerEvent& operator[](size_t i) { return FChunks[i / ChunkSize][i % ChunkSize]; }
    const TTrackerEvent& operator[](size_t i) const { return FChunks[i / ChunkSize][i % ChunkSize]; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, FCount}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FCount}; }
    void Clear();

private:
    static constexpr size_t ChunkSize = 1024;

    template <bool Const> class TIterator {
    public:
        using List = std::conditional_t<Const, const TTrackerEvents, TTrackerEvents>;
        using value_type = TTrackerEvent;
        using reference = std::conditional_t<Const, const TTrackerEvent&, TTrackerEvent&>;
        using pointer = std::conditional_t<Const, const TTrackerEvent*, TTrackerEvent*>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        TIterator() = default;
        TIterator(List* AList, size_t AIndex) : FList(AList), FIndex(AIndex) {}
        reference operator*() const { return (*FList)[FIndex]; }
        pointer operator->() const { return &(*FList)[FIndex]; }
        TIterator& operator++() {
            ++FIndex;
            return *this;
        }
        TIterator operator++(int) {
            TIterator t = *this;
            ++FIndex;
            return t;
        }
        bool operator==(const TIterator& Other) const { return FIndex == Other.FIndex; }

    private:
        List* FList = nullptr;
        size_t FIndex = 0;
    };

    // A new empty event at the end.
    TTrackerEvent& Append();

    TValueArenaPtr FArena;  // the events' values; freed after the events
    std::vector<TTrackerEvent*> FChunks;  // storage for ChunkSize events each
    size_t FCount = 0;
};

// The variable-length integer of the versioned encoding.
int64_t ReadVarInt(TStream& ASource);
// AsString of child tag 1 of child tag 0 of one undescribed versioned value (map headers).
std::string ReadMapHeaderName(TStream& ASource);
// Loops + Offset as hours, minutes, seconds and ten-thousandths of a second passed to a
// printf-style Format (which may use only the first three).
std::string FormatGameTime(int64_t Loops, const std::string& Format, int64_t Offset);

// ---- Replay loader ------------------------------------------------------------------------

enum TReplayFile : uint8_t {
    rfDetail,
    rfInitData,
    rfTrackerEvents,
    rfGameEvents,
    rfMessageEvents,
    rfAttributes,
    rfBattlelobby,
    // With rfBattlelobby: every part of the lobby is built (the dump). Without it only the parts
    // the program reads are (accounts and players, the game's files and modules); the rest,
    // most of the lobby's decoding work, is passed over by its size.
    rfWholeLobby,
};
using TReplayFiles = uint8_t;  // bit set of TReplayFile
constexpr TReplayFiles ReplayFilesAll = 127;  // every part; the lobby as the program reads it
constexpr TReplayFiles ReplayFilesNoLobby = 63;
constexpr TReplayFiles ReplayFileBit(TReplayFile f) { return static_cast<TReplayFiles>(1u << f); }
// What the statistics, the counters and the conditions read: every part but the game and the
// message events, which are most of a replay's decoding work and memory. The viewer (chat) and
// the dump load everything.
constexpr TReplayFiles ReplayFilesForStatistics =
    ReplayFilesAll & static_cast<TReplayFiles>(~(ReplayFileBit(rfGameEvents) | ReplayFileBit(rfMessageEvents)));

struct TStormVersionInfo {
    int32_t DataBuildVersion = 0;  // the build used for every table selection
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Revision = 0;
    int32_t ProgBuild = 0;
    std::string Region;  // realm code from the lobby file; empty without one
};

struct TMD5Hash {
    std::array<uint8_t, 16> bytes{};
    uint32_t A() const { return Word(0); }
    uint32_t B() const { return Word(1); }
    uint32_t C() const { return Word(2); }
    uint32_t D() const { return Word(3); }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" reading the bytes as a GUID (first three
    // groups little-endian).
    std::string AsGUID() const;
    std::string Hex() const;  // 32 lower-case hex digits
    bool operator==(const TMD5Hash&) const = default;

private:
    uint32_t Word(int i) const {
        return uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    }
};

struct TModInfo {
    uint32_t Id = 0;
    TBattleTagInfo Author;
    std::string HashS2MA;  // 64 lower-case hex digits
    std::string HashS2MH;
    uint8_t Priority = 0;
    std::vector<TModInfo*> Dependencies;  // into the same list; nullptr when not found
};

struct TModLoaderInfo {
    // Never resized after Init, so the Dependencies pointers stay valid.
    std::vector<TModInfo> Mods;

    TModLoaderInfo() = default;
    TModLoaderInfo(const TModLoaderInfo&) = delete;
    TModLoaderInfo& operator=(const TModLoaderInfo&) = delete;

    void Init(const TTrackerEventData& Battlelobby);
    void Clear() { Mods.clear(); }
    TModInfo* GetMap();      // the single mod with Priority 0
    TModInfo* GetMainMod();  // the first dependency of the map
    TModInfo* GetModExt();   // the single mod with Priority 1
};

using TAttributeType = uint32_t;

struct TAttributeData {
    uint32_t Namespace = 0;
    std::array<uint8_t, 4> Value{};  // stored bytes last to first, zero bytes skipped
    // The value bytes up to the first zero byte, as text.
    std::string AsText() const;
};

class TAttributeEvents {
public:
    // Raises on a short read and (with an empty message) on a repeated scope and id.
    explicit TAttributeEvents(TStream& ASource);

    uint8_t Source = 0;
    uint32_t mapNamespace = 0;
    // scope (16 for the whole match, else init-data slot + 1) -> attribute id -> data
    std::map<uint8_t, std::map<TAttributeType, TAttributeData>> attributes;
};

// Battle tag of one lobby playersInfo entry.
TBattleTagInfo ExtractBattleTag(const TTrackerEventData& PlayerInfo);
// All playersInfo entries of a decoded lobby, in order.
std::vector<TBattleTagInfo> ExtractBattleTags(const TTrackerEventData& Battlelobby);

// The largest lobby the program reads, inside a replay or as the file the game writes while a
// match loads. Real ones stay far below (280 KB in the longest matches seen).
constexpr uint32_t MaxLobbySize = 4u << 20;
// The most memory the decoded values of a lobby may take. A real lobby of 280 KB decodes whole
// into about 3 MB (the parts counting reads into 60 KB), so any lobby of the largest size fits;
// the values of a crafted one, made of the smallest fields, could take hundreds of times its size.
constexpr size_t MaxLobbyValueMemory = 64u << 20;

// The largest size each inner file may claim in the archive's tables. Real replays stay far
// below (in the longest matches seen: tracker events 8.4 MB, game events 4.4 MB, lobby 280 KB,
// init data 140 KB, details 1.5 KB); a file that claims more is damaged or made to exhaust
// memory, and is refused before any of it is decompressed.
struct TReplayPartLimits {
    uint32_t Details = 1u << 20;
    uint32_t InitData = 16u << 20;
    uint32_t TrackerEvents = 128u << 20;
    uint32_t Attributes = 1u << 20;
    uint32_t GameEvents = 256u << 20;
    uint32_t MessageEvents = 16u << 20;
    uint32_t Battlelobby = MaxLobbySize;
    // Not a size in the tables: the memory the lobby's decoded values may take.
    size_t LobbyValues = MaxLobbyValueMemory;
};

class TStormReplay {
public:
    TStormReplay() = default;
    TStormReplay(const TStormReplay&) = delete;
    TStormReplay& operator=(const TStormReplay&) = delete;

    void LoadFromFile(const std::string& FileName, TReplayFiles NeedLoad);
    // Takes ownership of ASource when ANeedCloseStream is set (also on failure).
    void LoadFromStream(TStream* ASource, bool ANeedCloseStream, TReplayFiles NeedLoad);

    // One part from the given stream (an inner file), replacing the previous tree. Every part
    // must be decoded to its last byte; bytes left over raise EMPQParser. Details that are not
    // a match record (no player list, title or time) are refused too.
    void LoadDetail(TStream* ASource, bool CloseStream);
    void LoadInitData(TStream* ASource, bool CloseStream);
    void LoadTrackerEvents(TStream* ASource, bool CloseStream);
    void LoadGameEvents(TStream* ASource, bool CloseStream);
    void LoadMessageEvents(TStream* ASource, bool CloseStream);
    void LoadAttributes(TStream* ASource, bool CloseStream);
    // Reads nothing for builds up to 38792. Raises "Can't read all" when bytes remain, and
    // EMPQParser when the values would take more memory than PartLimits.LobbyValues. Builds
    // only the parts the program reads unless Whole (see rfWholeLobby).
    void LoadBattlelobby(TStream* ASource, bool CloseStream, bool Whole = true);

    TMPQUserDataHeader FHeader;
    std::unique_ptr<TTrackerEventData> Header;
    std::unique_ptr<TTrackerEventData> Detail;
    std::unique_ptr<TTrackerEventData> InitData;
    std::unique_ptr<TTrackerEventData> Battlelobby;
    std::unique_ptr<TTrackerEvents> TrackerEvents;
    std::unique_ptr<TTrackerEvents> GameEvents;
    std::unique_ptr<TTrackerEvents> MessageEvents;
    std::unique_ptr<TAttributeEvents> Attributes;
    TStormVersionInfo Version;
    TMD5Hash ReplayHash;
    TModLoaderInfo ModInfo;
    // Size limits applied by LoadFromStream (tests lower them).
    TReplayPartLimits PartLimits;

    // The part being loaded when the last load failed ("header", "details", "initdata",
    // "tracker", "attributes", "game", "message", "lobby"); empty when none failed.
    const std::string& FailedPart() const { return FFailedPart; }

private:
    std::string FFailedPart;
};

} // namespace selvaro
