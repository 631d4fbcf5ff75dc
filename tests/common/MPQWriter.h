// A small MPQ archive writer for test fixtures: replay-like archives with an optional user-data
// block, encrypted hash and block tables, and inner files that are stored, single-unit or
// sectored, compressed with zlib or bzip2, encrypted (optionally with the offset-adjusted key)
// and with a sector-checksum entry.
//
//   TMPQWriter w;
//   w.SetUserData(headerBytes);                         // optional; MPQ header at 1024 by default
//   w.AddFile("replay.details", bytes);                 // zlib sectors
//   w.AddFile("replay.initData", bytes, {.Compression = TMPQCompression::BZip2, .Encrypted = true});
//   std::vector<uint8_t> archive = w.Build();
//
// Damaged archives for error tests: MPQFileOptions::FlagsOverride / BlockIndexOverride /
// CustomMask, or patch the bytes of Build() at the offsets of LastLayout().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvaro::testing {

enum class TMPQCompression {
    Stored, // no compression flag; the file is written as is
    Zlib,   // mask 0x02
    BZip2,  // mask 0x10
    Mask,   // sectors are CustomMask followed by the data as is (for unsupported-method tests)
};

struct MPQFileOptions {
    TMPQCompression Compression = TMPQCompression::Zlib;
    uint8_t CustomMask = 0;
    bool SingleUnit = false;      // flag 0x01000000: one compressed block, no sector table
    bool Encrypted = false;       // flag 0x00010000: sector table and sectors encrypted
    bool FixKey = false;          // flag 0x00020000: key adjusted by file offset and size
    bool SectorChecksums = false; // flag 0x04000000: one more sector-table entry
    // A compressed sector that is not smaller than the original is stored as is (as the game
    // does). Off: every sector keeps its compressed form.
    bool StoreIncompressible = true;
    // Written into the block table instead of the computed flags (the data stays as computed).
    std::optional<uint32_t> FlagsOverride{};
    // Written into the hash entry instead of the file's real block index.
    std::optional<uint32_t> BlockIndexOverride{};
    // Written into the block table as the file's size instead of the data's real size (the
    // data, its sectors and sector table stay as computed from the real size).
    std::optional<uint32_t> FileSizeOverride{};
};

class TMPQWriter {
public:
    // Where Build() put things; offsets of the tables and files are from the MPQ header.
    struct Layout {
        uint32_t HeaderOffset = 0; // of the MPQ header in the output
        uint32_t HeaderSize = 0;
        uint32_t HashTablePos = 0;
        uint32_t BlockTablePos = 0;
        uint32_t HashCount = 0;
        uint32_t BlockCount = 0;
        std::vector<uint32_t> FileOffsets;     // per added file
        std::vector<uint32_t> CompressedSizes; // per added file
        std::vector<uint32_t> Flags;           // per added file, as written
    };

    // A user-data block ("MPQ\x1B") in front of the archive holding Data. HeaderOffset is the
    // MPQ header's offset from the start of the output; 0 chooses 1024 (or the next multiple of
    // 512 that leaves room for the data).
    TMPQWriter& SetUserData(std::vector<uint8_t> Data, uint32_t HeaderOffset = 0);
    // The header's sector size exponent: sector size = 512 << Shift (default 3, 4096 bytes).
    TMPQWriter& SetSectorSizeShift(uint16_t Shift);
    // Format version written into the header: 0 (32-byte header), 1 (44 bytes), 3 (208 bytes).
    TMPQWriter& SetFormatVersion(uint16_t Version);
    // Hash-table entries (a power of two); 0 chooses one with room to spare.
    TMPQWriter& SetHashTableSize(uint32_t Count);

    // Returns the file's index (its block index unless overridden).
    size_t AddFile(std::string Name, std::vector<uint8_t> Data, MPQFileOptions Options = {});

    std::vector<uint8_t> Build();
    const Layout& LastLayout() const { return FLayout; }

    uint32_t SectorSize() const { return 512u << FSectorShift; }

    // The MPQ encryption (the inverse of the reader's block decryption).
    static void EncryptBlock(void* Block, size_t Length, uint32_t Key);

private:
    struct File {
        std::string Name;
        std::vector<uint8_t> Data;
        MPQFileOptions Options;
    };

    std::vector<uint8_t> EncodeFile(const File& f, uint32_t fileOffset, uint32_t& flags) const;

    std::vector<File> FFiles;
    bool FHasUserData = false;
    std::vector<uint8_t> FUserData;
    uint32_t FHeaderOffset = 0;
    uint16_t FSectorShift = 3;
    uint16_t FVersion = 0;
    uint32_t FHashCount = 0;
    Layout FLayout;
};

// Compressors used for the sectors, also handy for other fixtures.
std::vector<uint8_t> ZlibCompress(const uint8_t* Data, size_t Size);
std::vector<uint8_t> BZip2Compress(const uint8_t* Data, size_t Size);

} // namespace selvaro::testing
