#include "streams/DecompressStreams.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace selvaro {

// ---------------------------------------------------------------------------------------------
// TDecompressionStream

TDecompressionStream::TDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : FSource(ASource), FOwned(AOwned),
      FInput(static_cast<size_t>(std::clamp<int32_t>(AInputChunk, 1, 1 << 20))) {}

TDecompressionStream::~TDecompressionStream() {
    if (FOwned) delete FSource;
}

bool TDecompressionStream::FillInput() {
    if (FInputLeft > 0) return true;
    if (FSourceEnded) return false;
    const int32_t got = FSource->Read(FInput.data(), static_cast<int32_t>(FInput.size()));
    if (got <= 0) {
        FSourceEnded = true;
        return false;
    }
    FInputNext = FInput.data();
    FInputLeft = static_cast<uint32_t>(got);
    return true;
}

int64_t TDecompressionStream::Skip(int64_t Count) {
    uint8_t scratch[4096];
    int64_t skipped = 0;
    while (skipped < Count) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(Count - skipped, sizeof(scratch)));
        const int32_t got = Read(scratch, want);
        if (got <= 0) break;
        skipped += got;
    }
    return skipped;
}

int64_t TDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t target = FPosition;
    if (Origin == TSeekOrigin::soBeginning) target = Offset;
    else if (Origin == TSeekOrigin::soCurrent) target = FPosition + Offset;
    if (target > FPosition) Skip(target - FPosition);
    return FPosition;
}

// ---------------------------------------------------------------------------------------------
// zlib

struct TZDecompressionStream::State {
    z_stream z{};
};

TZDecompressionStream::TZDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : TDecompressionStream(ASource, AOwned, AInputChunk), FState(std::make_unique<State>()) {
    const int rc = inflateInit2(&FState->z, 15);
    if (rc != Z_OK) {
        FState.reset();
        throw EZDecompressionError(zError(rc));
    }
}

TZDecompressionStream::~TZDecompressionStream() {
    if (FState) inflateEnd(&FState->z);
}

int32_t TZDecompressionStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FFinished) return 0;
    z_stream& z = FState->z;
    z.next_out = static_cast<Bytef*>(Buffer);
    z.avail_out = static_cast<uInt>(Count);
    while (z.avail_out > 0) {
        const bool haveInput = FillInput();
        z.next_in = const_cast<Bytef*>(FInputNext);
        z.avail_in = FInputLeft;
        const uInt outBefore = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        FInputNext = z.next_in;
        FInputLeft = z.avail_in;
        if (rc == Z_STREAM_END) {
            FFinished = true;
            break;
        }
        // No progress possible: the compressed data ends early.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && !haveInput && z.avail_out == outBefore)) break;
        if (rc != Z_OK) throw EZDecompressionError(z.msg ? z.msg : zError(rc));
    }
    const int32_t got = Count - static_cast<int32_t>(z.avail_out);
    FPosition += got;
    return got;
}

// ---------------------------------------------------------------------------------------------
// bzip2

namespace {
const char* BZMessage(int rc) {
    switch (rc) {
    case BZ_SEQUENCE_ERROR: return "bzip2: sequence error";
    case BZ_PARAM_ERROR: return "bzip2: parameter error";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    case BZ_DATA_ERROR: return "bzip2: data error";
    case BZ_DATA_ERROR_MAGIC: return "bzip2: data error (bad signature)";
    case BZ_CONFIG_ERROR: return "bzip2: configuration error";
    default: return "bzip2: decompression error";
    }
}
} // namespace

struct TBZDecompressionStream::State {
    bz_stream bz{};
};

TBZDecompressionStream::TBZDecompressionStream(TStream* ASource, bool AOwned, int32_t AInputChunk)
    : TDecompressionStream(ASource, AOwned, AInputChunk), FState(std::make_unique<State>()) {
    const int rc = BZ2_bzDecompressInit(&FState->bz, 0, 0);
    if (rc != BZ_OK) {
        FState.reset();
        throw EBZDecompressionError(BZMessage(rc));
    }
}

TBZDecompressionStream::~TBZDecompressionStream() {
    if (FState) BZ2_bzDecompressEnd(&FState->bz);
}

int32_t TBZDecompressionStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FFinished) return 0;
    bz_stream& bz = FState->bz;
    bz.next_out = static_cast<char*>(Buffer);
    bz.avail_out = static_cast<unsigned>(Count);
    while (bz.avail_out > 0) {
        const bool haveInput = FillInput();
        bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(FInputNext));
        bz.avail_in = FInputLeft;
        const unsigned outBefore = bz.avail_out;
        const int rc = BZ2_bzDecompress(&bz);
        FInputNext = reinterpret_cast<const uint8_t*>(bz.next_in);
        FInputLeft = bz.avail_in;
        if (rc == BZ_STREAM_END) {
            FFinished = true;
            break;
        }
        if (rc != BZ_OK) throw EBZDecompressionError(BZMessage(rc));
        // Without input and without output the compressed data ends early.
        if (!haveInput && bz.avail_out == outBefore) break;
    }
    const int32_t got = Count - static_cast<int32_t>(bz.avail_out);
    FPosition += got;
    return got;
}

} // namespace selvaro
