// Reader of MPQ archives, the container of replay (.StormReplay) and save (.StormSave) files:
// an optional user-data block, the MPQ header, the encrypted hash and block tables, and inner
// files handed out as read-only streams that decrypt and decompress sector by sector on demand.
// Sector compression: zlib and bzip2; every other method is refused with a message.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace selvaro {

// Every format error of the archive (and of replay decoding built on it).
SELVARO_DECLARE_EXCEPTION(EMPQParser, Exception);

// "MPQ\x1B" and "MPQ\x1A" read as little-endian words.
inline constexpr uint32_t MPQUserDataSignature = 0x1B51504D;
inline constexpr uint32_t MPQHeaderSignature = 0x1A51504D;

struct TMPQUserDataHeader {
    uint32_t UserDataSize = 0;       // bytes of user data that follow this record
    uint32_t HeaderOffset = 0;       // MPQ header offset from the start of the user-data signature
    uint32_t UserDataHeaderSize = 0; // as stored
};

struct TMPQHeader {
    uint32_t DataOffset = 0;  // header size as stored
    uint32_t ArchiveSize = 0;
    uint16_t MpqVersion = 0;
    uint16_t BlockSize = 0;   // sector size = 512 << (BlockSize & 31)
    uint32_t HashTablePos = 0;
    uint32_t BlockTablePos = 0;
    uint32_t HashCount = 0;
    uint32_t BlockCount = 0;
};

struct TMPQHeaderEx {
    char Sign[4] = {};
    TMPQHeader Old;
    // Read only for format version 1 and not used: table positions are 32-bit here.
    int64_t ExtendedBlockTableOffset = 0;
    uint16_t HashTablePosHigh = 0;
    uint16_t BlockTablePosHigh = 0;
};

struct MPQHash {
    uint32_t Name1 = 0; // HashString(name, 256)
    uint32_t Name2 = 0; // HashString(name, 512)
    uint16_t Locale = 0;
    uint16_t Platform = 0;
    uint32_t BlockIndex = 0;
};

using TMPQFileFlags = uint32_t;

struct MPQEntry {
    uint32_t FileOffset = 0; // from the MPQ header
    uint32_t CompressedSize = 0;
    uint32_t FileSize = 0;
    TMPQFileFlags Flags = 0;
};

namespace mpq {
inline constexpr TMPQFileFlags mfCompressedMask = 0x0000FF00; // any compression
inline constexpr TMPQFileFlags mfImplode = 0x00000100;
inline constexpr TMPQFileFlags mfCompress = 0x00000200; // sectors carry a compression-mask byte
inline constexpr TMPQFileFlags mfEncrypted = 0x00010000;
inline constexpr TMPQFileFlags mfFixKey = 0x00020000; // key adjusted by offset and size
inline constexpr TMPQFileFlags mfSingleUnit = 0x01000000;
inline constexpr TMPQFileFlags mfSectorCrc = 0x04000000;
inline constexpr TMPQFileFlags mfExists = 0x80000000;

// Compression-mask byte in front of a compressed sector.
inline constexpr uint8_t cmZlib = 0x02;
inline constexpr uint8_t cmBZip2 = 0x10;

// Hash kinds of HashString.
inline constexpr uint32_t htTableIndex = 0;
inline constexpr uint32_t htName1 = 256;
inline constexpr uint32_t htName2 = 512;
inline constexpr uint32_t htFileKey = 768;
} // namespace mpq

class TMPQStream;

class TMPQArchive {
public:
    TMPQArchive() = default;
    ~TMPQArchive();
    TMPQArchive(const TMPQArchive&) = delete;
    TMPQArchive& operator=(const TMPQArchive&) = delete;

    // Opens the file for shared reading and loads it (the archive owns the file stream).
    void LoadFromFile(const std::string& FileName);
    // Parses from the stream's current position. With ANeedCloseStream the archive frees the
    // stream, also when loading fails. Raises EMPQParser "Wrong format" and friends; short reads
    // of the header or tables raise the stream's read error.
    void LoadFromStream(TStream* Stream, bool ANeedCloseStream);

    // Index of the hash entry of FileName (copied to Entry), or -1. Names are matched as asked
    // for, except that ASCII letters are compared without regard to case.
    int TryGetHashEntry(std::string_view FileName, MPQHash& Entry) const;
    bool FileExists(std::string_view FileName) const;
    // A new stream over the inner file, or nullptr when the name is absent. The stream uses the
    // archive's stream and must be released before the archive. A file whose size in the block
    // table is above MaxFileSize is refused before any of it is read.
    std::unique_ptr<TMPQStream> GetFile(std::string_view FileName, uint32_t MaxFileSize = UINT32_MAX);

    // The MPQ name hash; Offset selects the kind (mpq::htTableIndex ... mpq::htFileKey).
    static uint32_t HashString(std::string_view Value, uint32_t Offset);
    // Decrypts Length / 4 little-endian words in place.
    static void DecryptBlock(void* Block, int64_t Length, uint32_t seed1);
    // Recovers the file key of an encrypted sector table from its first two stored words and
    // the known first plain word (the table's size in bytes). Returns 0 when none fits.
    static uint32_t DetectFileSeed(uint32_t value0, uint32_t value1, uint32_t decrypted);
    // The 1280-word table behind hashing and encryption (tables 0-3 hashing, 4 decryption).
    static const std::array<uint32_t, 1280>& CryptTable();

    uint32_t BlockSize() const { return FBlockSize; }
    uint32_t FilesCount() const { return FHeader.Old.BlockCount; }
    const std::vector<MPQEntry>& EntryTable() const { return FEntryTable; }
    const std::vector<MPQHash>& HashTable() const { return FHashTable; }
    const TMPQUserDataHeader& UserDataHeader() const { return FUserDataHeader; }
    const TMPQHeaderEx& Header() const { return FHeader; }
    bool HasUserData() const { return FHasUserData; }
    // Stream position of the MPQ header; table and file offsets are relative to it.
    int64_t Offset() const { return FOffset; }
    TStream* Stream() const { return FStream; }
    int64_t StreamSize() const { return FStreamSize; }

private:
    void Close();

    TMPQUserDataHeader FUserDataHeader;
    bool FHasUserData = false;
    TMPQHeaderEx FHeader;
    TStream* FStream = nullptr;
    bool FNeedCloseStream = false;
    int64_t FStreamSize = 0;
    int64_t FOffset = 0;
    std::vector<MPQHash> FHashTable;
    std::vector<MPQEntry> FEntryTable;
    uint32_t FBlockSize = 0;
};

// One inner file, read-only. Holds at most one sector at a time. It never delivers more than
// the file's size in the block table, and compressed data that would decompress to more than
// that (the whole file, or one sector) is refused when its end is reached.
class TMPQStream : public TStream {
public:
    // AEncryptionSeed is the file key (already adjusted for mpq::mfFixKey).
    TMPQStream(TMPQArchive& Archive, const MPQEntry& Entry, uint32_t AEncryptionSeed);
    ~TMPQStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    // A target below 0 or beyond the file size returns -1 and changes nothing.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FFileSize; }

    uint32_t EncryptionSeed() const { return FEncryptionSeed; }
    TMPQFileFlags Flags() const { return FFlags; }
    uint32_t CompressedSize() const { return FCompressedSize; }
    const std::vector<uint32_t>& SectorOffsets() const { return FBlockPos; }

private:
    bool Compressed() const { return (FFlags & mpq::mfCompressedMask) != 0; }
    void DropSector();
    void LoadSector(uint32_t Sector, uint32_t Offset);
    // Opens a decompressor on ASource after reading the compression-mask byte.
    std::unique_ptr<TStream> OpenDecompressor(TStream* ASource, int64_t ASourceLength);
    int32_t ReadStored(uint8_t* out, int32_t Count);
    int32_t ReadSingleUnit(uint8_t* out, int32_t Count);
    int32_t ReadSectors(uint8_t* out, int32_t Count);
    // Raises when the current decompressor has bytes beyond the size it should stop at.
    void RefuseSurplus();

    TStream* FStream;          // the archive's stream, not owned
    int64_t FStreamSize;
    uint32_t FPosition = 0;
    uint32_t FFileSize;
    uint32_t FCompressedSize;
    TMPQFileFlags FFlags;
    uint32_t FEncryptionSeed;
    int64_t FOffset;           // absolute position of the file's data
    uint32_t FBlockSize;
    std::vector<uint32_t> FBlockPos;
    int64_t FCurrentBlock = -1;
    // The current sector: its window on the archive stream, its decrypted copy, its
    // decompressor; FDecompressCurrentBlock is the one of them the bytes come from.
    std::unique_ptr<TStream> FSectorWindow;
    std::unique_ptr<TStream> FDecodedStream;
    std::unique_ptr<TStream> FDecompressor;
    TStream* FDecompressCurrentBlock = nullptr;
};

} // namespace selvaro
