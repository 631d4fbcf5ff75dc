#include "services/Cabinet.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "streams/Utf8.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace selvaro {

namespace {

// libmspack reaches files only through this table: the archive is a block of memory, and
// every file it unpacks goes into a string. Nothing touches the disk.
struct TMemSystem;

struct TMemFile {
    TMemSystem* System = nullptr;
    const std::string* In = nullptr;  // reading the archive
    std::string* Out = nullptr;       // writing one unpacked file
    int64_t Pos = 0;
};

struct TMemSystem {
    mspack_system Sys;  // first, so that the library's pointer is ours
    const std::string* Input = nullptr;
    std::string* Target = nullptr;
    uint64_t Written = 0;
    uint64_t MaxTotal = 0;
    bool OverLimit = false;
};

TMemSystem* Owner(mspack_system* Self) { return reinterpret_cast<TMemSystem*>(Self); }
TMemFile* File(mspack_file* F) { return reinterpret_cast<TMemFile*>(F); }

mspack_file* MemOpen(mspack_system* Self, const char* Name, int Mode) {
    TMemSystem* s = Owner(Self);
    auto* f = new (std::nothrow) TMemFile();
    if (!f) return nullptr;
    f->System = s;
    if (Mode == MSPACK_SYS_OPEN_READ && std::strcmp(Name, "in") == 0) {
        f->In = s->Input;
    } else if (Mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(Name, "out") == 0 && s->Target) {
        f->Out = s->Target;
    } else {
        delete f;
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f);
}

void MemClose(mspack_file* F) { delete File(F); }

int MemRead(mspack_file* F, void* Buffer, int Bytes) {
    TMemFile* f = File(F);
    if (!f->In || Bytes < 0) return -1;
    const int64_t size = static_cast<int64_t>(f->In->size());
    const int64_t n = std::min<int64_t>(Bytes, std::max<int64_t>(0, size - f->Pos));
    if (n > 0) std::memcpy(Buffer, f->In->data() + f->Pos, static_cast<size_t>(n));
    f->Pos += n;
    return static_cast<int>(n);
}

int MemWrite(mspack_file* F, void* Buffer, int Bytes) {
    TMemFile* f = File(F);
    if (!f->Out || Bytes < 0) return -1;
    TMemSystem* s = f->System;
    if (s->Written + static_cast<uint64_t>(Bytes) > s->MaxTotal) {
        s->OverLimit = true;
        return -1;
    }
    f->Out->append(static_cast<const char*>(Buffer), static_cast<size_t>(Bytes));
    s->Written += static_cast<uint64_t>(Bytes);
    return Bytes;
}

int MemSeek(mspack_file* F, off_t Offset, int Mode) {
    TMemFile* f = File(F);
    const int64_t size = f->In ? static_cast<int64_t>(f->In->size()) : static_cast<int64_t>(f->Out->size());
    int64_t base = 0;
    if (Mode == MSPACK_SYS_SEEK_CUR) base = f->Pos;
    else if (Mode == MSPACK_SYS_SEEK_END) base = size;
    else if (Mode != MSPACK_SYS_SEEK_START) return -1;
    const int64_t to = base + static_cast<int64_t>(Offset);
    if (to < 0 || to > size) return -1;
    f->Pos = to;
    return 0;
}

off_t MemTell(mspack_file* F) { return static_cast<off_t>(File(F)->Pos); }
void MemMessage(mspack_file*, const char*, ...) {}
void* MemAlloc(mspack_system*, size_t Bytes) { return std::malloc(Bytes); }
void MemFree(void* Ptr) { std::free(Ptr); }
void MemCopy(void* Src, void* Dest, size_t Bytes) { std::memmove(Dest, Src, Bytes); }

struct TDecompressorDeleter {
    void operator()(mscab_decompressor* D) const { mspack_destroy_cab_decompressor(D); }
};

bool IsDriveName(const std::string& Segment) {
    return Segment.size() >= 2 && Segment[1] == ':' &&
           ((Segment[0] >= 'A' && Segment[0] <= 'Z') || (Segment[0] >= 'a' && Segment[0] <= 'z'));
}

// The next code point of valid UTF-8 text at Pos (moved past it).
uint32_t NextCodePoint(const std::string& S, size_t& Pos) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(S[i])); };
    const uint32_t c = b(Pos);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < n && Pos + i < S.size(); ++i) cp = cp << 6 | (b(Pos + i) & 0x3F);
    Pos += n;
    return cp;
}

// Lower case of the letters a file system folds when it ignores case: Latin (with Latin-1),
// Greek and Cyrillic capitals; other code points stay.
uint32_t FoldCase(uint32_t C) {
    if ((C >= 'A' && C <= 'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7)) return C + 0x20;
    if (C >= 0x391 && C <= 0x3A9 && C != 0x3A2) return C + 0x20;
    if (C >= 0x410 && C <= 0x42F) return C + 0x20;
    if (C >= 0x400 && C <= 0x40F) return C + 0x50;
    return C;
}

// How a file system that ignores letter case and trailing dots and spaces knows a relative
// name (SafeRelativeName form): each segment folded, as code points separated by '/'.
std::u32string NameKey(const std::string& Relative) {
    std::u32string key, segment;
    auto flush = [&] {
        while (!segment.empty() && (segment.back() == U'.' || segment.back() == U' ')) segment.pop_back();
        key += segment;
        segment.clear();
    };
    for (size_t i = 0; i < Relative.size();) {
        const uint32_t c = NextCodePoint(Relative, i);
        if (c == '/') {
            flush();
            key += U'/';
        } else {
            segment += static_cast<char32_t>(FoldCase(c));
        }
    }
    flush();
    return key;
}

} // namespace

std::vector<TCabinetEntry> ReadCabinet(const std::string& Bytes, const TCabinetLimits& Limits) {
    TMemSystem sys{};
    sys.Sys.open = MemOpen;
    sys.Sys.close = MemClose;
    sys.Sys.read = MemRead;
    sys.Sys.write = MemWrite;
    sys.Sys.seek = MemSeek;
    sys.Sys.tell = MemTell;
    sys.Sys.message = MemMessage;
    sys.Sys.alloc = MemAlloc;
    sys.Sys.free = MemFree;
    sys.Sys.copy = MemCopy;
    sys.Sys.null_ptr = nullptr;
    sys.Input = &Bytes;
    sys.MaxTotal = Limits.MaxTotalSize;

    std::unique_ptr<mscab_decompressor, TDecompressorDeleter> cabd(mspack_create_cab_decompressor(&sys.Sys));
    if (!cabd) throw ECabinetError("The cabinet reader cannot start");
    mscabd_cabinet* cab = cabd->open(cabd.get(), "in");
    if (!cab) throw ECabinetError("The file is not a cabinet archive");
    struct TCloser {
        mscab_decompressor* D;
        mscabd_cabinet* C;
        ~TCloser() { D->close(D, C); }
    } closer{cabd.get(), cab};
    if (cab->prevcab || cab->nextcab || cab->prevname || cab->nextname)
        throw ECabinetError("The cabinet continues in another cabinet");

    std::vector<TCabinetEntry> entries;
    uint64_t announced = 0;
    for (mscabd_file* f = cab->files; f; f = f->next) {
        if (entries.size() >= Limits.MaxFiles) throw ECabinetError("The cabinet holds too many files");
        announced += f->length;
        if (announced > Limits.MaxTotalSize) throw ECabinetError("The cabinet is too large");
        entries.push_back({f->filename ? f->filename : "", {}});
    }
    size_t i = 0;
    for (mscabd_file* f = cab->files; f; f = f->next, ++i) {
        sys.Target = &entries[i].Data;
        const int rc = cabd->extract(cabd.get(), f, "out");
        sys.Target = nullptr;
        if (sys.OverLimit) throw ECabinetError("The cabinet is too large");
        if (rc != MSPACK_ERR_OK || entries[i].Data.size() != f->length)
            throw ECabinetError("The cabinet is damaged (file " + std::to_string(i + 1) + ")");
    }
    return entries;
}

std::string SafeRelativeName(const std::string& Name) {
    const std::string shown = "\"" + Name + "\"";
    if (Name.empty() || !IsValidUtf8(Name)) throw ECabinetError("Refused name in the archive: " + shown);
    for (unsigned char c : Name)
        if (c < 0x20 || c == 0x7F) throw ECabinetError("Refused name in the archive: " + shown);
    if (Name[0] == '/' || Name[0] == '\\') throw ECabinetError("Absolute name in the archive: " + shown);
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= Name.size()) {
        size_t sep = Name.find_first_of("/\\", start);
        if (sep == std::string::npos) sep = Name.size();
        const std::string seg = Name.substr(start, sep - start);
        start = sep + 1;
        if (seg.empty() || seg == ".") {
            if (sep == Name.size()) break;
            continue;
        }
        if (seg == "..") throw ECabinetError("Name leading out of the folder in the archive: " + shown);
        // Windows drops trailing dots and spaces from a name, so ". ." or "... " would be the
        // parent folder there; a segment of nothing else is no file name anywhere.
        if (seg.find_first_not_of(". ") == std::string::npos)
            throw ECabinetError("Name leading out of the folder in the archive: " + shown);
        if (first && IsDriveName(seg)) throw ECabinetError("Absolute name in the archive: " + shown);
        if (seg.find(':') != std::string::npos) throw ECabinetError("Refused name in the archive: " + shown);
        first = false;
        if (!out.empty()) out += '/';
        out += seg;
    }
    if (out.empty()) throw ECabinetError("Refused name in the archive: " + shown);
    return out;
}

std::vector<std::string> CheckedPackNames(const std::vector<TCabinetEntry>& Entries) {
    std::vector<std::string> names;
    names.reserve(Entries.size());
    for (const auto& e : Entries) names.push_back(SafeRelativeName(e.Name));
    // Each file under its key, and each folder any name needs: a key met twice, or a file's
    // key that is also a folder's, is one place on the disk wanted for two things.
    std::map<std::u32string, size_t> files;
    std::map<std::u32string, size_t> folders;
    auto clash = [&](size_t A, size_t B) {
        throw ECabinetError("Names in the archive that are the same place on the disk: \"" + Entries[A].Name +
                            "\" and \"" + Entries[B].Name + "\"");
    };
    for (size_t i = 0; i < names.size(); ++i) {
        const std::u32string key = NameKey(names[i]);
        if (const auto f = files.find(key); f != files.end()) clash(f->second, i);
        if (const auto d = folders.find(key); d != folders.end()) clash(d->second, i);
        files.emplace(key, i);
        for (size_t slash = key.find(U'/'); slash != std::u32string::npos; slash = key.find(U'/', slash + 1)) {
            const std::u32string folder = key.substr(0, slash);
            if (const auto f = files.find(folder); f != files.end()) clash(f->second, i);
            folders.emplace(folder, i);
        }
    }
    return names;
}

TUnpackResult UnpackCabinet(const std::string& Bytes, const std::string& Folder, const TCabinetLimits& Limits) {
    const std::vector<TCabinetEntry> entries = ReadCabinet(Bytes, Limits);
    // Every name first: one bad name refuses the whole archive.
    const std::vector<std::string> names = CheckedPackNames(entries);

    const fs::path root = PathOf(Folder);
    std::error_code ec;
    fs::create_directories(root, ec);
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) throw ECabinetError("The folder " + Folder + " cannot be used");

    // Names are checked again on disk: a folder of the same name that is a link to
    // elsewhere must not take the files out of the folder.
    auto inside = [&](const fs::path& p) {
        std::error_code e2;
        const fs::path real = fs::weakly_canonical(p, e2);
        if (e2) return false;
        const auto rel = real.lexically_relative(realRoot);
        return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
    };
    for (const auto& n : names) {
        const fs::path target = root / PathOf(n);
        if (!inside(target)) throw ECabinetError("Name leading out of the folder in the archive: " + n);
        // What the folder holds already: a folder where the pack has a file, or a file where
        // it needs a folder, would stop the unpacking half way.
        if (fs::is_directory(target, ec)) throw ECabinetError("A folder stands where the archive has a file: " + n);
        for (fs::path up = target.parent_path(); up != root && up.has_relative_path(); up = up.parent_path())
            if (fs::exists(fs::symlink_status(up, ec)) && !fs::is_directory(up, ec))
                throw ECabinetError("A file stands where the archive needs a folder: " + PathText(up.lexically_relative(root)));
    }

    TUnpackResult result;
    for (size_t i = 0; i < entries.size(); ++i) {
        const fs::path target = root / PathOf(names[i]);
        fs::create_directories(target.parent_path());
        if (!inside(target)) throw ECabinetError("Name leading out of the folder in the archive: " + names[i]);
        if (fs::exists(target, ec)) {
            const auto old = ReadWholeFile(PathText(target));
            if (old && *old == entries[i].Data) continue;  // already there
            fs::path kept = target;
            kept += ".bak";
            for (int n = 2; fs::exists(kept, ec); ++n) {
                kept = target;
                kept += ".bak" + std::to_string(n);
            }
            fs::rename(target, kept);
            result.Kept.push_back(PathText(kept.lexically_relative(root)));
        }
        WriteFileAtomically(PathText(target), entries[i].Data);
        result.Written.push_back(names[i]);
    }
    return result;
}

} // namespace selvaro
