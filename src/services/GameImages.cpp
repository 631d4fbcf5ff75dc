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
    img.Pixels.reserve(static_cast<size_t>(b.Width) * static_cast<size_t>(b.Height) * 3);
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.Row(y);
        for (int x = 0; x < b.Width; ++x) {
            uint8_t r = 0, g = 0, bl = 0;
            switch (b.BitsPerPixel) {
            case 8: {
                const uint8_t i = row[x];
                if (b.Palette.empty()) r = g = bl = i;  // grey
                else if (i < b.Palette.size()) r = b.Palette[i].Red, g = b.Palette[i].Green, bl = b.Palette[i].Blue;
                break;
            }
            case 16: {  // 5-5-5, blue in the low bits
                const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
                bl = static_cast<uint8_t>((v & 31) * 255 / 31);
                g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                break;
            }
            default: {  // 24 or 32: blue, green, red[, alpha]
                const uint8_t* px = row + static_cast<size_t>(x) * static_cast<size_t>(b.BitsPerPixel / 8);
                bl = px[0], g = px[1], r = px[2];
                break;
            }
            }
            img.Pixels.insert(img.Pixels.end(), {r, g, bl});
        }
    }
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
