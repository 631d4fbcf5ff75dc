/*
 * Parses an MPQ archive and serves its inner files as streams. LoadFromStream finds the header,
 * then bounds-checks, reads and decrypts the hash and block tables. GetFile hashes a name, follows
 * the hash entry to its block entry and builds a TMPQStream with the file key. That stream loads
 * its sector table once and then opens sectors as reads reach them. All inner streams share the
 * archive's one TStream, so code here seeks before it starts reading and does not rely on the
 * position left by another stream.
 */
#include "streams/MPQLib.h"

#include "streams/DecompressStreams.h"
#include "streams/StreamExtensions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace selvaro {

namespace {

// One seed sequence fills the table, and each index takes five consecutive draws, stored 256 slots
// apart. Swapping the two loops would give a different table and break both hashing and
// decryption. The product seed * 125 + 3 stays below 2^32 because seed is below 0x2AAAAB after the
// first step.
constexpr std::array<uint32_t, 1280> BuildCryptTable() {
    std::array<uint32_t, 1280> table{};
    uint32_t seed = 0x00100001;
    for (uint32_t index = 0; index < 256; ++index) {
        for (uint32_t t = 0; t < 5; ++t) {
            seed = (seed * 125 + 3) % 0x2AAAAB;
            const uint32_t high = (seed & 0xFFFF) << 16;
            seed = (seed * 125 + 3) % 0x2AAAAB;
            const uint32_t low = seed & 0xFFFF;
            table[t * 256 + index] = high | low;
        }
    }
    return table;
}

constexpr std::array<uint32_t, 1280> kCryptTable = BuildCryptTable();

uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t LoadLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads Count bytes exactly or raises the stream's read error.
std::vector<uint8_t> ReadExactly(TStream& s, size_t Count) {
    std::vector<uint8_t> bytes(Count);
    // data() of an empty vector may be null, so a zero count does not reach the stream.
    if (Count) s.ReadBuffer(bytes.data(), static_cast<int64_t>(Count));
    return bytes;
}

// Reads until Count bytes are delivered or the stream ends.
int32_t ReadFully(TStream& s, uint8_t* out, int32_t Count) {
    int32_t total = 0;
    // One Read may deliver less than asked for, so short reads are repeated until a result of zero
    // or below ends the loop. Callers compare the total with what they wanted.
    while (total < Count) {
        const int32_t got = s.Read(out + total, Count - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// Does not return, which lets the default case of OpenDecompressor end without a value. Masks
// without a name are printed in hexadecimal, so 0x03 gives "$3:2 compression is not yet
// supported".
[[noreturn]] void RaiseCompressionNotSupported(uint8_t mask) {
    const char* name = nullptr;
    switch (mask) {
    case 0x01: name = "Huffman compression"; break;
    case 0x08: name = "PK compression"; break;
    case 0x12: name = "LZMA compression"; break;
    case 0x22: name = "Sparse compression + Deflate compression"; break;
    case 0x30: name = "Sparse compression + BZip2 compression"; break;
    case 0x40: name = "IMA ADPCM Mono compression"; break;
    case 0x41: name = "Huffman compression + IMA ADPCM Mono compression"; break;
    case 0x48: name = "PK compression + IMA ADPCM Mono compression"; break;
    case 0x80: name = "IMA ADPCM Stereo compression"; break;
    case 0x81: name = "Huffman compression + IMA ADPCM Stereo compression"; break;
    case 0x88: name = "PK compression + IMA ADPCM Stereo compression"; break;
    default: break;
    }
    if (name) throw EMPQParser(std::string(name) + " is not yet supported");
    char text[64];
    std::snprintf(text, sizeof(text), "$%X:2 compression is not yet supported", static_cast<unsigned>(mask));
    throw EMPQParser(text);
}

const char* const kUnexpectedEnd = "Unexpected end of file data";
const char* const kSectorTableDamaged = "Sector table is damaged";
const char* const kMoreThanDeclared = "Compressed data holds more than the size in the block table";

} // namespace

// ---------------------------------------------------------------------------------------------
// Hashing and encryption

const std::array<uint32_t, 1280>& TMPQArchive::CryptTable() {
    return kCryptTable;
}

// Runs two seeds over the characters, each step depending on the ones before. Offset selects a
// 256-word part of the table, so the same name gives independent values for slot, check and key.
// An empty name returns the initial seed1.
uint32_t TMPQArchive::HashString(std::string_view Value, uint32_t Offset) {
    uint32_t seed1 = 0x7FED7FED;
    uint32_t seed2 = 0xEEEEEEEE;
    for (unsigned char ch : Value) {
        uint32_t c = ch;
        // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41). Other bytes are left alone, so '/'
        // and '\' hash differently.
        if (c >= 'a' && c <= 'z') c &= ~0x20u;
        seed1 = kCryptTable[(Offset + c) % kCryptTable.size()] ^ (seed1 + seed2);
        seed2 = c + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

// Both seeds move on with each word, and seed2 also takes in the plain word. Decryption therefore
// has to start at the beginning of the encrypted block and cannot enter it midway. One to three
// bytes left after the last whole word stay unchanged.
void TMPQArchive::DecryptBlock(void* Block, int64_t Length, uint32_t seed1) {
    auto* p = static_cast<uint8_t*>(Block);
    uint32_t seed2 = 0xEEEEEEEE;
    for (int64_t i = 0, words = Length / 4; i < words; ++i, p += 4) {
        seed2 += kCryptTable[1024 + (seed1 & 0xFF)];
        const uint32_t plain = LoadLE32(p) ^ (seed1 + seed2);
        seed1 = ((~seed1 << 21) + 0x11111111) | (seed1 >> 11);
        seed2 = plain + seed2 + (seed2 << 5) + 3;
        StoreLE32(p, plain);
    }
}

// Inverts the first step of DecryptBlock. The first stored word xor its plain value equals seed1 +
// seed2, and seed2 depends only on the low byte of seed1, so 256 candidates cover every case.
uint32_t TMPQArchive::DetectFileSeed(uint32_t value0, uint32_t value1, uint32_t decrypted) {
    const uint32_t combined = (value0 ^ decrypted) - 0xEEEEEEEE;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t k1 = combined - kCryptTable[1024 + i];
        uint32_t k2 = 0xEEEEEEEE + kCryptTable[1024 + (k1 & 0xFF)];
        if ((value0 ^ (k1 + k2)) != decrypted) continue;
        const uint32_t key = k1;
        k1 = ((~k1 << 21) + 0x11111111) | (k1 >> 11);
        k2 = decrypted + k2 + (k2 << 5) + 3 + kCryptTable[1024 + (k1 & 0xFF)];
        // A candidate must also decrypt the second word to a value below 0x40000, which filters
        // out chance matches. The sector table is encrypted with the file key minus one, hence the
        // added 1.
        if (((value1 ^ (k1 + k2)) & 0xFFFC0000) == 0) return key + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TMPQArchive

TMPQArchive::~TMPQArchive() {
    Close();
}

// Deletes the stream only when the archive owns it. Inner streams hold the same raw pointer, so
// they must be gone before an owning archive is closed or loaded again.
void TMPQArchive::Close() {
    if (FNeedCloseStream) delete FStream;
    FStream = nullptr;
    FNeedCloseStream = false;
}

void TMPQArchive::LoadFromFile(const std::string& FileName) {
    LoadFromStream(new TFileStream(FileName), true);
}

void TMPQArchive::LoadFromStream(TStream* Stream, bool ANeedCloseStream) {
    Close();
    FStream = Stream;
    // Ownership is recorded before the first read, so a stream whose parsing throws is still freed
    // by the destructor or the next load.
    FNeedCloseStream = ANeedCloseStream;
    FHashTable.clear();
    FEntryTable.clear();
    FHasUserData = false;
    FUserDataHeader = {};
    FHeader = {};

    FStreamSize = FStream->Size();
    // The archive may begin anywhere in the stream, so the current position becomes the base for
    // later offsets.
    FOffset = FStream->Position();
    uint32_t sign = FStream->ReadValue<uint32_t>();
    sign = LoadLE32(reinterpret_cast<const uint8_t*>(&sign));
    if (sign == MPQUserDataSignature) {
        const auto u = ReadExactly(*FStream, 12);
        FUserDataHeader.UserDataSize = LoadLE32(&u[0]);
        FUserDataHeader.HeaderOffset = LoadLE32(&u[4]);
        FUserDataHeader.UserDataHeaderSize = LoadLE32(&u[8]);
        FHasUserData = true;
        // HeaderOffset counts from the user-data signature. A signature at 0 with HeaderOffset
        // 1024 moves the base to 1024, where a second signature must be the header's.
        FOffset += FUserDataHeader.HeaderOffset;
        FStream->Seek(FOffset, TSeekOrigin::soBeginning);
        sign = FStream->ReadValue<uint32_t>();
        sign = LoadLE32(reinterpret_cast<const uint8_t*>(&sign));
    }
    if (sign != MPQHeaderSignature) throw EMPQParser("Wrong format");
    std::memcpy(FHeader.Sign, &sign, 4);

    // The signature has already been consumed, so each index here is 4 less than the field's
    // offset in the header.
    const auto h = ReadExactly(*FStream, 28);
    TMPQHeader& hdr = FHeader.Old;
    hdr.DataOffset = LoadLE32(&h[0]);
    hdr.ArchiveSize = LoadLE32(&h[4]);
    hdr.MpqVersion = LoadLE16(&h[8]);
    hdr.BlockSize = LoadLE16(&h[10]);
    hdr.HashTablePos = LoadLE32(&h[12]);
    hdr.BlockTablePos = LoadLE32(&h[16]);
    hdr.HashCount = LoadLE32(&h[20]);
    hdr.BlockCount = LoadLE32(&h[24]);
    if (hdr.MpqVersion == 1) {
        const auto x = ReadExactly(*FStream, 16);
        FHeader.ExtendedBlockTableOffset =
            static_cast<int64_t>(static_cast<uint64_t>(LoadLE32(&x[0])) | static_cast<uint64_t>(LoadLE32(&x[4])) << 32);
        FHeader.HashTablePosHigh = LoadLE16(&x[8]);
        FHeader.BlockTablePosHigh = LoadLE16(&x[10]);
    }

    // 512 << 23 and more no longer fits the 32-bit sector size.
    const uint32_t shift = hdr.BlockSize & 31u;
    if (shift > 22) throw EMPQParser("Sector size out of range");
    // A stored BlockSize of 3 gives sectors of 4096 bytes.
    FBlockSize = 512u << shift;

    // Tables are checked against the archive before anything is allocated for them.
    auto readTable = [&](uint32_t pos, uint32_t count, const char* keyName, const char* what) {
        // Sums and products are 64-bit because a 32-bit count times 16 can overflow. Testing start
        // first keeps the subtraction below from wrapping.
        const uint64_t start = static_cast<uint64_t>(FOffset) + pos;
        const uint64_t bytes = static_cast<uint64_t>(count) * 16u;
        if (start > static_cast<uint64_t>(FStreamSize) || bytes > static_cast<uint64_t>(FStreamSize) - start)
            throw EMPQParser(std::string(what) + " exceeds the archive");
        FStream->Seek(static_cast<int64_t>(start), TSeekOrigin::soBeginning);
        auto raw = ReadExactly(*FStream, static_cast<size_t>(bytes));
        // The table keys come from hashing fixed names, so no key is read from the archive.
        DecryptBlock(raw.data(), static_cast<int64_t>(raw.size()), HashString(keyName, mpq::htFileKey));
        return raw;
    };

    const auto hashes = readTable(hdr.HashTablePos, hdr.HashCount, "(hash table)", "Hash table");
    FHashTable.resize(hdr.HashCount);
    for (uint32_t i = 0; i < hdr.HashCount; ++i) {
        const uint8_t* p = &hashes[i * 16u];
        FHashTable[i] = {LoadLE32(p), LoadLE32(p + 4), LoadLE16(p + 8), LoadLE16(p + 10), LoadLE32(p + 12)};
    }
    const auto blocks = readTable(hdr.BlockTablePos, hdr.BlockCount, "(block table)", "Block table");
    FEntryTable.resize(hdr.BlockCount);
    for (uint32_t i = 0; i < hdr.BlockCount; ++i) {
        const uint8_t* p = &blocks[i * 16u];
        FEntryTable[i] = {LoadLE32(p), LoadLE32(p + 4), LoadLE32(p + 8), LoadLE32(p + 12)};
    }
}

int TMPQArchive::TryGetHashEntry(std::string_view FileName, MPQHash& Entry) const {
    const uint32_t count = static_cast<uint32_t>(FHashTable.size());
    if (count == 0) return -1;
    // The mask equals a modulo when count is a power of two. For other counts it still gives a
    // valid slot, and the scan below visits every slot once, so only the starting point differs.
    const uint32_t start = HashString(FileName, mpq::htTableIndex) & (count - 1);
    const uint32_t a = HashString(FileName, mpq::htName1);
    const uint32_t b = HashString(FileName, mpq::htName2);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t i = (start + n) % count;
        // Two further hashes stand in for the name itself. The first matching slot wins, whatever
        // its Locale or Platform, and Entry stays untouched when nothing matches.
        if (FHashTable[i].Name1 == a && FHashTable[i].Name2 == b) {
            Entry = FHashTable[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool TMPQArchive::FileExists(std::string_view FileName) const {
    MPQHash entry;
    return TryGetHashEntry(FileName, entry) >= 0;
}

std::unique_ptr<TMPQStream> TMPQArchive::GetFile(std::string_view FileName, uint32_t MaxFileSize) {
    MPQHash hash;
    // An absent name is an ordinary result and gives nullptr, while a hash entry pointing outside
    // the block table is a format error and throws.
    if (TryGetHashEntry(FileName, hash) < 0) return nullptr;
    if (hash.BlockIndex >= FEntryTable.size()) throw EMPQParser("Block index out of range");
    const MPQEntry& entry = FEntryTable[hash.BlockIndex];
    if (entry.FileSize > MaxFileSize)
        throw EMPQParser(std::string(FileName) + " claims " + std::to_string(entry.FileSize) +
                         " bytes, more than such a file can hold (" + std::to_string(MaxFileSize) + ")");
    uint32_t key = HashString(FileName, mpq::htFileKey);
    // The addition comes before the xor and wraps at 32 bits. Key 0x100, offset 0x20 and size 3
    // give 0x120 ^ 3 = 0x123.
    if (entry.Flags & mpq::mfFixKey) key = (key + entry.FileOffset) ^ entry.FileSize;
    return std::make_unique<TMPQStream>(*this, entry, key);
}

// ---------------------------------------------------------------------------------------------
// TMPQStream

TMPQStream::TMPQStream(TMPQArchive& Archive, const MPQEntry& Entry, uint32_t AEncryptionSeed)
    : FStream(Archive.Stream()), FStreamSize(Archive.StreamSize()), FFileSize(Entry.FileSize),
      FCompressedSize(Entry.CompressedSize), FFlags(Entry.Flags), FEncryptionSeed(AEncryptionSeed),
      FOffset(Archive.Offset() + Entry.FileOffset), FBlockSize(Archive.BlockSize()) {
    // Only files split into compressed sectors have a sector table. For the others FBlockPos stays
    // empty, and Read must not send them to ReadSectors.
    if (!Compressed() || (FFlags & mpq::mfSingleUnit) || FFileSize == 0) return;

    // One offset per sector plus one for the end of the last. A 10000-byte file with 4096-byte
    // sectors has 3 sectors and 4 offsets, or 5 with mfSectorCrc, which makes the table 20 bytes
    // long.
    uint64_t n = (static_cast<uint64_t>(FFileSize) + FBlockSize - 1) / FBlockSize + 1;
    if (FFlags & mpq::mfSectorCrc) ++n;
    const uint64_t bytes = n * 4;
    if (FOffset > FStreamSize || bytes > static_cast<uint64_t>(FStreamSize - FOffset))
        throw EMPQParser("Sector table exceeds the archive");
    FStream->Seek(FOffset, TSeekOrigin::soBeginning);
    auto raw = ReadExactly(*FStream, static_cast<size_t>(bytes));

    if (FFlags & mpq::mfEncrypted) {
        // A seed of 0 means the key is unknown. It can be recovered because the first offset
        // equals the table's own size, as the first sector follows the table directly.
        if (FEncryptionSeed == 0) {
            FEncryptionSeed = TMPQArchive::DetectFileSeed(LoadLE32(&raw[0]), LoadLE32(&raw[4]),
                                                          static_cast<uint32_t>(bytes));
            if (FEncryptionSeed == 0) throw EMPQParser("Unable to determine encyption seed");
        }
        TMPQArchive::DecryptBlock(raw.data(), static_cast<int64_t>(bytes), FEncryptionSeed - 1);
        // A wrong key shows up here. The first offset must be the table size, and the first sector
        // may not be stored larger than a full sector.
        if (LoadLE32(&raw[0]) != bytes || LoadLE32(&raw[4]) > bytes + FBlockSize)
            throw EMPQParser("Decryption failed");
    }
    FBlockPos.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < FBlockPos.size(); ++i) FBlockPos[i] = LoadLE32(&raw[i * 4]);
}

TMPQStream::~TMPQStream() {
    DropSector();
}

// Releases in reverse order of use, since the decompressor reads from the decoded copy or the
// window. FCurrentBlock is left alone, so callers that discard a sector must also set it to -1.
void TMPQStream::DropSector() {
    FDecompressCurrentBlock = nullptr;
    FDecompressor.reset();
    FDecodedStream.reset();
    FSectorWindow.reset();
}

// Consumes the mask byte, which leaves ASource at the first compressed byte. Whatever is returned
// must derive from TDecompressionStream, because LoadSector and ReadSingleUnit cast it to call
// Skip.
std::unique_ptr<TStream> TMPQStream::OpenDecompressor(TStream* ASource, int64_t ASourceLength) {
    uint8_t mask = 0;
    if (ASource->Read(&mask, 1) != 1) throw EMPQParser(kUnexpectedEnd);
    // The mask byte is excluded from the length, so 1000 gives 999, and the lower bound of 1
    // covers a source of one byte or none.
    const int32_t chunk = static_cast<int32_t>(std::clamp<int64_t>(ASourceLength - 1, 1, 65536));
    switch (mask) {
    case mpq::cmZlib: return std::make_unique<TZDecompressionStream>(ASource, false, chunk);
    case mpq::cmBZip2: return std::make_unique<TBZDecompressionStream>(ASource, false, chunk);
    default: RaiseCompressionNotSupported(mask);
    }
}

void TMPQStream::LoadSector(uint32_t Sector, uint32_t Offset) {
    DropSector();
    // Cleared first and set again only at the end, so a throw in between leaves no sector marked
    // as current and the next read loads it afresh.
    FCurrentBlock = -1;
    const uint32_t begin = FBlockPos[Sector];
    const uint32_t end = FBlockPos[Sector + 1];
    if (end < begin || FOffset + end > FStreamSize) throw EMPQParser(kSectorTableDamaged);
    const uint32_t stored = end - begin;
    // The last sector may be shorter: sector 2 of a 10000-byte file with 4096-byte sectors holds
    // 10000 - 8192 = 1808 bytes.
    const uint32_t expected = std::min<uint32_t>(FBlockSize, FFileSize - Sector * FBlockSize);

    // Every source is a window of its own on the archive stream, so that several inner files
    // of one archive can be read alternately.
    FStream->Seek(FOffset + begin, TSeekOrigin::soBeginning);
    FSectorWindow = std::make_unique<TPartialStream>(FStream, stored, false);
    TStream* source = FSectorWindow.get();
    if ((FFlags & mpq::mfEncrypted) && FFileSize > 3) {
        std::vector<uint8_t> bytes(stored);
        if (ReadFully(*source, bytes.data(), static_cast<int32_t>(stored)) != static_cast<int32_t>(stored))
            throw EMPQParser(kUnexpectedEnd);
        // The whole stored sector is decrypted even for a small read, because each word depends on
        // the ones before it. The sector number is part of the key, so sectors can be loaded in
        // any order.
        TMPQArchive::DecryptBlock(bytes.data(), stored, Sector + FEncryptionSeed);
        FDecodedStream = std::make_unique<TMemoryStream>(std::move(bytes));
        source = FDecodedStream.get();
    }

    // Equal sizes mark a sector stored without compression. It has no mask byte and can be entered
    // by a plain seek, while a compressed one has to be skipped through from its start.
    if (stored == expected) {
        if (Offset) source->Seek(Offset, TSeekOrigin::soBeginning);
        FDecompressCurrentBlock = source;
    } else {
        if (!(FFlags & mpq::mfCompress)) {
            // Imploded sectors carry no mask byte and cannot be decompressed here.
            if (FFlags & mpq::mfImplode) throw EMPQParser("PK compression is not yet supported");
            throw EMPQParser(kSectorTableDamaged);
        }
        FDecompressor = OpenDecompressor(source, stored);
        if (Offset && static_cast<TDecompressionStream*>(FDecompressor.get())->Skip(Offset) != Offset)
            throw EMPQParser(kUnexpectedEnd);
        FDecompressCurrentBlock = FDecompressor.get();
    }
    FCurrentBlock = Sector;
}

// Seeks on every call, since another inner stream may have moved the shared stream. The caller
// advances FPosition, and only after the full Count has arrived.
int32_t TMPQStream::ReadStored(uint8_t* out, int32_t Count) {
    FStream->Seek(FOffset + FPosition, TSeekOrigin::soBeginning);
    const int32_t got = ReadFully(*FStream, out, Count);
    if (got != Count) throw EMPQParser(kUnexpectedEnd);
    return got;
}

// Detects surplus by reading one more byte, which is then lost, so it may be called only once the
// expected end is reached. Stored data has no decompressor and passes.
void TMPQStream::RefuseSurplus() {
    uint8_t extra;
    if (FDecompressor && FDecompressor->Read(&extra, 1) > 0)
        throw EMPQParser(kMoreThanDeclared);
}

int32_t TMPQStream::ReadSingleUnit(uint8_t* out, int32_t Count) {
    // The whole file is one unit, so FCurrentBlock serves as an open flag: -1 for closed, 0 for
    // open. After a Seek the unit is opened again and decompressed from its start up to FPosition.
    if (FCurrentBlock < 0) {
        DropSector();
        FStream->Seek(FOffset, TSeekOrigin::soBeginning);
        FSectorWindow = std::make_unique<TPartialStream>(FStream, FCompressedSize, false);
        FDecompressor = OpenDecompressor(FSectorWindow.get(), FCompressedSize);
        if (FPosition && static_cast<TDecompressionStream*>(FDecompressor.get())->Skip(FPosition) != FPosition)
            throw EMPQParser(kUnexpectedEnd);
        FDecompressCurrentBlock = FDecompressor.get();
        FCurrentBlock = 0;
    }
    const int32_t got = ReadFully(*FDecompressCurrentBlock, out, Count);
    if (got != Count) throw EMPQParser(kUnexpectedEnd);
    // FPosition is advanced by Read afterwards, so the bytes just delivered are added here to
    // recognise the end of the file.
    if (FPosition + static_cast<uint32_t>(got) == FFileSize) RefuseSurplus();
    return got;
}

int32_t TMPQStream::ReadSectors(uint8_t* out, int32_t Count) {
    int32_t total = 0;
    while (Count > 0 && FPosition < FFileSize) {
        const uint32_t sector = FPosition / FBlockSize;
        const uint32_t offset = FPosition % FBlockSize;
        // A sector that is already open continues where the last read stopped. This holds because
        // FPosition moves in step with the source and Seek drops the sector whenever the position
        // changes.
        if (static_cast<int64_t>(sector) != FCurrentBlock) LoadSector(sector, offset);
        // Each pass stays within one sector. With 4096-byte sectors, reading 5000 bytes from
        // position 5000 takes 3192 bytes at offset 904 of sector 1, then 1808 from sector 2.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(Count, FBlockSize - offset));
        const int32_t got = ReadFully(*FDecompressCurrentBlock, out, want);
        // A damaged sector that delivers less than it should ends the read here.
        if (got != want) throw EMPQParser(kUnexpectedEnd);
        if (offset + static_cast<uint32_t>(got) == std::min<uint32_t>(FBlockSize, FFileSize - sector * FBlockSize))
            RefuseSurplus();
        FPosition += static_cast<uint32_t>(got);
        out += got;
        total += got;
        Count -= got;
    }
    return total;
}

// Count is first cut to what is left of the file, so the helpers below treat any shortfall as
// damage. At the end of the file, or for a Count of zero or less, the result is 0. ReadSectors
// advances FPosition itself, while the other paths leave that to this method.
int32_t TMPQStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= FFileSize) return 0;
    if (static_cast<int64_t>(Count) > static_cast<int64_t>(FFileSize - FPosition))
        Count = static_cast<int32_t>(FFileSize - FPosition);
    auto* out = static_cast<uint8_t*>(Buffer);
    if (!Compressed()) {
        const int32_t got = ReadStored(out, Count);
        FPosition += static_cast<uint32_t>(got);
        return got;
    }
    if (FFlags & mpq::mfSingleUnit) {
        // Equal sizes mean the unit was stored without compression and has no mask byte.
        if (FFileSize == FCompressedSize) {
            const int32_t got = ReadStored(out, Count);
            FPosition += static_cast<uint32_t>(got);
            return got;
        }
        const int32_t got = ReadSingleUnit(out, Count);
        FPosition += static_cast<uint32_t>(got);
        return got;
    }
    return ReadSectors(out, Count);
}

// Only records the new position; the archive stream is not touched until the next Read. An unknown
// Origin returns the current position, and seeking exactly to the end is allowed.
int64_t TMPQStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t target;
    switch (Origin) {
    case TSeekOrigin::soBeginning: target = Offset; break;
    case TSeekOrigin::soCurrent: target = static_cast<int64_t>(FPosition) + Offset; break;
    case TSeekOrigin::soEnd: target = static_cast<int64_t>(FFileSize) + Offset; break;
    default: return FPosition;
    }
    if (target < 0 || target > static_cast<int64_t>(FFileSize)) return -1;
    // Staying in place keeps the open decompressor. Any real move drops it, even within the same
    // sector, so the next read decompresses that sector again from its start.
    if (target != static_cast<int64_t>(FPosition)) {
        DropSector();
        FCurrentBlock = -1;
        FPosition = static_cast<uint32_t>(target);
    }
    return target;
}

} // namespace selvaro
