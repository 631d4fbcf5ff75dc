// The bit-packed encoding: values described only by their entry in the protocol tables, each
// taking the bits its entry gives. The decoder is shared by single values and event streams.
#pragma once

#include "replay/ValueMaker.h"
#include "replay/generated/ProtocolTables.h"
#include "streams/BitStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace selvaro {

struct TBitPackedDecoder : TValueMaker {
    TStormBitStream* S;
    int64_t SizeBits;

    explicit TBitPackedDecoder(TStormBitStream* AS) : S(AS), SizeBits(AS->Size() * 8) {}

    int64_t LeftBits() { return SizeBits - S->BitPosition(); }

    [[noreturn]] static void CantRead() { throw EMPQParser("Can't read"); }
    [[noreturn]] static void TooBig() { throw EDecodeOverflow("Verry big array"); }

    [[noreturn]] static void Unsupported(int32_t DictIndex) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Unsupported element type in dict: %d", DictIndex);
        throw EMPQParser(msg);
    }

    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        v.DataType = static_cast<uint8_t>(e.Kind);
        switch (e.Kind) {
        case TElementType::Array: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0 || n > MaxBitPackedArrayCount) TooBig();
            TTrackerEventData* items = Items(v, static_cast<int32_t>(n));
            const int32_t elem = pt::ChildTypes[e.First];
            for (int32_t i = 0; i < n; ++i) {
                items[i].SetArrayPosition(i);
                Value(items[i], elem, Depth + 1);
            }
            break;
        }
        case TElementType::BitArray:
            BitArray(v, e);
            break;
        case TElementType::Blob: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            S->AlignToByte();
            if (n < 0 || n * 8 > LeftBits()) throw EReadError("Stream read error");
            uint8_t* dst = Blob(v, static_cast<uint32_t>(n));
            if (n > 0) S->ReadBuffer(dst, n);
            break;
        }
        case TElementType::Choice: {
            const int64_t tag = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            v.vInt = tag;
            if (tag < 0 || tag >= e.Count) TooBig();
            TTrackerEventData& o = Optional(v);
            o.FName = pt::ChildNames[e.First + tag] + 1;
            Value(o, pt::ChildTypes[e.First + tag], Depth + 1);
            break;
        }
        case TElementType::Optional: {
            if (S->ReadBitsValue(1)) {
                TTrackerEventData& o = Optional(v);
                if (v.IsArrayElement()) o.SetArrayPosition(v.FTag);
                else o.FName = v.FName;
                Value(o, pt::ChildTypes[e.First], Depth + 1);
            }
            break;
        }
        case TElementType::Struct: {
            TTrackerEventData* items = Items(v, e.Count);
            const bool leavesInPlace = Depth < MaxDecodeDepth;
            for (int32_t i = 0; i < e.Count; ++i) {
                TTrackerEventData& c = items[i];
                c.FName = pt::ChildNames[e.First + i] + 1;
                const int32_t type = pt::ChildTypes[e.First + i];
                const TProtocolTypeInfo& f = pt::Types[type];
                if (f.Kind == TElementType::Int && leavesInPlace) {  // the usual field, read here
                    c.DataType = static_cast<uint8_t>(TElementType::Int);
                    c.vInt = static_cast<int64_t>(static_cast<uint64_t>(f.Min) + S->ReadBitsValue(f.Bits));
                } else {
                    Value(c, type, Depth + 1);
                }
            }
            break;
        }
        case TElementType::Bool: {
            uint64_t b;
            if (!S->TryReadBitsValue(1, b)) CantRead();
            v.vInt = static_cast<int64_t>(b);
            break;
        }
        case TElementType::FourCC: {
            // One 32-bit read; its bytes, most significant first, are the four characters.
            const uint64_t x = S->ReadBitsValue(32);
            const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
            uint32_t m;
            std::memcpy(&m, b, 4);
            v.vInt = static_cast<int64_t>(m);
            break;
        }
        case TElementType::Int64: {
            const uint64_t x = S->ReadBitsValue(64);
            uint8_t b[8];
            for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(x >> (56 - 8 * i));
            std::memcpy(&v.vInt, b, 8);
            break;
        }
        case TElementType::Int:
            v.vInt = static_cast<int64_t>(static_cast<uint64_t>(e.Min) + S->ReadBitsValue(e.Bits));
            break;
        default:
            Unsupported(DictIndex);
        }
    }

    // A structure whose fields are built only along the kept paths (Keep holds the paths that
    // pass through this structure, Level the position within them that names its fields).
    void Kept(TTrackerEventData& v, int32_t DictIndex, std::span<const TTrackerEventData::TFieldPath> Keep,
              int Level) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        if (e.Kind != TElementType::Struct) return Value(v, DictIndex, Level);
        v.DataType = static_cast<uint8_t>(e.Kind);
        TTrackerEventData* items = Items(v, e.Count);
        std::vector<TTrackerEventData::TFieldPath> deeper;
        for (int32_t i = 0; i < e.Count; ++i) {
            TTrackerEventData& c = items[i];
            c.FName = pt::ChildNames[e.First + i] + 1;
            const int32_t type = pt::ChildTypes[e.First + i];
            bool whole = false;
            deeper.clear();
            for (const auto& path : Keep) {
                if (path.Length <= Level || path.At[static_cast<size_t>(Level)] != i) continue;
                if (path.Length == Level + 1) whole = true;
                else deeper.push_back(path);
            }
            if (whole) {
                Value(c, type, Level + 1);
            } else if (!deeper.empty()) {
                Kept(c, type, deeper, Level + 1);
            } else {
                c.DataType = static_cast<uint8_t>(TElementType::BitArray);  // the null kind: not built
                Skip(type, Level + 1);
            }
        }
    }

    // Bits a value of each type always takes, or -1 where that depends on the value (arrays
    // and bit arrays of a stated length, optionals, choices, byte strings with their alignment).
    static const int64_t* FixedBitsTable() {
        static const std::vector<int64_t> table = [] {
            std::vector<int64_t> t(pt::TypeCount, -2);  // -2: not worked out yet
            auto of = [&t](auto& self, int32_t i) -> int64_t {
                if (i < 0 || i >= pt::TypeCount) return -1;
                if (t[i] != -2) return t[i];
                t[i] = -1;  // a type that contains itself is of no fixed size
                const TProtocolTypeInfo& e = pt::Types[i];
                int64_t bits = -1;
                switch (e.Kind) {
                case TElementType::Int: bits = e.Bits; break;
                case TElementType::Bool: bits = 1; break;
                case TElementType::FourCC: bits = 32; break;
                case TElementType::Int64: bits = 64; break;
                case TElementType::BitArray: bits = e.Bits == 0 ? e.Min : -1; break;
                case TElementType::Array: {
                    const int64_t elem = e.Bits == 0 && e.Count > 0 ? self(self, pt::ChildTypes[e.First]) : -1;
                    bits = elem >= 0 && e.Min >= 0 && e.Min <= MaxBitPackedArrayCount ? e.Min * elem : -1;
                    break;
                }
                case TElementType::Struct: {
                    bits = 0;
                    for (int32_t k = 0; k < e.Count && bits >= 0; ++k) {
                        const int64_t f = self(self, pt::ChildTypes[e.First + k]);
                        bits = f < 0 ? -1 : bits + f;
                    }
                    break;
                }
                default: break;
                }
                return t[i] = bits;
            };
            for (int32_t i = 0; i < pt::TypeCount; ++i) of(of, i);
            return t;
        }();
        return table.data();
    }
    const int64_t* Fixed = FixedBitsTable();  // by type; indexes are checked before use

    // Passes over n bits by reading them: the pending bits, whole bytes, the rest. (Seeking
    // could make a compressed source start decompressing again from its beginning.)
    void SkipBits(int64_t n) {
        if (n <= 64) {
            if (n > 0) S->ReadBitsValue(static_cast<int>(n));
            return;
        }
        if (n > LeftBits()) CantRead();
        const int pending = S->FillBitsCount();
        if (pending) S->ReadBitsValue(pending);
        n -= pending;
        uint8_t scrap[4096];
        for (int64_t bytes = n / 8; bytes > 0;) {
            const auto k = static_cast<int32_t>(std::min<int64_t>(bytes, sizeof scrap));
            if (S->Read(scrap, k) != k) CantRead();
            bytes -= k;
        }
        if (n % 8) S->ReadBitsValue(static_cast<int>(n % 8));
    }

    // Moves past one value of the type, with the checks reading it makes, building nothing.
    void Skip(int32_t DictIndex, int Depth) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) Unsupported(DictIndex);
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        if (const int64_t fixed = Fixed[DictIndex]; fixed >= 0) return SkipBits(fixed);
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        switch (e.Kind) {
        case TElementType::Array: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0 || n > MaxBitPackedArrayCount) TooBig();
            const int32_t elem = pt::ChildTypes[e.First];
            if (const int64_t each = Fixed[elem]; each >= 0) {
                if (each > 0 && n > LeftBits() / each) CantRead();
                return SkipBits(n * each);
            }
            for (int64_t i = 0; i < n; ++i) Skip(elem, Depth + 1);
            break;
        }
        case TElementType::BitArray: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (n < 0) CantRead();
            SkipBits(n);
            break;
        }
        case TElementType::Blob: {
            const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            S->AlignToByte();
            if (n < 0 || n * 8 > LeftBits()) throw EReadError("Stream read error");
            SkipBits(n * 8);
            break;
        }
        case TElementType::Choice: {
            const int64_t tag = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
            if (tag < 0 || tag >= e.Count) TooBig();
            Skip(pt::ChildTypes[e.First + tag], Depth + 1);
            break;
        }
        case TElementType::Optional:
            if (S->ReadBitsValue(1)) Skip(pt::ChildTypes[e.First], Depth + 1);
            break;
        case TElementType::Struct: {
            // Runs of fields of a fixed size are passed over at once.
            int64_t run = 0;
            for (int32_t i = 0; i < e.Count; ++i) {
                const int32_t type = pt::ChildTypes[e.First + i];
                if (const int64_t f = Fixed[type]; f >= 0) {
                    run += f;
                    continue;
                }
                SkipBits(run);
                run = 0;
                Skip(type, Depth + 1);
            }
            SkipBits(run);
            break;
        }
        default:
            Unsupported(DictIndex);
        }
    }

    // n bits as one number: the pending bits on top, then whole bytes, then the low bits of one
    // more byte, each run placed below the previous one.
    void BitArray(TTrackerEventData& v, const TProtocolTypeInfo& e) {
        const int64_t n = e.Min + static_cast<int64_t>(S->ReadBitsValue(e.Bits));
        v.vInt = n;
        if (n < 0 || n > LeftBits()) CantRead();
        const uint32_t bytes = static_cast<uint32_t>((n + 7) / 8);
        uint8_t* dst = Blob(v, bytes);
        std::memset(dst, 0, bytes);
        int64_t at = static_cast<int64_t>(bytes) * 8 - n;  // bit offset from the top of dst
        auto put = [&](uint64_t x, int w) {  // w is 1-8
            const int shift = static_cast<int>(at & 7);
            const unsigned window = (static_cast<unsigned>(x) << (16 - w)) >> shift;
            dst[at >> 3] |= static_cast<uint8_t>(window >> 8);
            if (shift + w > 8) dst[(at >> 3) + 1] |= static_cast<uint8_t>(window);
            at += w;
        };
        int64_t rest = n;
        const int first = static_cast<int>(std::min<int64_t>(rest, S->FillBitsCount()));
        if (first) put(S->ReadBitsValue(first), first);
        rest -= first;
        // Whole bytes up to eight at a time: a read of 8k bits is the k byte reads in a row.
        while (rest >= 8) {
            const int k = static_cast<int>(std::min<int64_t>(rest / 8, 8));
            const uint64_t x = S->ReadBitsValue(8 * k);
            for (int i = k - 1; i >= 0; --i) {
                const auto byte = static_cast<uint8_t>(x >> (8 * i));
                if ((at & 7) == 0) {
                    dst[at >> 3] = byte;
                    at += 8;
                } else {
                    put(byte, 8);
                }
            }
            rest -= 8 * k;
        }
        if (rest) put(S->ReadBitsValue(static_cast<int>(rest)), static_cast<int>(rest));
    }
};

} // namespace selvaro
