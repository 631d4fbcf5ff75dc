/*
 * Builds MPQ archives in memory from files queued on a writer. The setters and AddFile only record
 * what is wanted; Build does the work, so their order doesn't matter as long as they run first.
 * Build lays out an optional user-data block, room for the header, the file data, the hash table
 * and the block table, then fills the header in last. EncodeFile turns each queued file into its
 * stored bytes and flags, and EncryptBlock scrambles sectors, sector tables and both archive
 * tables. The layout collected on the way feeds the block table and header and stays readable
 * afterwards.
 */
#include "MPQWriter.h"

#include "streams/MPQLib.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace selvaro::testing {

namespace {

// Writes the low byte first whatever the host's byte order, so 0x00000200 becomes 00 02 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Overwrites four bytes that must already exist; unlike Put32 it doesn't grow the vector.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The key comes from hashing the name. With fixKey it also depends on where the file lands and on
// its uncompressed size, so the offset must be final before anything is encrypted.
uint32_t FileKey(const std::string& name, uint32_t fileOffset, uint32_t fileSize, bool fixKey) {
    uint32_t key = TMPQArchive::HashString(name, mpq::htFileKey);
    if (fixKey) key = (key + fileOffset) ^ fileSize;
    return key;
}

} // namespace

std::vector<uint8_t> ZlibCompress(const uint8_t* Data, size_t Size) {
    static const uint8_t empty = 0;
    if (!Data) Data = &empty;
    uLongf len = compressBound(static_cast<uLong>(Size));
    std::vector<uint8_t> out(len);
    if (compress2(out.data(), &len, Data, static_cast<uLong>(Size), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(len);
    return out;
}

std::vector<uint8_t> BZip2Compress(const uint8_t* Data, size_t Size) {
    static const uint8_t empty = 0;
    if (!Data) Data = &empty; // the library refuses a null source even for 0 bytes
    // bzip2 asks for 1% more than the input plus 600 bytes to be sure the result fits: 4096 bytes
    // of input get 4096 + 40 + 600 = 4736.
    unsigned int len = static_cast<unsigned int>(Size + Size / 100 + 600);
    std::vector<uint8_t> out(len);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                 const_cast<char*>(reinterpret_cast<const char*>(Data)),
                                 static_cast<unsigned int>(Size), 1, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(len);
    return out;
}

// Encrypts in place, one little-endian 32-bit word at a time. One to three bytes left over at the
// end stay plain, so a 10-byte block has 8 bytes encrypted.
void TMPQWriter::EncryptBlock(void* Block, size_t Length, uint32_t Key) {
    const auto& table = TMPQArchive::CryptTable();
    auto* p = static_cast<uint8_t*>(Block);
    uint32_t seed1 = Key;
    uint32_t seed2 = 0xEEEEEEEE;
    for (size_t i = 0; i + 4 <= Length; i += 4) {
        // The top byte is widened to unsigned before the shift, because a promoted int would shift
        // into its sign bit.
        const uint32_t plain = p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
        seed2 += table[1024 + (seed1 & 0xFF)];
        const uint32_t enc = plain ^ (seed1 + seed2);
        seed1 = ((~seed1 << 21) + 0x11111111) | (seed1 >> 11);
        // The plain word, not the encrypted one, feeds the next seed. A decoder recovers the plain
        // word first and can then advance its seeds identically.
        seed2 = plain + seed2 + (seed2 << 5) + 3;
        for (int k = 0; k < 4; ++k) p[i + k] = static_cast<uint8_t>(enc >> (8 * k));
    }
}

TMPQWriter& TMPQWriter::SetUserData(std::vector<uint8_t> Data, uint32_t HeaderOffset) {
    FHasUserData = true;
    FUserData = std::move(Data);
    FHeaderOffset = HeaderOffset;
    return *this;
}

TMPQWriter& TMPQWriter::SetSectorSizeShift(uint16_t Shift) {
    FSectorShift = Shift;
    return *this;
}

TMPQWriter& TMPQWriter::SetFormatVersion(uint16_t Version) {
    FVersion = Version;
    return *this;
}

TMPQWriter& TMPQWriter::SetHashTableSize(uint32_t Count) {
    // Build wraps probe positions with Count - 1 as a bit mask, which only works for powers of
    // two: 12 & 11 gives 8 and is refused. Zero passes and leaves the choice to Build.
    if (Count & (Count - 1)) throw std::invalid_argument("hash table size must be a power of two");
    FHashCount = Count;
    return *this;
}

// Names aren't checked for duplicates; adding one twice gives two blocks and two hash entries.
size_t TMPQWriter::AddFile(std::string Name, std::vector<uint8_t> Data, MPQFileOptions Options) {
    FFiles.push_back({std::move(Name), std::move(Data), Options});
    return FFiles.size() - 1;
}

// Returns the bytes to place at fileOffset and sets flags to match the options. There are three
// shapes: stored data without a sector table, one compressed unit, or a sector table followed by
// sectors and optional checksums.
std::vector<uint8_t> TMPQWriter::EncodeFile(const File& f, uint32_t fileOffset, uint32_t& flags) const {
    const MPQFileOptions& o = f.Options;
    const auto size = static_cast<uint32_t>(f.Data.size());
    flags = mpq::mfExists;
    if (o.Compression != TMPQCompression::Stored) flags |= mpq::mfCompress;
    if (o.Encrypted) flags |= mpq::mfEncrypted;
    if (o.FixKey) flags |= mpq::mfFixKey;
    if (o.SingleUnit) flags |= mpq::mfSingleUnit;
    if (o.SectorChecksums && !o.SingleUnit) flags |= mpq::mfSectorCrc;
    const uint32_t key = FileKey(f.Name, fileOffset, size, o.FixKey);

    auto compress = [&](const uint8_t* data, size_t n) {
        std::vector<uint8_t> out;
        switch (o.Compression) {
        case TMPQCompression::Zlib:
            out.push_back(mpq::cmZlib);
            for (uint8_t b : ZlibCompress(data, n)) out.push_back(b);
            break;
        case TMPQCompression::BZip2:
            out.push_back(mpq::cmBZip2);
            for (uint8_t b : BZip2Compress(data, n)) out.push_back(b);
            break;
        case TMPQCompression::Mask:
            out.push_back(o.CustomMask);
            out.insert(out.end(), data, data + n);
            return out; // always kept, so that the reader meets the mask
        case TMPQCompression::Stored:
            return std::vector<uint8_t>(data, data + n);
        }
        // The size compared includes the mask byte. A 100-byte sector that packs into 99 bytes
        // plus its mask reaches 100 and is kept raw, since a sector as long as its original is how
        // the format marks uncompressed data.
        if (o.StoreIncompressible && out.size() >= n) return std::vector<uint8_t>(data, data + n);
        return out;
    };

    if (o.Compression == TMPQCompression::Stored) {
        std::vector<uint8_t> out = f.Data;
        if (o.Encrypted) {
            const uint32_t sector = SectorSize();
            // Each sector restarts the cipher with its own key, key + s, even though stored data
            // has no sector table. The product is taken in 64 bits so that it can't wrap for sizes
            // close to 4 GB.
            for (uint32_t s = 0; s * static_cast<uint64_t>(sector) < size; ++s) {
                const uint32_t len = std::min(sector, size - s * sector);
                EncryptBlock(out.data() + s * sector, len, key + s);
            }
        }
        return out;
    }
    if (o.SingleUnit) {
        // The reader applies no decryption to single-unit files; neither is one written.
        if (o.Encrypted) throw std::invalid_argument("encrypted single-unit files are not supported");
        return compress(f.Data.data(), f.Data.size());
    }

    const uint32_t sector = SectorSize();
    // Rounds up: 10000 bytes in 4096-byte sectors make 3, the last holding 1808. The table has one
    // more entry for the end of the last sector and another with checksums, so the first sector
    // starts at 16 or 20.
    const uint32_t sectors = (size + sector - 1) / sector;
    const uint32_t entries = sectors + 1 + (o.SectorChecksums ? 1 : 0);
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t s = 0; s < sectors; ++s) {
        const uint32_t len = std::min(sector, size - s * sector);
        blocks.push_back(compress(f.Data.data() + static_cast<size_t>(s) * sector, len));
        // Encryption comes after compression and keeps the length, so the offsets computed below
        // remain right.
        if (o.Encrypted) EncryptBlock(blocks.back().data(), blocks.back().size(), key + s);
    }
    std::vector<uint8_t> table;
    uint32_t pos = entries * 4;
    for (const auto& b : blocks) {
        Put32(table, pos);
        pos += static_cast<uint32_t>(b.size());
    }
    // Closes the last sector; a sector's length is the difference between its entry and the next.
    Put32(table, pos);
    std::vector<uint8_t> checksums;
    if (o.SectorChecksums) {
        // One Adler-32 per sector; the reader never verifies them.
        for (const auto& b : blocks) Put32(checksums, static_cast<uint32_t>(adler32(1, b.data(), static_cast<uInt>(b.size()))));
        pos += static_cast<uint32_t>(checksums.size());
        Put32(table, pos);
    }
    // The table takes the key just below sector 0's, and can be encrypted only once all its
    // offsets are in.
    if (o.Encrypted) EncryptBlock(table.data(), table.size(), key - 1);

    std::vector<uint8_t> out = std::move(table);
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), checksums.begin(), checksums.end());
    return out;
}

std::vector<uint8_t> TMPQWriter::Build() {
    // Starting from an empty layout keeps a second Build from appending to the per-file lists of
    // the first.
    FLayout = {};
    std::vector<uint8_t> out;
    uint32_t headerOffset = 0;
    if (FHasUserData) {
        headerOffset = FHeaderOffset;
        const uint32_t needed = 16 + static_cast<uint32_t>(FUserData.size());
        // With 1100 bytes of data, needed is 1116, which rounds up to 1536.
        if (headerOffset == 0) headerOffset = needed <= 1024 ? 1024 : (needed + 511) / 512 * 512;
        if (headerOffset < 16) throw std::invalid_argument("the user-data block needs 16 bytes");
        Put32(out, MPQUserDataSignature);
        Put32(out, static_cast<uint32_t>(FUserData.size()));
        Put32(out, headerOffset);
        Put32(out, needed);
        out.insert(out.end(), FUserData.begin(), FUserData.end());
        out.resize(std::max<size_t>(out.size(), headerOffset), 0);
        out.resize(headerOffset); // user data longer than the room is cut
    }
    // Versions above 1 all get 208 bytes. Only the first 32 are filled in below; the rest stay
    // zero.
    const uint32_t headerSize = FVersion == 0 ? 32 : FVersion == 1 ? 44 : 208;
    FLayout.HeaderOffset = headerOffset;
    FLayout.HeaderSize = headerSize;
    out.resize(headerOffset + headerSize, 0);

    // File data right behind the header.
    std::vector<uint32_t> blockIndexOf;
    for (const File& f : FFiles) {
        // Offsets count from the MPQ header, not from the start of the output, so the first file
        // sits at headerSize.
        const auto fileOffset = static_cast<uint32_t>(out.size() - headerOffset);
        uint32_t flags = 0;
        const std::vector<uint8_t> data = EncodeFile(f, fileOffset, flags);
        if (f.Options.FlagsOverride) flags = *f.Options.FlagsOverride;
        FLayout.FileOffsets.push_back(fileOffset);
        FLayout.CompressedSizes.push_back(static_cast<uint32_t>(data.size()));
        FLayout.Flags.push_back(flags);
        out.insert(out.end(), data.begin(), data.end());
    }

    // Hash table: linear probing from the name's table index.
    uint32_t hashCount = FHashCount;
    if (hashCount == 0) {
        hashCount = 4;
        while (hashCount < FFiles.size() * 2) hashCount *= 2;
    }
    // Guarantees a free slot for each file, without which the probing below might never end. The
    // automatic size is at least twice the file count: 7 files get 16 entries.
    if (FFiles.size() > hashCount) throw std::invalid_argument("hash table too small");
    std::vector<uint8_t> hashTable;
    for (uint32_t i = 0; i < hashCount; ++i) {
        Put32(hashTable, 0xFFFFFFFF);
        Put32(hashTable, 0xFFFFFFFF);
        Put16(hashTable, 0xFFFF);
        Put16(hashTable, 0xFFFF);
        Put32(hashTable, 0xFFFFFFFF);
    }
    for (size_t n = 0; n < FFiles.size(); ++n) {
        const File& f = FFiles[n];
        uint32_t i = TMPQArchive::HashString(f.Name, mpq::htTableIndex) & (hashCount - 1);
        // A slot counts as free while its block index is still 0xFFFFFFFF.
        while (hashTable[i * 16 + 12] != 0xFF || hashTable[i * 16 + 13] != 0xFF ||
               hashTable[i * 16 + 14] != 0xFF || hashTable[i * 16 + 15] != 0xFF)
            i = (i + 1) & (hashCount - 1);
        Set32(hashTable, i * 16, TMPQArchive::HashString(f.Name, mpq::htName1));
        Set32(hashTable, i * 16 + 4, TMPQArchive::HashString(f.Name, mpq::htName2));
        Set32(hashTable, i * 16 + 8, 0); // locale 0, platform 0
        Set32(hashTable, i * 16 + 12, f.Options.BlockIndexOverride.value_or(static_cast<uint32_t>(n)));
    }
    // Must follow the probing, which reads the entries unencrypted.
    EncryptBlock(hashTable.data(), hashTable.size(), TMPQArchive::HashString("(hash table)", mpq::htFileKey));
    FLayout.HashTablePos = static_cast<uint32_t>(out.size() - headerOffset);
    FLayout.HashCount = hashCount;
    out.insert(out.end(), hashTable.begin(), hashTable.end());

    std::vector<uint8_t> blockTable;
    for (size_t n = 0; n < FFiles.size(); ++n) {
        Put32(blockTable, FLayout.FileOffsets[n]);
        // This size covers everything EncodeFile returned, including the sector table and
        // checksums.
        Put32(blockTable, FLayout.CompressedSizes[n]);
        Put32(blockTable, FFiles[n].Options.FileSizeOverride.value_or(static_cast<uint32_t>(FFiles[n].Data.size())));
        Put32(blockTable, FLayout.Flags[n]);
    }
    EncryptBlock(blockTable.data(), blockTable.size(), TMPQArchive::HashString("(block table)", mpq::htFileKey));
    FLayout.BlockTablePos = static_cast<uint32_t>(out.size() - headerOffset);
    FLayout.BlockCount = static_cast<uint32_t>(FFiles.size());
    out.insert(out.end(), blockTable.begin(), blockTable.end());

    // The header.
    std::vector<uint8_t> h;
    Put32(h, MPQHeaderSignature);
    Put32(h, headerSize);
    Put32(h, static_cast<uint32_t>(out.size() - headerOffset));
    Put16(h, FVersion);
    Put16(h, FSectorShift);
    Put32(h, FLayout.HashTablePos);
    Put32(h, FLayout.BlockTablePos);
    Put32(h, FLayout.HashCount);
    Put32(h, FLayout.BlockCount);
    // Fills the space reserved at the start, now that the table positions and the archive size are
    // known.
    std::copy(h.begin(), h.end(), out.begin() + headerOffset);
    return out;
}

} // namespace selvaro::testing
