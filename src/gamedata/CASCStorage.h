// Read-only access to the game's local content-addressed storage: the build description and
// configuration files (CASCConfig.h), the index buckets that place encoded files in the
// numbered archive files (CASCIndex.h), the encoding file that maps content keys to encoded
// keys (CASCEncoding.h), the root file that maps names to content keys (MNDXRootFile.h), and
// every stored file as a lazily decoded BLTE stream (CASCStream.h, decryption in CASCKeys.h).
//
// Lookups of unknown names and keys return null; damaged data raises ECASCLoadError.
#pragma once

#include "gamedata/CASCCommon.h"
#include "gamedata/CASCConfig.h"
#include "gamedata/CASCEncoding.h"
#include "gamedata/CASCIndex.h"
#include "gamedata/CASCKeys.h"
#include "gamedata/CASCStream.h"
#include "gamedata/Lookup3.h"
#include "streams/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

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

// The storage's configuration (paths, keys of the system files, archives) is its public
// base, as callers read it after loading.
class TCASCStorage : public TCASCConfig {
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
    // Decrypts one encrypted frame; see DecryptCASCFrame.
    static size_t DecodeBlock(const uint8_t* Source, uint8_t* Dest, size_t Length, uint32_t FrameIndex) {
        return DecryptCASCFrame(Source, Dest, Length, FrameIndex);
    }

    // The parsers behind Load, for one index bucket's file contents and the decoded encoding
    // file; they raise the same errors.
    void LoadIndexData(const std::vector<uint8_t>& Data, int Bucket) { EKeyEntryMap.LoadBucket(Data, Bucket); }
    void LoadEncodingData(TStream& Stream) { CKeyEntryMap.Load(Stream); }

    TCASCEKeyMap EKeyEntryMap;
    TCASCCKeyMap CKeyEntryMap;

private:
    TRootHandler* FRootHandler = nullptr;
    std::unique_ptr<TRootHandler> FDefaultRootHandler;

    void LoadStorage();
    void LoadEncodingFile();
};

} // namespace selvaro
