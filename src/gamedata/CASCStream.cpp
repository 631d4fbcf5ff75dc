/*
 * Presents one stored file as a seekable stream and decodes its frames when they are needed. Open
 * runs once, at the first use, and builds the table of frames with their places in the archive and
 * in the decoded file. Read finds the frame at the current position, has OpenFrame set up a chain
 * of streams for it and goes on from frame to frame until the request is met. At most one frame is
 * open at a time. Because a frame is read forwards, Seek just drops it, and the next Read decodes
 * from the start of the frame concerned.
 */
#include "gamedata/CASCStream.h"

#include "gamedata/CASCKeys.h"
#include "gamedata/CASCStorage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace selvaro {

using casc::BE32;
using casc::LE32;

namespace {

// A window over the archive file; puts the file where it needs it before each read.
class TArchiveWindow : public TStream {
public:
    TArchiveWindow(TStream& File, int64_t Start, int64_t Size) : FFile(File), FStart(Start), FSize(Size) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        // Cut to what is left of the window, so a reader can't run into the frame that follows in
        // the archive.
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
        // A target outside the window is ignored and the old position returned; TCASCStream::Seek
        // returns -1 in that case.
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
    // Source is only referenced and must outlive this object. Zeroed fields tell zlib to use its
    // own allocator and that no input is waiting.
    explicit TInflateStream(TStream& Source) : FSource(Source) {
        std::memset(&FZ, 0, sizeof(FZ));
        if (inflateInit(&FZ) != Z_OK) throw ECASCLoadError("zlib initialization failed");
    }
    ~TInflateStream() override { inflateEnd(&FZ); }
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0 || FDone) return 0;
        FZ.next_out = static_cast<Bytef*>(Buffer);
        FZ.avail_out = static_cast<uInt>(Count);
        // Input that zlib hasn't used yet stays in FIn between calls, so the buffer is refilled
        // only once avail_in is 0.
        while (FZ.avail_out > 0 && !FDone) {
            if (FZ.avail_in == 0) {
                int32_t got = FSource.Read(FIn, sizeof(FIn));
                // A source that ends too early gives a short read, not an error; the caller sees
                // fewer bytes than it asked for.
                if (got <= 0) break;
                FZ.next_in = FIn;
                FZ.avail_in = static_cast<uInt>(got);
            }
            int rc = inflate(&FZ, Z_NO_FLUSH);
            // Input after the end of the zlib stream is ignored, and later reads return 0.
            if (rc == Z_STREAM_END) FDone = true;
            else if (rc != Z_OK) {
                // zlib reports this when it could make no progress. With the input used up it just
                // needs more, so the loop goes round to refill or to stop.
                if (rc == Z_BUF_ERROR && FZ.avail_in == 0) continue;
                throw ECASCLoadError(std::string("Frame decompression error: ") + (FZ.msg ? FZ.msg : "zlib"));
            }
        }
        int32_t produced = Count - static_cast<int32_t>(FZ.avail_out);
        FPos += produced;
        return produced;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        // The position is reported and never moved; a reader that wants to go back has to build a
        // new stream.
        if (Origin == TSeekOrigin::soCurrent && Offset == 0) return FPos;
        return FPos;
    }
    // The decoded length isn't known before everything has been inflated.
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
        // Works by reading, as an inflating stream has no other way to move ahead.
        int32_t got = S.Read(buf, static_cast<int32_t>(std::min<int64_t>(sizeof(buf), Count - done)));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

} // namespace

// Takes note of the location without touching the disk; Open does the rest.
TCASCStream::TCASCStream(const TCASCStorage& Archive, const TCASCIndex& Entry)
    : FArchivePath(Archive.IndexPath), FArchiveIndex(Entry.ArchiveIndex), FHeaderOffset(Entry.HeaderOffset) {}

TCASCStream::~TCASCStream() { CloseFrame(); }

void TCASCStream::CloseFrame() {
    // The order matters: an inflating FCurrentFrame holds a reference to FDecodedStream, so it has
    // to go first.
    FCurrentFrame.reset();
    FDecodedStream.reset();
    // No frame has the index -1, which makes the next Read open one.
    FCurrentFrameIndex = -1;
}

void TCASCStream::Open() {
    if (FOpened) return;
    char name[32];
    // At least three digits: archive 7 is "data.007".
    std::snprintf(name, sizeof(name), "data.%.3u", FArchiveIndex);
    FDataFile = std::make_unique<TFileStream>(FArchivePath + name);
    // Set after the file has been opened, so if that fails the next call tries again.
    FOpened = true;
    int64_t archiveSize = FDataFile->Size();
    FDataFile->SetPosition(FHeaderOffset);

    uint8_t header[30];
    FDataFile->ReadBuffer(header, sizeof(header));
    uint32_t total = LE32(header + 16);
    if (total == 30) return;   // an empty file
    // After the 30-byte header an entry needs at least 8 more bytes, the "BLTE" mark and the
    // header size. It must also end inside the archive.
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
        // The encoded size includes the type byte, which is why a plain frame decodes to one byte
        // less.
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
            // Measuring has used the frame up. Closing it lets the first Read start again at its
            // beginning.
            CloseFrame();
            FFileFrames[0].FrameSize = static_cast<uint32_t>(size);
        }
        FFileSize = FFileFrames[0].FrameSize;
        return;
    }

    uint8_t table[4];
    FDataFile->ReadBuffer(table, sizeof(table));
    if (table[0] != 0x0F) throw ECASCLoadError("Wrong index file");
    // The count has 24 bits, highest byte first: 00 01 02 means 258 frames.
    uint32_t count = uint32_t(table[1]) << 16 | uint32_t(table[2]) << 8 | table[3];
    // 30 bytes of entry header, 12 up to the table and 24 per frame: two frames end the table 90
    // bytes after the entry's start. Testing this before the table is allocated keeps a wrong
    // count from claiming more memory than the entry has bytes.
    int64_t tableEnd = FHeaderOffset + 30 + 12 + int64_t(count) * 24;
    if (count == 0 || tableEnd > entryEnd) throw ECASCLoadError("Wrong index file");
    std::vector<uint8_t> raw(static_cast<size_t>(count) * 24);
    FDataFile->ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    FFileFrames.resize(count);
    // Frames lie back to back in both spaces, so running sums give their places. Encoded sizes 100
    // and 50 with the table ending at 90 put the frames at 90 and 190; decoded sizes 300 and 200
    // put them at 0 and 300 in a file of 500 bytes.
    int64_t archiveOffset = tableEnd, fileOffset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TCASCFileFrame& f = FFileFrames[i];
        f.EncodedSize = BE32(&raw[i * 24]);
        f.FrameSize = BE32(&raw[i * 24 + 4]);
        std::memcpy(f.md5, &raw[i * 24 + 8], 16);
        f.FrameArchiveOffset = archiveOffset;
        f.FrameFileOffset = fileOffset;
        // A frame holds at least its type byte, and none may reach past the end of the entry.
        if (f.EncodedSize == 0 || archiveOffset + f.EncodedSize > entryEnd) throw ECASCLoadError("Wrong index file");
        archiveOffset += f.EncodedSize;
        fileOffset += f.FrameSize;
    }
    FFileSize = fileOffset;
}

void TCASCStream::OpenFrame(int Index) {
    // Closing first means that an exception further down leaves no frame marked as open.
    CloseFrame();
    const TCASCFileFrame& f = FFileFrames[static_cast<size_t>(Index)];
    FDataFile->SetPosition(f.FrameArchiveOffset);
    uint8_t type = 0;
    FDataFile->ReadBuffer(&type, 1);
    int64_t rest = int64_t(f.EncodedSize) - 1;
    if (type == 'N' || type == 'Z') {
        // The window starts behind the type byte, and the data is fetched from the archive as it
        // is read.
        auto window = std::make_unique<TArchiveWindow>(*FDataFile, f.FrameArchiveOffset + 1, rest);
        if (type == 'N') {
            FCurrentFrame = std::move(window);
        } else {
            FDecodedStream = std::move(window);
            FCurrentFrame = std::make_unique<TInflateStream>(*FDecodedStream);
        }
    } else if (type == 'E') {
        // An encrypted frame is held in memory as a whole. The output buffer can have the input's
        // size, because decryption only takes the frame's header away.
        std::vector<uint8_t> src(static_cast<size_t>(rest)), dst(static_cast<size_t>(rest));
        FDataFile->ReadBuffer(src.data(), rest);
        size_t n = DecryptCASCFrame(src.data(), dst.data(), src.size(), static_cast<uint32_t>(Index));
        dst.resize(n);
        if (n == 0) throw ECASCLoadError("Decrypt error");
        // The decrypted data starts with a type byte of its own. It may be plain or compressed,
        // but not encrypted once more.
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
    // Set last, so the index names a frame only when its streams are complete.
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
    // The end of the file itself is a valid target. Anything beyond it gives -1 and leaves the
    // position alone.
    if (target < 0 || target > FFileSize) return -1;
    // Seeking to the current position keeps the open frame, so asking for the position costs no
    // decoding. Any other move makes the next Read decode its frame from the start, even for a
    // short step forward.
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
    // With frames starting at 0 and 300, position 310 selects the second one and 10 decoded bytes
    // are skipped. A frame that decodes to nothing is passed over, as the next one starts at the
    // same position.
    while (done < want) {
        // The frame holding the position: the last one starting at or before it.
        auto it = std::upper_bound(FFileFrames.begin(), FFileFrames.end(), FPosition,
                                   [](int64_t pos, const TCASCFileFrame& f) { return pos < f.FrameFileOffset; });
        // The first frame starts at 0, so this happens only when there are no frames.
        if (it == FFileFrames.begin()) break;
        --it;
        if (FPosition >= it->FrameFileOffset + it->FrameSize) break;
        int index = static_cast<int>(it - FFileFrames.begin());
        // Reading straight on stays in the open frame and decodes nothing twice.
        if (index != FCurrentFrameIndex) {
            OpenFrame(index);
            int64_t skip = FPosition - it->FrameFileOffset;
            if (SkipBytes(*FCurrentFrame, skip) != skip) break;
        }
        // Stops at the end of the frame; the next turn of the loop opens the one after it.
        int64_t n = std::min<int64_t>(want - done, it->FrameFileOffset + it->FrameSize - FPosition);
        int32_t got = FCurrentFrame->Read(out + done, static_cast<int32_t>(n));
        // The frame gave less than its table entry promised. What has been read so far is
        // returned, so callers must check the count.
        if (got <= 0) break;
        done += got;
        FPosition += got;
    }
    return static_cast<int32_t>(done);
}

int TCASCStream::ReadByte() {
    uint8_t b;
    // Bytes come back as 0 to 255, which keeps -1 free to mean the end of the file.
    return Read(&b, 1) == 1 ? b : -1;
}

} // namespace selvaro
