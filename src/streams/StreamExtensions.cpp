/*
 * Layers an own position, a length limit and read-ahead over a wrapped stream. A cover remembers
 * where the wrapped stream stood when attached and counts its offset from there; its Read first
 * moves the wrapped stream to the sum of both. The partial stream shortens the request and passes
 * it to that Read. The buffered reader fills its buffer through it too, so there the cover's
 * offset marks the end of the buffered bytes, and the position callers see is that offset less the
 * unread bytes.
 */
#include "streams/StreamExtensions.h"

#include <algorithm>
#include <cstring>

namespace selvaro {

// ---------------------------------------------------------------------------------------------
// TStreamCover

TStreamCover::TStreamCover(TStream* AStream, bool AOwned) {
    // Called non-virtually on purpose: the object is not complete yet.
    TStreamCover::ReconectStream(AStream, AOwned);
}

TStreamCover::~TStreamCover() {
    if (FOwned) delete FOwnStream;
}

void TStreamCover::ReconectStream(TStream* AStream, bool AOwned) {
    FOwnStream = AStream;
    FOwned = AOwned;
    FBeginPosition = AStream ? AStream->Position() : 0;
    FCurrentOffset = 0;
}

void TStreamCover::Assign(const TStreamCover& AStream) {
    FOwnStream = AStream.FOwnStream;
    FOwned = AStream.FOwned;
    FBeginPosition = AStream.FBeginPosition;
    FCurrentOffset = AStream.FCurrentOffset;
}

void TStreamCover::FixPosition() {
    // An origin of 100 and an offset of 20 put the wrapped stream at 120. The check avoids a seek
    // when no other user has moved it.
    const int64_t wanted = FBeginPosition + FCurrentOffset;
    if (FOwnStream->Position() != wanted) FOwnStream->Seek(wanted, TSeekOrigin::soBeginning);
}

int64_t TStreamCover::GetSize() {
    return FOwnStream->Size() - FBeginPosition;
}

int32_t TStreamCover::Read(void* Buffer, int32_t Count) {
    FixPosition();
    int32_t got = FOwnStream->Read(Buffer, Count);
    if (got > 0) FCurrentOffset += got;
    return got < 0 ? 0 : got;
}

int64_t TStreamCover::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        FCurrentOffset = Offset < 0 ? 0 : Offset;
        break;
    case TSeekOrigin::soCurrent:
        // Moving back is plain arithmetic, and the wrapped stream follows at the next read. Moving
        // forward asks the wrapped stream, so the offset reflects where that stream really ended
        // up.
        if (Offset <= 0) {
            FCurrentOffset = std::max<int64_t>(0, FCurrentOffset + Offset);
        } else {
            // The seek below is relative, so it must start from this cover's place and not from
            // where another cover left the shared stream.
            FixPosition();
            FCurrentOffset = FOwnStream->Seek(Offset, TSeekOrigin::soCurrent) - FBeginPosition;
        }
        break;
    case TSeekOrigin::soEnd:
        FCurrentOffset = FOwnStream->Seek(Offset, TSeekOrigin::soEnd) - FBeginPosition;
        break;
    default:
        break;
    }
    // The wrapped stream may clamp at its own start, which can lie before our origin.
    if (FCurrentOffset < 0) FCurrentOffset = 0;
    return FCurrentOffset;
}

// ---------------------------------------------------------------------------------------------
// TPartialStream

TPartialStream::TPartialStream(TStream* AMainStream, int64_t ASize, bool AOwned)
    : TStreamCover(AMainStream, AOwned), FBoundSize(ASize < 0 ? 0 : ASize) {}

int32_t TPartialStream::Read(void* Buffer, int32_t Count) {
    const int64_t left = FBoundSize - FCurrentOffset;
    if (left <= 0 || Count <= 0) return 0;
    // With a window of 100 bytes and an offset of 90, a request for 25 becomes 10. The cast cannot
    // overflow, as left is smaller than a 32-bit Count.
    if (left < Count) Count = static_cast<int32_t>(left);
    return TStreamCover::Read(Buffer, Count);
}

int64_t TPartialStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t target;
    switch (Origin) {
    case TSeekOrigin::soBeginning: target = Offset; break;
    case TSeekOrigin::soCurrent: target = FCurrentOffset + Offset; break;
    case TSeekOrigin::soEnd: target = FBoundSize + Offset; break;
    default: return FCurrentOffset;
    }
    // The target may equal FBoundSize: that is the end of the window, where Read returns 0.
    if (target > FBoundSize || target < 0) return FCurrentOffset;
    FCurrentOffset = target;
    return FCurrentOffset;
}

// ---------------------------------------------------------------------------------------------
// TBufferedStream

TBufferedStream::TBufferedStream(TStream* AStream, bool AOwned, int32_t ABufferSize,
                                 uint8_t* ABuffer)
    : TStreamCover(AStream, AOwned), FFlatBuffer(true), FBuffer(ABuffer),
      FBufferSize(ABufferSize) {}

TBufferedStream::TBufferedStream(TStream* AStream, bool AOwned, int32_t ABufferSize)
    : TBufferedStream(AStream, AOwned, std::max<int32_t>(ABufferSize, 1),
                      new uint8_t[static_cast<size_t>(std::max<int32_t>(ABufferSize, 1))]) {
    // The delegated constructor marks the buffer as supplied from outside; this one was allocated
    // here, so the mark is cleared and the destructor frees it.
    FFlatBuffer = false;
}

TBufferedStream::~TBufferedStream() {
    if (!FFlatBuffer) delete[] FBuffer;
}

// ---------------------------------------------------------------------------------------------
// TBufferedReader

int32_t TBufferedReader::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    // FBufferFill counts the unread bytes, which lie at the tail of the FBufferCount valid ones:
    // with 4096 valid and 96 unread, copying starts at index 4000.
    const int32_t m = std::min(Count, FBufferFill);
    if (m > 0) {
        std::memcpy(out, FBuffer + (FBufferCount - FBufferFill), static_cast<size_t>(m));
        FBufferFill -= m;
        Count -= m;
        out += m;
    }
    if (Count == 0) return m;
    // A remainder larger than the buffer goes straight into the caller's memory. The buffer is
    // emptied first, since its bytes would no longer end at FCurrentOffset after that read.
    if (Count > FBufferSize) {
        FBufferFill = 0;
        FBufferCount = 0;
        return m + TStreamCover::Read(out, Count);
    }
    const int32_t got = TStreamCover::Read(FBuffer, FBufferSize);
    FBufferFill = got;
    FBufferCount = got;
    const int32_t c = std::min(Count, got);
    if (c > 0) {
        std::memcpy(out, FBuffer, static_cast<size_t>(c));
        FBufferFill -= c;
    }
    return m + c;
}

int64_t TBufferedReader::Seek(int64_t Offset, TSeekOrigin Origin) {
    // With FCurrentOffset 4096, 4096 valid bytes and 96 unread, the logical position is 4000 and
    // the window covers 0 to 4095. A seek to 1000 becomes a relative move of -3000.
    const int64_t logical = FCurrentOffset - FBufferFill;
    const int64_t windowStart = FCurrentOffset - FBufferCount;
    auto inWindow = [&](int64_t target) { return target >= windowStart && target < FCurrentOffset; };

    if (Origin == TSeekOrigin::soBeginning) {
        if (inWindow(Offset)) {
            Offset -= logical;
            Origin = TSeekOrigin::soCurrent;
        }
    } else if (Origin == TSeekOrigin::soEnd) {
        const int64_t target = TStreamCover::GetSize() + Offset;
        if (inWindow(target)) {
            Offset = target - logical;
            Origin = TSeekOrigin::soCurrent;
        }
    }
    if (Origin == TSeekOrigin::soCurrent) {
        if (Offset == 0) return logical;
        // The unread count after the move: 96 + 3000 = 3096 in that example, giving position 4096
        // - 3096 = 1000 without touching the wrapped stream. Zero, the exact end of the buffer,
        // takes the slower path below.
        const int64_t d = FBufferFill - Offset;
        if (d > 0 && d <= FBufferCount) {
            FBufferFill = static_cast<int32_t>(d);
            return FCurrentOffset - d;
        }
        // The base class moves relative to FCurrentOffset, which runs ahead of the caller by the
        // unread bytes, so these are taken off first.
        FCurrentOffset -= FBufferFill;
    }
    // Not served inside the window: the buffer no longer describes the bytes before the new
    // position, so it is emptied completely (fill and count).
    FBufferFill = 0;
    FBufferCount = 0;
    return TStreamCover::Seek(Offset, Origin);
}

} // namespace selvaro
