/*
 * Folds a key, twelve bytes at a time, into three 32-bit state words started from its length and
 * the caller's two seeds, then writes two of those words back over the seeds.
 */
#include "gamedata/Lookup3.h"

#include "gamedata/CASCCommon.h"

#include <bit>
#include <cstring>

namespace selvaro {

using casc::LE32;

namespace {

void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= std::rotl(c, 4);  c += b;
    b -= a; b ^= std::rotl(a, 6);  a += c;
    c -= b; c ^= std::rotl(b, 8);  b += a;
    a -= c; a ^= std::rotl(c, 16); c += b;
    b -= a; b ^= std::rotl(a, 19); a += c;
    c -= b; c ^= std::rotl(b, 4);  b += a;
}

void FinalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= std::rotl(b, 14);
    a ^= c; a -= std::rotl(c, 11);
    b ^= a; b -= std::rotl(a, 25);
    c ^= b; c -= std::rotl(b, 16);
    a ^= c; a -= std::rotl(c, 4);
    b ^= a; b -= std::rotl(a, 14);
    c ^= b; c -= std::rotl(b, 24);
}

} // namespace

void hashlittle2(const void* Key, size_t Length, uint32_t* pc, uint32_t* pb) {
    const auto* k = static_cast<const uint8_t*>(Key);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<uint32_t>(Length) + *pc;
    c += *pb;
    // The last 1 to 12 bytes are kept back for FinalMix: a 12-byte key runs no round here, a
    // 24-byte key runs one.
    while (Length > 12) {
        a += LE32(k);
        b += LE32(k + 4);
        c += LE32(k + 8);
        Mix(a, b, c);
        Length -= 12;
        k += 12;
    }
    if (Length == 0) {
        *pc = c;
        *pb = b;
        return;
    }
    // Zero padding lets the tail be read as three whole words without reading past the key.
    uint8_t tail[12] = {};
    std::memcpy(tail, k, Length);
    a += LE32(tail);
    b += LE32(tail + 4);
    c += LE32(tail + 8);
    FinalMix(a, b, c);
    *pc = c;
    *pb = b;
}

} // namespace selvaro
