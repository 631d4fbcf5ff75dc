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

// Decodes a picture with one of two decoders, chosen by file name, into the common TPixels form
// and passes that to stb's PNG writer. Decoder errors travel as exceptions to the command's
// handler, while a failed write is reported directly. Without SELVARO_HAVE_STB the command is
// still registered but answers with an error.
struct TPictureOptions {
    std::string Input;
    std::string Output;
};

// Rows are packed without padding, so Data must hold Width * Height * Channels bytes. A 64 by 32
// RGB picture has rows of 192 bytes and 6144 bytes in all.
struct TPixels {
    int Width = 0, Height = 0, Channels = 3;
    std::vector<uint8_t> Data;  // rows top to bottom, RGB or RGBA
};

// A decoded TGA picture as RGB, or RGBA for 32-bit pixels.
TPixels FromTarga(const TTGABitmap& b) {
    TPixels p;
    p.Width = b.Width;
    p.Height = b.Height;
    // Has to agree with the layout TargaToRGB produces, since the row length is computed from it.
    p.Channels = b.BitsPerPixel == 32 ? 4 : 3;
    p.Data = TargaToRGB(b, true);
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
        // Channels keeps its default of 3 in this branch, so these pixels are passed on as RGB.
        const TRGBImage rgb = DecodeDDS(in);
        pixels.Width = rgb.Width;
        pixels.Height = rgb.Height;
        pixels.Data = rgb.Pixels;
    }
    // stb returns 0 on failure. The last argument is the distance between rows in bytes, not in
    // pixels.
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
