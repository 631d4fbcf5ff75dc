/*
 * Reads index files into sixteen buckets and answers where an encoded key is stored. LoadFolder
 * chooses one file per bucket by the version in its name and passes the contents to LoadBucket,
 * which checks both hashes before it replaces the bucket. Loading and lookup agree on two steps:
 * CASCBucketIndex selects the bucket, and the first key byte selects a sorted list inside it. The
 * lists hold positions in the bucket's Pages, and only the first 9 bytes of a key count.
 */
#include "gamedata/CASCIndex.h"

#include "gamedata/Lookup3.h"
#include "streams/Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace selvaro {

namespace fs = std::filesystem;
using casc::AppendRef;
using casc::BE32;
using casc::LE32;

namespace {

// Fmt must take exactly two long long values. Text beyond 127 characters is cut off by snprintf.
std::string Format(const char* Fmt, long long A, long long B) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), Fmt, A, B);
    return buf;
}

} // namespace

int CASCBucketIndex(const uint8_t* EKey) {
    uint8_t x = 0;
    for (int i = 0; i < 9; ++i) x ^= EKey[i];
    // Folds the high half of the byte onto the low half: an XOR of 0xA7 gives 7 ^ 10 = 13.
    return (x & 0x0F) ^ (x >> 4);
}

void TCASCEKeyMap::Clear() {
    // Assigning a fresh bucket drops the entries, the lists and their counts together, so they
    // can't disagree.
    for (auto& b : Buckets) b = TCASCEKeyBacket();
}

size_t TCASCEKeyMap::EntryCount() const {
    size_t n = 0;
    for (const auto& b : Buckets)
        for (uint32_t c : b.Count) n += c;
    return n;
}

const TCASCIndex* TCASCEKeyMap::Find(const uint8_t* EKey) const {
    const TCASCEKeyBacket& b = Buckets[CASCBucketIndex(EKey)];
    const auto& list = b.Keys[EKey[0]];
    size_t lo = 0, hi = b.Count[EKey[0]];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::memcmp(b.Pages[list[mid]].EKey.data(), EKey, 9);
        // The result points into Pages and becomes invalid when this bucket is loaded again or
        // cleared.
        if (c == 0) return &b.Pages[list[mid]].Value;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

void TCASCEKeyMap::LoadFolder(const std::string& IndexPath) {
    Clear();
    std::vector<std::pair<uint32_t, bool>> best(16, {0, false});
    std::error_code ec;
    // With the error code a folder that can't be opened gives an empty loop instead of an
    // exception, and all buckets then stay empty.
    for (const auto& entry : fs::directory_iterator(fs::u8path(IndexPath), ec)) {
        const auto u8 = entry.path().filename().u8string();
        std::string name(u8.begin(), u8.end());
        if (name.size() < 10 + 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
        uint8_t b[5];
        std::string hex = name.substr(0, 10);
        // Upper-case digits are refused because the file name is built again below with lower-case
        // ones.
        if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
            continue;
        // The ten digits are one byte of bucket number and four bytes of version, highest first:
        // "0300000012.idx" is bucket 3, version 18.
        HexToBytes(hex, b, 5, 10);
        if (b[0] > 15) continue;
        uint32_t version = BE32(b + 1);
        auto& slot = best[b[0]];
        // The flag marks the slot as filled, so that a file of version 0 is accepted too.
        if (!slot.second || version > slot.first) slot = {version, true};
    }
    for (int bucket = 0; bucket < 16; ++bucket) {
        if (!best[bucket].second) continue;
        char name[32];
        std::snprintf(name, sizeof(name), "%.2x%.8x.idx", bucket, best[bucket].first);
        // The path is joined without a separator, so IndexPath has to end with one.
        LoadBucket(ReadFileBytes(IndexPath + name), bucket);
    }
}

void TCASCEKeyMap::LoadBucket(const std::vector<uint8_t>& data, int Bucket) {
    if (Bucket < 0 || Bucket > 15) throw ECASCLoadError("Wrong index format");
    if (data.size() < 32) throw ECASCLoadError("Wrong index format");
    uint32_t headerHashSize = LE32(data.data());
    uint32_t pc = 0, pb = 0;
    // The hash covers the 16 bytes from offset 8, which hold all the format fields checked below.
    // The size test above guarantees that they are there.
    hashlittle2(data.data() + 8, 16, &pc, &pb);
    if (pc != LE32(data.data() + 4)) throw ECASCLoadError("Wrong index hash");
    uint16_t version = static_cast<uint16_t>(data[8] | data[9] << 8);
    uint8_t fileOffsetBits = data[15];
    // FileOffsetBits can't exceed 40, as the packed location it splits is 40 bits wide.
    if (version != 7 || data[10] != Bucket || data[11] != 0 || data[12] != 4 || data[13] != 5 || data[14] != 9 ||
        fileOffsetBits > 40)
        throw ECASCLoadError("Wrong index format");
    // The entry block starts at the next multiple of 16 after the 8 leading bytes and the header:
    // a header size of 16 gives (16 + 8 + 15) & ~15 = 32.
    uint64_t blockStart = (uint64_t(headerHashSize) + 8 + 15) & ~uint64_t(15);
    if (blockStart + 8 > data.size()) throw ECASCLoadError("Wrong index format");
    uint32_t blockSize = LE32(&data[blockStart]);
    uint32_t blockHash = LE32(&data[blockStart + 4]);
    const uint8_t* entries = &data[blockStart + 8];
    size_t count = blockSize / 18;
    // Dividing the remaining bytes by 18 keeps a huge block size from leading the loops below past
    // the end of the data.
    if (count > (data.size() - blockStart - 8) / 18) throw ECASCLoadError("Wrong index format");
    pc = pb = 0;
    // pc and pb carry over from one entry to the next, so the final value depends on all entries
    // and on their order.
    for (size_t i = 0; i < count; ++i) hashlittle2(entries + i * 18, 18, &pc, &pb);
    if (pc != blockHash) throw ECASCLoadError("Wrong index hash");

    // The old bucket is given up here, after the header and both hashes have been accepted; a file
    // refused earlier leaves it as it was.
    TCASCEKeyBacket& b = Buckets[static_cast<size_t>(Bucket)];
    b = TCASCEKeyBacket();
    b.FileOffsetBits = fileOffsetBits;
    b.Pages.reserve(count);
    const bool observe = HasCASCProgressObserver();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * 18;
        // Find looks for a key in its computed bucket alone, so an entry filed under another one
        // could never be found.
        if (CASCBucketIndex(e) != Bucket) continue;
        // 40 bits, most significant first: archive number above FileOffsetBits, offset below.
        uint64_t packed = 0;
        // With 30 offset bits the bytes 00 40 00 00 10 make 0x40000010, which is archive 1, offset
        // 16.
        for (int j = 9; j < 14; ++j) packed = packed << 8 | e[j];
        TCASCEKeyIndex entry;
        std::memcpy(entry.EKey.data(), e, 9);
        entry.Value.ArchiveIndex = static_cast<uint32_t>(packed >> fileOffsetBits);
        entry.Value.HeaderOffset = static_cast<int64_t>(packed & ((uint64_t(1) << fileOffsetBits) - 1));
        entry.Value.FileSize = BE32(e + 14);

        auto& list = b.Keys[e[0]];
        uint32_t& n = b.Count[e[0]];
        // Find already works on the half-built bucket because Pages, Keys and Count are updated
        // together for each entry. The first entry of a key wins; a later one that differs is
        // reported, not raised.
        if (const TCASCIndex* old = Find(e)) {
            // The message is put together only when somebody listens.
            if (observe) {
                std::string s;
                if (old->ArchiveIndex != entry.Value.ArchiveIndex)
                    s = Format("ArchiveIndex: %lld vs %lld;", entry.Value.ArchiveIndex, old->ArchiveIndex);
                if (old->HeaderOffset != entry.Value.HeaderOffset)
                    s += Format(" HeaderOffset: %lld vs %lld;", entry.Value.HeaderOffset, old->HeaderOffset);
                if (old->FileSize != entry.Value.FileSize)
                    s += Format(" FileSize: %lld vs %lld;", entry.Value.FileSize, old->FileSize);
                if (!s.empty()) NotifyCASCProgress("Duplicated but different Encoded Entry: " + s);
            }
            continue;
        }
        // Keys that share a first byte must arrive in ascending order, since Find searches the
        // list by halves.
        if (n > 0) {
            int c = std::memcmp(b.Pages[list[n - 1]].EKey.data(), e, 9);
            if (c == 0) throw ECASCLoadError("Dublicate Key");
            if (c > 0) throw ECASCLoadError("Sorting not realised");
        }
        b.Pages.push_back(entry);
        // The list stores the position of the entry just appended, so this has to follow the
        // push_back.
        AppendRef(list, static_cast<uint32_t>(b.Pages.size() - 1));
        ++n;
    }
}

} // namespace selvaro
