// One stored file as a read-only stream: its BLTE frame table is read from the archive file,
// and each frame is decoded as it is reached - plain ("N"), zlib ("Z") or Salsa20-encrypted
// ("E", holding one of the other two).
#pragma once

#include "gamedata/CASCIndex.h"
#include "streams/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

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

} // namespace selvaro
