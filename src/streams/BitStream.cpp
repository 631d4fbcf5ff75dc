#include "streams/BitStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace selvaro {

void TBitStream::RaiseSizeNotSupported() {
    throw Exception("Size not supported.");
}

void TBitStream::RaiseUnexpectedEnd() {
    throw Exception("Unexpected end of buffer");
}

int64_t TBitStream::GetSize() {
    return FOwnStream->Size();
}

int32_t TBitStream::Read(void* Buffer, int32_t Count) {
    return ReadBitBlock(Buffer, Count, 0);
}

int64_t TBitStream::BitPosition() {
    return 8 * BytePosition() - FFillBitsCount;
}

int64_t TBitStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (Origin != TSeekOrigin::soCurrent) {
        AlignToByte();
        return TBufferedReader::Seek(Offset, Origin);
    }
    if (Offset == 0) return BytePosition();
    const int p = FFillBitsCount;
    if (p == 0) return TBufferedReader::Seek(Offset, Origin);
    // The pending byte counts as fetched: go one byte less far, fetch the byte again and drop
    // the bits already consumed, so that the bit phase stays.
    AlignToByte();
    TBufferedReader::Seek(Offset - 1, TSeekOrigin::soCurrent);
    uint8_t discard = 0;
    ReadBitBlock(&discard, 0, 8 - p);
    return BytePosition();
}

int64_t TBitStream::SeekBits(int64_t Offset, TSeekOrigin Origin) {
    if (Origin != TSeekOrigin::soCurrent) AlignToByte();
    const int p = FFillBitsCount;
    int64_t q = Offset / 8;
    const int64_t r = Offset % 8;
    int64_t b = p - r;
    if (Offset < 0) {
        q -= (b + 7) / 8;
        if (b >= 8) b -= 8;
    } else {
        if (b > 0) q -= 1;
        if (b < 0) b += 8;
    }
    AlignToByte();
    TBitStream::Seek(q, Origin);
    if (b > 0) {
        uint8_t discard = 0;
        ReadBitBlock(&discard, 0, static_cast<int>(8 - b));
    }
    return BitPosition();
}

int32_t TBitStream::ReadBits(void* Value, int BitsCount) {
    if (BitsCount < 0) RaiseSizeNotSupported();
    const int p = FFillBitsCount;
    const int32_t k = ReadBitBlock(Value, BitsCount / 8, BitsCount % 8);
    if (FNeedSwap && std::endian::native == std::endian::little) {
        auto* bytes = static_cast<uint8_t*>(Value);
        std::reverse(bytes, bytes + (BitsCount + 7) / 8);
    }
    return p + 8 * k - FFillBitsCount;
}

uint64_t TBitStream::ReadBits(int BitsCount) {
    if (static_cast<unsigned>(BitsCount) > 64u) RaiseSizeNotSupported();
    // Same result as ReadBits(&value, BitsCount) on a zeroed value, without the block path.
    uint64_t number;
    if (!TakeValue(BitsCount, number)) RaiseUnexpectedEnd();
    if (FNeedSwap) return number;
    uint8_t bytes[8] = {};
    const int k = (BitsCount + 7) / 8;
    for (int i = 0; i < k; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * (k - 1 - i)));
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint64_t TBitStream::PeekBits(int Size) {
    if (Size > 64) RaiseSizeNotSupported();
    uint64_t value = 0;
    const int32_t got = ReadBits(&value, Size);
    SeekBits(-static_cast<int64_t>(got), TSeekOrigin::soCurrent);
    return value;
}

uint64_t TBitStream::Peek(int SizeInBytes) {
    if (SizeInBytes > 8 || SizeInBytes < 0) RaiseSizeNotSupported();
    uint64_t value = 0;
    const int32_t k = ReadBitBlock(&value, SizeInBytes, 0);
    Seek(-static_cast<int64_t>(k), TSeekOrigin::soCurrent);
    if (k < SizeInBytes) throw Exception("End of buffer");
    return value;
}

// ---------------------------------------------------------------------------------------------
// Block reads: the first byte carries ExtraBits bits, then whole bytes, each being the next 8 bits
// in the reader's order. Only the bytes whose bits are needed are fetched.

bool TBitStream::TakeBitsSlow(uint8_t* Out, int Count) {
    for (int i = 0; i < Count; ++i)
        if (!FetchByte(Out[i])) {
            FailedRead();
            return false;
        }
    return true;
}

int32_t TStormBitStream::ReadBitBlock(void* Buffer, int32_t ByteCount, int ExtraBits) {
    auto* out = static_cast<uint8_t*>(Buffer);
    if (ByteCount < 0) ByteCount = 0;
    ExtraBits &= 7;
    if (FFillBitsCount == 0 && ExtraBits == 0) return TBufferedReader::Read(out, ByteCount);

    // In this order a read of n bits is one number: the pending bits on top, then every whole
    // byte fetched, then the low bits of the last byte fetched. It is not the same as several
    // shorter reads, so the number is assembled here and written out most significant first,
    // right-aligned: the first byte gets ExtraBits bits (or 8), every further byte 8.
    const int64_t n = 8 * static_cast<int64_t>(ByteCount) + ExtraBits;
    const int p = FFillBitsCount;
    if (n <= p) {
        uint64_t v = 0;
        TakeBits(static_cast<int>(n), v);
        if (n > 0) *out = static_cast<uint8_t>(v);
        return 0;
    }
    const int64_t start = BytePosition();
    uint32_t acc = 0;
    int accBits = 0;
    int need = ExtraBits > 0 ? ExtraBits : 8;
    auto push = [&](uint32_t value, int width) {
        acc = (acc << width) | value;
        accBits += width;
        while (accBits >= need) {
            accBits -= need;
            *out++ = static_cast<uint8_t>((acc >> accBits) & ((1u << need) - 1u));
            acc &= (1u << accBits) - 1u;
            need = 8;
        }
    };
    push(FLastByte, p);
    const int64_t m = n - p;
    const int64_t full = m / 8;
    const int rest = static_cast<int>(m % 8);
    uint8_t b;
    for (int64_t i = 0; i < full; ++i) {
        if (!FetchByte(b)) {
            FailedRead();
            return static_cast<int32_t>(BytePosition() - start);
        }
        push(b, 8);
    }
    if (rest) {
        if (!FetchByte(b)) {
            FailedRead();
            return static_cast<int32_t>(BytePosition() - start);
        }
        push(b & ((1u << rest) - 1u), rest);
        FLastByte = static_cast<uint8_t>(b >> rest);
        FFillBitsCount = static_cast<int8_t>(8 - rest);
    } else {
        FLastByte = 0;
        FFillBitsCount = 0;
    }
    return static_cast<int32_t>(BytePosition() - start);
}

void TStormBitStream::ReadUnalignedBytes(void* Buffer, int32_t Count) {
    auto* out = static_cast<uint8_t*>(Buffer);
    if (FFillBitsCount == 0) {
        if (Count > 0 && TBufferedReader::Read(out, Count) != Count) RaiseUnexpectedEnd();
        return;
    }
    for (int32_t i = 0; i < Count; ++i) out[i] = static_cast<uint8_t>(ReadBitsValue(8));
}

int32_t TMSBBitStream::ReadBitBlock(void* Buffer, int32_t ByteCount, int ExtraBits) {
    auto* out = static_cast<uint8_t*>(Buffer);
    if (ByteCount < 0) ByteCount = 0;
    ExtraBits &= 7;
    if (FFillBitsCount == 0 && ExtraBits == 0) return TBufferedReader::Read(out, ByteCount);
    const int64_t start = BytePosition();
    uint64_t v;
    if (ExtraBits > 0) {
        if (!TakeBits(ExtraBits, v)) return static_cast<int32_t>(BytePosition() - start);
        *out++ = static_cast<uint8_t>(v);
    }
    for (int32_t i = 0; i < ByteCount; ++i) {
        if (!TakeBits(8, v)) break;
        *out++ = static_cast<uint8_t>(v);
    }
    return static_cast<int32_t>(BytePosition() - start);
}

} // namespace selvaro
