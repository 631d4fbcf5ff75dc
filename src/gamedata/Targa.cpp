// TGA reading and decoding.
#include "gamedata/Targa.h"

#include <algorithm>
#include <cstring>

namespace selvaro {

namespace {

// Turns a TGA stream into a bitmap in two stages. Loading splits the bytes into header, ID text,
// body and footer without looking at the pixels; decoding runs later, when a bitmap is first asked
// for, and takes colour map and rows from the body in file order. A file can therefore load well
// and still raise an error on first use. Pictures hold their image through a shared pointer, so
// one decode serves all copies. The last function converts a decoded bitmap to plain RGB or RGBA
// bytes.
constexpr size_t HeaderSize = 18;
constexpr size_t FooterSize = 26;
constexpr char Signature[] = "TRUEVISION-XFILE";

// Reads up to Count bytes, as many as the stream has.
size_t ReadUpTo(TStream& Source, uint8_t* Buffer, size_t Count) {
    // A single Read may return less than was asked, so this loops until Count is reached or a read
    // yields nothing. Requests are capped at 1 MiB, which keeps them within the int32 count.
    // Callers detect a short stream by comparing the result with Count.
    size_t done = 0;
    while (done < Count) {
        const auto want = static_cast<int32_t>(std::min<size_t>(Count - done, 1 << 20));
        const int32_t got = Source.Read(Buffer + done, want);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Assembling from single bytes makes the result independent of the host's byte order: 0x40 0x01
// gives 0x0140, or 320.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t DWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The signature follows two 32-bit offsets, hence the 8. Comparing 16 bytes leaves out the
// terminating zero of the array.
bool HasSignature(const uint8_t* Footer) { return std::memcmp(Footer + 8, Signature, 16) == 0; }

TTGAFooter ParseFooter(const uint8_t* p) {
    TTGAFooter f;
    f.extensionAreaOffset = DWord(p);
    f.developerDirectoryOffset = DWord(p + 4);
    std::memcpy(f.signature.data(), p + 8, 16);
    f.dot = static_cast<char>(p[24]);
    f.null = static_cast<char>(p[25]);
    return f;
}

[[noreturn]] void ShortBody() { throw EReadError("Stream read error"); }
[[noreturn]] void NotValid() { throw EInvalidGraphic("Bitmap image is not valid"); }

// Sequential reads from the body.
struct TBodyReader {
    const std::vector<uint8_t>& Body;
    size_t Pos = 0;

    // Take checks before it advances, so Pos stays within the body and this subtraction cannot
    // wrap around.
    size_t Left() const { return Body.size() - Pos; }
    // The returned pointer leads into Body itself and is valid as long as the body is not changed.
    const uint8_t* Take(size_t n) {
        if (n > Left()) ShortBody();
        const uint8_t* p = Body.data() + Pos;
        Pos += n;
        return p;
    }
};

// One row of Count pixels of PixelBytes each from run-length packets; a packet may go on into
// the next row (the reader keeps its state).
void ReadPackedRow(uint8_t* Dst, int Count, size_t PixelBytes, TRLEReader& R, int& Left, TBodyReader& In) {
    while (Count > 0) {
        if (Left == 0) {
            // The low seven bits hold the pixel count minus one: 0x83 is one pixel repeated four
            // times, 0x03 is four literal pixels.
            R.Size = *In.Take(1);
            Left = (R.Size & 0x7F) + 1;
            if (R.Size & 0x80) {
                // A repeated pixel is stored once in the file, so it is copied into the reader,
                // where a run that continues in the next row still finds it.
                const uint8_t* pixel = In.Take(PixelBytes);
                R.Data.assign(pixel, pixel + PixelBytes);
                R.Offset = 0;
            }
        }
        // Stops at the row end or the packet end, whichever comes first. With rows of 10 pixels, a
        // packet of 16 gives 10 here and leaves 6 in Left for the next call.
        const int n = std::min(Count, Left);
        if (R.Size & 0x80) {
            for (int i = 0; i < n; ++i, Dst += PixelBytes) std::memcpy(Dst, R.Data.data(), PixelBytes);
        } else {
            const size_t bytes = static_cast<size_t>(n) * PixelBytes;
            std::memcpy(Dst, In.Take(bytes), bytes);
            Dst += bytes;
        }
        Left -= n;
        Count -= n;
    }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

bool IsTargaFileName(std::string_view FileName) {
    const size_t dot = FileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    // The text after the last dot is compared, without the dot, as the entries of TargaExtensions
    // have none.
    const std::string ext = Upper(FileName.substr(dot + 1));
    return std::find(TargaExtensions.begin(), TargaExtensions.end(), ext) != TargaExtensions.end();
}

// ---- file --------------------------------------------------------------------------------

void TTGAData::LoadFromStream(TStream& Source, int64_t Size) {
    const bool known = Size != 0;
    int64_t left = Size - static_cast<int64_t>(HeaderSize);
    uint8_t h[HeaderSize];
    if ((known && left < 0) || ReadUpTo(Source, h, HeaderSize) != HeaderSize)
        throw ETGAError("TGA: Невозможно прочитать заголовок.");
    // Runs only once the header has been read, so a stream too short for one leaves the previous
    // contents untouched. The old bitmap must go, or HandleNeeded would take it for the new
    // file's.
    FreeHandle();
    FTGAHeader = {};
    FTGAHeader.idLength = h[0];
    FTGAHeader.colorMapType = h[1];
    FTGAHeader.imageType = h[2];
    FTGAHeader.colorMapIndex = Word(h + 3);
    FTGAHeader.colorMapLength = Word(h + 5);
    FTGAHeader.colorMapSize = h[7];
    FTGAHeader.xOrigin = Word(h + 8);
    FTGAHeader.yOrigin = Word(h + 10);
    FTGAHeader.width = Word(h + 12);
    FTGAHeader.height = Word(h + 14);
    FTGAHeader.bpp = h[16];
    FTGAHeader.descriptor = h[17];

    FIDString.clear();
    if (FTGAHeader.idLength != 0) {
        left -= FTGAHeader.idLength;
        FIDString.resize(FTGAHeader.idLength);
        if ((known && left < 0) ||
            ReadUpTo(Source, reinterpret_cast<uint8_t*>(FIDString.data()), FTGAHeader.idLength) != FTGAHeader.idLength)
            throw ETGAError("TGA: Невозможно прочитать ID поле");
    }

    FTGABody.clear();
    FTGAFooter = {};
    // The last 26 bytes are read apart and go back onto the body if they lack the signature. With
    // Size 100 and no ID field, 82 bytes remain: 56 of body and 26 to test.
    if (known) {
        // A stated size shorter than a footer is all body.
        const int64_t bodySize = left >= static_cast<int64_t>(FooterSize) ? left - static_cast<int64_t>(FooterSize) : left;
        FTGABody.resize(static_cast<size_t>(bodySize));
        Source.ReadBuffer(FTGABody.data(), bodySize);
        if (bodySize != left) {
            uint8_t f[FooterSize];
            Source.ReadBuffer(f, FooterSize);
            if (HasSignature(f)) FTGAFooter = ParseFooter(f);
            else FTGABody.insert(FTGABody.end(), f, f + FooterSize);
        }
    } else {
        // Without a size the end is unknown until the stream runs dry, so everything is collected
        // first and a footer is then cut off the tail.
        uint8_t block[4096];
        size_t got;
        while ((got = ReadUpTo(Source, block, sizeof block)) > 0) FTGABody.insert(FTGABody.end(), block, block + got);
        if (FTGABody.size() >= FooterSize && HasSignature(FTGABody.data() + FTGABody.size() - FooterSize)) {
            FTGAFooter = ParseFooter(FTGABody.data() + FTGABody.size() - FooterSize);
            FTGABody.resize(FTGABody.size() - FooterSize);
        }
    }
}

// ---- decoding ----------------------------------------------------------------------------

void TTGAImage::HandleNeeded() {
    // FBitmap is set in the last step, so a decode that throws leaves no partial picture and the
    // next call tries again.
    if (HandleAllocated()) return;
    const TTGAHeader& h = FTGAHeader;
    const int kind = h.imageType % 8;
    const bool packed = (h.imageType & 8) != 0;
    TBodyReader in{FTGABody};

    FPalette.clear();
    int bits = 0;
    switch (kind) {
    case 1: {
        if (h.colorMapSize != 24) throw ETGAError("Error Message");
        // Pixels are 8-bit indexes, so a map reaching past entry 255 is rejected.
        if (h.colorMapIndex + h.colorMapLength > 256) NotValid();
        // The file stores only entries from colorMapIndex on. With index 16 and length 16 the
        // palette gets 32 entries, of which the first 16 stay black.
        FPalette.resize(static_cast<size_t>(h.colorMapIndex + h.colorMapLength));
        const uint8_t* map = in.Take(static_cast<size_t>(h.colorMapLength) * 3);
        for (int i = 0; i < h.colorMapLength; ++i)
            FPalette[static_cast<size_t>(h.colorMapIndex + i)] = {map[3 * i], map[3 * i + 1], map[3 * i + 2]};
        bits = 8;
        break;
    }
    case 2:
        bits = h.bpp == 15 ? 16 : h.bpp;  // 15-bit pixels take two bytes
        break;
    case 3:
        FPalette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto g = static_cast<uint8_t>(i);
            FPalette[static_cast<size_t>(i)] = {g, g, g};
        }
        bits = 8;
        break;
    default:
        NotValid();
    }
    // A true-colour or grey file may carry a colour map all the same: the pixels follow it.
    if (kind != 1 && h.colorMapType != 0)
        in.Take(static_cast<size_t>(h.colorMapLength) * static_cast<size_t>((h.colorMapSize + 7) / 8));
    if (h.width == 0 || h.height == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) NotValid();

    const size_t pixelBytes = static_cast<size_t>(bits / 8);
    const size_t rowData = static_cast<size_t>(h.width) * pixelBytes;
    const size_t pixels = static_cast<size_t>(h.width) * h.height;
    // The body must be able to hold the picture before memory is taken for it: plain rows byte
    // for byte, a packet at most 128 pixels for its header and one pixel.
    if (!packed && rowData * h.height > in.Left()) ShortBody();
    // The extra 128 makes up for the rounding down of the division. With 24-bit pixels and 100
    // bytes left, 100 / 4 * 128 + 128 allows at most 3328 pixels.
    if (packed && pixels > in.Left() / (1 + pixelBytes) * 128 + 128) ShortBody();

    TTGABitmap bmp;
    bmp.Width = h.width;
    bmp.Height = h.height;
    bmp.BitsPerPixel = bits;
    // Rounds the row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, giving 16 bytes
    // for 15 of data. The padding stays zero.
    bmp.RowBytes = static_cast<int>((static_cast<size_t>(bits) * h.width + 31) / 32 * 4);
    bmp.Pixels.assign(static_cast<size_t>(bmp.RowBytes) * h.height, 0);
    bmp.Palette = FPalette;

    const bool topFirst = VerticalReverse();
    // Reader and count live outside the row loop because packets may cross rows.
    TRLEReader rle;
    int left = 0;
    for (int i = 0; i < h.height; ++i) {
        // Bitmap rows run top to bottom, so a bottom-first file is filled from the end: with
        // height 4, the first stored row becomes row 3.
        const int y = topFirst ? i : h.height - 1 - i;
        uint8_t* row = bmp.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(bmp.RowBytes);
        if (packed) ReadPackedRow(row, h.width, pixelBytes, rle, left, in);
        else std::memcpy(row, in.Take(rowData), rowData);
    }
    FBitmap = std::move(bmp);
}

// ---- picture -----------------------------------------------------------------------------

void TTargaGraphic::LoadFromStream(TStream& Source) {
    // Loading into a fresh image first means that a failed read leaves the current picture as it
    // was and OnChange uncalled.
    auto loaded = std::make_shared<TTGAImage>();
    loaded->LoadFromStream(Source, 0);
    // An image no other picture shares is reused; a shared one is left to its other owners.
    if (FImage && FImage.use_count() == 1) {
        FImage->FreeHandle();
        *FImage = std::move(*loaded);
    } else {
        FImage = std::move(loaded);
    }
    Changed();
}

void TTargaGraphic::ReadData(TStream& Source) {
    const auto size = Source.ReadValue<uint32_t>();
    // Zero has to be handled here, because TTGAData::LoadFromStream takes a size of 0 as "read to
    // the end" and would consume whatever follows in the stream.
    if (size == 0) {
        FImage.reset();
        Changed();
        return;
    }
    auto loaded = std::make_shared<TTGAImage>();
    loaded->LoadFromStream(Source, size);
    FImage = std::move(loaded);
    Changed();
}

void TTargaGraphic::Assign(const TTargaGraphic& Source) {
    // Assigning a picture to itself changes nothing, so OnChange is not called. Otherwise this
    // object's own OnChange runs; the source's handler is not copied.
    if (&Source == this) return;
    FImage = Source.FImage;
    Transparent = Source.Transparent;
    TransparentColor = Source.TransparentColor;
    Changed();
}

const TTGABitmap& TTargaGraphic::Bitmap() {
    // Static, so the reference returned for an empty picture stays valid after the call.
    static const TTGABitmap empty;
    return FImage ? FImage->Bitmap() : empty;
}

std::vector<uint8_t> TargaToRGB(const TTGABitmap& b, bool KeepAlpha) {
    const bool alpha = KeepAlpha && b.BitsPerPixel == 32;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(b.Width) * static_cast<size_t>(b.Height) * (alpha ? 4 : 3));
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.Row(y);
        for (int x = 0; x < b.Width; ++x) {
            uint8_t r = 0, g = 0, bl = 0, a = 255;
            switch (b.BitsPerPixel) {
            case 8: {
                const uint8_t i = row[x];
                // Grey files decoded by TTGAImage carry a 256-step grey palette and take the other
                // branch; an 8-bit true-colour file has no palette and ends up here.
                if (b.Palette.empty()) r = g = bl = i;  // grey
                else if (i < b.Palette.size()) r = b.Palette[i].Red, g = b.Palette[i].Green, bl = b.Palette[i].Blue;
                break;
            }
            case 16: {  // 5-5-5, blue in the low bits
                // Each 5-bit channel is scaled so that 31 becomes 255; the top bit is ignored. For
                // 0x4210 all three channels are 16, and 16 * 255 / 31 gives 131.
                const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
                bl = static_cast<uint8_t>((v & 31) * 255 / 31);
                g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                break;
            }
            default: {  // 24 or 32: blue, green, red[, alpha]
                const uint8_t* px = row + static_cast<size_t>(x) * static_cast<size_t>(b.BitsPerPixel / 8);
                bl = px[0], g = px[1], r = px[2];
                if (b.BitsPerPixel == 32) a = px[3];
                break;
            }
            }
            out.insert(out.end(), {r, g, bl});
            if (alpha) out.push_back(a);
        }
    }
    return out;
}

} // namespace selvaro
