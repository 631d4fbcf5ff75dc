/*
 * Turns a DDS file held in memory or in a stream into 24-bit RGB pixels. The overloads for a
 * vector and a stream end in the pointer version, which checks the header and the data size before
 * it allocates any pixels. Block-compressed images go through squish and then lose their alpha
 * byte; the others are read pixel by pixel through TChannel, which maps bit masks to bytes. Format
 * problems are raised as EDDSError, so no partly decoded image is returned.
 */
#include "gamedata/DDSImage.h"

#include <squish.h>

#include <cstring>

namespace selvaro {

namespace {

constexpr uint32_t cMagic = 0x20534444;       // "DDS "
constexpr uint32_t cPFFourCC = 0x4;
constexpr uint32_t cPFRGB = 0x40;
constexpr uint32_t cPFLuminance = 0x20000;
constexpr uint32_t cPFAlpha = 0x2;
// Largest side accepted: far beyond any game texture, small enough to keep sizes in range.
constexpr uint32_t cMaxSide = 16384;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

[[noreturn]] void Invalid() { throw EDDSError("Invalid DDS image"); }
[[noreturn]] void Unsupported() { throw EDDSError("Unsupported DDS format"); }

// Extracts the channel selected by Mask from a pixel and scales it to 8 bits.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    uint32_t Max = 0;

    explicit TChannel(uint32_t AMask) : Mask(AMask) {
        // A zero mask has no bit for the loop to stop at, so it leaves here with Max 0, and Get
        // answers 0 before it would divide. Mask 0xF800 ends with Shift 11 and Max 31.
        if (!Mask) return;
        while (!((Mask >> Shift) & 1)) ++Shift;
        Max = Mask >> Shift;
    }
    uint8_t Get(uint32_t Pixel) const {
        if (!Mask) return 0;
        uint32_t v = (Pixel & Mask) >> Shift;
        // Adding half of Max rounds to the nearest value: with Max 31, v = 16 becomes (4080 + 15)
        // / 31 = 132. The product needs 64 bits when a mask is wide.
        return static_cast<uint8_t>((uint64_t(v) * 255 + Max / 2) / Max);
    }
};

} // namespace

uint32_t TRGBImage::Pixel(int X, int Y) const {
    const uint8_t* p = &Pixels[(size_t(Y) * size_t(Width) + size_t(X)) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

TRGBImage DecodeDDS(const uint8_t* Data, size_t Size) {
    if (Size < 128 || Le32(Data) != cMagic || Le32(Data + 4) != 124) Invalid();
    // Header offsets count from after the four magic bytes, so height lies at file offset 12 and
    // the pixel format at 76.
    const uint8_t* h = Data + 4;
    const uint32_t height = Le32(h + 8);
    const uint32_t width = Le32(h + 12);
    const uint8_t* pf = h + 72;
    const uint32_t pfFlags = Le32(pf + 4);
    const uint32_t fourCC = Le32(pf + 8);
    const uint32_t bitCount = Le32(pf + 12);
    if (width == 0 || height == 0 || width > cMaxSide || height > cMaxSide) Invalid();

    // Sizes are checked against the data before anything is allocated.
    TRGBImage img;
    img.Width = static_cast<int>(width);
    img.Height = static_cast<int>(height);
    const size_t pixels = size_t(width) * height;
    const uint8_t* src = Data + 128;
    const size_t avail = Size - 128;

    if (pfFlags & cPFFourCC) {
        int flags = 0;
        if (fourCC == FourCC('D', 'X', 'T', '1')) flags = squish::kDxt1;
        else if (fourCC == FourCC('D', 'X', 'T', '3')) flags = squish::kDxt3;
        else if (fourCC == FourCC('D', 'X', 'T', '5')) flags = squish::kDxt5;
        else Unsupported();
        // Blocks cover 4 by 4 pixels and partial ones count in full: a 5 by 5 image has 2 * 2 = 4
        // blocks, which take 32 bytes in DXT1 and 64 in the other two.
        const size_t blocks = size_t((width + 3) / 4) * ((height + 3) / 4);
        const size_t need = blocks * (flags == squish::kDxt1 ? 8 : 16);
        if (avail < need) Invalid();
        img.Pixels.resize(pixels * 3);
        std::vector<uint8_t> rgba(pixels * 4);
        squish::DecompressImage(rgba.data(), img.Width, img.Height, src, flags);
        for (size_t i = 0; i < pixels; ++i) std::memcpy(&img.Pixels[i * 3], &rgba[i * 4], 3);
        return img;
    }

    if (!(pfFlags & (cPFRGB | cPFLuminance | cPFAlpha))) Unsupported();
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) Unsupported();
    const size_t bytesPerPixel = bitCount / 8;
    // The number of whole pixels present is found by division; bytes beyond the first surface are
    // ignored.
    if (avail / bytesPerPixel < pixels) Invalid();
    img.Pixels.resize(pixels * 3);
    const TChannel r(Le32(pf + 16)), g(Le32(pf + 20)), b(Le32(pf + 24));
    const bool luminance = (pfFlags & cPFLuminance) != 0;
    const bool alphaOnly = !(pfFlags & (cPFRGB | cPFLuminance));
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = src + i * bytesPerPixel;
        uint32_t v = 0;
        for (size_t k = 0; k < bytesPerPixel; ++k) v |= uint32_t(p[k]) << (8 * k);
        uint8_t* out = &img.Pixels[i * 3];
        // Alpha-only pixels have no colour and the result carries no alpha, so they come out
        // black.
        if (alphaOnly) {
            out[0] = out[1] = out[2] = 0;
        } else if (luminance) {
            out[0] = out[1] = out[2] = r.Get(v);
        } else {
            out[0] = r.Get(v);
            out[1] = g.Get(v);
            out[2] = b.Get(v);
        }
    }
    return img;
}

TRGBImage DecodeDDS(const std::vector<uint8_t>& Data) { return DecodeDDS(Data.data(), Data.size()); }

TRGBImage DecodeDDS(TStream& Stream) {
    Stream.SetPosition(0);
    std::vector<uint8_t> data = Stream.ReadAll();
    return DecodeDDS(data);
}

} // namespace selvaro
