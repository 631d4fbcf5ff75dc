// Catalog files on arbitrary bytes: entries are merged into typed objects as they are read;
// only the program's own exceptions may leave the load.
#include "gamedata/DDSImage.h"
#include "gamedata/HotSResources.h"

#include <cstddef>
#include <cstdint>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    THotSResources r;
    try {
        TMemoryStream s(Data, Size);
        r.FeedCatalog(s);
    } catch (const Exception&) {
    }
    for (const auto& id : r.HeroesID()) r.GetHeroById(id);
    try {
        DecodeDDS(Data, Size);
    } catch (const Exception&) {
    }
    return 0;
}
