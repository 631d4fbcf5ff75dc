// Read-only decompression streams over a source stream: zlib (deflate with the zlib header)
// and bzip2. They only move forward; a forward seek decompresses and drops the bytes skipped.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace selvaro {

// Damaged compressed data; the message is the library's own.
SELVARO_DECLARE_EXCEPTION(EZDecompressionError, EStreamError);
SELVARO_DECLARE_EXCEPTION(EBZDecompressionError, EStreamError);

// The bzip2 tables freed streams leave are kept for the next stream on any thread, which
// spares faulting their pages in for every replay. Frees them (when decoding goes idle);
// streams still open are not affected.
void FreeKeptDecompressionTables();
// The bytes kept now.
size_t KeptDecompressionTableBytes();

// Shared part: source handling, forward seeking and the position in the decompressed data.
class TDecompressionStream : public TStream {
public:
    // Reads the source from its current position in chunks of AInputChunk bytes.
    TDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk);
    ~TDecompressionStream() override;
    TDecompressionStream(const TDecompressionStream&) = delete;
    TDecompressionStream& operator=(const TDecompressionStream&) = delete;

    // Only forward moves (from the beginning or the current position) are possible; any other
    // seek leaves the position unchanged. Returns the position afterwards.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // The decompressed size is not known in advance.
    int64_t GetSize() override { return -1; }

    // Decompresses and drops up to Count bytes; returns how many were dropped.
    int64_t Skip(int64_t Count);
    // True once the compressed stream has ended properly.
    bool Finished() const { return FFinished; }

protected:
    // Refills the input buffer when empty; false when the source has nothing more.
    bool FillInput();

    TStream* FSource;
    bool FOwned;
    std::vector<uint8_t> FInput;
    const uint8_t* FInputNext = nullptr;
    uint32_t FInputLeft = 0;
    bool FSourceEnded = false;
    bool FFinished = false;
    int64_t FPosition = 0;
};

class TZDecompressionStream : public TDecompressionStream {
public:
    explicit TZDecompressionStream(TStream* ASource, bool AOwned = false, int32_t AInputChunk = 65536);
    ~TZDecompressionStream() override;
    int32_t Read(void* Buffer, int32_t Count) override;

private:
    struct State;
    std::unique_ptr<State> FState;
};

class TBZDecompressionStream : public TDecompressionStream {
public:
    explicit TBZDecompressionStream(TStream* ASource, bool AOwned = false, int32_t AInputChunk = 65536);
    ~TBZDecompressionStream() override;
    int32_t Read(void* Buffer, int32_t Count) override;

private:
    struct State;
    std::unique_ptr<State> FState;
};

} // namespace selvaro
