// Read-only stream wrappers stacked on top of an ordinary byte stream:
//   TStreamCover    - gives a wrapped stream its own origin and position;
//   TPartialStream  - a window of fixed length over a wrapped stream;
//   TBufferedStream - a cover with a read buffer (the buffer is used by TBufferedReader);
//   TBufferedReader - buffered reads with cheap short seeks inside the buffer.
// None of them writes. Several covers may share one wrapped stream: each puts the wrapped
// stream where it needs it before reading, so they may be read alternately (not concurrently).
#pragma once

#include "streams/Stream.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace selvaro {

class TStreamCover : public TStream {
public:
    // Attaches to AStream at its current position; frees it on destruction when AOwned.
    TStreamCover(TStream* AStream, bool AOwned);
    ~TStreamCover() override;
    TStreamCover(const TStreamCover&) = delete;
    TStreamCover& operator=(const TStreamCover&) = delete;

    int64_t GetSize() override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    // Copies the wrapped stream, ownership, origin and position of another cover. The caller
    // must clear ownership on one of the two (SetOwned(false)); only one may free the stream.
    virtual void Assign(const TStreamCover& AStream);
    // Attaches to another stream at its current position; position 0 of the cover is there.
    virtual void ReconectStream(TStream* AStream, bool AOwned);

    // Puts the wrapped stream at this cover's position when it has been moved elsewhere.
    void FixPosition();

    TStream* OwnStream() const { return FOwnStream; }
    bool Owned() const { return FOwned; }
    void SetOwned(bool AOwned) { FOwned = AOwned; }
    int64_t BeginPosition() const { return FBeginPosition; }

protected:
    TStream* FOwnStream = nullptr;
    bool FOwned = false;
    int64_t FBeginPosition = 0;
    int64_t FCurrentOffset = 0;
};

class TPartialStream : public TStreamCover {
public:
    // A window of ASize bytes starting at AMainStream's current position.
    TPartialStream(TStream* AMainStream, int64_t ASize, bool AOwned);

    int64_t GetSize() override { return FBoundSize; }
    int32_t Read(void* Buffer, int32_t Count) override;
    // A target outside 0..size is refused: the position stays and is returned.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

protected:
    int64_t FBoundSize = 0;
};

class TBufferedStream : public TStreamCover {
public:
    // Allocates a buffer of ABufferSize bytes of its own.
    TBufferedStream(TStream* AStream, bool AOwned, int32_t ABufferSize);
    // Uses the supplied buffer (it lives in the same memory block as the object, see
    // TBufferedReader::CreateFlatBlock) and does not free it.
    TBufferedStream(TStream* AStream, bool AOwned, int32_t ABufferSize, uint8_t* ABuffer);
    ~TBufferedStream() override;

    int32_t CurrentBufferSize() const { return FBufferFill; }
    int32_t BufferSize() const { return FBufferSize; }

    // Objects made by CreateFlatBlock share their allocation with the buffer; every object
    // of this family is therefore released with the plain (unsized) deallocation.
    static void operator delete(void* p) { ::operator delete(p); }

protected:
    bool FFlatBuffer = false;
    uint8_t* FBuffer = nullptr;
    int32_t FBufferSize = 0;
    int32_t FBufferFill = 0;
};

class TBufferedReader : public TBufferedStream {
public:
    TBufferedReader(TStream* AStream, bool AOwned, int32_t ABufferSize)
        : TBufferedStream(AStream, AOwned, ABufferSize) {}
    TBufferedReader(TStream* AStream, bool AOwned, int32_t ABufferSize, uint8_t* ABuffer)
        : TBufferedStream(AStream, AOwned, ABufferSize, ABuffer) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    // One allocation holding the object followed by its buffer of ABufferSize bytes.
    // T is TBufferedReader or one of its descendants (the bit readers).
    template <typename T = TBufferedReader>
    static std::unique_ptr<T> CreateFlatBlock(TStream* AStream, bool AOwned, int32_t ABufferSize);

protected:
    int32_t FBufferCount = 0;
};

template <typename T>
std::unique_ptr<T> TBufferedReader::CreateFlatBlock(TStream* AStream, bool AOwned,
                                                     int32_t ABufferSize) {
    static_assert(std::is_base_of_v<TBufferedReader, T>, "CreateFlatBlock makes buffered readers");
    if (ABufferSize < 1) ABufferSize = 1;
    void* block = ::operator new(sizeof(T) + static_cast<size_t>(ABufferSize));
    uint8_t* buffer = static_cast<uint8_t*>(block) + sizeof(T);
    try {
        return std::unique_ptr<T>(new (block) T(AStream, AOwned, ABufferSize, buffer));
    } catch (...) {
        ::operator delete(block);
        throw;
    }
}

} // namespace selvaro
