// selvaro-cli picture FILE -o OUT.png: converts a game picture (TGA and its sibling extensions,
// or DDS) into a PNG file.
#include "CliCommands.h"

#include "gamedata/DDSImage.h"
#include "gamedata/Targa.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifdef SELVARO_HAVE_STB
#include <stb_image_write.h>
#endif

namespace selvaro::cli {
namespace {

struct TPictureOptions {
    std::string Input;
    std::string Output;
};

struct TPixels {
    int Width = 0, Height = 0, Channels = 3;
    std::vector<uint8_t> Data;  // rows top to bottom, RGB or RGBA
};

// A decoded TGA picture as RGB, or RGBA for 32-bit pixels.
TPixels FromTarga(const TTGABitmap& b) {
    TPixels p;
    p.Width = b.Width;
    p.Height = b.Height;
    p.Channels = b.BitsPerPixel == 32 ? 4 : 3;
    p.Data.reserve(static_cast<size_t>(p.Width) * p.Height * p.Channels);
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.Row(y);
        for (int x = 0; x < b.Width; ++x) {
            uint8_t r = 0, g = 0, bl = 0, a = 255;
            switch (b.BitsPerPixel) {
            case 8: {
                const uint8_t i = row[x];
                if (i < b.Palette.size()) r = b.Palette[i].Red, g = b.Palette[i].Green, bl = b.Palette[i].Blue;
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
                const uint8_t* px = row + static_cast<size_t>(x) * (b.BitsPerPixel / 8);
                bl = px[0], g = px[1], r = px[2];
                if (b.BitsPerPixel == 32) a = px[3];
                break;
            }
            }
            p.Data.insert(p.Data.end(), {r, g, bl});
            if (p.Channels == 4) p.Data.push_back(a);
        }
    }
    return p;
}

int RunPicture(const TPictureOptions& o) {
#ifndef SELVARO_HAVE_STB
    (void)o;
    return Fail("PNG writing is not available in this build");
#else
    TFileStream in(o.Input);
    TPixels pixels;
    if (IsTargaFileName(o.Input)) {
        TTGAImage img;
        img.LoadFromStream(in, 0);
        pixels = FromTarga(img.Bitmap());
    } else {
        const TRGBImage rgb = DecodeDDS(in);
        pixels.Width = rgb.Width;
        pixels.Height = rgb.Height;
        pixels.Data = rgb.Pixels;
    }
    if (!stbi_write_png(o.Output.c_str(), pixels.Width, pixels.Height, pixels.Channels, pixels.Data.data(),
                        pixels.Width * pixels.Channels))
        return Fail("cannot write " + o.Output);
    return 0;
#endif
}

RegisterCommand reg("picture", "Convert a game picture (TGA, VDA, ICB, VST or DDS) into a PNG file",
                    [](CLI::App& sub) -> std::function<int()> {
                        auto o = std::make_shared<TPictureOptions>();
                        sub.add_option("FILE", o->Input, "Picture file")->required();
                        sub.add_option("-o,--output", o->Output, "PNG file to write")->required();
                        return [o]() {
                            try {
                                return RunPicture(*o);
                            } catch (const Exception& e) {
                                return Fail(std::string(e.ClassName()) + ": " + e.what());
                            }
                        };
                    });

} // namespace
} // namespace selvaro::cli
