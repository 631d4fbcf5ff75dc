#include "services/GameImages.h"

#include "gamedata/Targa.h"
#include "streams/Stream.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>

namespace selvaro {

namespace {

TRGBImage FromTarga(const TTGABitmap& b) {
    TRGBImage img;
    img.Width = b.Width;
    img.Height = b.Height;
    img.Pixels = TargaToRGB(b);
    return img;
}

void AppendBytes(void* Context, void* Data, int Size) {
    auto* out = static_cast<std::vector<uint8_t>*>(Context);
    const auto* p = static_cast<const uint8_t*>(Data);
    out->insert(out->end(), p, p + Size);
}

// Whether the chunks after the signature are whole up to the end chunk: each one's stated
// length fits in the bytes left. The decoder takes a stated length at its word and makes room
// for it before reading, so a few bytes could otherwise claim gigabytes.
bool ChunksAreWhole(const std::vector<uint8_t>& Data, size_t Offset) {
    while (Data.size() - Offset >= 12) {
        const uint32_t length = (uint32_t(Data[Offset]) << 24) | (uint32_t(Data[Offset + 1]) << 16) |
                                (uint32_t(Data[Offset + 2]) << 8) | uint32_t(Data[Offset + 3]);
        if (length > Data.size() - Offset - 12) return false;
        if (std::memcmp(Data.data() + Offset + 4, "IEND", 4) == 0) return true;
        Offset += 12 + size_t(length);
    }
    return false;
}

} // namespace

TRGBImage DecodeGameTexture(const std::vector<uint8_t>& Data, const std::string& FileName) {
    if (IsTargaFileName(FileName)) {
        TMemoryStream s(Data.data(), Data.size());
        TTGAImage tga;
        tga.LoadFromStream(s, 0);
        return FromTarga(tga.Bitmap());
    }
    return DecodeDDS(Data);
}

std::vector<uint8_t> EncodePNG(const TRGBImage& Image) {
    std::vector<uint8_t> out;
    if (Image.Empty() || Image.Pixels.size() < static_cast<size_t>(Image.Width) * Image.Height * 3) return out;
    if (!stbi_write_png_to_func(AppendBytes, &out, Image.Width, Image.Height, 3, Image.Pixels.data(), Image.Width * 3))
        out.clear();
    return out;
}

std::optional<TRGBImage> DecodePNG(const std::vector<uint8_t>& Data, int MaxSide) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (Data.size() < sizeof signature || std::memcmp(Data.data(), signature, sizeof signature) != 0 ||
        Data.size() > static_cast<size_t>(INT32_MAX))
        return std::nullopt;
    if (!ChunksAreWhole(Data, sizeof signature)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // Refuse pictures too large to be a game icon before decoding them: a small file can
    // claim a picture of gigabytes.
    if (!stbi_info_from_memory(Data.data(), static_cast<int>(Data.size()), &w, &h, &channels) || w <= 0 || h <= 0 ||
        w > MaxSide || h > MaxSide)
        return std::nullopt;
    stbi_uc* px = stbi_load_from_memory(Data.data(), static_cast<int>(Data.size()), &w, &h, &channels, 3);
    if (!px) return std::nullopt;
    TRGBImage img;
    img.Width = w;
    img.Height = h;
    img.Pixels.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    stbi_image_free(px);
    return img;
}

} // namespace selvaro
