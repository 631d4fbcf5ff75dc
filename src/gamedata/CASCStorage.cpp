#include "gamedata/CASCStorage.h"

#include "streams/MD5.h"
#include "gamedata/MNDXRootFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace selvaro {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// lookup3 (Bob Jenkins, public domain): hashlittle2 over bytes read as little-endian words.

namespace {

inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
}

inline void FinalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
}

inline uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

void hashlittle2(const void* Key, size_t Length, uint32_t* pc, uint32_t* pb) {
    const auto* k = static_cast<const uint8_t*>(Key);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<uint32_t>(Length) + *pc;
    c += *pb;
    while (Length > 12) {
        a += LE32(k);
        b += LE32(k + 4);
        c += LE32(k + 8);
        Mix(a, b, c);
        Length -= 12;
        k += 12;
    }
    if (Length == 0) {
        *pc = c;
        *pb = b;
        return;
    }
    uint8_t tail[12] = {};
    std::memcpy(tail, k, Length);
    a += LE32(tail);
    b += LE32(tail + 4);
    c += LE32(tail + 8);
    FinalMix(a, b, c);
    *pc = c;
    *pb = b;
}

// ---------------------------------------------------------------------------------------
// Salsa20/20

void Salsa20Xor(const uint8_t* Key, size_t KeyLength, const uint8_t* Nonce, uint8_t* Data, size_t Length) {
    static const uint8_t sigma[] = "expand 32-byte k";
    static const uint8_t tau[] = "expand 16-byte k";
    const uint8_t* constants = KeyLength == 32 ? sigma : tau;
    const uint8_t* k2 = KeyLength == 32 ? Key + 16 : Key;
    uint32_t state[16];
    state[0] = LE32(constants);
    for (int i = 0; i < 4; ++i) state[1 + i] = LE32(Key + 4 * i);
    state[5] = LE32(constants + 4);
    state[6] = LE32(Nonce);
    state[7] = LE32(Nonce + 4);
    state[8] = state[9] = 0;   // block counter
    state[10] = LE32(constants + 8);
    for (int i = 0; i < 4; ++i) state[11 + i] = LE32(k2 + 4 * i);
    state[15] = LE32(constants + 12);

    uint64_t counter = 0;
    while (Length > 0) {
        state[8] = static_cast<uint32_t>(counter);
        state[9] = static_cast<uint32_t>(counter >> 32);
        uint32_t x[16];
        std::memcpy(x, state, sizeof(x));
        auto qr = [&](int a, int b, int c, int d) {
            x[b] ^= Rot(x[a] + x[d], 7);
            x[c] ^= Rot(x[b] + x[a], 9);
            x[d] ^= Rot(x[c] + x[b], 13);
            x[a] ^= Rot(x[d] + x[c], 18);
        };
        for (int i = 0; i < 10; ++i) {
            qr(0, 4, 8, 12); qr(5, 9, 13, 1); qr(10, 14, 2, 6); qr(15, 3, 7, 11);
            qr(0, 1, 2, 3);  qr(5, 6, 7, 4);  qr(10, 11, 8, 9); qr(15, 12, 13, 14);
        }
        uint8_t block[64];
        for (int i = 0; i < 16; ++i) {
            uint32_t v = x[i] + state[i];
            block[4 * i] = static_cast<uint8_t>(v);
            block[4 * i + 1] = static_cast<uint8_t>(v >> 8);
            block[4 * i + 2] = static_cast<uint8_t>(v >> 16);
            block[4 * i + 3] = static_cast<uint8_t>(v >> 24);
        }
        size_t n = std::min<size_t>(64, Length);
        for (size_t i = 0; i < n; ++i) Data[i] ^= block[i];
        Data += n;
        Length -= n;
        ++counter;
    }
}

// ---------------------------------------------------------------------------------------
// Keys and progress

namespace {

std::mutex gKeysLock;
std::map<uint64_t, std::array<uint8_t, 16>>& AddedKeys() {
    static std::map<uint64_t, std::array<uint8_t, 16>> keys;
    return keys;
}

std::mutex gObserverLock;
TCASCProgressObserver& Observer() {
    static TCASCProgressObserver observer;
    return observer;
}

bool HasObserver() {
    std::lock_guard<std::mutex> lock(gObserverLock);
    return static_cast<bool>(Observer());
}

void Notify(const std::string& Message) {
    TCASCProgressObserver copy;
    {
        std::lock_guard<std::mutex> lock(gObserverLock);
        copy = Observer();
    }
    if (copy) copy(Message);
}

} // namespace

void SetCASCProgressObserver(TCASCProgressObserver AObserver) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    Observer() = std::move(AObserver);
}

void AddCASCKey(uint64_t Name, const std::array<uint8_t, 16>& Key) {
    std::lock_guard<std::mutex> lock(gKeysLock);
    AddedKeys()[Name] = Key;
}

bool AddCASCKeyText(const std::string& Text) {
    std::string t;
    for (char c : Text)
        if (c != '\r' && c != '\n') t += c;
    size_t sep = t.find_first_of(" \t:");
    if (sep == std::string::npos) return false;
    std::string name = t.substr(0, sep);
    size_t start = t.find_first_not_of(" \t:", sep);
    if (start == std::string::npos) return false;
    std::string key = t.substr(start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    uint8_t nameBytes[8], keyBytes[16];
    if (name.size() != 16 || key.size() != 32) return false;
    if (!HexToBytes(name, nameBytes, 8, 16) || !HexToBytes(key, keyBytes, 16, 32)) return false;
    uint64_t n = 0;
    for (uint8_t b : nameBytes) n = n << 8 | b;
    std::array<uint8_t, 16> k;
    std::memcpy(k.data(), keyBytes, 16);
    AddCASCKey(n, k);
    return true;
}

int LoadCASCKeysFile(const std::string& FileName) {
    std::ifstream in(FileName);
    if (!in) return 0;
    int added = 0;
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        if (AddCASCKeyText(line.substr(first))) ++added;
    }
    return added;
}

bool FindCASCKey(uint64_t Name, std::array<uint8_t, 16>& Key) {
    {
        std::lock_guard<std::mutex> lock(gKeysLock);
        auto it = AddedKeys().find(Name);
        if (it != AddedKeys().end()) {
            Key = it->second;
            return true;
        }
    }
    for (const auto& e : BuiltInCASCKeys())
        if (e.Name == Name) {
            Key = e.Key;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------
// Helpers

bool HexToBytes(const std::string& Hex, uint8_t* Out, size_t MaxBytes, size_t MinDigits, size_t* Written) {
    if (Hex.size() < MinDigits) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t n = std::min(MaxBytes, Hex.size() / 2);
    for (size_t i = 0; i < n; ++i) {
        int hi = digit(Hex[2 * i]), lo = digit(Hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        Out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (Written) *Written = n;
    return true;
}

int CASCBucketIndex(const uint8_t* EKey) {
    uint8_t x = 0;
    for (int i = 0; i < 9; ++i) x ^= EKey[i];
    return (x & 0x0F) ^ (x >> 4);
}

namespace {

// Lists of references grow from 64 by doubling up to 4096, then by 4096.
void AppendRef(std::vector<uint32_t>& List, uint32_t Value) {
    if (List.size() == List.capacity()) {
        size_t cap = List.capacity();
        size_t next = cap == 0 ? 64 : (cap <= 4096 ? cap * 2 : cap + 4096);
        List.reserve(next);
    }
    List.push_back(Value);
}

std::string Format(const char* Fmt, long long A, long long B) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), Fmt, A, B);
    return buf;
}

std::string WithSeparator(std::string Path) {
    if (Path.empty() || (Path.back() != '/' && Path.back() != '\\')) Path += '/';
    return Path;
}

bool IsDir(const std::string& Path) {
    std::error_code ec;
    return fs::is_directory(fs::u8path(Path), ec);
}

bool IsFile(const std::string& Path) {
    std::error_code ec;
    return fs::is_regular_file(fs::u8path(Path), ec);
}

std::vector<std::string> SplitLines(const std::vector<uint8_t>& Data) {
    std::vector<std::string> lines;
    std::string cur;
    for (uint8_t b : Data) {
        if (b == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (b != '\r') {
            cur += static_cast<char>(b);
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::vector<std::string> Split(const std::string& S, char Sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = S.find(Sep, start);
        parts.push_back(S.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

std::vector<std::string> SplitBlanks(const std::string& S) {
    std::vector<std::string> parts;
    std::istringstream in(S);
    std::string w;
    while (in >> w) parts.push_back(w);
    return parts;
}

// --- Frame streams -------------------------------------------------------------------------

// A window over the archive file; puts the file where it needs it before each read.
class TArchiveWindow : public TStream {
public:
    TArchiveWindow(TStream& File, int64_t Start, int64_t Size) : FFile(File), FStart(Start), FSize(Size) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        int64_t n = std::min<int64_t>(Count, FSize - FPos);
        if (n <= 0) return 0;
        FFile.Seek(FStart + FPos, TSeekOrigin::soBeginning);
        int32_t got = FFile.Read(Buffer, static_cast<int32_t>(n));
        if (got > 0) FPos += got;
        return got;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        int64_t t = Origin == TSeekOrigin::soBeginning ? Offset
                    : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FSize + Offset;
        if (t >= 0 && t <= FSize) FPos = t;
        return FPos;
    }
    int64_t GetSize() override { return FSize; }

private:
    TStream& FFile;
    int64_t FStart, FSize, FPos = 0;
};

// zlib inflation of a source stream; forward only.
class TInflateStream : public TStream {
public:
    explicit TInflateStream(TStream& Source) : FSource(Source) {
        std::memset(&FZ, 0, sizeof(FZ));
        if (inflateInit(&FZ) != Z_OK) throw ECASCLoadError("zlib initialization failed");
    }
    ~TInflateStream() override { inflateEnd(&FZ); }
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0 || FDone) return 0;
        FZ.next_out = static_cast<Bytef*>(Buffer);
        FZ.avail_out = static_cast<uInt>(Count);
        while (FZ.avail_out > 0 && !FDone) {
            if (FZ.avail_in == 0) {
                int32_t got = FSource.Read(FIn, sizeof(FIn));
                if (got <= 0) break;
                FZ.next_in = FIn;
                FZ.avail_in = static_cast<uInt>(got);
            }
            int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) FDone = true;
            else if (rc != Z_OK) {
                if (rc == Z_BUF_ERROR && FZ.avail_in == 0) continue;
                throw ECASCLoadError(std::string("Frame decompression error: ") + (FZ.msg ? FZ.msg : "zlib"));
            }
        }
        int32_t produced = Count - static_cast<int32_t>(FZ.avail_out);
        FPos += produced;
        return produced;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        if (Origin == TSeekOrigin::soCurrent && Offset == 0) return FPos;
        return FPos;
    }
    int64_t GetSize() override { return -1; }

private:
    TStream& FSource;
    z_stream FZ;
    Bytef FIn[16384];
    bool FDone = false;
    int64_t FPos = 0;
};

// Reads and drops Count bytes; returns how many were dropped.
int64_t SkipBytes(TStream& S, int64_t Count) {
    uint8_t buf[16384];
    int64_t done = 0;
    while (done < Count) {
        int32_t got = S.Read(buf, static_cast<int32_t>(std::min<int64_t>(sizeof(buf), Count - done)));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Key maps

void TCASCEKeyMap::Clear() {
    for (auto& b : Buckets) b = TCASCEKeyBacket();
}

size_t TCASCEKeyMap::EntryCount() const {
    size_t n = 0;
    for (const auto& b : Buckets)
        for (uint32_t c : b.Count) n += c;
    return n;
}

const TCASCIndex* TCASCEKeyMap::Find(const uint8_t* EKey) const {
    const TCASCEKeyBacket& b = Buckets[CASCBucketIndex(EKey)];
    const auto& list = b.Keys[EKey[0]];
    size_t lo = 0, hi = b.Count[EKey[0]];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::memcmp(b.Pages[list[mid]].EKey.data(), EKey, 9);
        if (c == 0) return &b.Pages[list[mid]].Value;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

void TCASCCKeyMap::Clear() {
    FPages.clear();
    FPages.shrink_to_fit();
    for (auto& k : FKeys) k.clear();
    FCount.fill(0);
}

size_t TCASCCKeyMap::EntryCount() const {
    size_t n = 0;
    for (uint32_t c : FCount) n += c;
    return n;
}

const TCASCCKeyEntry* TCASCCKeyMap::Find(const uint8_t* CKey) const {
    const auto& list = FKeys[CKey[0]];
    size_t lo = 0, hi = FCount[CKey[0]];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const TCASCCKeyEntry* e = Entry(list[mid]);
        int c = std::memcmp(e->Header.CKey, CKey, 16);
        if (c == 0) return e;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// TCASCStream

TCASCStream::TCASCStream(const TCASCStorage& Archive, const TCASCIndex& Entry)
    : FArchivePath(Archive.IndexPath), FArchiveIndex(Entry.ArchiveIndex), FHeaderOffset(Entry.HeaderOffset) {}

TCASCStream::~TCASCStream() { CloseFrame(); }

void TCASCStream::CloseFrame() {
    FCurrentFrame.reset();
    FDecodedStream.reset();
    FCurrentFrameIndex = -1;
}

void TCASCStream::Open() {
    if (FOpened) return;
    char name[32];
    std::snprintf(name, sizeof(name), "data.%.3u", FArchiveIndex);
    FDataFile = std::make_unique<TFileStream>(FArchivePath + name);
    FOpened = true;
    int64_t archiveSize = FDataFile->Size();
    FDataFile->SetPosition(FHeaderOffset);

    uint8_t header[30];
    FDataFile->ReadBuffer(header, sizeof(header));
    uint32_t total = LE32(header + 16);
    if (total == 30) return;   // an empty file
    if (total < 30 + 8 || FHeaderOffset + static_cast<int64_t>(total) > archiveSize)
        throw ECASCLoadError("Wrong index file");
    const int64_t entryEnd = FHeaderOffset + total;

    uint8_t blte[8];
    FDataFile->ReadBuffer(blte, sizeof(blte));
    if (std::memcmp(blte, "BLTE", 4) != 0) throw ECASCLoadError("Wrong index file");
    int32_t headerSize = static_cast<int32_t>(BE32(blte + 4));
    if (headerSize < 0) throw ECASCLoadError("Wrong index file");
    FHeaderSize = static_cast<uint32_t>(headerSize);

    if (headerSize == 0) {
        // No frame table: one frame from here to the end of the entry. Its decoded size is
        // known for plain frames; otherwise the frame is decoded once to measure it.
        TCASCFileFrame f;
        f.FrameArchiveOffset = FHeaderOffset + 30 + 8;
        f.FrameFileOffset = 0;
        f.EncodedSize = static_cast<uint32_t>(entryEnd - f.FrameArchiveOffset);
        if (f.EncodedSize == 0) throw ECASCLoadError("Wrong index file");   // not even a frame type
        FFileFrames.push_back(f);
        uint8_t type = 0;
        FDataFile->ReadBuffer(&type, 1);
        if (type == 'N') {
            FFileFrames[0].FrameSize = f.EncodedSize - 1;
        } else {
            FFileFrames[0].FrameSize = 0xFFFFFFFFu;
            FFileSize = 0xFFFFFFFFu;
            OpenFrame(0);
            int64_t size = SkipBytes(*FCurrentFrame, 0xFFFFFFFFu);
            CloseFrame();
            FFileFrames[0].FrameSize = static_cast<uint32_t>(size);
        }
        FFileSize = FFileFrames[0].FrameSize;
        return;
    }

    uint8_t table[4];
    FDataFile->ReadBuffer(table, sizeof(table));
    if (table[0] != 0x0F) throw ECASCLoadError("Wrong index file");
    uint32_t count = uint32_t(table[1]) << 16 | uint32_t(table[2]) << 8 | table[3];
    int64_t tableEnd = FHeaderOffset + 30 + 12 + int64_t(count) * 24;
    if (count == 0 || tableEnd > entryEnd) throw ECASCLoadError("Wrong index file");
    std::vector<uint8_t> raw(static_cast<size_t>(count) * 24);
    FDataFile->ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    FFileFrames.resize(count);
    int64_t archiveOffset = tableEnd, fileOffset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TCASCFileFrame& f = FFileFrames[i];
        f.EncodedSize = BE32(&raw[i * 24]);
        f.FrameSize = BE32(&raw[i * 24 + 4]);
        std::memcpy(f.md5, &raw[i * 24 + 8], 16);
        f.FrameArchiveOffset = archiveOffset;
        f.FrameFileOffset = fileOffset;
        if (f.EncodedSize == 0 || archiveOffset + f.EncodedSize > entryEnd) throw ECASCLoadError("Wrong index file");
        archiveOffset += f.EncodedSize;
        fileOffset += f.FrameSize;
    }
    FFileSize = fileOffset;
}

void TCASCStream::OpenFrame(int Index) {
    CloseFrame();
    const TCASCFileFrame& f = FFileFrames[static_cast<size_t>(Index)];
    FDataFile->SetPosition(f.FrameArchiveOffset);
    uint8_t type = 0;
    FDataFile->ReadBuffer(&type, 1);
    int64_t rest = int64_t(f.EncodedSize) - 1;
    if (type == 'N' || type == 'Z') {
        auto window = std::make_unique<TArchiveWindow>(*FDataFile, f.FrameArchiveOffset + 1, rest);
        if (type == 'N') {
            FCurrentFrame = std::move(window);
        } else {
            FDecodedStream = std::move(window);
            FCurrentFrame = std::make_unique<TInflateStream>(*FDecodedStream);
        }
    } else if (type == 'E') {
        std::vector<uint8_t> src(static_cast<size_t>(rest)), dst(static_cast<size_t>(rest));
        FDataFile->ReadBuffer(src.data(), rest);
        size_t n = TCASCStorage::DecodeBlock(src.data(), dst.data(), src.size(), static_cast<uint32_t>(Index));
        dst.resize(n);
        if (n == 0) throw ECASCLoadError("Decrypt error");
        uint8_t inner = dst[0];
        dst.erase(dst.begin());
        if (inner == 'N') {
            FCurrentFrame = std::make_unique<TMemoryStream>(std::move(dst));
        } else if (inner == 'Z') {
            FDecodedStream = std::make_unique<TMemoryStream>(std::move(dst));
            FCurrentFrame = std::make_unique<TInflateStream>(*FDecodedStream);
        } else {
            throw ECASCLoadError(std::string("Unknown frame type: ") + static_cast<char>(inner));
        }
    } else {
        throw ECASCLoadError(std::string("Unknown frame type: ") + static_cast<char>(type));
    }
    FCurrentFrameIndex = Index;
}

int64_t TCASCStream::GetSize() {
    Open();
    return FFileSize;
}

int64_t TCASCStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    Open();
    int64_t target;
    switch (Origin) {
    case TSeekOrigin::soBeginning: target = Offset; break;
    case TSeekOrigin::soCurrent: target = FPosition + Offset; break;
    case TSeekOrigin::soEnd: target = FFileSize + Offset; break;
    default: return -1;
    }
    if (target < 0 || target > FFileSize) return -1;
    if (target != FPosition) {
        CloseFrame();
        FPosition = target;
    }
    return FPosition;
}

int32_t TCASCStream::Read(void* Buffer, int32_t Count) {
    Open();
    int64_t left = FFileSize - FPosition;
    if (Count <= 0 || left <= 0) return 0;
    int64_t want = std::min<int64_t>(Count, left);
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < want) {
        // The frame holding the position: the last one starting at or before it.
        auto it = std::upper_bound(FFileFrames.begin(), FFileFrames.end(), FPosition,
                                   [](int64_t pos, const TCASCFileFrame& f) { return pos < f.FrameFileOffset; });
        if (it == FFileFrames.begin()) break;
        --it;
        if (FPosition >= it->FrameFileOffset + it->FrameSize) break;
        int index = static_cast<int>(it - FFileFrames.begin());
        if (index != FCurrentFrameIndex) {
            OpenFrame(index);
            int64_t skip = FPosition - it->FrameFileOffset;
            if (SkipBytes(*FCurrentFrame, skip) != skip) break;
        }
        int64_t n = std::min<int64_t>(want - done, it->FrameFileOffset + it->FrameSize - FPosition);
        int32_t got = FCurrentFrame->Read(out + done, static_cast<int32_t>(n));
        if (got <= 0) break;
        done += got;
        FPosition += got;
    }
    return static_cast<int32_t>(done);
}

int TCASCStream::ReadByte() {
    uint8_t b;
    return Read(&b, 1) == 1 ? b : -1;
}

// ---------------------------------------------------------------------------------------
// TCASCStorage

TCASCStorage::TCASCStorage() = default;
TCASCStorage::~TCASCStorage() = default;

void TCASCStorage::Close() {
    EKeyEntryMap.Clear();
    CKeyEntryMap.Clear();
}

size_t TCASCStorage::DecodeBlock(const uint8_t* Source, uint8_t* Dest, size_t Length, uint32_t FrameIndex) {
    size_t pos = 0;
    auto need = [&](size_t n) {
        if (Length - pos < n) throw ECASCLoadError("Decrypt error");
    };
    need(1);
    uint8_t keyNameLength = Source[pos++];
    if (keyNameLength != 0 && keyNameLength != 8) throw ECASCLoadError("Decrypt error");
    need(keyNameLength);
    uint64_t keyName = 0;
    for (int i = keyNameLength - 1; i >= 0; --i) keyName = keyName << 8 | Source[pos + static_cast<size_t>(i)];
    pos += keyNameLength;
    need(1);
    uint8_t ivLength = Source[pos++];
    if (ivLength != 4 && ivLength != 8) throw ECASCLoadError("Decrypt error");
    need(ivLength);
    uint8_t iv[8] = {};
    std::memcpy(iv, Source + pos, ivLength);
    pos += ivLength;
    need(1);
    uint8_t type = Source[pos++];
    if (type != 'S') throw ECASCLoadError(std::string("Decrypt error. Unknown encryption type: ") + static_cast<char>(type));
    std::array<uint8_t, 16> key;
    if (!FindCASCKey(keyName, key)) throw ECASCLoadError("Unknown key");
    uint32_t first = LE32(iv) ^ FrameIndex;
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(first >> (8 * i));
    size_t n = Length - pos;
    std::memcpy(Dest, Source + pos, n);
    Salsa20Xor(key.data(), key.size(), iv, Dest, n);
    return n;
}

std::unique_ptr<TRootHandler> TCASCStorage::CreateRootFile(TStream& Stream) {
    char sig[4] = {};
    if (Stream.Read(sig, 4) != 4) return nullptr;
    if (std::memcmp(sig, "MNDX", 4) == 0) return std::make_unique<TMNDXRoot>(Stream);
    return nullptr;
}

bool TCASCStorage::Load(const std::string& Path, uint32_t) {
    Notify("Try to open CASC data");
    std::string path = WithSeparator(Path);
    static const struct {
        const char* Name;
        TCASCBuildInfo Kind;
    } buildFiles[] = {{".build.info", CascBuildInfo}, {".build.db", CascBuildDB}};
    static const char* dataFolders[] = {"SC2Data", "Data/Casc", "Data", "HeroesData", "BNTData"};
    for (;;) {
        for (const auto& bf : buildFiles) {
            if (!IsFile(path + bf.Name)) continue;
            for (const char* folder : dataFolders) {
                if (!IsDir(path + folder)) continue;
                DataPath = path + folder + "/";
                BuildFile = path + bf.Name;
                BuildFileType = bf.Kind;
                LoadStorage();
                return true;
            }
        }
        // One folder up: cut after the last separator before the final character.
        if (path.size() < 2) return false;
        size_t cut = path.find_last_of("/\\", path.size() - 2);
        if (cut == std::string::npos) return false;
        path.resize(cut + 1);
    }
}

void TCASCStorage::LoadStorage() {
    Notify("Load build info");
    if (BuildFileType == CascBuildInfo) LoadBuildInfo();
    else LoadBuildDB();
    Notify("Load CDN file");
    LoadCdnConfig();
    Notify("Load build file");
    LoadBuildConfig();
    if (IsDir(DataPath + "data")) IndexPath = DataPath + "data/";
    else if (IsDir(DataPath + "darch")) IndexPath = DataPath + "darch/";
    else throw ECASCLoadError("Cant find data directory");
    Notify("Load indexes");
    LoadIndexes();
    Notify("Load encoding file");
    LoadEncodingFile();
    Notify("Load root file");
    FDefaultRootHandler.reset();
    FRootHandler = nullptr;
    if (auto root = GetFileByCKey(RootFile)) {
        FDefaultRootHandler = CreateRootFile(*root);
        FRootHandler = FDefaultRootHandler.get();
    }
    Notify("Load success");
}

void TCASCStorage::LoadBuildInfo() {
    std::vector<std::string> lines = SplitLines(ReadFileBytes(BuildFile));
    if (lines.empty()) throw ECASCLoadError("Can't find active record");
    std::vector<TBuildInfoHeader> columns;
    for (const std::string& col : Split(lines[0], '|')) {
        TBuildInfoHeader h;
        size_t bang = col.find('!'), colon = col.find(':', bang == std::string::npos ? 0 : bang);
        h.Name = col.substr(0, bang);
        if (bang != std::string::npos)
            h.InfoType = col.substr(bang + 1, colon == std::string::npos ? std::string::npos : colon - bang - 1);
        std::string size = colon == std::string::npos ? "" : col.substr(colon + 1);
        if (size.empty() || size.size() > 9 || !std::all_of(size.begin(), size.end(), ::isdigit))
            throw ECASCLoadError("'" + size + "' is not a valid integer value");
        h.Size = std::stoi(size);
        columns.push_back(h);
    }
    for (size_t l = 1; l < lines.size(); ++l) {
        if (lines[l].empty()) continue;
        std::vector<std::string> values = Split(lines[l], '|');
        std::string active;
        for (size_t c = 0; c < columns.size() && c < values.size(); ++c) {
            const auto& h = columns[c];
            if (h.Name == "Active" && h.InfoType == "DEC") active = values[c];
            else if (h.Name == "Build Key" && h.InfoType == "HEX") CdnBuildKey = values[c];
            else if (h.Name == "CDN Key" && h.InfoType == "HEX") CdnConfigKey = values[c];
            else if (h.Name == "CDN Hosts" && h.InfoType == "STRING") CdnHosts = values[c];
            else if (h.Name == "CDN Path" && h.InfoType == "STRING") CdnPath = values[c];
            else if (h.Name == "Tags" && h.InfoType == "STRING") Tags = values[c];
        }
        if (active == "1") return;
    }
    throw ECASCLoadError("Can't find active record");
}

void TCASCStorage::LoadBuildDB() {
    std::vector<std::string> lines = SplitLines(ReadFileBytes(BuildFile));
    std::vector<std::string> fields = Split(lines.empty() ? std::string() : lines[0], '|');
    if (fields.size() > 0) CdnBuildKey = fields[0];
    if (fields.size() > 1) CdnConfigKey = fields[1];
    if (fields.size() > 3) CdnPath = fields[3];
}

std::vector<std::string> TCASCStorage::ReadConfigFile(const std::string& Key) {
    uint8_t bytes[16];
    if (Key.size() != 32 || !HexToBytes(Key, bytes, 16, 32)) throw ECASCLoadError("CdnConfigKey wrong hash");
    std::vector<uint8_t> data =
        ReadFileBytes(DataPath + "config/" + Key.substr(0, 2) + "/" + Key.substr(2, 2) + "/" + Key);
    std::string lower = Key;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (TMD5::HexDigest(data.data(), data.size()) != lower) throw ECASCLoadError("CdnConfigKey wrong hash");
    return SplitLines(data);
}

namespace {
// "name = value": the value with leading blanks skipped, or false without "=".
bool ConfigValue(const std::string& Line, std::string& Value) {
    size_t eq = Line.find('=');
    if (eq == std::string::npos) return false;
    size_t start = Line.find_first_not_of(" \t", eq + 1);
    Value = start == std::string::npos ? std::string() : Line.substr(start);
    return true;
}
} // namespace

void TCASCStorage::LoadCdnConfig() {
    for (const std::string& line : ReadConfigFile(CdnConfigKey)) {
        std::string value;
        if (!ConfigValue(line, value)) continue;
        std::string word = line.substr(0, line.find_first_of(" \t="));
        if (word.empty()) continue;
        auto is = [&](const char* name) { return std::string(name).compare(0, word.size(), word) == 0; };
        if (is("archives")) Archives = SplitBlanks(value);
        else if (is("archive-group")) ArchiveGroup = value;
        else if (is("patch-archives")) PatchArchives = SplitBlanks(value);
        else if (is("patch-archive-group")) PatchArchiveGroup = value;
    }
}

void TCASCStorage::LoadBuildConfig() {
    for (const std::string& line : ReadConfigFile(CdnBuildKey)) {
        std::string value;
        if (!ConfigValue(line, value)) continue;
        auto starts = [&](const char* prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; };
        if (starts("root ")) RootFile = value;
        else if (starts("download ")) DownloadFile = value;
        else if (starts("install ")) InstallFile = value;
        else if (starts("encoding ")) EncodingFile = SplitBlanks(value);
        else if (starts("build-name ")) BuildNumber = value;
        else if (starts("patch ")) PatchFile = value;
    }
}

void TCASCStorage::LoadIndexes() {
    EKeyEntryMap.Clear();
    std::vector<std::pair<uint32_t, bool>> best(16, {0, false});
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::u8path(IndexPath), ec)) {
        const auto u8 = entry.path().filename().u8string();
        std::string name(u8.begin(), u8.end());
        if (name.size() < 10 + 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
        uint8_t b[5];
        std::string hex = name.substr(0, 10);
        if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
            continue;
        HexToBytes(hex, b, 5, 10);
        if (b[0] > 15) continue;
        uint32_t version = BE32(b + 1);
        auto& slot = best[b[0]];
        if (!slot.second || version > slot.first) slot = {version, true};
    }
    for (int bucket = 0; bucket < 16; ++bucket) {
        if (!best[bucket].second) continue;
        char name[32];
        std::snprintf(name, sizeof(name), "%.2x%.8x.idx", bucket, best[bucket].first);
        LoadIndexFile(IndexPath + name, bucket);
    }
}

void TCASCStorage::LoadIndexFile(const std::string& FileName, int Bucket) {
    LoadIndexData(ReadFileBytes(FileName), Bucket);
}

void TCASCStorage::LoadIndexData(const std::vector<uint8_t>& data, int Bucket) {
    if (Bucket < 0 || Bucket > 15) throw ECASCLoadError("Wrong index format");
    if (data.size() < 32) throw ECASCLoadError("Wrong index format");
    uint32_t headerHashSize = LE32(data.data());
    uint32_t pc = 0, pb = 0;
    hashlittle2(data.data() + 8, 16, &pc, &pb);
    if (pc != LE32(data.data() + 4)) throw ECASCLoadError("Wrong index hash");
    uint16_t version = static_cast<uint16_t>(data[8] | data[9] << 8);
    uint8_t fileOffsetBits = data[15];
    if (version != 7 || data[10] != Bucket || data[11] != 0 || data[12] != 4 || data[13] != 5 || data[14] != 9 ||
        fileOffsetBits > 40)
        throw ECASCLoadError("Wrong index format");
    uint64_t blockStart = (uint64_t(headerHashSize) + 8 + 15) & ~uint64_t(15);
    if (blockStart + 8 > data.size()) throw ECASCLoadError("Wrong index format");
    uint32_t blockSize = LE32(&data[blockStart]);
    uint32_t blockHash = LE32(&data[blockStart + 4]);
    const uint8_t* entries = &data[blockStart + 8];
    size_t count = blockSize / 18;
    if (count > (data.size() - blockStart - 8) / 18) throw ECASCLoadError("Wrong index format");
    pc = pb = 0;
    for (size_t i = 0; i < count; ++i) hashlittle2(entries + i * 18, 18, &pc, &pb);
    if (pc != blockHash) throw ECASCLoadError("Wrong index hash");

    TCASCEKeyBacket& b = EKeyEntryMap.Buckets[static_cast<size_t>(Bucket)];
    b = TCASCEKeyBacket();
    b.FileOffsetBits = fileOffsetBits;
    b.Pages.reserve(count);
    const bool observe = HasObserver();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * 18;
        if (CASCBucketIndex(e) != Bucket) continue;
        // 40 bits, most significant first: archive number above FileOffsetBits, offset below.
        uint64_t packed = 0;
        for (int j = 9; j < 14; ++j) packed = packed << 8 | e[j];
        TCASCEKeyIndex entry;
        std::memcpy(entry.EKey.data(), e, 9);
        entry.Value.ArchiveIndex = static_cast<uint32_t>(packed >> fileOffsetBits);
        entry.Value.HeaderOffset = static_cast<int64_t>(packed & ((uint64_t(1) << fileOffsetBits) - 1));
        entry.Value.FileSize = BE32(e + 14);

        auto& list = b.Keys[e[0]];
        uint32_t& n = b.Count[e[0]];
        if (const TCASCIndex* old = EKeyEntryMap.Find(e)) {
            if (observe) {
                std::string s;
                if (old->ArchiveIndex != entry.Value.ArchiveIndex)
                    s = Format("ArchiveIndex: %lld vs %lld;", entry.Value.ArchiveIndex, old->ArchiveIndex);
                if (old->HeaderOffset != entry.Value.HeaderOffset)
                    s += Format(" HeaderOffset: %lld vs %lld;", entry.Value.HeaderOffset, old->HeaderOffset);
                if (old->FileSize != entry.Value.FileSize)
                    s += Format(" FileSize: %lld vs %lld;", entry.Value.FileSize, old->FileSize);
                if (!s.empty()) Notify("Duplicated but different Encoded Entry: " + s);
            }
            continue;
        }
        if (n > 0) {
            int c = std::memcmp(b.Pages[list[n - 1]].EKey.data(), e, 9);
            if (c == 0) throw ECASCLoadError("Dublicate Key");
            if (c > 0) throw ECASCLoadError("Sorting not realised");
        }
        b.Pages.push_back(entry);
        AppendRef(list, static_cast<uint32_t>(b.Pages.size() - 1));
        ++n;
    }
}

void TCASCStorage::LoadEncodingFile() {
    CKeyEntryMap.Clear();
    std::unique_ptr<TStream> s;
    if (EncodingFile.size() >= 2) s = GetFileByEKey(EncodingFile[1]);
    if (!s) throw ECASCLoadError("Wrong Encoding file");
    LoadEncodingData(*s);
}

void TCASCStorage::LoadEncodingData(TStream& Stream) {
    CKeyEntryMap.Clear();
    TStream* s = &Stream;
    int64_t size = s->Size();
    uint8_t h[22];
    if (size < 22) throw ECASCLoadError("Wrong Encoding file");
    s->ReadBuffer(h, sizeof(h));
    bool accepted = (h[0] == 'E' && h[1] == 'N') || h[2] == 1 || h[3] == 16 || h[4] == 16;
    if (!accepted) throw ECASCLoadError("Wrong Encoding file");
    uint64_t pageSize = uint64_t(BE16(h + 5)) * 1024;
    uint64_t pageCount = BE32(h + 9);
    uint64_t especSize = BE32(h + 18);
    uint64_t pagesStart = 22 + especSize + pageCount * 32;
    if (pagesStart + pageCount * pageSize > static_cast<uint64_t>(size)) throw ECASCLoadError("Wrong Encoding file");
    s->SetPosition(static_cast<int64_t>(pagesStart));
    std::vector<uint8_t>& pages = CKeyEntryMap.FPages;
    pages.resize(static_cast<size_t>(pageCount * pageSize));
    s->ReadBuffer(pages.data(), static_cast<int64_t>(pages.size()));

    for (uint64_t p = 0; p < pageCount; ++p) {
        const int64_t base = static_cast<int64_t>(p * pageSize);
        int64_t off = 0;
        while (off < static_cast<int64_t>(pageSize) - 38) {
            uint8_t* e = &pages[static_cast<size_t>(base + off)];
            uint16_t keys = static_cast<uint16_t>(e[0] | e[1] << 8);
            if (keys == 0) {
                off += 22;
                continue;
            }
            int64_t length = 22 + 16 * int64_t(keys);
            if (off + length > static_cast<int64_t>(pageSize)) throw ECASCLoadError("Wrong Encoding file");
            uint32_t fileSize = BE32(e + 2);
            std::memcpy(e + 2, &fileSize, 4);   // machine order from now on
            const uint8_t* ckey = e + 6;
            auto& list = CKeyEntryMap.FKeys[ckey[0]];
            uint32_t& n = CKeyEntryMap.FCount[ckey[0]];
            if (const TCASCCKeyEntry* old = CKeyEntryMap.Find(ckey)) {
                if (old->Header.KeyCount != keys || std::memcmp(old, e, static_cast<size_t>(length)) != 0)
                    throw ECASCLoadError("Dublicate encoding key");
                off += length;
                continue;
            }
            if (n > 0) {
                int c = std::memcmp(CKeyEntryMap.Entry(list[n - 1])->Header.CKey, ckey, 16);
                if (c == 0) throw ECASCLoadError("Dublicate Key");
                if (c > 0) throw ECASCLoadError("Sorting not realised");
            }
            AppendRef(list, static_cast<uint32_t>(base + off));
            ++n;
            off += length;
        }
    }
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
    return std::make_unique<TCASCStream>(*this, *index);
}

std::unique_ptr<TStream> TCASCStorage::GetFileByEKey(const std::string& HexKey) const {
    TCASCArray key{};
    if (!HexToBytes(HexKey, key.data(), 16, 18)) return nullptr;
    return GetFileByEKey(key.data());
}

} // namespace selvaro
