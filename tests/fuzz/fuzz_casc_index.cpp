// One index bucket's file contents.
#include "gamedata/CASCStorage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace selvaro;

// Takes the bucket number, 0 to 15, from the low four bits of the first byte and loads the rest as
// its contents: 0x23 gives bucket 3.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    try {
        TCASCStorage storage;
        std::vector<uint8_t> bytes(Data + 1, Data + Size);
        storage.LoadIndexData(bytes, Data[0] & 15);
        storage.EKeyEntryMap.ForEach([](const TCASCEKeyIndex& e) { (void)e; });
    } catch (const Exception&) {
    }
    return 0;
}
