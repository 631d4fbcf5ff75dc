// Decoder for the game's textures, files in the DDS format: uncompressed RGB/RGBA (any bit
// masks of 8 to 32 bits per pixel, luminance included) and DXT1, DXT3 and DXT5 block
// compression. Only the first (largest) surface is decoded; the result is 24-bit RGB without
// alpha, rows from top to bottom.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(EDDSError, Exception);

struct TRGBImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels; // Width * Height * 3 bytes: R, G, B

    bool Empty() const { return Width == 0 || Height == 0; }
    // The pixel at (X, Y) as 0xRRGGBB.
    uint32_t Pixel(int X, int Y) const;
};

// Raises EDDSError "Invalid DDS image" for a file that is not a DDS image or is cut short,
// and "Unsupported DDS format" for a pixel format not listed above.
TRGBImage DecodeDDS(const uint8_t* Data, size_t Size);
TRGBImage DecodeDDS(const std::vector<uint8_t>& Data);
TRGBImage DecodeDDS(TStream& Stream);

} // namespace selvaro
