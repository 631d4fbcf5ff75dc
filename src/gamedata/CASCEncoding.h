// The encoding file: pages of entries mapping each content key to its encoded keys and the
// decoded size, kept as read and looked up through per-first-byte sorted lists.
#pragma once

#include "gamedata/CASCCommon.h"

#include <array>
#include <cstdint>
#include <vector>

namespace selvaro {

class TStream;

#pragma pack(push, 1)
struct TCASCCKeyEntryStatic {
    uint16_t KeyCount;
    uint32_t CompressedFileSize;   // in machine order once loaded
    uint8_t CKey[16];
};
struct TCASCCKeyEntry {
    TCASCCKeyEntryStatic Header;
    uint8_t EKeys[16];
};
#pragma pack(pop)

class TCASCCKeyMap {
public:
    std::vector<uint8_t> FPages;                      // the content-key pages, as read
    std::array<std::vector<uint32_t>, 256> FKeys;     // per first CKey byte: entry offsets, sorted
    std::array<uint32_t, 256> FCount{};
    void Clear();
    size_t EntryCount() const;
    const TCASCCKeyEntry* Entry(uint32_t Offset) const {
        return reinterpret_cast<const TCASCCKeyEntry*>(FPages.data() + Offset);
    }
    const TCASCCKeyEntry* Find(const uint8_t* CKey) const;
    template <typename F> void ForEach(F&& Visit) const {
        for (size_t k = 0; k < 256; ++k)
            for (uint32_t i = 0; i < FCount[k]; ++i) Visit(*Entry(FKeys[k][i]));
    }

    // Replaces the map with the decoded encoding file of Stream; raises ECASCLoadError on a
    // damaged file.
    void Load(TStream& Stream);
};

} // namespace selvaro
