// TGA pictures: reading with and without footer, plain and run-length rows, row order,
// colour maps, greys, errors, and the shared picture.
#include "gamedata/Targa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace selvaro;

namespace {

using Bytes = std::vector<uint8_t>;

// Describes a TGA file field by field; the defaults give an uncompressed 24-bit picture without
// colour map, stored bottom row first. Body holds everything after the id, colour map entries
// included, already encoded. Build does not check it against the sizes in the header, which lets
// the tests make damaged files.
struct TTgaFile {
    uint8_t ImageType = 2;
    uint8_t ColorMapType = 0;
    uint16_t MapIndex = 0, MapLength = 0;
    uint8_t MapSize = 0;
    uint16_t Width = 0, Height = 0;
    uint8_t Bpp = 24, Descriptor = 0;
    std::string Id;
    Bytes Body;
    bool Footer = false;

    Bytes Build() const {
        Bytes b;
        b.reserve(18 + Id.size() + Body.size() + 26);
        // TGA numbers are stored low byte first: 0x0102 is written as 02 01.
        auto put16 = [&](uint16_t v) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        };
        b.push_back(static_cast<uint8_t>(Id.size()));
        b.push_back(ColorMapType);
        b.push_back(ImageType);
        put16(MapIndex);
        put16(MapLength);
        b.push_back(MapSize);
        put16(0);  // origin
        put16(0);
        put16(Width);
        put16(Height);
        b.push_back(Bpp);
        b.push_back(Descriptor);
        for (char c : Id) b.push_back(static_cast<uint8_t>(c));
        for (uint8_t x : Body) b.push_back(x);
        if (Footer) {
            // The footer is 26 bytes: two 4-byte offsets, here 0x12 and 0, then 16 signature
            // characters, the dot and a closing zero.
            const uint8_t offsets[8] = {0x12, 0, 0, 0, 0, 0, 0, 0};  // extension area at 0x12
            for (uint8_t x : offsets) b.push_back(x);
            for (char c : std::string("TRUEVISION-XFILE.")) b.push_back(static_cast<uint8_t>(c));
            b.push_back(0);
        }
        return b;
    }
};

// A Size of 0 reads to the end of the stream. The stream is gone when this returns, so pixels
// decoded later must come from bytes the image has kept.
TTGAImage Load(const Bytes& File, int64_t Size = 0) {
    TMemoryStream s(File);
    TTGAImage img;
    img.LoadFromStream(s, Size);
    return img;
}

// Returns the message of an E or a type derived from it. Any other exception passes through and
// fails the test, so callers check the type along with the text.
template <typename E> std::string ErrorOf(auto f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

// Pixels of a 3 x 2 picture, 32-bit BGRA, top row first.
const Bytes TopRow = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes BottomRow = {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// The first argument is a copy, so the shared row constants stay unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Targa, FooterIsTakenOnlyWithItsSignature) {
    TTgaFile t;
    t.Width = 1, t.Height = 1, t.Id = "id!";
    // One 24-bit pixel needs 3 bytes; the surplus gives the reader 26 trailing bytes that it could
    // mistake for a footer.
    t.Body = Bytes(40, 7);  // more than a footer's worth of plain bytes
    for (int64_t size : {int64_t(0), int64_t(18 + 3 + 40)}) {
        SCOPED_TRACE(size);
        TTGAImage plain = Load(t.Build(), size);
        EXPECT_EQ(plain.IDString(), "id!");
        EXPECT_EQ(plain.Body().size(), 40u);  // the last 26 bytes stay image data
        EXPECT_EQ(plain.Footer().extensionAreaOffset, 0u);
    }
    t.Footer = true;
    // The stated size now includes the footer, 87 bytes in all, yet the body must still come out
    // as 40 bytes and not 66.
    for (int64_t size : {int64_t(0), int64_t(18 + 3 + 40 + 26)}) {
        SCOPED_TRACE(size);
        TTGAImage withFooter = Load(t.Build(), size);
        EXPECT_EQ(withFooter.Body().size(), 40u);
        EXPECT_EQ(withFooter.Footer().extensionAreaOffset, 0x12u);
        EXPECT_EQ(std::string(withFooter.Footer().signature.data(), 16), "TRUEVISION-XFILE");
    }
    // A stated size stops there: what follows in the stream is not read.
    Bytes more = t.Build();
    // The footer must be looked for at the end of the stated 87 bytes, not at the end of the
    // stream, which is now 100 bytes longer.
    more.insert(more.end(), 100, 0xEE);
    TMemoryStream s(more);
    TTGAImage img;
    img.LoadFromStream(s, 18 + 3 + 40 + 26);
    EXPECT_EQ(s.Position(), 18 + 3 + 40 + 26);
    EXPECT_EQ(img.Footer().dot, '.');
}

TEST(Targa, PlainAndRunLengthRowsStandUpright) {
    // The same 3 x 2 32-bit picture stored bottom row first, top row first, and run-length
    // coded with packets that cross the row end.
    TTgaFile plain;
    plain.Width = 3, plain.Height = 2, plain.Bpp = 32;
    plain.Body = Cat(BottomRow, TopRow);
    TTgaFile topFirst = plain;
    // Bit 0x20 of the descriptor marks the top row as stored first.
    topFirst.Descriptor = 0x20;
    topFirst.Body = Cat(TopRow, BottomRow);
    TTgaFile packed = plain;
    packed.ImageType = 10;
    // raw 2 pixels | raw 2 pixels (row end inside) | raw 2 pixels
    packed.Body = {0x01};
    // Header 0x01 announces two raw pixels, 8 bytes at 32 bits. The first packet takes bottom
    // pixels 1 and 2, the second bottom pixel 3 with top pixel 1, the third top pixels 2 and 3.
    packed.Body.insert(packed.Body.end(), BottomRow.begin(), BottomRow.begin() + 8);
    packed.Body.push_back(0x01);
    packed.Body.insert(packed.Body.end(), BottomRow.begin() + 8, BottomRow.end());
    packed.Body.insert(packed.Body.end(), TopRow.begin(), TopRow.begin() + 4);
    packed.Body.push_back(0x01);
    packed.Body.insert(packed.Body.end(), TopRow.begin() + 4, TopRow.end());

    for (const TTgaFile* f : {&plain, &topFirst, &packed}) {
        TTGAImage img = Load(f->Build());
        const TTGABitmap& b = img.Bitmap();
        ASSERT_EQ(b.Width, 3);
        ASSERT_EQ(b.Height, 2);
        EXPECT_EQ(b.BitsPerPixel, 32);
        EXPECT_EQ(b.RowBytes, 12);
        // Row 0 is the top row of the picture, whichever way the file stored it.
        EXPECT_EQ(Bytes(b.Row(0), b.Row(0) + 12), TopRow);
        EXPECT_EQ(Bytes(b.Row(1), b.Row(1) + 12), BottomRow);
    }
    EXPECT_TRUE(Load(topFirst.Build()).VerticalReverse());
    EXPECT_FALSE(Load(plain.Build()).HorizontalReverse());
}

TEST(Targa, PacketHeadersCountPixelsPlusOne) {
    // 24-bit, 5 x 1: repeat 0x80 (one pixel), raw 0x00 (one pixel), repeat 0x82 (three pixels
    // running over into the padding-free row end).
    TTgaFile t;
    t.ImageType = 10, t.Width = 5, t.Height = 1;
    // The high bit of a header marks a repeat and the low seven bits hold the count less one: 0x82
    // is 2 + 1 = 3 copies of 7, 8, 9. The packets give 1 + 1 + 3 = 5 pixels, the full width.
    t.Body = {0x80, 1, 2, 3, 0x00, 4, 5, 6, 0x82, 7, 8, 9};
    TTGAImage img = Load(t.Build());
    const TTGABitmap& b = img.Bitmap();
    EXPECT_EQ(b.RowBytes, 16);  // 15 bytes rounded up to four
    // The sixteenth byte is row padding and is expected to be zero.
    EXPECT_EQ(Bytes(b.Row(0), b.Row(0) + 16), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9, 7, 8, 9, 0}));
}

TEST(Targa, ColourMapsAndGreys) {
    TTgaFile mapped;
    // The map's first entry belongs to index 2, so its two entries land at 2 and 3. Each is stored
    // blue, green, red: 10, 20, 30 and then 40, 50, 60.
    mapped.ImageType = 1, mapped.ColorMapType = 1, mapped.MapIndex = 2, mapped.MapLength = 2, mapped.MapSize = 24;
    mapped.Width = 2, mapped.Height = 1, mapped.Bpp = 8;
    mapped.Body = {10, 20, 30, 40, 50, 60, /* pixels */ 2, 3};
    TTGAImage img = Load(mapped.Build());
    const TTGABitmap& b = img.Bitmap();
    EXPECT_EQ(b.BitsPerPixel, 8);
    ASSERT_EQ(b.Palette.size(), 4u);  // index + length entries
    EXPECT_EQ(b.Palette[2].Blue, 10);
    EXPECT_EQ(b.Palette[3].Red, 60);
    // Pixels keep their stored index; the map's start is not subtracted, as the palette has room
    // for the entries before it.
    EXPECT_EQ(b.Row(0)[0], 2);
    EXPECT_EQ(b.Row(0)[1], 3);

    TTgaFile sixteen = mapped;
    sixteen.MapSize = 16;
    EXPECT_EQ(ErrorOf<ETGAError>([&] { Load(sixteen.Build()).HandleNeeded(); }), "Error Message");
    TTgaFile tooMany = mapped;
    // 200 + 57 = 257 entries, one more than an 8-bit index can reach.
    tooMany.MapIndex = 200, tooMany.MapLength = 57;
    EXPECT_EQ(ErrorOf<EInvalidGraphic>([&] { Load(tooMany.Build()).HandleNeeded(); }), "Bitmap image is not valid");

    TTgaFile grey;
    grey.ImageType = 3, grey.Width = 1, grey.Height = 1, grey.Bpp = 8, grey.Body = {77};
    TTGAImage g = Load(grey.Build());
    // Greys come out as an indexed picture with a palette of 256 entries, and the pixel value
    // serves as the index.
    ASSERT_EQ(g.Bitmap().Palette.size(), 256u);
    EXPECT_EQ(g.Bitmap().Palette[77].Green, 77);
    EXPECT_EQ(g.Bitmap().Row(0)[0], 77);

    // A true-colour file carrying a colour map: the pixels follow the map.
    TTgaFile trueWithMap;
    trueWithMap.ColorMapType = 1, trueWithMap.MapLength = 2, trueWithMap.MapSize = 24;
    trueWithMap.Width = 1, trueWithMap.Height = 1, trueWithMap.Bpp = 24;
    // Two map entries of 3 bytes come first. A reader that did not step over these six zeros would
    // return a black pixel.
    trueWithMap.Body = {0, 0, 0, 0, 0, 0, 9, 8, 7};
    TTGAImage tm = Load(trueWithMap.Build());
    EXPECT_EQ(Bytes(tm.Bitmap().Row(0), tm.Bitmap().Row(0) + 3), (Bytes{9, 8, 7}));
}

TEST(Targa, DamagedFilesRaise) {
    TTgaFile t;
    t.Width = 2, t.Height = 2, t.Id = "abc";
    t.Body = Bytes(12, 1);
    const Bytes whole = t.Build();
    // These errors arise while loading, without HandleNeeded: 10 bytes are fewer than the 18 of
    // the header, and 19 bytes leave one of the three id characters.
    EXPECT_EQ(ErrorOf<ETGAError>([&] { Load(Bytes(whole.begin(), whole.begin() + 10)); }),
              "TGA: Невозможно прочитать заголовок.");
    EXPECT_EQ(ErrorOf<ETGAError>([&] { Load(whole, 10); }), "TGA: Невозможно прочитать заголовок.");
    EXPECT_EQ(ErrorOf<ETGAError>([&] { Load(Bytes(whole.begin(), whole.begin() + 19)); }),
              "TGA: Невозможно прочитать ID поле");
    // The file has 18 + 3 + 12 = 33 bytes.
    EXPECT_EQ(ErrorOf<EReadError>([&] { Load(whole, 200); }), "Stream read error");  // stated size beyond the data

    struct Case {
        const char* Name;
        TTgaFile File;
    };
    // Changes a copy of the intact file, so each case starts from the same picture.
    auto with = [&](auto change) {
        TTgaFile f = t;
        change(f);
        return f;
    };
    // The 2 x 2 picture needs 12 bytes, so 11 fall short. Header 0x7F promises 128 raw pixels and
    // one follows. The huge plain picture would take about 12.9 GB at 3 bytes a pixel.
    const Case cases[] = {
        {"rows cut short", with([](TTgaFile& f) { f.Body.resize(11); })},
        {"packets cut short", with([](TTgaFile& f) { f.ImageType = 10, f.Body = {0x7F, 1, 2, 3}; })},
        // Huge sizes with a tiny body end before any memory is taken for the picture.
        {"huge plain", with([](TTgaFile& f) { f.Width = f.Height = 65535; })},
        {"huge packed", with([](TTgaFile& f) { f.ImageType = 10, f.Width = f.Height = 65535, f.Body = {0xFF, 1, 2, 3}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // HandleNeeded brings on the decoding, which is where damaged pixel data shows.
        EXPECT_EQ(ErrorOf<EReadError>([&] { Load(c.File.Build()).HandleNeeded(); }), "Stream read error");
    }
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the list needs a single one.
    for (auto change : {+[](TTgaFile& f) { f.Width = 0; }, +[](TTgaFile& f) { f.Bpp = 12; },
                        +[](TTgaFile& f) { f.ImageType = 0; }}) {
        EXPECT_EQ(ErrorOf<EInvalidGraphic>([&] { Load(with(change).Build()).HandleNeeded(); }),
                  "Bitmap image is not valid");
    }
}

TEST(TargaGraphic, SharesImagesBetweenCopies) {
    TTgaFile t32;
    t32.Width = 3, t32.Height = 2, t32.Bpp = 32, t32.Body = Cat(BottomRow, TopRow);
    TTgaFile t24;
    t24.Width = 1, t24.Height = 1, t24.Body = {1, 2, 3};

    TTargaGraphic a;
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.Width(), 0);
    EXPECT_TRUE(a.Bitmap().Empty());
    EXPECT_FALSE(a.SupportsPartialTransparency());
    TMemoryStream s32(t32.Build());
    a.LoadFromStream(s32);
    EXPECT_EQ(a.Width(), 3);
    EXPECT_EQ(a.Height(), 2);
    EXPECT_TRUE(a.SupportsPartialTransparency());
    a.TransparentColor = 0x123456;

    int changes = 0;
    TTargaGraphic b;
    // Counts notifications: Assign and the load after it must each raise exactly one.
    b.OnChange = [&] { ++changes; };
    b.Assign(a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.Image(), a.Image());  // one image for both
    EXPECT_EQ(b.TransparentColor, 0x123456u);
    EXPECT_EQ(Bytes(b.Bitmap().Row(0), b.Bitmap().Row(0) + 12), TopRow);

    // Loading into a shared picture leaves the other copy its image.
    const TTGAImage* shared = a.Image();
    TMemoryStream s24(t24.Build());
    b.LoadFromStream(s24);
    EXPECT_EQ(changes, 2);
    EXPECT_NE(b.Image(), shared);
    EXPECT_EQ(a.Image(), shared);
    EXPECT_EQ(a.Width(), 3);
    EXPECT_FALSE(b.SupportsPartialTransparency());
    // An image held by one picture only is reused.
    const TTGAImage* own = b.Image();
    TMemoryStream again(t32.Build());
    b.LoadFromStream(again);
    EXPECT_EQ(b.Image(), own);
    EXPECT_EQ(b.Width(), 3);

    // Stored picture data: a 32-bit size, then the file; what follows stays unread.
    Bytes stored = t24.Build();
    const auto n = static_cast<uint32_t>(stored.size());
    // The size is written low byte first. The file takes 18 + 3 = 21 bytes, so with the size and
    // the extra byte the data is 26 long and reading must stop at 25.
    Bytes data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    data.insert(data.end(), stored.begin(), stored.end());
    data.push_back(0xAB);
    TMemoryStream sd(data);
    TTargaGraphic c;
    c.ReadData(sd);
    EXPECT_EQ(c.Width(), 1);
    EXPECT_EQ(sd.Position(), static_cast<int64_t>(data.size()) - 1);
}

TEST(Targa, FileNamesByExtension) {
    // Case does not matter and the last extension decides, so a dot in a directory name does no
    // harm and "a.tga.png" is refused below.
    for (const char* yes : {"a.tga", "B.TGA", "dir.x/pic.Vda", "x.icb", "y.vst"}) EXPECT_TRUE(IsTargaFileName(yes)) << yes;
    for (const char* no : {"a.tgx", "tga", "a.tga.png", "a."}) EXPECT_FALSE(IsTargaFileName(no)) << no;
    EXPECT_EQ(TargaDescription, "Targa Image");
}

// Every pixel layout as 8-bit RGB: greys without a palette, palette colours (an index beyond
// the palette black), 5-5-5, and blue-green-red with the alpha kept only when asked for.
TEST(Targa, PixelsBecomeRGB) {
    struct Case {
        const char* Name;
        int Bits;
        std::vector<uint8_t> Row;
        std::vector<TTGAColor> Palette;
        bool KeepAlpha;
        std::vector<uint8_t> Expected;
    };
    TTGAColor red{};
    red.Red = 200;
    // Some rows carry padding that must not appear in the result, such as the fourth byte of
    // "grey". In "555" the bytes 1F 7C make 0x7C1F: red 31, green 0, blue 31, and 31 widens to
    // 255.
    const Case cases[] = {
        {"grey", 8, {0, 77, 255, 0}, {}, false, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
        {"palette", 8, {0, 1, 0, 0}, {red}, false, {200, 0, 0, 0, 0, 0}},
        {"555", 16, {0x1F, 0x7C, 0, 0}, {}, false, {255, 0, 255}},
        {"bgr", 24, {1, 2, 3, 0}, {}, false, {3, 2, 1}},
        {"bgra kept", 32, {1, 2, 3, 4}, {}, true, {3, 2, 1, 4}},
        {"bgra dropped", 32, {1, 2, 3, 4}, {}, false, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTGABitmap b;
        b.BitsPerPixel = c.Bits;
        // The width comes from the expected result, 3 or 4 bytes a pixel, since the row length
        // includes padding: 9 expected bytes mean 3 pixels although the "grey" row has 4 bytes.
        b.Width = static_cast<int>(c.Expected.size() / (c.KeepAlpha ? 4 : 3));
        b.Height = 1;
        b.RowBytes = static_cast<int>(c.Row.size());
        b.Pixels = c.Row;
        b.Palette = c.Palette;
        EXPECT_EQ(TargaToRGB(b, c.KeepAlpha), c.Expected);
    }
}
