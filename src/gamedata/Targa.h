// Truevision TGA pictures: colour-mapped, true-colour and grey images, plain or run-length
// coded, top or bottom row first.
//
//   TTGAData       - the file: header, ID field, body (everything up to the footer), footer.
//   TTGAImage      - decodes the body into a TTGABitmap on first use.
//   TTargaGraphic  - the picture: shares one decoded image between copies.
//
// Files with the extensions in TargaExtensions load through this reader.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace selvaro {

// Raised for a file that cannot be read as a TGA picture ("TGA: ...", "Error Message").
SELVARO_DECLARE_EXCEPTION(ETGAError, Exception);
// Raised when the decoded picture cannot be made ("Bitmap image is not valid").
SELVARO_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

constexpr std::array<std::string_view, 4> TargaExtensions = {"TGA", "VDA", "ICB", "VST"};
constexpr std::string_view TargaDescription = "Targa Image";
// True for a file name with one of TargaExtensions (any letter case).
bool IsTargaFileName(std::string_view FileName);

// The 18-byte file header, fields in file order (little-endian in the file).
struct TTGAHeader {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapIndex = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapSize = 0;  // bits per colour-map entry
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bpp = 0;         // bits per pixel
    uint8_t descriptor = 0;  // bit 4: right-to-left pixels; bit 5: top row first
};

// The 26-byte footer of newer files; all zero when the file has none.
struct TTGAFooter {
    uint32_t extensionAreaOffset = 0;
    uint32_t developerDirectoryOffset = 0;
    std::array<char, 16> signature{};  // "TRUEVISION-XFILE"
    char dot = 0;
    char null = 0;
};

// Run-length decoder state that carries over from one row to the next.
struct TRLEReader {
    uint8_t Size = 0;           // the current packet's header: bit 7 repeat, low bits pixels left
    size_t Offset = 0;          // read position in Data
    std::vector<uint8_t> Data;  // the repeated pixel, or what is left of a raw packet
};

struct TTGAColor {
    uint8_t Blue = 0, Green = 0, Red = 0;
};

// A decoded picture: rows from top to bottom, each RowBytes long (a multiple of four), pixels
// as stored in the file (blue, green, red[, alpha] for true colour; palette indexes for 8 bits
// with a palette).
struct TTGABitmap {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    int RowBytes = 0;
    std::vector<uint8_t> Pixels;
    std::vector<TTGAColor> Palette;

    bool Empty() const { return Pixels.empty(); }
    const uint8_t* Row(int Y) const { return Pixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(RowBytes); }
};

// The pixels of a decoded picture as 8 bits per channel, rows top to bottom: red, green, blue,
// and alpha too when KeepAlpha and the picture has it (32-bit pixels). 8-bit pixels without a
// palette are grey; an index beyond the palette is black.
std::vector<uint8_t> TargaToRGB(const TTGABitmap& Bitmap, bool KeepAlpha = false);

class TTGAData {
public:
    TTGAData() = default;
    virtual ~TTGAData() = default;
    TTGAData(const TTGAData&) = default;
    TTGAData& operator=(const TTGAData&) = default;
    TTGAData(TTGAData&&) = default;
    TTGAData& operator=(TTGAData&&) = default;

    // Reads the file from Source; Size 0 means the data runs to the end of the stream. Raises
    // ETGAError "TGA: Невозможно прочитать заголовок." or "TGA: Невозможно прочитать ID поле".
    void LoadFromStream(TStream& Source, int64_t Size = 0);

    const TTGAHeader& Header() const { return FTGAHeader; }
    const TTGAFooter& Footer() const { return FTGAFooter; }
    const std::string& IDString() const { return FIDString; }
    const std::vector<uint8_t>& Body() const { return FTGABody; }
    bool HorizontalReverse() const { return (FTGAHeader.descriptor & 0x10) != 0; }
    bool VerticalReverse() const { return (FTGAHeader.descriptor & 0x20) != 0; }

    // Drops the decoded picture.
    virtual void FreeHandle() {}

protected:
    TTGAHeader FTGAHeader;
    std::string FIDString;
    std::vector<uint8_t> FTGABody;
    TTGAFooter FTGAFooter;
    std::vector<TTGAColor> FPalette;
};

class TTGAImage : public TTGAData {
public:
    // Decodes the body when no picture is held yet. Raises ETGAError "Error Message" for a
    // colour map that is not 24-bit, EInvalidGraphic "Bitmap image is not valid" for a picture
    // that cannot be made, and the stream read error when the body is too short.
    void HandleNeeded();
    // The decoded picture (decoding it first).
    const TTGABitmap& Bitmap() {
        HandleNeeded();
        return FBitmap;
    }
    bool HandleAllocated() const { return !FBitmap.Empty(); }
    void FreeHandle() override { FBitmap = {}; }

private:
    TTGABitmap FBitmap;
};

// The picture: copies share one decoded image.
class TTargaGraphic {
public:
    // Reads a whole TGA file from the stream's position to its end.
    void LoadFromStream(TStream& Source);
    // Stored picture data: a 32-bit size, then that many bytes.
    void ReadData(TStream& Source);
    // Shares Source's image and takes its transparency and transparent colour.
    void Assign(const TTargaGraphic& Source);

    int Width() const { return FImage ? FImage->Header().width : 0; }
    int Height() const { return FImage ? FImage->Header().height : 0; }
    bool Empty() const { return !FImage; }
    bool SupportsPartialTransparency() const { return FImage && FImage->Header().bpp == 32; }
    // The decoded picture, decoded on first use; raises as TTGAImage::HandleNeeded.
    const TTGABitmap& Bitmap();
    // The shared image (nullptr when empty).
    const TTGAImage* Image() const { return FImage.get(); }

    bool Transparent = true;
    uint32_t TransparentColor = 0;
    // Called after the picture changed.
    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    std::shared_ptr<TTGAImage> FImage;
};

} // namespace selvaro
