/*
 * Turns the decoded encoding file into a map from content key to entry. Load reads the pages into
 * one buffer in a single piece and then walks them, noting the byte offset of each entry in a list
 * chosen by the first byte of its key. Find picks that list and searches it by halves, so it
 * depends on Load having refused keys that are out of order. FCount holds the list lengths that
 * searching and counting go by. Entries are handed out as pointers into the page buffer, so they
 * are valid until the next Clear or Load.
 */
#include "gamedata/CASCEncoding.h"

#include "streams/Stream.h"

#include <cstring>

namespace selvaro {

using casc::AppendRef;
using casc::BE16;
using casc::BE32;

void TCASCCKeyMap::Clear() {
    // clear() alone would keep the capacity; shrink_to_fit asks for the page memory back as well.
    FPages.clear();
    FPages.shrink_to_fit();
    for (auto& k : FKeys) k.clear();
    FCount.fill(0);
}

size_t TCASCCKeyMap::EntryCount() const {
    size_t n = 0;
    for (uint32_t c : FCount) n += c;
    return n;
}

const TCASCCKeyEntry* TCASCCKeyMap::Find(const uint8_t* CKey) const {
    const auto& list = FKeys[CKey[0]];
    // The range is half open: lo is the first candidate and hi is one past the last. An empty list
    // gives 0 and 0, so the loop is skipped and the result is null.
    size_t lo = 0, hi = FCount[CKey[0]];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const TCASCCKeyEntry* e = Entry(list[mid]);
        int c = std::memcmp(e->Header.CKey, CKey, 16);
        if (c == 0) return e;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

void TCASCCKeyMap::Load(TStream& Stream) {
    Clear();
    TStream* s = &Stream;
    int64_t size = s->Size();
    uint8_t h[22];
    if (size < 22) throw ECASCLoadError("Wrong Encoding file");
    s->ReadBuffer(h, sizeof(h));
    bool accepted = (h[0] == 'E' && h[1] == 'N') || h[2] == 1 || h[3] == 16 || h[4] == 16;
    if (!accepted) throw ECASCLoadError("Wrong Encoding file");
    // The page size is stored in units of 1024 bytes, so the bytes 00 04 mean 4096.
    uint64_t pageSize = uint64_t(BE16(h + 5)) * 1024;
    uint64_t pageCount = BE32(h + 9);
    uint64_t especSize = BE32(h + 18);
    // The pages follow the 22-byte header, a block of especSize bytes and 32 bytes per page, none
    // of which is needed here. With especSize 100 and 2 pages they start at 22 + 100 + 64 = 186.
    uint64_t pagesStart = 22 + especSize + pageCount * 32;
    if (pagesStart + pageCount * pageSize > static_cast<uint64_t>(size)) throw ECASCLoadError("Wrong Encoding file");
    s->SetPosition(static_cast<int64_t>(pagesStart));
    std::vector<uint8_t>& pages = FPages;
    pages.resize(static_cast<size_t>(pageCount * pageSize));
    s->ReadBuffer(pages.data(), static_cast<int64_t>(pages.size()));

    for (uint64_t p = 0; p < pageCount; ++p) {
        const int64_t base = static_cast<int64_t>(p * pageSize);
        int64_t off = 0;
        while (off < static_cast<int64_t>(pageSize) - 38) {
            uint8_t* e = &pages[static_cast<size_t>(base + off)];
            uint16_t keys = static_cast<uint16_t>(e[0] | e[1] << 8);
            // Zero keys means there is no entry here, so the walk moves on by the size of an entry
            // header.
            if (keys == 0) {
                off += 22;
                continue;
            }
            // An entry takes 22 bytes plus 16 for each encoded key: 38 bytes with one key, 54 with
            // two. It may not run over the end of its page.
            int64_t length = 22 + 16 * int64_t(keys);
            if (off + length > static_cast<int64_t>(pageSize)) throw ECASCLoadError("Wrong Encoding file");
            uint32_t fileSize = BE32(e + 2);
            // This must come before the duplicate check below, which compares whole entries byte
            // by byte with one that has already been converted.
            std::memcpy(e + 2, &fileSize, 4);   // machine order from now on
            const uint8_t* ckey = e + 6;
            auto& list = FKeys[ckey[0]];
            uint32_t& n = FCount[ckey[0]];
            // A repeated key is tolerated when both entries are identical, and the first one stays
            // in the list.
            if (const TCASCCKeyEntry* old = Find(ckey)) {
                if (old->Header.KeyCount != keys || std::memcmp(old, e, static_cast<size_t>(length)) != 0)
                    throw ECASCLoadError("Dublicate encoding key");
                off += length;
                continue;
            }
            // Comparing with the last key of the list is enough to keep it ascending, across page
            // borders too. Without that order the binary search in Find would miss keys.
            if (n > 0) {
                int c = std::memcmp(Entry(list[n - 1])->Header.CKey, ckey, 16);
                if (c == 0) throw ECASCLoadError("Dublicate Key");
                if (c > 0) throw ECASCLoadError("Sorting not realised");
            }
            AppendRef(list, static_cast<uint32_t>(base + off));
            ++n;
            off += length;
        }
    }
}

} // namespace selvaro
