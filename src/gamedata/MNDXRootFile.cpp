/*
 * Loads the root file once and then answers name lookups by walking bit-level tries. The TMNDXRoot
 * constructor checks the header, loads three TFileNameDatabase objects through the bounded reader
 * and builds FBucketEntries, which gives the first root entry of a file. GetKey normalizes a name,
 * steps through the package database with MatchNext, goes on in the file database, and turns the
 * nodes it ends on into numbers by rank. A TFindNameResult carries the place in the name and the
 * current node between these calls. Wrong formats and short data raise exceptions, while an
 * unknown name gives false.
 */
#include "gamedata/MNDXRootFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace selvaro {

namespace {

// Nested fragment databases deeper than this are treated as damage.
constexpr int kMaxDatabaseDepth = 8;

// Lets Select finish inside one byte without a bit loop: for 20 (binary 10100), Pos[20][0] is 2
// and Pos[20][1] is 4. Slots past the number of set bits stay 0.
struct TByteSelectTable {
    // Position of the r-th set bit (r = 0..7) in each byte value.
    uint8_t Pos[256][8] = {};
    TByteSelectTable() {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) Pos[v][r++] = static_cast<uint8_t>(b);
        }
    }
};
const TByteSelectTable kSelect;

inline uint32_t PopCount(uint32_t v) { return static_cast<uint32_t>(std::popcount(v)); }

} // namespace

// ---------------------------------------------------------------------------------------

uint32_t TMNDXReader::U32() {
    // FPos never exceeds FSize, so this subtraction cannot wrap; the other bounds checks of the
    // reader rely on the same rule.
    if (FSize - FPos < 4) throw EReadError("Stream read error");
    uint32_t v;
    std::memcpy(&v, FData + FPos, 4);
    FPos += 4;
    return v;
}

uint64_t TMNDXReader::U64() {
    if (FSize - FPos < 8) throw EReadError("Stream read error");
    uint64_t v;
    std::memcpy(&v, FData + FPos, 8);
    FPos += 8;
    return v;
}

void TMNDXReader::Skip(uint64_t Count) {
    if (FSize - FPos < Count) throw EReadError("Stream read error");
    FPos += static_cast<size_t>(Count);
}

void TMNDXReader::Seek(uint64_t Position) {
    if (Position > FSize) throw EReadError("Stream read error");
    FPos = static_cast<size_t>(Position);
}

void TMNDXReader::ReadArray(std::vector<uint8_t>& Out, size_t ElementSize) {
    uint64_t length = U64();
    if (length % ElementSize != 0) throw ECASCLoadError("Wrong array size");
    // Checked before the copy, so a damaged length raises an error instead of asking for a huge
    // buffer.
    if (FSize - FPos < length) throw EReadError("Stream read error");
    Out.assign(FData + FPos, FData + FPos + length);
    FPos += static_cast<size_t>(length);
    // A 12-byte array is followed by 4 bytes of padding, a 16-byte one by none. Padding cut short
    // by the end of the data is accepted, and min keeps FPos within FSize.
    size_t pad = (8 - (length & 7)) & 7;
    FPos = std::min(FSize, FPos + pad);
}

// ---------------------------------------------------------------------------------------

uint32_t TTriplet::FullValue(int i) const {
    // The counts are cumulative from the start of the block, so the fields widen: at most 64 for
    // group 1 fits 7 bits, at most 192 for group 3 fits 8, and from group 4 (up to 256) on 9 bits
    // are needed.
    switch (i) {
    case 0: return BaseValue;
    case 1: return BaseValue + (Value1 & 0x7F);
    case 2: return BaseValue + ((Value1 >> 7) & 0xFF);
    case 3: return BaseValue + ((Value1 >> 15) & 0xFF);
    case 4: return BaseValue + (Value1 >> 23);
    case 5: return BaseValue + (Value2 & 0x1FF);
    case 6: return BaseValue + ((Value2 >> 9) & 0x1FF);
    case 7: return BaseValue + ((Value2 >> 18) & 0x1FF);
    default: throw ECASCLoadError("Wrong triplet index");
    }
}

void TSparseArray::Load(TMNDXReader& Reader) {
    Reader.ReadArray(ItemBits, 4);
    TotalItemCount = Reader.U32();
    ValidItemCount = Reader.U32();
    if (ValidItemCount > TotalItemCount) throw ECASCLoadError("Corrupted MNDX file");
    Reader.ReadArray(BaseValues, 12);
    Reader.ReadArray(ArrayDwords_38, 4);
    Reader.ReadArray(ArrayDwords_50, 4);
}

uint32_t TSparseArray::GetItemValue(uint64_t Index) const {
    if (Index >= TotalItemCount) return ValidItemCount;
    size_t block = static_cast<size_t>(Index >> 9);
    if (block >= BaseValues.size()) return 0;
    // Stored counts cover whole 64-bit groups; the rest is counted from the bits. For Index 300
    // that is the count before group 4 (bit 256), plus all of word 8, plus the low 12 bits of word
    // 9.
    uint32_t value = BaseValues[block].FullValue(static_cast<int>((Index >> 6) & 7));
    size_t word = static_cast<size_t>(Index >> 5);
    if (word >= ItemBits.size()) return value;
    if (Index & 32) value += PopCount(ItemBits[word - 1]);
    uint32_t bit = Index & 31;
    if (bit) value += PopCount(ItemBits[word] & ((1u << bit) - 1));
    return value;
}

// Set (or clear) bits before a 512-bit block.
uint32_t TSparseArray::BlockCount(uint32_t Block, bool SetBits) const {
    // With 1000 set bits before block 3 there are 3 * 512 - 1000 = 536 clear ones. Block must be
    // below BaseValues.size().
    uint32_t base = BaseValues[Block].BaseValue;
    return SetBits ? base : Block * 512 - base;
}

uint32_t TSparseArray::Select(uint32_t N, bool SetBits) const {
    const std::vector<uint32_t>& hints = SetBits ? ArrayDwords_50 : ArrayDwords_38;
    const uint32_t available = SetBits ? ValidItemCount : TotalItemCount - ValidItemCount;
    if (N >= available || BaseValues.empty()) return TotalItemCount;
    size_t k = N >> 9;
    if (k >= hints.size()) return TotalItemCount;
    // A hint is the position of bit number k * 512 itself, so an exact multiple needs no search.
    if ((N & 511) == 0) return hints[k];

    // The block holding the answer lies between the hints for N and for the next multiple.
    const uint32_t lastBlock = static_cast<uint32_t>(BaseValues.size() - 1);
    // Shifting a bit position by 9 gives its block: for N = 700, hints of 900 and 2600 limit the
    // search to blocks 1 to 5. Clamping to lastBlock keeps damaged hints from indexing past
    // BaseValues.
    uint32_t lo = std::min(hints[k] >> 9, lastBlock);
    uint32_t hi = k + 1 < hints.size() ? std::min(hints[k + 1] >> 9, lastBlock) : lastBlock;
    if (hi < lo) hi = lo;
    if (hi - lo < 10) {
        while (lo < hi && BlockCount(lo + 1, SetBits) <= N) ++lo;
    } else {
        // Last block whose count before it is at most N.
        while (lo < hi) {
            // Rounded up, because lo = mid would make no progress with hi = lo + 1 if mid were
            // rounded down.
            uint32_t mid = lo + (hi - lo + 1) / 2;
            if (BlockCount(mid, SetBits) <= N) lo = mid;
            else hi = mid - 1;
        }
    }
    const uint32_t block = lo;
    const TTriplet& t = BaseValues[block];
    uint32_t before = BlockCount(block, SetBits);
    // Hints and block counts that disagree end here; otherwise rem would wrap around.
    if (before > N) return TotalItemCount;
    uint32_t rem = N - before;

    // The 64-bit group, by the cumulative counts of the triplet.
    int group = 0;
    // Taken from the last group down, the first count not above rem marks the group; if none fits,
    // it is group 0. For clear bits the count is turned round: 50 set bits before group 3 mean 192
    // - 50 = 142 clear ones.
    for (int g = 7; g > 0; --g) {
        uint32_t count = t.FullValue(g) - t.BaseValue;
        if (!SetBits) count = static_cast<uint32_t>(g) * 64 - count;
        if (count <= rem) {
            group = g;
            break;
        }
    }
    if (group > 0) {
        uint32_t count = t.FullValue(group) - t.BaseValue;
        rem -= SetBits ? count : static_cast<uint32_t>(group) * 64 - count;
    }
    // A block spans 16 words and a group two of them, so the answer must lie in this word or the
    // next.
    size_t word = static_cast<size_t>(block) * 16 + static_cast<size_t>(group) * 2;
    for (int w = 0; w < 2; ++w, ++word) {
        if (word >= ItemBits.size()) return TotalItemCount;
        uint32_t bits = SetBits ? ItemBits[word] : ~ItemBits[word];
        uint32_t c = PopCount(bits);
        if (rem >= c) {
            rem -= c;
            continue;
        }
        // rem is now below the word's count, so one of the four bytes holds the bit.
        for (int byte = 0; byte < 4; ++byte) {
            uint32_t b = (bits >> (8 * byte)) & 0xFF;
            uint32_t cb = PopCount(b);
            if (rem < cb) return static_cast<uint32_t>(word * 32 + static_cast<size_t>(byte) * 8 + kSelect.Pos[b][rem]);
            rem -= cb;
        }
    }
    // Reached when the stored counts promise more bits than the two words contain.
    return TotalItemCount;
}

uint32_t TSparseArray::sub_1959CB0(uint32_t ItemIndex) const { return Select(ItemIndex, false); }
// Gives TotalItemCount too when there is no such bit.
uint32_t TSparseArray::sub_1959F50(uint32_t NextOfs) const { return Select(NextOfs, true); }

// ---------------------------------------------------------------------------------------

void TBitEntryArray::Load(TMNDXReader& Reader) {
    Reader.ReadArray(Data, 4);
    BitsPerEntry = Reader.U32();
    // GetBitEntry joins at most two words, which is enough for entries of up to 32 bits.
    if (BitsPerEntry > 32) throw ECASCLoadError("Wrong BitsPerEntry");
    EntryBitMask = Reader.U32();
    TotalEntries = Reader.U64();
}

uint32_t TBitEntryArray::GetBitEntry(uint64_t EntryIndex) const {
    uint64_t b = EntryIndex * BitsPerEntry;
    uint64_t w = b >> 5;
    uint32_t s = static_cast<uint32_t>(b & 31);
    if (w >= Data.size()) return 0;
    uint32_t value;
    if (BitsPerEntry + s <= 32) {
        value = Data[w] >> s;
    } else {
        // The entry crosses into the next word: with 10 bits per entry, entry 3 starts at bit 30
        // and takes 2 bits from word 0 and 8 from word 1. Here s is at least 1, so the shift by 32
        // - s stays defined.
        uint32_t next = w + 1 < Data.size() ? Data[w + 1] : 0;
        value = (Data[w] >> s) | (next << (32 - s));
    }
    return value & EntryBitMask;
}

// ---------------------------------------------------------------------------------------

void TNameIndex::Load(TMNDXReader& Reader) {
    Reader.ReadArray(NameFragments, 1);
    PathMarks.Load(Reader);
}

// Fragments end in one of two ways: at a zero byte when PathMarks is empty, or else on the
// character whose mark is set, which still has to match. On failure CharIndex keeps the characters
// already matched, and MatchNext looks at that.
bool TNameIndex::CheckFragment(TFindNameResult& Search, uint32_t Ofs) const {
    const bool marked = PathMarks.TotalItemCount != 0;
    for (size_t i = Ofs;; ++i) {
        if (i >= NameFragments.size()) return false;
        uint8_t c = NameFragments[i];
        if (!marked && c == 0) return true;
        if (Search.AtEnd() || c != Search.Next()) return false;
        ++Search.CharIndex;
        if (marked && PathMarks.IsItemPresent(i)) return true;
    }
}

// ---------------------------------------------------------------------------------------

void TFileNameDatabase::Load(TMNDXReader& Reader, int Depth) {
    if (Depth > kMaxDatabaseDepth) throw ECASCLoadError("Corrupted MNDX file");
    CollisionTable.Load(Reader);
    FileNameIndexes.Load(Reader);
    CollisionHiBitsIndexes.Load(Reader);
    Reader.ReadArray(FrgmDist_LoBits, 1);
    FrgmDist_HiBits.Load(Reader);
    PathFragmentTable.Load(Reader);
    // Some edges carry fragments but there is no fragment text, so the fragments are held as paths
    // in a nested database that follows at this point of the data.
    if (CollisionHiBitsIndexes.ValidItemCount != 0 && PathFragmentTable.NameFragments.empty()) {
        NextDB = std::make_unique<TFileNameDatabase>();
        NextDB->Load(Reader, Depth + 1);
    }
    Reader.ReadArray(HashTable, 12);
    // Works as a mask when the table size is a power of two; the slot is still compared with the
    // size before each use.
    NameFragIndexMask = HashTable.empty() ? 0 : static_cast<uint32_t>(HashTable.size() - 1);
    field_214 = Reader.U32();
    // Read to move past it: after a nested database, the parent's HashTable comes next.
    Reader.U32();
}

// Meant for nodes set in CollisionHiBitsIndexes, whose rank selects the high bits: high part 3 and
// low byte 0x2A give 0x32A. For other nodes the FrgmDist_LoBits byte is the edge character itself.
uint32_t TFileNameDatabase::GetFragmentOffset(uint32_t Node) const {
    uint32_t lo = Node < FrgmDist_LoBits.size() ? FrgmDist_LoBits[Node] : 0;
    return (FrgmDist_HiBits.GetBitEntry(CollisionHiBitsIndexes.GetItemValue(Node)) << 8) | lo;
}

bool TFileNameDatabase::MatchFragment(TFindNameResult& Search, uint32_t Offset) const {
    // Offset is a node number in NextDB, but a byte position in PathFragmentTable.
    if (NextDB) return NextDB->CheckNodeFragment(Search, Offset);
    return PathFragmentTable.CheckFragment(Search, Offset);
}

bool TFileNameDatabase::MatchNext(TFindNameResult& Search) const {
    if (Search.AtEnd()) return false;
    const uint32_t node = Search.ItemIndex;
    if (!HashTable.empty()) {
        // A shortcut for one edge: node 3 and 'a' (97) under mask 255 give slot 2. An entry counts
        // if its ItemIndex is this node; otherwise the children are scanned.
        uint32_t slot = NameFragIndexMask & (node ^ (node << 5) ^ static_cast<uint32_t>(Search.Next()));
        if (slot < HashTable.size()) {
            const TNameFragment& e = HashTable[slot];
            if (e.ItemIndex == node) {
                if (e.IsSingleChar()) {
                    ++Search.CharIndex;
                } else if (!MatchFragment(Search, e.FragOffs)) {
                    return false;
                }
                Search.ItemIndex = e.NextIndex;
                return true;
            }
        }
    }
    // Scan the children: they follow the node's clear bit, one set bit each.
    uint64_t c = uint64_t(CollisionTable.sub_1959CB0(node)) + 1;
    // Of the c bits before position c, node + 1 are clear, so the remainder is the number of the
    // first child. If clear bit 0 is at position 1, c is 2 and the root's children start at 1.
    uint32_t child = static_cast<uint32_t>(c - node - 1);
    bool haveRank = false;
    uint32_t rank = 0;
    while (CollisionTable.IsItemPresent(c)) {
        if (CollisionHiBitsIndexes.IsItemPresent(child)) {
            // The rank is computed once; later children with fragments have consecutive ranks, so
            // adding 1 replaces another count.
            rank = haveRank ? rank + 1 : CollisionHiBitsIndexes.GetItemValue(child);
            haveRank = true;
            uint32_t lo = child < FrgmDist_LoBits.size() ? FrgmDist_LoBits[child] : 0;
            uint32_t offset = (FrgmDist_HiBits.GetBitEntry(rank) << 8) | lo;
            size_t before = Search.CharIndex;
            if (MatchFragment(Search, offset)) {
                Search.ItemIndex = child;
                return true;
            }
            // Part of the fragment matched, so this was the edge for the next character and no
            // sibling is tried. CharIndex is not put back.
            if (Search.CharIndex != before) return false;
        } else if (child < FrgmDist_LoBits.size() && FrgmDist_LoBits[child] == Search.Next()) {
            ++Search.CharIndex;
            Search.ItemIndex = child;
            return true;
        }
        ++child;
        ++c;
    }
    return false;
}

// Climbs from Node towards the root, matching the label of one edge per round, so the labels met
// on the way up spell the fragment from its start.
bool TFileNameDatabase::CheckNodeFragment(TFindNameResult& Search, uint32_t Node) const {
    for (;;) {
        const size_t before = Search.CharIndex;
        bool viaHash = false;
        if (!HashTable.empty()) {
            // Unlike in MatchNext, the slot comes from the child node alone and NextIndex is
            // compared; ItemIndex then gives the parent.
            uint32_t slot = Node & NameFragIndexMask;
            if (slot < HashTable.size() && HashTable[slot].NextIndex == Node) {
                const TNameFragment& e = HashTable[slot];
                if (e.IsSingleChar()) {
                    if (Search.AtEnd() || e.Char() != Search.Next()) return false;
                    ++Search.CharIndex;
                } else if (!MatchFragment(Search, e.FragOffs)) {
                    return false;
                }
                Node = e.ItemIndex;
                if (Node == 0) return true;
                viaHash = true;
            }
        }
        if (!viaHash) {
            if (CollisionHiBitsIndexes.IsItemPresent(Node)) {
                if (!MatchFragment(Search, GetFragmentOffset(Node))) return false;
            } else {
                if (Node >= FrgmDist_LoBits.size() || Search.AtEnd() || FrgmDist_LoBits[Node] != Search.Next())
                    return false;
                ++Search.CharIndex;
            }
            if (Node <= field_214) return true;
            // The inverse of the child formula in MatchNext: set bit number Node at position 2
            // with Node = 1 gives parent 2 - 1 - 1 = 0.
            Node = CollisionTable.sub_1959F50(Node) - Node - 1;
        }
        // A step that consumed nothing means damaged data, not a longer fragment.
        if (Search.CharIndex == before) return false;
        // The name is used up while the fragment still has an edge to go.
        if (Search.AtEnd()) return false;
    }
}

// ---------------------------------------------------------------------------------------

TMNDXRoot::TMNDXRoot(TStream& AStream) {
    AStream.SetPosition(0);
    std::vector<uint8_t> data = AStream.ReadAll();
    TMNDXReader r(data.data(), data.size());
    r.Seek(4);
    uint32_t headerVersion = r.U32();
    r.U32();   // format version
    // Header version 2 has eight more bytes before the offsets; they are not used.
    if (headerVersion == 2) r.Skip(8);
    uint32_t marInfoOffset = r.U32();
    uint32_t marInfoCount = r.U32();
    uint32_t marInfoSize = r.U32();
    uint32_t entriesOffset = r.U32();
    uint32_t totalEntries = r.U32();
    uint32_t validEntries = r.U32();
    uint32_t entrySize = r.U32();
    if (marInfoCount != 3) throw ECASCLoadError("Wrong MNDX file");
    if (marInfoSize != sizeof(TMarInfo)) throw ECASCLoadError("Unsupported MNDX version");
    // The entries are copied as raw bytes below, so the stored size must equal the packed struct's
    // 24 bytes.
    if (entrySize != sizeof(TMNDXRootEntry)) throw ECASCLoadError("Wrong MNDX file");

    TMarInfo infos[3];
    r.Seek(marInfoOffset);
    for (auto& info : infos) {
        info.Index = r.U32();
        info.DataSize = r.U64();
        info.DataOffset = r.U64();
    }
    for (int i = 0; i < 3; ++i) {
        r.Seek(infos[i].DataOffset);
        if (r.Size() - r.Position() < 4 || std::memcmp(r.Data() + r.Position(), "MAR\0", 4) != 0)
            throw ECASCLoadError("Wrong MAR data");
        r.Skip(4);
        FFileNameDatabase[i].Load(r);
    }
    // The rank of a file's node in this database is its index into FBucketEntries, so both counts
    // must agree.
    if (FFileNameDatabase[1].FileNameIndexes.ValidItemCount != validEntries) throw ECASCLoadError("Wrong MNDX file");
    // Every file has at least one entry.
    if (validEntries > totalEntries) throw ECASCLoadError("Wrong MNDX file");

    r.Seek(entriesOffset);
    // Dividing the remaining size avoids an overflowing product, and the test comes before the
    // table is allocated.
    if ((r.Size() - r.Position()) / sizeof(TMNDXRootEntry) < totalEntries) throw EReadError("Stream read error");
    FAllEntries.resize(totalEntries);
    if (totalEntries) std::memcpy(FAllEntries.data(), r.Data() + r.Position(), totalEntries * sizeof(TMNDXRootEntry));

    // IsPresent marks the last entry of a file's run, so the next file starts one later. Flags
    // 0,1,1,0,0,1 with three files give 0, 2, 3, 6; the final element is the end of the last run,
    // hence one more than validEntries.
    FBucketEntries.reserve(size_t(validEntries) + 1);
    FBucketEntries.push_back(0);
    for (uint32_t i = 0; i < totalEntries && FBucketEntries.size() < size_t(validEntries) + 1; ++i)
        if (FAllEntries[i].IsPresent()) FBucketEntries.push_back(i + 1);
    if (FBucketEntries.size() != size_t(validEntries) + 1) throw ECASCLoadError("Wrong MNDX file");
}

void TMNDXRoot::Insert(const std::string&, const TCASCArray&) { throw ECASCLoadError("Insert don't supported"); }

bool TMNDXRoot::Search(void*, uint32_t&, uint32_t&) { throw ECASCLoadError("Search don't supported"); }

void TMNDXRoot::EndSearch(void*) {}

bool TMNDXRoot::GetKey(const std::string& FileName, TCASCArray& Entry) {
    TFindNameResult s;
    s.SearchMask = FileName;
    for (char& c : s.SearchMask) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    }

    // The longest package name that begins the path.
    const TFileNameDatabase& packages = FFileNameDatabase[0];
    // Node 0 is the root, so without a longer match the lookup goes on only if the root itself is
    // marked as a package.
    uint32_t packageNode = 0;
    size_t packageEnd = 0;
    while (!s.AtEnd()) {
        size_t before = s.CharIndex;
        // A step that matches without consuming a character would repeat forever, so it ends the
        // walk.
        if (!packages.MatchNext(s) || s.CharIndex == before) break;
        if (packages.FileNameIndexes.IsItemPresent(s.ItemIndex)) {
            packageNode = s.ItemIndex;
            packageEnd = s.CharIndex;
        }
    }
    if (!packages.FileNameIndexes.IsItemPresent(packageNode)) return false;
    uint32_t package = packages.FileNameIndexes.GetItemValue(packageNode);

    // The rest of the path below the package.
    const TFileNameDatabase& files = FFileNameDatabase[1];
    // The walk may have gone on past the last package name, even in a failed step, so the position
    // is reset. With packages "a" and "a/b", "a/b/c" leaves "c" to look up.
    s.CharIndex = packageEnd;
    if (!s.AtEnd() && s.Next() == '/') ++s.CharIndex;
    s.ItemIndex = 0;
    while (!s.AtEnd()) {
        size_t before = s.CharIndex;
        if (!files.MatchNext(s) || s.CharIndex == before) return false;
    }
    // The name may end on an inner node that is merely the beginning of longer names.
    if (!files.FileNameIndexes.IsItemPresent(s.ItemIndex)) return false;
    uint32_t file = files.FileNameIndexes.GetItemValue(s.ItemIndex);
    if (file >= FBucketEntries.size()) return false;

    // One file name can occur in several packages, with one run of entries for all of them. The
    // package is compared before the end-of-run flag, so the last entry is tested too; Entry is
    // written only on a match.
    for (size_t i = FBucketEntries[file]; i < FAllEntries.size(); ++i) {
        const TMNDXRootEntry& e = FAllEntries[i];
        if (e.PackIndex() == package) {
            std::memcpy(Entry.data(), e.EncodingKey, 16);
            return true;
        }
        if (e.IsPresent()) break;
    }
    return false;
}

} // namespace selvaro
