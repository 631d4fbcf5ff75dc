/*
 * Builds exact reads, exact writes and read-to-end loops on the virtual Read and Write, and
 * supplies the file and memory streams that answer those calls. Both streams keep their own
 * position, so Position() is a seek by zero that moves nothing. ReadFileBytes joins the parts: it
 * opens a file stream and ReadAll drains it in chunks until Read delivers nothing.
 */
#include "streams/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace selvaro {

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        // Read takes a 32-bit count, so a long request goes out in pieces of at most 1 GiB: 3 GiB
        // needs at least three calls. A short read is no error here; the loop asks again for the
        // rest.
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(Count, 0x40000000));
        int32_t got = Read(out, chunk);
        if (got <= 0) throw EReadError("Stream read error");
        out += got;
        Count -= got;
    }
}

std::vector<uint8_t> TStream::ReadAll() {
    std::vector<uint8_t> result;
    int64_t size = GetSize();
    int64_t pos = Position();
    // The size may come from a damaged header: room is made ahead for at most 64 MiB, the rest
    // only as bytes arrive.
    if (size > pos) result.reserve(static_cast<size_t>(std::min<int64_t>(size - pos, int64_t(64) << 20)));
    uint8_t chunk[65536];
    for (;;) {
        int32_t got = Read(chunk, sizeof(chunk));
        if (got <= 0) break;
        result.insert(result.end(), chunk, chunk + got);
    }
    return result;
}

TFileStream::TFileStream(const std::string& FileName) : FFileName(FileName) {
    FFile = std::fopen(FileName.c_str(), "rb");
    if (!FFile)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (FFile) std::fclose(FFile);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    size_t got = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
    FPosition += static_cast<int64_t>(got);
    // A short read leaves the end-of-file mark set, which could keep a later read from seeing
    // bytes another process has appended since.
    if (got < static_cast<size_t>(Count)) std::clearerr(FFile);
    return static_cast<int32_t>(got);
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t target;
    switch (Origin) {
    case TSeekOrigin::soBeginning: target = Offset; break;
    case TSeekOrigin::soCurrent:
        if (Offset == 0) return FPosition;
        target = FPosition + Offset;
        break;
    case TSeekOrigin::soEnd: target = GetSize() + Offset; break;
    default: return FPosition;
    }
    if (target < 0) target = 0;
    if (target == FPosition) return FPosition;
    // Seeking past the end succeeds, and the next read there delivers 0 bytes. When the seek
    // fails, FPosition keeps the old place and the caller gets that back.
    if (fseeko(FFile, static_cast<off_t>(target), SEEK_SET) == 0) FPosition = target;
    return FPosition;
}

int64_t TFileStream::GetSize() {
    // Measured anew on each call because the file may grow while it is open, then the old place is
    // restored so FPosition stays true. If the end cannot be reached, the last measured size is
    // returned, or -1 when there is none; ReadAll then reserves nothing.
    off_t cur = ftello(FFile);
    if (fseeko(FFile, 0, SEEK_END) != 0) return FSize;
    FSize = static_cast<int64_t>(ftello(FFile));
    fseeko(FFile, cur, SEEK_SET);
    return FSize;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min<int64_t>(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    if (FData != FOwned.data()) FOwned.assign(FData, FData + FSize);  // a borrowed block: own a copy
    // Seek sets no upper limit, so a write may start beyond the end: with size 4, position 10 and
    // Count 2, end is 12 and resize fills bytes 4 to 9 with zeros. A write that ends inside the
    // content leaves the size alone.
    const auto end = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
    if (end > FOwned.size()) FOwned.resize(end);
    std::memcpy(FOwned.data() + FPosition, Buffer, static_cast<size_t>(Count));
    // Growing may move the vector's storage, so FData is taken again; a pointer obtained earlier
    // from Memory() may no longer be valid after a write.
    FData = FOwned.data();
    FSize = static_cast<int64_t>(FOwned.size());
    FPosition = static_cast<int64_t>(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t target;
    switch (Origin) {
    case TSeekOrigin::soBeginning: target = Offset; break;
    case TSeekOrigin::soCurrent: target = FPosition + Offset; break;
    case TSeekOrigin::soEnd: target = FSize + Offset; break;
    default: return FPosition;
    }
    if (target < 0) target = 0;
    FPosition = target;
    return FPosition;
}

void TMemoryStream::Assign(std::vector<uint8_t> Data) {
    FOwned = std::move(Data);
    FData = FOwned.data();
    FSize = static_cast<int64_t>(FOwned.size());
    FPosition = 0;
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
        const int32_t put = Write(p, want);
        if (put <= 0) throw EWriteError("Stream write error");
        p += put;
        Count -= put;
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
    TFileStream f(FileName);
    f.SetPosition(0);
    return f.ReadAll();
}

} // namespace selvaro
