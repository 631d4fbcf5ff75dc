/*
 * Ties the parts of the storage together, from a path or key to a readable stream. A name goes
 * through the root handler to a content key, through CKeyEntryMap to an encoded key and through
 * EKeyEntryMap to a place in an archive. Loading builds the same chain from its far end, because
 * the encoding file and the root file are themselves read through the maps loaded before them.
 */
#include "gamedata/CASCStorage.h"

#include "gamedata/MNDXRootFile.h"

#include <cstring>

namespace selvaro {

TCASCStorage::TCASCStorage() = default;
TCASCStorage::~TCASCStorage() = default;

void TCASCStorage::Close() {
    EKeyEntryMap.Clear();
    CKeyEntryMap.Clear();
}

std::unique_ptr<TRootHandler> TCASCStorage::CreateRootFile(TStream& Stream) {
    char sig[4] = {};
    if (Stream.Read(sig, 4) != 4) return nullptr;
    // The signature has been consumed by now, so the root handler receives the stream at position
    // 4.
    if (std::memcmp(sig, "MNDX", 4) == 0) return std::make_unique<TMNDXRoot>(Stream);
    return nullptr;
}

bool TCASCStorage::Load(const std::string& Path, uint32_t) {
    NotifyCASCProgress("Try to open CASC data");
    if (!Locate(Path)) return false;
    LoadStorage();
    return true;
}

void TCASCStorage::LoadStorage() {
    TCASCConfig::Load();
    NotifyCASCProgress("Load indexes");
    EKeyEntryMap.LoadFolder(IndexPath);
    NotifyCASCProgress("Load encoding file");
    LoadEncodingFile();
    NotifyCASCProgress("Load root file");
    // The owned handler and the plain pointer are both reset before the new root is read. If that
    // raises, no pointer to the destroyed handler remains.
    FDefaultRootHandler.reset();
    FRootHandler = nullptr;
    // A root file that isn't found or has an unknown signature doesn't fail the load: there is
    // then no handler and lookups by name find nothing, while keys still work. The stream ends
    // with this block.
    if (auto root = GetFileByCKey(RootFile)) {
        FDefaultRootHandler = CreateRootFile(*root);
        FRootHandler = FDefaultRootHandler.get();
    }
    NotifyCASCProgress("Load success");
}

void TCASCStorage::LoadEncodingFile() {
    CKeyEntryMap.Clear();
    std::unique_ptr<TStream> s;
    // The second key is the encoded one. It has to be used here, since turning a content key into
    // an encoded key needs the very file being opened.
    if (EncodingFile.size() >= 2) s = GetFileByEKey(EncodingFile[1]);
    if (!s) throw ECASCLoadError("Wrong Encoding file");
    CKeyEntryMap.Load(*s);
}

std::unique_ptr<TStream> TCASCStorage::GetFile(const std::string& FileName) {
    TCASCArray ckey;
    if (!TryGetCKeyByName(FileName, ckey)) return nullptr;
    return GetFileByCKey(ckey);
}

bool TCASCStorage::TryGetCKeyByName(const std::string& FileName, TCASCArray& CKey) {
    return FRootHandler && FRootHandler->GetKey(FileName, CKey);
}

std::unique_ptr<TStream> TCASCStorage::GetFileByCKey(const TCASCArray& CKey) const {
    const TCASCCKeyEntry* e = CKeyEntryMap.Find(CKey.data());
    if (!e) return nullptr;
    // An entry can list several encoded keys; the first is used.
    return GetFileByEKey(e->EKeys);
}

std::unique_ptr<TStream> TCASCStorage::GetFileByCKey(const std::string& HexKey) const {
    TCASCArray key;
    if (HexKey.size() != 32 || !HexToBytes(HexKey, key.data(), 16, 32)) return nullptr;
    return GetFileByCKey(key);
}

std::unique_ptr<TStream> TCASCStorage::GetFileByEKey(const uint8_t* EKey) const {
    const TCASCIndex* index = EKeyEntryMap.Find(EKey);
    if (!index) return nullptr;
    // Nothing is opened yet. A missing or damaged archive shows when the stream is first read,
    // sought or asked for its size.
    return std::make_unique<TCASCStream>(*this, *index);
}

std::unique_ptr<TStream> TCASCStorage::GetFileByEKey(const std::string& HexKey) const {
    TCASCArray key{};
    // 18 digits are the 9 bytes that the index compares.
    if (!HexToBytes(HexKey, key.data(), 16, 18)) return nullptr;
    return GetFileByEKey(key.data());
}

} // namespace selvaro
