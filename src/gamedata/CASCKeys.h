// Decryption of encrypted BLTE frames: the key table (built in, from the keys file, from the
// command line), Salsa20 and the frame's own header naming key and nonce.
#pragma once

#include "gamedata/CASCCommon.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

struct TCASCKeyEntry {
    uint64_t Name;                // the key name; stored little-endian in encrypted frames
    std::array<uint8_t, 16> Key;
};

// The key table built into the program (configuration data, see CASCKeyTable.cpp).
const std::vector<TCASCKeyEntry>& BuiltInCASCKeys();
// Adds or replaces a key for the rest of the process.
void AddCASCKey(uint64_t Name, const std::array<uint8_t, 16>& Key);
// Parses "NAME KEY" (16 and 32 hexadecimal digits, also "NAME:KEY") and adds it; false when
// the text is not such a pair.
bool AddCASCKeyText(const std::string& Text);
// Reads a keys file, one "NAME KEY" pair per line (blank lines and lines starting with "#"
// or ";" are skipped); returns the number of keys added. A missing file adds nothing.
int LoadCASCKeysFile(const std::string& FileName);
// Looks a key name up among the added keys, then the built-in ones.
bool FindCASCKey(uint64_t Name, std::array<uint8_t, 16>& Key);

// Salsa20 with 20 rounds, a 16- or 32-byte key and an 8-byte nonce; XORs the key stream,
// with the block counter starting at 0, over Data.
void Salsa20Xor(const uint8_t* Key, size_t KeyLength, const uint8_t* Nonce, uint8_t* Data, size_t Length);

// Decrypts one encrypted frame (Source starts after the "E" type byte) into Dest, which
// must hold Length bytes; returns the number of bytes written. The frame index is mixed
// into the nonce. Raises ECASCLoadError on a damaged header or an unknown key.
size_t DecryptCASCFrame(const uint8_t* Source, uint8_t* Dest, size_t Length, uint32_t FrameIndex);

} // namespace selvaro
