// An MNDX root file, then lookups of a few names derived from the input.
#include "gamedata/MNDXRootFile.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    try {
        TMemoryStream s(Data, Size);
        TMNDXRoot root(s);
        TCASCArray key;
        const char* names[] = {"mods/core.stormmod/base.stormdata/gamedata/herodata.xml", "a", "", "p/abcdef"};
        for (const char* n : names) root.GetKey(n, key);
        std::string tail(reinterpret_cast<const char*>(Data) + Size - std::min<size_t>(Size, 24), std::min<size_t>(Size, 24));
        root.GetKey(tail, key);
    } catch (const Exception&) {
    }
    return 0;
}
