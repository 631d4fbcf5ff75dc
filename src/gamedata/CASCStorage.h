// Read-only access to the game's local content-addressed storage: the build description,
// the configuration files, the index buckets that place encoded files in the numbered
// archive files, the encoding file that maps content keys to encoded keys, the root file
// that maps names to content keys, and every stored file as a lazily decoded stream.
//
// Encoded files are BLTE framed; frames are plain ("N"), zlib ("Z") or Salsa20-encrypted
// ("E"). Lookups of unknown names and keys return null; damaged data raises ECASCLoadError.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(ECASCLoadError, Exception);

using TCASCArray = std::array<uint8_t, 16>;   // a content key or a full encoded key
using TCASCFileKey = std::array<uint8_t, 9>;  // the leading part of an encoded key, as indexed

// --- Published algorithms used by the storage ------------------------------------------

// Bob Jenkins' lookup3 hashlittle2: hashes Length bytes; *pc and *pb are seeds on entry and
// the two results on exit (the first result in *pc).
void hashlittle2(const void* Key, size_t Length, uint32_t* pc, uint32_t* pb);

// Salsa20 with 20 rounds, a 16- or 32-byte key and an 8-byte nonce; XORs the key stream,
// with the block counter starting at 0, over Data.
void Salsa20Xor(const uint8_t* Key, size_t KeyLength, const uint8_t* Nonce, uint8_t* Data, size_t Length);

// --- Decryption keys ---------------------------------------------------------------------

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

// --- Progress -------------------------------------------------------------------------------

// The one process-wide observer of storage loading steps; none by default.
using TCASCProgressObserver = std::function<void(const std::string& Message)>;
void SetCASCProgressObserver(TCASCProgressObserver Observer);

// --- Data model -----------------------------------------------------------------------------

struct TCASCIndex {
    uint32_t ArchiveIndex = 0;
    uint32_t FileSize = 0;
    int64_t HeaderOffset = 0;
};

struct TCASCEKeyIndex {
    TCASCFileKey EKey;
    TCASCIndex Value;
};

struct TCASCEKeyBacket {
    std::vector<TCASCEKeyIndex> Pages;                 // the bucket's entries as loaded
    std::array<std::vector<uint32_t>, 256> Keys;       // per first key byte: indexes into Pages, sorted
    std::array<uint32_t, 256> Count{};                 // lengths of the Keys lists
    uint8_t FileOffsetBits = 0;
};

class TCASCEKeyMap {
public:
    std::array<TCASCEKeyBacket, 16> Buckets;
    void Clear();
    size_t EntryCount() const;
    const TCASCIndex* Find(const uint8_t* EKey) const;   // first 9 bytes are used
    // Every entry: bucket, then first byte, then list order.
    template <typename F> void ForEach(F&& Visit) const {
        for (const auto& b : Buckets)
            for (size_t k = 0; k < 256; ++k)
                for (uint32_t i = 0; i < b.Count[k]; ++i) Visit(b.Pages[b.Keys[k][i]]);
    }
};

#pragma pack(push, 1)
struct TCASCCKeyEntryStatic {
    uint16_t KeyCount;
    uint32_t CompressedFileSize;   // in machine order once loaded
    uint8_t CKey[16];
};
struct TCASCCKeyEntry {
    TCASCCKeyEntryStatic Header;
    uint8_t EKeys[16];
};
#pragma pack(pop)

class TCASCCKeyMap {
public:
    std::vector<uint8_t> FPages;                      // the content-key pages, as read
    std::array<std::vector<uint32_t>, 256> FKeys;     // per first CKey byte: entry offsets, sorted
    std::array<uint32_t, 256> FCount{};
    void Clear();
    size_t EntryCount() const;
    const TCASCCKeyEntry* Entry(uint32_t Offset) const {
        return reinterpret_cast<const TCASCCKeyEntry*>(FPages.data() + Offset);
    }
    const TCASCCKeyEntry* Find(const uint8_t* CKey) const;
    template <typename F> void ForEach(F&& Visit) const {
        for (size_t k = 0; k < 256; ++k)
            for (uint32_t i = 0; i < FCount[k]; ++i) Visit(*Entry(FKeys[k][i]));
    }
};

enum TCASCBuildInfo { CascBuildNone, CascBuildInfo, CascBuildDB };

struct TBuildInfoHeader {
    std::string Name;
    std::string InfoType;
    int Size = 0;
};

// The map from file names to content keys.
class TRootHandler {
public:
    virtual ~TRootHandler() = default;
    virtual void Insert(const std::string& FileName, const TCASCArray& EncodingKey) = 0;
    virtual bool Search(void* Data, uint32_t& FileSize, uint32_t& LocaleFlags) = 0;
    virtual void EndSearch(void* Data) = 0;
    virtual bool GetKey(const std::string& FileName, TCASCArray& Entry) = 0;
    virtual const char* TypeName() const = 0;
};

class TCASCStorage;

struct TCASCFileFrame {
    int64_t FrameArchiveOffset = 0;
    int64_t FrameFileOffset = 0;
    uint32_t EncodedSize = 0;
    uint32_t FrameSize = 0;
    uint8_t md5[16] = {};
};

// A read-only stream over one encoded file. The archive file is opened on the first Read,
// Size or Seek; only the frame being read is kept open.
class TCASCStream : public TStream {
public:
    TCASCStream(const TCASCStorage& Archive, const TCASCIndex& Entry);
    ~TCASCStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    // Beginning, current and end origins; a target outside 0..size returns -1 and leaves
    // the position unchanged.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override;
    // The next byte, or -1 at the end.
    int ReadByte();

    const std::vector<TCASCFileFrame>& Frames() { Open(); return FFileFrames; }

private:
    std::string FArchivePath;          // the storage's index folder
    uint32_t FArchiveIndex;
    int64_t FHeaderOffset;
    std::vector<TCASCFileFrame> FFileFrames;
    uint32_t FHeaderSize = 0;
    int64_t FFileSize = 0;
    int64_t FPosition = 0;
    std::unique_ptr<TFileStream> FDataFile;
    std::unique_ptr<TStream> FCurrentFrame;
    std::unique_ptr<TStream> FDecodedStream;
    int FCurrentFrameIndex = -1;
    bool FOpened = false;

    void Open();
    void OpenFrame(int Index);
    void CloseFrame();
};

class TCASCStorage {
public:
    TCASCStorage();
    ~TCASCStorage();
    TCASCStorage(const TCASCStorage&) = delete;
    TCASCStorage& operator=(const TCASCStorage&) = delete;

    // True when a storage was found at Path or in a folder above it and loaded; false when
    // there is none. Raises ECASCLoadError (or a file error) when one was found but cannot
    // be read; the storage must not be used then.
    bool Load(const std::string& Path, uint32_t LocaleMask = 0);
    void Close();

    // The decoded file of a storage path, or null. The caller owns the stream.
    std::unique_ptr<TStream> GetFile(const std::string& FileName);
    std::unique_ptr<TStream> GetFileByCKey(const TCASCArray& CKey) const;
    std::unique_ptr<TStream> GetFileByCKey(const std::string& HexKey) const;   // 32 hex digits
    std::unique_ptr<TStream> GetFileByEKey(const uint8_t* EKey) const;         // 9 bytes used
    std::unique_ptr<TStream> GetFileByEKey(const TCASCArray& EKey) const { return GetFileByEKey(EKey.data()); }
    std::unique_ptr<TStream> GetFileByEKey(const std::string& HexKey) const;   // at least 18 hex digits
    bool TryGetCKeyByName(const std::string& FileName, TCASCArray& CKey);
    void ResetToDefaultRootHandler() { FRootHandler = FDefaultRootHandler.get(); }

    TRootHandler* RootHandler() const { return FRootHandler; }
    // Installs another root handler (not owned).
    void SetRootHandler(TRootHandler* Handler) { FRootHandler = Handler; }

    // "MNDX" gives the MNDX root of the stream; anything else gives null.
    static std::unique_ptr<TRootHandler> CreateRootFile(TStream& Stream);
    // Decrypts one encrypted frame (Source starts after the "E" type byte) into Dest, which
    // must hold Length bytes; returns the number of bytes written.
    static size_t DecodeBlock(const uint8_t* Source, uint8_t* Dest, size_t Length, uint32_t FrameIndex);

    // The parsers behind Load, for one index bucket's file contents and the decoded encoding
    // file; they raise the same errors.
    void LoadIndexData(const std::vector<uint8_t>& Data, int Bucket);
    void LoadEncodingData(TStream& Stream);

    std::string DataPath;
    std::string BuildFile;
    TCASCBuildInfo BuildFileType = CascBuildNone;
    std::string IndexPath;
    std::string CdnBuildKey;
    std::string CdnConfigKey;
    std::string BuildNumber;   // the build configuration's build-name
    std::string RootFile;
    std::vector<std::string> EncodingFile;
    std::string PatchFile;
    std::string DownloadFile;
    std::string InstallFile;
    std::vector<std::string> Archives, PatchArchives;
    std::string ArchiveGroup, PatchArchiveGroup;
    std::string CdnHosts, CdnPath, Tags;
    TCASCEKeyMap EKeyEntryMap;
    TCASCCKeyMap CKeyEntryMap;

private:
    TRootHandler* FRootHandler = nullptr;
    std::unique_ptr<TRootHandler> FDefaultRootHandler;

    void LoadStorage();
    void LoadBuildInfo();
    void LoadBuildDB();
    std::vector<std::string> ReadConfigFile(const std::string& Key);
    void LoadCdnConfig();
    void LoadBuildConfig();
    void LoadIndexes();
    void LoadIndexFile(const std::string& FileName, int Bucket);
    void LoadEncodingFile();
};

// Parses hexadecimal text into bytes (each pair of digits, either case, gives one byte);
// false when a character is not a hex digit or the text is shorter than MinDigits.
bool HexToBytes(const std::string& Hex, uint8_t* Out, size_t MaxBytes, size_t MinDigits, size_t* Written = nullptr);

// The bucket (0-15) of an encoded key: XOR of its 9 leading bytes, folded to four bits.
int CASCBucketIndex(const uint8_t* EKey);

} // namespace selvaro
