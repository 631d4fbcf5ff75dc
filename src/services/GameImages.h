// Pictures of the game data as the cache keeps them: game textures (DDS, or TGA and its sibling
// extensions) decoded into 24-bit RGB, and PNG files written and read back.
#pragma once

#include "gamedata/DDSImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

// Decodes a game texture; the format is taken from the file name's extension (TGA family) or
// else DDS. Raises the decoder's error for a damaged file.
TRGBImage DecodeGameTexture(const std::vector<uint8_t>& Data, const std::string& FileName);

// PNG bytes of an image (8-bit RGB). Empty for an empty image.
std::vector<uint8_t> EncodePNG(const TRGBImage& Image);
// The image of PNG bytes; nothing when the bytes are not a PNG file that decodes, or when the
// picture is wider or higher than MaxSide pixels (checked before anything is decoded).
std::optional<TRGBImage> DecodePNG(const std::vector<uint8_t>& Data, int MaxSide = 1024);

} // namespace selvaro
