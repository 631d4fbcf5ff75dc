// The decoded encoding file, then lookups of the keys it holds.
#include "gamedata/CASCStorage.h"

#include <cstddef>
#include <cstdint>

using namespace selvaro;

// Feeds the bytes straight to the encoding parser of a fresh storage, so no entries carry over
// between runs; a program exception ends the run normally and skips the lookups not yet made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    try {
        TCASCStorage storage;
        TMemoryStream s(Data, Size);
        storage.LoadEncodingData(s);
        storage.CKeyEntryMap.ForEach([&](const TCASCCKeyEntry& e) {
            TCASCArray key;
            for (int i = 0; i < 16; ++i) key[static_cast<size_t>(i)] = e.Header.CKey[i];
            (void)storage.GetFileByCKey(key);
        });
    } catch (const Exception&) {
    }
    return 0;
}
