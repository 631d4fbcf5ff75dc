/*
 * Computes MD5 digests incrementally and turns bytes into hexadecimal text. Update cuts the input
 * into 64-byte blocks and keeps an incomplete tail in FBuffer, and Block folds each full block
 * into FState. Final pads through the same Update path and then serialises FState, so it changes
 * the object's state. Digest and HexDigest run the whole sequence on a temporary object.
 */
#include "streams/MD5.h"

#include <algorithm>
#include <cstring>

namespace selvaro {

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The count must stay within 1 to 31, because a shift by 32 is undefined; the values in R run from
// 4 to 23.
inline uint32_t Rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

} // namespace

void TMD5::Reset() {
    FState[0] = 0x67452301;
    FState[1] = 0xefcdab89;
    FState[2] = 0x98badcfe;
    FState[3] = 0x10325476;
    FLength = 0;
    FFill = 0;
}

void TMD5::Block(const uint8_t* p) {
    uint32_t m[16];
    // Words are assembled byte by byte as little-endian, so neither host byte order nor the
    // alignment of p matters.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            // g picks the message word for the step, and each group of 16 steps visits all 16
            // words in a different order; steps 16 and 17 take words 1 and 6.
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rol(a + f + K[i] + m[g], R[i]);
        a = t;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TMD5::Update(const void* Data, size_t Size) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    FLength += Size;
    // Buffered bytes come first in the message, so they are completed before direct blocks are
    // taken. With FFill 60 and Size 100, 4 bytes complete the buffer, 64 are hashed straight from
    // the input and 32 are kept.
    if (FFill) {
        const size_t take = std::min(Size, 64 - FFill);
        std::memcpy(FBuffer + FFill, p, take);
        FFill += take;
        p += take;
        Size -= take;
        if (FFill < 64) return;
        Block(FBuffer);
        FFill = 0;
    }
    while (Size >= 64) {
        Block(p);
        p += 64;
        Size -= 64;
    }
    if (Size) {
        std::memcpy(FBuffer, p, Size);
        FFill = Size;
    }
}

std::array<uint8_t, 16> TMD5::Final() {
    // The bit length is taken before padding, since the padding calls to Update also increase
    // FLength.
    const uint64_t bits = FLength * 8;
    const uint8_t pad = 0x80;
    Update(&pad, 1);
    const uint8_t zero = 0;
    while (FFill != 56) Update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(len, 8);
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(FState[i] >> (8 * k));
    return out;
}

std::array<uint8_t, 16> TMD5::Digest(const void* Data, size_t Size) {
    TMD5 m;
    m.Update(Data, Size);
    return m.Final();
}

std::string TMD5::ToHex(const std::array<uint8_t, 16>& Digest) { return BytesToHex(Digest.data(), Digest.size()); }

std::string TMD5::HexDigest(const void* Data, size_t Size) {
    const TMD5Digest d = Digest(Data, Size);
    return BytesToHex(d.data(), d.size());
}

std::string BytesToHex(const uint8_t* Data, size_t Size) {
    static const char digits[] = "0123456789abcdef";
    std::string s(Size * 2, '0');
    for (size_t i = 0; i < Size; ++i) {
        // The high nibble comes first, so 0x3F becomes "3f".
        s[2 * i] = digits[Data[i] >> 4];
        s[2 * i + 1] = digits[Data[i] & 15];
    }
    return s;
}

} // namespace selvaro
