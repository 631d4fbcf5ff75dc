// Bit readers: values of 1 to 64 bits, and whole bytes at any bit phase, from a buffered stream.
//
//   TMSBBitStream   - takes the bits of each byte from its most significant end first
//                     (bit-packed index tables of the game storage).
//   TStormBitStream - takes the bits of each byte from its least significant end first and
//                     builds each value with the first bits taken as its most significant bits
//                     (the replay protocol's bit-packed buffer). A 12-bit read of the bytes
//                     0xB4 0x01 gives 0xB41.
//
// Two ways to read a value:
//   ReadBits(n)      - the classic form. With NeedSwap (the MSB reader) it returns the number.
//                      Without it (the replay reader) the result holds the number's bytes most
//                      significant first in memory; the caller reverses the ceil(n / 8) bytes.
//   ReadBitsValue(n) - the fast form of each reader: always the number itself, no reversal,
//                      no allocation, inlined. Decoders should prefer it.
// Both raise "Unexpected end of buffer" when fewer bits are left and "Size not supported." above
// 64 bits. After a short read the reader's state is not defined; treat it as finished.
//
// The bit position is 8 x (byte position of the buffered reader) - FillBitsCount: the byte whose
// bits are still pending counts as fetched.
#pragma once

#include "streams/Exception.h"
#include "streams/StreamExtensions.h"

#include <cstdint>
#include <memory>

namespace selvaro {

class TBitStream : public TBufferedReader {
public:
    static constexpr int32_t DefaultBufferSize = 4096;

    TBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize)
        : TBufferedReader(AStream, AOwned, ABufferSize) {}
    TBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize, uint8_t* ABuffer)
        : TBufferedReader(AStream, AOwned, ABufferSize, ABuffer) {}

    bool NeedSwap() const { return FNeedSwap; }
    void SetNeedSwap(bool Value) { FNeedSwap = Value; }
    int FillBitsCount() const { return FFillBitsCount; }

    // The wrapped stream's full size.
    int64_t GetSize() override;
    // ReadBitBlock(Buffer, Count, 0): a plain copy at a byte boundary; at another bit phase the
    // Count bytes are one number of 8 x Count bits (for byte strings read one byte at a time,
    // see TStormBitStream::ReadUnalignedBytes).
    int32_t Read(void* Buffer, int32_t Count) override;
    // Byte seek. From the current position the bit phase is kept: the bit position moves by
    // exactly 8 x Offset. Returns the byte position afterwards.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    // Takes the next 8 x ByteCount + ExtraBits bits (ExtraBits 0-7) and writes them into Buffer
    // as the bytes of one number, most significant byte first, right-aligned: with ExtraBits > 0
    // the first byte holds the top ExtraBits bits in its low bits, ByteCount full bytes follow.
    // Returns the net number of whole bytes taken from the buffered reader.
    virtual int32_t ReadBitBlock(void* Buffer, int32_t ByteCount, int ExtraBits) = 0;

    // Reads BitsCount bits into Value (ceil(BitsCount / 8) bytes, reversed into the machine's
    // integer order when NeedSwap is set). Returns the number of bits actually read.
    int32_t ReadBits(void* Value, int BitsCount);
    // See the header comment. Raises "Size not supported." / "Unexpected end of buffer".
    uint64_t ReadBits(int BitsCount);
    // Like ReadBits(BitsCount), then moves back by the bits read; a short read is no error.
    uint64_t PeekBits(int Size);
    // The next SizeInBytes (at most 8) bytes at the current phase without moving; no byte
    // reversal. Raises "End of buffer" when fewer bytes are left.
    uint64_t Peek(int SizeInBytes);
    // Drops the pending bits: the next read starts at the next byte.
    void AlignToByte() {
        FLastByte = 0;
        FFillBitsCount = 0;
    }
    // Bit seek: from the beginning to bit Offset, from the current position by Offset bits,
    // from the end to bit 8 x size + Offset. Returns the new bit position.
    int64_t SeekBits(int64_t Offset, TSeekOrigin Origin);
    int64_t BitPosition();

protected:
    // Next byte of the buffered reader; false at the end. The common case never leaves the
    // inline path.
    bool FetchByte(uint8_t& b) {
        if (FBufferFill > 0) {
            b = FBuffer[FBufferCount - FBufferFill];
            --FBufferFill;
            return true;
        }
        return TBufferedReader::Read(&b, 1) == 1;
    }
    // Start of n contiguous unread buffer bytes (consumed), or nullptr when the buffer holds
    // fewer.
    const uint8_t* TakeBufferBytes(int n) {
        if (FBufferFill < n) return nullptr;
        const uint8_t* p = FBuffer + (FBufferCount - FBufferFill);
        FBufferFill -= n;
        return p;
    }
    // The bytes a read of up to 64 bits takes past the pending bits: eight, and one for the
    // bits left over.
    static constexpr int SlowTakeMax = 9;
    // The next Count (at most SlowTakeMax) bytes one by one, refilling the buffer on the way:
    // the path of TakeBits when the buffer holds too few. False, with the pending bits dropped,
    // when fewer are left.
    bool TakeBitsSlow(uint8_t* Out, int Count);
    int64_t BytePosition() { return FCurrentOffset - FBufferFill; }
    void FailedRead() {
        FLastByte = 0;
        FFillBitsCount = 0;
    }
    // The next n (0-64) bits as a number in the reader's order; false when fewer are left.
    virtual bool TakeValue(int n, uint64_t& v) = 0;
    [[noreturn]] static void RaiseSizeNotSupported();
    [[noreturn]] static void RaiseUnexpectedEnd();

    bool FNeedSwap = false;
    int8_t FFillBitsCount = 0;
    uint8_t FLastByte = 0;
};

class TStormBitStream : public TBitStream {
public:
    TStormBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize = DefaultBufferSize)
        : TBitStream(AStream, AOwned, ABufferSize) {}
    TStormBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize, uint8_t* ABuffer)
        : TBitStream(AStream, AOwned, ABufferSize, ABuffer) {}

    static std::unique_ptr<TStormBitStream> CreateFlatBlock(TStream* AStream, bool AOwned,
                                                            int32_t ABufferSize = DefaultBufferSize) {
        return TBufferedReader::CreateFlatBlock<TStormBitStream>(AStream, AOwned, ABufferSize);
    }

    int32_t ReadBitBlock(void* Buffer, int32_t ByteCount, int ExtraBits) override;

    // The next BitsCount (0-64) bits as a number.
    uint64_t ReadBitsValue(int BitsCount) {
        if (static_cast<unsigned>(BitsCount) > 64u) RaiseSizeNotSupported();
        uint64_t v;
        if (!TakeBits(BitsCount, v)) RaiseUnexpectedEnd();
        return v;
    }
    // Same without raising; false when fewer bits are left.
    bool TryReadBitsValue(int BitsCount, uint64_t& Value) {
        if (static_cast<unsigned>(BitsCount) > 64u) RaiseSizeNotSupported();
        return TakeBits(BitsCount, Value);
    }
    // Count bytes, each one 8-bit read of its own (the protocol's unaligned byte strings such
    // as four-character codes). At a byte boundary a plain copy. Raises "Unexpected end of
    // buffer". Note: Read/ReadBitBlock at a non-zero bit phase deliver one multi-byte number
    // instead, which in this bit order is not the same sequence of bytes.
    void ReadUnalignedBytes(void* Buffer, int32_t Count);

protected:
    bool TakeValue(int n, uint64_t& v) override { return TakeBits(n, v); }

private:
    bool TakeBits(int n, uint64_t& out) {
        const int p = FFillBitsCount;
        if (n <= p) {
            out = FLastByte & ((1u << n) - 1u);
            FLastByte = static_cast<uint8_t>(FLastByte >> n);
            FFillBitsCount = static_cast<int8_t>(p - n);
            return true;
        }
        uint64_t v = FLastByte;
        n -= p;
        const int full = n >> 3;
        const int rest = n & 7;
        const uint8_t* src = TakeBufferBytes(full + (rest ? 1 : 0));
        uint8_t fetched[SlowTakeMax];
        if (!src) {
            if (!TakeBitsSlow(fetched, full + (rest ? 1 : 0))) return false;
            src = fetched;
        }
        for (int i = 0; i < full; ++i) v = (v << 8) | src[i];
        if (rest) {
            const uint8_t b = src[full];
            v = (v << rest) | (b & ((1u << rest) - 1u));
            FLastByte = static_cast<uint8_t>(b >> rest);
            FFillBitsCount = static_cast<int8_t>(8 - rest);
        } else {
            FLastByte = 0;
            FFillBitsCount = 0;
        }
        out = v;
        return true;
    }
};

class TMSBBitStream : public TBitStream {
public:
    TMSBBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize = DefaultBufferSize)
        : TBitStream(AStream, AOwned, ABufferSize) {
        FNeedSwap = true;
    }
    TMSBBitStream(TStream* AStream, bool AOwned, int32_t ABufferSize, uint8_t* ABuffer)
        : TBitStream(AStream, AOwned, ABufferSize, ABuffer) {
        FNeedSwap = true;
    }

    static std::unique_ptr<TMSBBitStream> CreateFlatBlock(TStream* AStream, bool AOwned,
                                                          int32_t ABufferSize = DefaultBufferSize) {
        return TBufferedReader::CreateFlatBlock<TMSBBitStream>(AStream, AOwned, ABufferSize);
    }

    int32_t ReadBitBlock(void* Buffer, int32_t ByteCount, int ExtraBits) override;

    uint64_t ReadBitsValue(int BitsCount) {
        if (static_cast<unsigned>(BitsCount) > 64u) RaiseSizeNotSupported();
        uint64_t v;
        if (!TakeBits(BitsCount, v)) RaiseUnexpectedEnd();
        return v;
    }
    bool TryReadBitsValue(int BitsCount, uint64_t& Value) {
        if (static_cast<unsigned>(BitsCount) > 64u) RaiseSizeNotSupported();
        return TakeBits(BitsCount, Value);
    }

protected:
    bool TakeValue(int n, uint64_t& v) override { return TakeBits(n, v); }

private:
    bool TakeBits(int n, uint64_t& out) {
        const int p = FFillBitsCount;
        if (n <= p) {
            const int left = p - n;
            out = (FLastByte >> left) & ((1u << n) - 1u);
            FLastByte = static_cast<uint8_t>(FLastByte & ((1u << left) - 1u));
            FFillBitsCount = static_cast<int8_t>(left);
            return true;
        }
        uint64_t v = FLastByte;
        n -= p;
        const int full = n >> 3;
        const int rest = n & 7;
        const uint8_t* src = TakeBufferBytes(full + (rest ? 1 : 0));
        uint8_t fetched[SlowTakeMax];
        if (!src) {
            if (!TakeBitsSlow(fetched, full + (rest ? 1 : 0))) return false;
            src = fetched;
        }
        for (int i = 0; i < full; ++i) v = (v << 8) | src[i];
        if (rest) {
            const uint8_t b = src[full];
            v = (v << rest) | (b >> (8 - rest));
            FFillBitsCount = static_cast<int8_t>(8 - rest);
            FLastByte = static_cast<uint8_t>(b & ((1u << (8 - rest)) - 1u));
        } else {
            FLastByte = 0;
            FFillBitsCount = 0;
        }
        out = v;
        return true;
    }
};

} // namespace selvaro
