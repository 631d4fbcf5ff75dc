#include "gamedata/DDSImage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace selvaro;

namespace {

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A DDS header for Width x Height; the pixel format is filled by the caller's arguments.
std::vector<uint8_t> Header(uint32_t Width, uint32_t Height, uint32_t PFFlags, uint32_t FourCC, uint32_t Bits,
                            uint32_t R, uint32_t G, uint32_t B, uint32_t A) {
    std::vector<uint8_t> v(128, 0);
    std::memcpy(v.data(), "DDS ", 4);
    Put32(v, 4, 124);
    Put32(v, 8, 0x1007);
    Put32(v, 12, Height);
    Put32(v, 16, Width);
    Put32(v, 76, 32);
    Put32(v, 80, PFFlags);
    Put32(v, 84, FourCC);
    Put32(v, 88, Bits);
    Put32(v, 92, R);
    Put32(v, 96, G);
    Put32(v, 100, B);
    Put32(v, 104, A);
    return v;
}

uint32_t FourCC(const char* s) { return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24; }

// One DXT colour block: colour 0 and 1 in RGB565, then 2-bit indices (pixel 0 in the low bits).
void AppendColourBlock(std::vector<uint8_t>& v, uint16_t C0, uint16_t C1, uint32_t Indices) {
    v.push_back(uint8_t(C0));
    v.push_back(uint8_t(C0 >> 8));
    v.push_back(uint8_t(C1));
    v.push_back(uint8_t(C1 >> 8));
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(Indices >> (8 * i)));
}

} // namespace

TEST(DDSImage, UncompressedFormatsDecodeToRGBDroppingAlpha) {
    // 32-bit BGRA with alpha: a 2x1 image, pixels (10,20,30,a=0) and (200,100,50,a=255).
    auto v = Header(2, 1, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    for (uint8_t b : {30, 20, 10, 0, 50, 100, 200, 255}) v.push_back(b);
    TRGBImage img = DecodeDDS(v);
    ASSERT_EQ(img.Width, 2);
    ASSERT_EQ(img.Height, 1);
    EXPECT_EQ(img.Pixel(0, 0), 0x0A141Eu);
    EXPECT_EQ(img.Pixel(1, 0), 0xC86432u);

    // 24-bit RGB, 1x2: rows come out top to bottom as stored.
    v = Header(1, 2, 0x40, 0, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    for (uint8_t b : {3, 2, 1, 6, 5, 4}) v.push_back(b);
    img = DecodeDDS(v);
    EXPECT_EQ(img.Pixel(0, 0), 0x010203u);
    EXPECT_EQ(img.Pixel(0, 1), 0x040506u);

    // 16-bit RGB565: full red scales to 255, half green (32 of 63) to 130.
    v = Header(1, 1, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0);
    uint16_t px = 0xF800 | (32 << 5);
    v.push_back(uint8_t(px));
    v.push_back(uint8_t(px >> 8));
    img = DecodeDDS(v);
    EXPECT_EQ(img.Pixel(0, 0), 0xFF8200u);

    // 8-bit luminance.
    v = Header(1, 1, 0x20000, 0, 8, 0xFF, 0, 0, 0);
    v.push_back(77);
    EXPECT_EQ(DecodeDDS(v).Pixel(0, 0), 0x4D4D4Du);
}

TEST(DDSImage, BlockCompressedFormats) {
    // DXT1, 8x4: two blocks; the first solid red (index 0), the second solid blue (index 1).
    auto v = Header(8, 4, 0x4, FourCC("DXT1"), 0, 0, 0, 0, 0);
    AppendColourBlock(v, 0xF800, 0x001F, 0x00000000);
    AppendColourBlock(v, 0xF800, 0x001F, 0x55555555);
    TRGBImage img = DecodeDDS(v);
    ASSERT_EQ(img.Width, 8);
    EXPECT_EQ(img.Pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(img.Pixel(3, 3), 0xFF0000u);
    EXPECT_EQ(img.Pixel(4, 0), 0x0000FFu);
    EXPECT_EQ(img.Pixel(7, 3), 0x0000FFu);

    // DXT5, 5x3 (partial block on each side): an alpha block, then a solid green colour block;
    // the alpha does not reach the RGB result.
    v = Header(5, 3, 0x4, FourCC("DXT5"), 0, 0, 0, 0, 0);
    for (int blk = 0; blk < 2; ++blk) {
        for (int i = 0; i < 8; ++i) v.push_back(0); // alpha 0 everywhere
        AppendColourBlock(v, 0x07E0, 0x0000, 0);
    }
    img = DecodeDDS(v);
    ASSERT_EQ(img.Width, 5);
    ASSERT_EQ(img.Height, 3);
    EXPECT_EQ(img.Pixel(4, 2), 0x00FF00u);

    // DXT3 with explicit alpha.
    v = Header(4, 4, 0x4, FourCC("DXT3"), 0, 0, 0, 0, 0);
    for (int i = 0; i < 8; ++i) v.push_back(0xFF);
    AppendColourBlock(v, 0xFFFF, 0x0000, 0x55555555);
    EXPECT_EQ(DecodeDDS(v).Pixel(2, 2), 0x000000u);
}

TEST(DDSImage, MalformedInputRaises) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
        const char* Message;
    };
    auto cut = Header(4, 4, 0x4, FourCC("DXT1"), 0, 0, 0, 0, 0);
    cut.resize(cut.size() + 7); // one DXT1 block needs 8 bytes
    auto shortRgb = Header(2, 2, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    shortRgb.resize(shortRgb.size() + 15);
    auto badMagic = Header(1, 1, 0x40, 0, 8, 0xFF, 0, 0, 0);
    badMagic[0] = 'X';
    auto huge = Header(0xFFFFFFFF, 0xFFFFFFFF, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    const Case cases[] = {
        {"too short for a header", std::vector<uint8_t>(60, 0), "Invalid DDS image"},
        {"wrong magic", badMagic, "Invalid DDS image"},
        {"blocks cut short", cut, "Invalid DDS image"},
        {"pixels cut short", shortRgb, "Invalid DDS image"},
        {"absurd size", huge, "Invalid DDS image"},
        {"unknown FourCC", Header(4, 4, 0x4, FourCC("ATI2"), 0, 0, 0, 0, 0), "Unsupported DDS format"},
        {"odd bit count", Header(4, 4, 0x40, 0, 12, 0xF00, 0xF0, 0xF, 0), "Unsupported DDS format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            DecodeDDS(c.Data);
            ADD_FAILURE() << "no exception";
        } catch (const EDDSError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}
