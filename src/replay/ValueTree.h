// The generic value tree every decoded replay part is made of: a value holds a number and
// either children (array, struct), bytes (blob, bitarray) or the value it carries (choice,
// present optional).
//
// Children of a versioned struct are addressed by field tag, of a bit-packed struct by field
// position in its type entry. Names point into the constant protocol tables (or, for a name
// a caller invents, into a process-wide pool that is never freed); they are never copied per
// value.
#pragma once

#include "replay/StormReplayProtocols.h"
#include "replay/ValueArena.h"
#include "replay/generated/ProtocolTables.h"
#include "streams/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace selvaro {

class TStormBitStream;
class TTrackerEventData;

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

} // namespace selvaro
