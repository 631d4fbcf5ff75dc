// The MNDX root file of the game storage: maps a stored file name to its content key.
//
// Names live in three "MAR" name databases: tries encoded as bit vectors with rank and
// select support, with edge labels that are single characters or shared name fragments.
// Database 0 holds package names, database 1 the file names below a package; a table of
// root entries gives, per file and package, the content key. The databases are queried
// in their stored form; nothing per name is built.
#pragma once

#include "gamedata/CASCStorage.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

// Bounded little-endian reader over the bytes of a root file.
class TMNDXReader {
public:
    TMNDXReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    uint32_t U32();
    uint64_t U64();
    void Skip(uint64_t Count);
    void Seek(uint64_t Position);
    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    // A stored array: 64-bit byte length (a multiple of ElementSize), the bytes, padding to 8.
    void ReadArray(std::vector<uint8_t>& Out, size_t ElementSize);
    template <typename T> void ReadArray(std::vector<T>& Out, size_t ElementSize) {
        std::vector<uint8_t> raw;
        ReadArray(raw, ElementSize);
        Out.resize(raw.size() / ElementSize);
        if (!raw.empty()) std::memcpy(Out.data(), raw.data(), raw.size());
    }
    const uint8_t* Data() const { return FData; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

#pragma pack(push, 1)
struct TTriplet {
    uint32_t BaseValue;
    uint32_t Value1;
    uint32_t Value2;
    // Set bits before the i-th group of 64 bits of the block (i = 0..7).
    uint32_t FullValue(int i) const;
};

struct TNameFragment {
    uint32_t ItemIndex;
    uint32_t NextIndex;
    uint32_t FragOffs;
    bool IsSingleChar() const { return FragOffs >= 0xFFFFFF00u; }
    uint8_t Char() const { return static_cast<uint8_t>(FragOffs & 0xFF); }
};

struct TMNDXRootEntry {
    uint32_t Flags;
    uint8_t EncodingKey[16];
    uint32_t FileSize;
    bool IsPresent() const { return (Flags & 0x80000000u) != 0; }
    uint32_t PackIndex() const { return Flags & 0x00FFFFFFu; }
};

struct TMarInfo {
    uint32_t Index;
    uint64_t DataSize;
    uint64_t DataOffset;
};
#pragma pack(pop)

// A bit vector with rank and select support.
class TSparseArray {
public:
    std::vector<uint32_t> ItemBits;
    uint32_t TotalItemCount = 0;
    uint32_t ValidItemCount = 0;
    std::vector<TTriplet> BaseValues;
    std::vector<uint32_t> ArrayDwords_38;   // select hints for clear bits
    std::vector<uint32_t> ArrayDwords_50;   // select hints for set bits

    void Load(TMNDXReader& Reader);
    bool IsItemPresent(uint64_t Index) const {
        return Index < TotalItemCount && (Index >> 5) < ItemBits.size() &&
               ((ItemBits[Index >> 5] >> (Index & 31)) & 1) != 0;
    }
    // Rank: the number of set bits below Index.
    uint32_t GetItemValue(uint64_t Index) const;
    // Select for clear bits: the position of clear bit number ItemIndex (from 0);
    // TotalItemCount when there is none.
    uint32_t sub_1959CB0(uint32_t ItemIndex) const;
    // Select for set bits: the position of set bit number NextOfs (from 0).
    uint32_t sub_1959F50(uint32_t NextOfs) const;

private:
    uint32_t Select(uint32_t N, bool SetBits) const;
    uint32_t BlockCount(uint32_t Block, bool SetBits) const;
};

// Fixed-width integers packed into 32-bit words.
class TBitEntryArray {
public:
    std::vector<uint32_t> Data;
    uint32_t BitsPerEntry = 0;
    uint32_t EntryBitMask = 0;
    uint64_t TotalEntries = 0;

    void Load(TMNDXReader& Reader);
    uint32_t GetBitEntry(uint64_t EntryIndex) const;
};

struct TFindNameResult {
    std::string SearchMask;   // the normalized name
    size_t CharIndex = 0;
    uint32_t ItemIndex = 0;
    bool AtEnd() const { return CharIndex >= SearchMask.size(); }
    int Next() const { return static_cast<uint8_t>(SearchMask[CharIndex]); }
};

class TNameIndex {
public:
    std::vector<uint8_t> NameFragments;
    TSparseArray PathMarks;

    void Load(TMNDXReader& Reader);
    bool CheckFragment(TFindNameResult& Search, uint32_t Ofs) const;
};

class TFileNameDatabase {
public:
    TSparseArray CollisionTable;
    TSparseArray FileNameIndexes;
    TSparseArray CollisionHiBitsIndexes;
    std::vector<uint8_t> FrgmDist_LoBits;
    TBitEntryArray FrgmDist_HiBits;
    TNameIndex PathFragmentTable;
    std::unique_ptr<TFileNameDatabase> NextDB;
    std::vector<TNameFragment> HashTable;
    uint32_t NameFragIndexMask = 0;
    uint32_t field_214 = 0;

    void Load(TMNDXReader& Reader, int Depth = 0);
    // One trie step from Search.ItemIndex; true when an edge matched.
    bool MatchNext(TFindNameResult& Search) const;
    // Matches the fragment that ends at Node (read upward) against the name.
    bool CheckNodeFragment(TFindNameResult& Search, uint32_t Node) const;
    uint32_t GetFragmentOffset(uint32_t Node) const;

private:
    bool MatchFragment(TFindNameResult& Search, uint32_t Offset) const;
};

class TMNDXRoot : public TRootHandler {
public:
    // Reads the whole root file; raises ECASCLoadError on format errors.
    explicit TMNDXRoot(TStream& AStream);

    void Insert(const std::string& FileName, const TCASCArray& EncodingKey) override;
    bool Search(void* Data, uint32_t& FileSize, uint32_t& LocaleFlags) override;
    void EndSearch(void* Data) override;
    bool GetKey(const std::string& FileName, TCASCArray& Entry) override;
    const char* TypeName() const override { return "MNDX"; }

    size_t FileCount() const { return FBucketEntries.empty() ? 0 : FBucketEntries.size() - 1; }
    const std::vector<TMNDXRootEntry>& Entries() const { return FAllEntries; }

private:
    TFileNameDatabase FFileNameDatabase[3];
    std::vector<TMNDXRootEntry> FAllEntries;
    std::vector<uint32_t> FBucketEntries;
};

} // namespace selvaro
