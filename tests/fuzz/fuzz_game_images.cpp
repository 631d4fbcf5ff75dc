// What the game-data cache decodes from files it did not write itself or that may have been
// damaged on disk, as arbitrary bytes: game textures by the name they were listed under (DDS,
// TGA), and kept files. Each gives the decoder's error or nothing, or a whole result.
#include "services/GameImages.h"
#include "services/uDM.h"
#include "streams/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::vector<uint8_t> bytes(Data, Data + Size);
    for (const char* name : {"assets\\textures\\icon.dds", "assets\\textures\\icon.tga"}) {
        try {
            const TRGBImage img = DecodeGameTexture(bytes, name);
            if (img.Pixels.size() != static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height) * 3)
                __builtin_trap();
        } catch (const Exception&) {
        }
    }
    if (auto unpacked = UnpackCachedData(bytes))
        // zlib cannot expand more than about a thousand to one.
        if (unpacked->size() > Size * 1100 + 64) __builtin_trap();
    return 0;
}
