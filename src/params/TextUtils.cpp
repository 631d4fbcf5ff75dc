/*
 * Text routines that treat a std::string as a run of UTF-8 bytes: ASCII case folding and
 * replacement, trimming and splitting, decoding file bytes to UTF-8, and measuring text in
 * terminal columns. DecodeTextFile picks an encoding and hands UTF-16 to Utf16ToUtf8, while
 * single-byte text goes through a table and a fixed offset. PadToWidth relies on DisplayWidth,
 * which walks the string with NextCodePoint and looks each character up in two range tables. The
 * functions keep no state between calls.
 */
#include "params/TextUtils.h"

#include <ctime>
#include "streams/Utf8.h"

#include <cstdint>

namespace selvaro {
namespace {

// Independent of the locale and never changes the number of bytes, which ReplaceAllIgnoreCase
// needs for its offsets.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Indexed by the byte minus 0x80, so it serves bytes 0x80 to 0xBF; DecodeTextFile computes the
// characters from 0xC0 up.
const uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Decodes the sequence at I (advancing I past it); a byte that starts no well-formed
// sequence is taken alone, as U+FFFD.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else { ++i; return 0xFFFD; }
    // The last byte of the sequence would lie at i + n, so a text cut off in mid-sequence yields
    // U+FFFD for its lead byte instead of a read past the end.
    if (i + n >= s.size()) { ++i; return 0xFFFD; }
    for (size_t k = 1; k <= n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        // Just the lead byte is skipped, so the byte that broke the sequence is decoded afresh by
        // the next call.
        if ((d & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        // Each continuation byte adds six bits: for D0 96, cp starts as 0x10 and becomes 0x10 << 6
        // | 0x16 = 0x416.
        cp = (cp << 6) | (d & 0x3F);
    }
    i += n + 1;
    return cp;
}

struct TRange {
    uint32_t First, Last;
};

// Combining marks and format characters that take no column of their own.
constexpr TRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters (Hangul, CJK, kana, fullwidth forms, emoji).
constexpr TRange kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x2E80, 0x303E},
    {0x3041, 0x3247}, {0x3250, 0x4DBF}, {0x4E00, 0xA4C6}, {0xA960, 0xA97C}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// A linear scan with both ends of a range included, so the tables need not be sorted.
template <size_t N>
bool InRanges(uint32_t C, const TRange (&Ranges)[N]) {
    for (const TRange& r : Ranges)
        if (C >= r.First && C <= r.Last) return true;
    return false;
}

} // namespace

size_t DisplayWidth(const std::string& S) {
    size_t width = 0;
    for (size_t i = 0; i < S.size();) {
        const uint32_t c = NextCodePoint(S, i);
        // This test has to come first because the wide table spans some of these marks too: U+3099
        // lies within 0x3041 to 0x3247 and would otherwise count as two columns.
        if (InRanges(c, kZeroWidth)) continue;
        width += InRanges(c, kWide) ? 2 : 1;
    }
    return width;
}

std::string PadToWidth(const std::string& S, size_t Width, bool AlignRight) {
    const size_t width = DisplayWidth(S);
    // Also keeps the unsigned subtraction below from wrapping round.
    if (width >= Width) return S;
    const std::string spaces(Width - width, ' ');
    return AlignRight ? spaces + S : S + spaces;
}

std::string LowerCase(const std::string& S) {
    std::string r = S;
    for (auto& c : r) c = Lower(c);
    return r;
}

std::string ReplaceAllIgnoreCase(const std::string& S, const std::string& From, const std::string& To) {
    // An empty search text would match at pos without moving it forward, and the loop would not
    // end.
    if (From.empty()) return S;
    // Lowering keeps byte positions, so a hit in the lowered copy is also the place to cut in S,
    // and the text between hits retains its case.
    const std::string ls = LowerCase(S), lf = LowerCase(From);
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = ls.find(lf, pos)) != std::string::npos; pos = hit + From.size()) {
        out.append(S, pos, hit - pos);
        out += To;
    }
    out.append(S, pos, std::string::npos);
    return out;
}

// Control characters such as tabs and line ends go as well as spaces. The casts keep UTF-8 bytes
// above 0x7F from comparing as negative and being cut off.
std::string Trim(const std::string& S) {
    size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
    return S.substr(b, e - b);
}

// Gives one item more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and an empty text yields one empty item.
std::vector<std::string> SplitString(const std::string& S, char Separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = S.find(Separator, start)) != std::string::npos; start = p + 1)
        out.push_back(S.substr(start, p - start));
    out.push_back(S.substr(start));
    return out;
}

std::string Utf16ToUtf8(const std::string& b, size_t start, bool bigEndian) {
    std::string out;
    // An odd byte left at the end is ignored.
    for (size_t i = start; i + 1 < b.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(b[i + (bigEndian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(b[i + (bigEndian ? 0 : 1)]);
        uint32_t u = static_cast<uint32_t>(hi << 8 | lo);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            const auto lo2 = static_cast<unsigned char>(b[i + 2 + (bigEndian ? 1 : 0)]);
            const auto hi2 = static_cast<unsigned char>(b[i + 2 + (bigEndian ? 0 : 1)]);
            const uint32_t u2 = static_cast<uint32_t>(hi2 << 8 | lo2);
            if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
                // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                u = 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
                i += 2;
            } else {
                // The index is not moved here, so the unit after the lone high surrogate is
                // decoded by itself in the next round.
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Reached by a low surrogate without a high one before it, and by a high surrogate
            // with no complete unit after it.
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::string DecodeTextFile(const std::string& Bytes) {
    if (Bytes.size() >= 3 && Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Bytes.substr(3);
    if (Bytes.size() >= 2 && Bytes[0] == '\xFF' && Bytes[1] == '\xFE') return Utf16ToUtf8(Bytes, 2, false);
    if (Bytes.size() >= 2 && Bytes[0] == '\xFE' && Bytes[1] == '\xFF') return Utf16ToUtf8(Bytes, 2, true);
    if (IsValidUtf8(Bytes)) return Bytes;
    std::string out;
    out.reserve(Bytes.size() * 2);
    // Bytes from 0xC0 up map in one straight run, 0xC0 to U+0410 and 0xFF to U+044F.
    for (unsigned char c : Bytes) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (c >= 0xC0) AppendUtf8(out, 0x0410 + (c - 0xC0));
        else AppendUtf8(out, kCp1251High[c - 0x80]);
    }
    return out;
}

std::string LocalNowText(const char* Format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[64];
    // strftime returns 0 when the result does not fit in the buffer, and the caller then gets an
    // empty string.
    const size_t n = std::strftime(buf, sizeof buf, Format, &local);
    return std::string(buf, n);
}

} // namespace selvaro
