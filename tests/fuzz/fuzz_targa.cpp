// TGA files of arbitrary bytes: reading and decoding raise only the reader's own errors, and
// never take memory out of proportion to the file.
#include "gamedata/Targa.h"

#include <cstddef>
#include <cstdint>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    for (int64_t stated : {int64_t(0), static_cast<int64_t>(Size)}) {
        try {
            TMemoryStream s(Data, Size);
            TTGAImage img;
            img.LoadFromStream(s, stated);
            const TTGABitmap& b = img.Bitmap();
            if (b.Pixels.size() != static_cast<size_t>(b.RowBytes) * static_cast<size_t>(b.Height)) __builtin_trap();
        } catch (const Exception&) {
        }
    }
    return 0;
}
