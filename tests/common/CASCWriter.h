// Writes small but complete game storages for tests and benchmarks: build description,
// configuration files named by their MD5, index buckets with lookup3 hashes, an encoding
// file, numbered archives with plain, zlib and Salsa20-encrypted BLTE frames, and an MNDX
// root file with its three name databases.
//
// Typical use:
//   TCASCWriter w;
//   w.AddFile("mods/core.stormmod/base.stormdata/GameData/HeroData.xml", bytes);
//   w.Build(folder);          // folder now holds an installation TCASCStorage::Load opens
#pragma once

#include "gamedata/CASCStorage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace selvaro::test {

// One BLTE frame: its type ('N' plain, 'Z' zlib, 'E' encrypted), the type inside an
// encrypted frame, and its decoded size (0: the rest of the file).
struct TCASCFrameSpec {
    char Type = 'Z';
    char Inner = 'N';
    uint32_t Size = 0;
};

struct TCASCFileOptions {
    std::vector<TCASCFrameSpec> Frames;   // empty: one zlib frame
    bool NoFrameTable = false;            // BLTE header size 0, one frame of Frames[0]'s type
    uint64_t KeyName = 0;                 // for 'E' frames
    std::array<uint8_t, 16> Key{};
    uint32_t IV = 0x12345678;
};

// How fragments of a name database are stored.
enum class TMarFragments { ZeroTerminated, PathMarks, Nested };
// Which trie edges get a hash-table entry.
enum class TMarHash { None, Half, All };

// Encodes one MAR name database (without the "MAR" signature) for a set of names.
// Names are stored as given; the returned numbers are the names' ranks (name -> number).
std::vector<uint8_t> EncodeMarDatabase(const std::vector<std::string>& Names, TMarFragments Fragments,
                                       TMarHash Hash, std::map<std::string, uint32_t>* Numbers = nullptr);
// Encodes a bit vector as a stored sparse array (with rank/select tables).
std::vector<uint8_t> EncodeSparseArray(const std::vector<bool>& Bits);

struct TCASCIndexEntryData {
    std::array<uint8_t, 9> EKey;
    uint32_t ArchiveIndex;
    uint64_t Offset;
    uint32_t Size;
};

struct TCASCEncodingEntryData {
    TCASCArray CKey;
    uint32_t Size;
    std::vector<TCASCArray> EKeys;
};

class TCASCWriter {
public:
    // Adds a file by storage path. The package is the path up to its last folder whose name
    // ends in ".stormmod", ".stormdata" or ".stormassets" (else its first folder; none for a
    // bare name). Returns the content key.
    TCASCArray AddFile(const std::string& Path, const std::vector<uint8_t>& Content,
                       const TCASCFileOptions& Options = {});
    TCASCArray AddFile(const std::string& Path, const std::string& Content, const TCASCFileOptions& Options = {}) {
        return AddFile(Path, std::vector<uint8_t>(Content.begin(), Content.end()), Options);
    }
    // Adds a file with an explicit package ("" for none) and name below it.
    TCASCArray AddPackageFile(const std::string& Package, const std::string& Name,
                              const std::vector<uint8_t>& Content, const TCASCFileOptions& Options = {});
    // Content reachable by key only.
    TCASCArray AddData(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options = {});

    // Writes the installation into Folder (created if needed).
    void Build(const std::string& Folder);

    // The encoded key of a content key (after AddFile/AddData).
    TCASCArray EKeyOf(const TCASCArray& CKey) const;

    // --- layout options ---
    std::string DataFolder = "HeroesData";
    std::string BuildName = "B12345";
    bool UseBuildDB = false;                 // ".build.db" instead of ".build.info"
    int InactiveRecordsBefore = 0;           // ".build.info" records with Active 0 before the active one
    uint32_t IndexVersion = 1;
    bool OldIndexFiles = false;              // also write a broken lower-version file per bucket
    uint64_t MaxArchiveSize = 1 << 20;
    uint32_t EncodingPageSizeKB = 4;
    TMarFragments PackageFragments = TMarFragments::ZeroTerminated;
    TMarFragments FileFragments = TMarFragments::PathMarks;
    TMarHash Hash = TMarHash::Half;
    bool WriteRoot = true;
    // Hooks to damage or reorder what is written.
    std::function<void(int Bucket, std::vector<TCASCIndexEntryData>&)> TweakIndex;
    std::function<void(std::vector<TCASCEncodingEntryData>&)> TweakEncoding;
    std::function<void(std::vector<uint8_t>&)> TweakEncodingFile;

    // After Build: the keys written into the configuration.
    std::string BuildKey, CdnKey;
    TCASCArray RootCKey{}, EncodingCKey{}, EncodingEKey{};

private:
    struct TData {
        TCASCArray CKey;
        TCASCArray EKey;
        uint32_t ContentSize;
        std::vector<uint8_t> Encoded;
    };
    struct TNamed {
        std::string Package, Name;
        TCASCArray CKey;
    };
    std::vector<TData> FData;
    std::map<TCASCArray, size_t> FByCKey;
    std::vector<TNamed> FNames;

    const TData& Store(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options);
    std::vector<uint8_t> BuildRoot();
    std::vector<uint8_t> BuildEncoding();
};

// BLTE-encodes content as the options say.
std::vector<uint8_t> EncodeBLTE(const std::vector<uint8_t>& Content, const TCASCFileOptions& Options);

// Small file helpers for tests.
void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Data);
std::string HexOf(const uint8_t* Data, size_t Size);
inline std::string HexOf(const TCASCArray& Key) { return HexOf(Key.data(), Key.size()); }
// A fresh empty folder in the temporary folder, one per running test and name.
std::string TempFolder(const std::string& Name);

} // namespace selvaro::test
