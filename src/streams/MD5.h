// MD5 message digest (RFC 1321), incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace selvaro {

using TMD5Digest = std::array<uint8_t, 16>;

class TMD5 {
public:
    TMD5() { Reset(); }
    void Reset();
    void Update(const void* Data, size_t Size);
    // Finishes and returns the 16-byte digest; the object must be Reset before reuse.
    std::array<uint8_t, 16> Final();

    static std::array<uint8_t, 16> Digest(const void* Data, size_t Size);
    static std::string ToHex(const std::array<uint8_t, 16>& Digest);
    // The digest of the bytes as 32 lower-case hexadecimal digits.
    static std::string HexDigest(const void* Data, size_t Size);

private:
    void Block(const uint8_t* p);
    uint32_t FState[4];
    uint64_t FLength;
    uint8_t FBuffer[64];
    size_t FFill;
};

// Lower-case hexadecimal text of bytes.
std::string BytesToHex(const uint8_t* Data, size_t Size);

} // namespace selvaro
