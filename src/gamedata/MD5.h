// MD5 message digest (RFC 1321): storage keys and configuration checks.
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
    TMD5Digest Final();

    static TMD5Digest Digest(const void* Data, size_t Size);
    // The digest as 32 lower-case hexadecimal digits.
    static std::string HexDigest(const void* Data, size_t Size);

private:
    void Transform(const uint8_t* Block);
    uint32_t FState[4];
    uint64_t FLength = 0;
    uint8_t FBuffer[64];
    size_t FBufferUsed = 0;
};

// Lower-case hexadecimal text of bytes.
std::string BytesToHex(const uint8_t* Data, size_t Size);

} // namespace selvaro
