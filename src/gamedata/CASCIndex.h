// The index buckets: sixteen ".idx" files that place each encoded key (its first 9 bytes) in
// a numbered archive file "data.NNN" at an offset, with the stored size.
#pragma once

#include "gamedata/CASCCommon.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

struct TCASCIndex {
    uint32_t ArchiveIndex = 0;
    uint32_t FileSize = 0;
    int64_t HeaderOffset = 0;
};

struct TCASCEKeyIndex {
    TCASCFileKey EKey;
    TCASCIndex Value;
};

struct TCASCEKeyBacket {
    std::vector<TCASCEKeyIndex> Pages;                 // the bucket's entries as loaded
    std::array<std::vector<uint32_t>, 256> Keys;       // per first key byte: indexes into Pages, sorted
    std::array<uint32_t, 256> Count{};                 // lengths of the Keys lists
    uint8_t FileOffsetBits = 0;
};

class TCASCEKeyMap {
public:
    std::array<TCASCEKeyBacket, 16> Buckets;
    void Clear();
    size_t EntryCount() const;
    const TCASCIndex* Find(const uint8_t* EKey) const;   // first 9 bytes are used
    // Every entry: bucket, then first byte, then list order.
    template <typename F> void ForEach(F&& Visit) const {
        for (const auto& b : Buckets)
            for (size_t k = 0; k < 256; ++k)
                for (uint32_t i = 0; i < b.Count[k]; ++i) Visit(b.Pages[b.Keys[k][i]]);
    }

    // Replaces the map with the newest index file of each bucket in the folder.
    void LoadFolder(const std::string& IndexPath);
    // Replaces one bucket with the contents of its index file; raises ECASCLoadError on a
    // damaged or mismatched file.
    void LoadBucket(const std::vector<uint8_t>& Data, int Bucket);
};

// The bucket (0-15) of an encoded key: XOR of its 9 leading bytes, folded to four bits.
int CASCBucketIndex(const uint8_t* EKey);

} // namespace selvaro
