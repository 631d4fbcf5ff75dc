// The versioned encoding: self-describing values, each a marker byte and then its content;
// integers are variable-length. The decoder is shared by single values and event streams.
#pragma once

#include "replay/ValueMaker.h"
#include "replay/generated/ProtocolTables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace selvaro {

// The variable-length integer of the versioned encoding.
int64_t ReadVarInt(TStream& ASource);
// AsString of child tag 1 of child tag 0 of one undescribed versioned value (map headers).
std::string ReadMapHeaderName(TStream& ASource);

// Buffered byte source over a stream; gives the unread bytes back when done.
struct TVersionedDecoder : TValueMaker {
    TStream* Source;
    int64_t Remaining;  // bytes of the stream not yet taken into the buffer
    uint8_t Buf[4096];
    int32_t Pos = 0, Len = 0;

    explicit TVersionedDecoder(TStream* ASource) : Source(ASource) {
        Remaining = Source->Size() - Source->Position();
        if (Remaining < 0) Remaining = 0;
    }
    // Returns the read-ahead to the stream.
    void Finish() {
        if (Len - Pos > 0) Source->Seek(-(Len - Pos), TSeekOrigin::soCurrent);
        Pos = Len = 0;
    }
    int64_t Left() const { return Remaining + (Len - Pos); }
    bool AtEnd() const { return Left() <= 0; }

    void Fill() {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(sizeof(Buf), Remaining));
        if (want <= 0) throw EReadError("Stream read error");
        int32_t got = Source->Read(Buf, want);
        if (got <= 0) throw EReadError("Stream read error");
        Remaining -= got;
        Pos = 0;
        Len = got;
    }
    uint8_t Byte() {
        if (Pos == Len) Fill();
        return Buf[Pos++];
    }
    void Bytes(uint8_t* dst, int64_t n) {
        if (n > Left()) throw EReadError("Stream read error");
        while (n > 0) {
            if (Pos == Len) Fill();
            int32_t c = static_cast<int32_t>(std::min<int64_t>(n, Len - Pos));
            std::memcpy(dst, Buf + Pos, static_cast<size_t>(c));
            Pos += c;
            dst += c;
            n -= c;
        }
    }
    int64_t VarInt() {
        const uint8_t first = Byte();
        if (!(first & 0x80)) {  // the usual one-byte number
            const int64_t v = first >> 1;
            return (first & 1) ? -v : v;
        }
        uint64_t acc = first & 0x7F;
        int shift = 7;
        for (;;) {
            const uint8_t b = Byte();
            if (shift < 64) acc |= static_cast<uint64_t>(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        const int64_t v = static_cast<int64_t>(acc >> 1);
        return (acc & 1) ? -v : v;
    }
    // A count that must fit in the rest of the stream (every element takes a byte at least).
    int32_t Count(int64_t n) {
        if (n < 0 || n > Left() || n > INT32_MAX) throw EReadError("Stream read error");
        return static_cast<int32_t>(n);
    }

    static void RenameNamed(TTrackerEventData& v, const char* name, int32_t dict, int depth);
    static void RenameChildren(TTrackerEventData& v, const TProtocolTypeInfo& e, int depth);

    static const TProtocolTypeInfo* Entry(int32_t DictIndex, TElementType Kind) {
        if (DictIndex < 0 || DictIndex >= pt::TypeCount) return nullptr;
        const TProtocolTypeInfo& e = pt::Types[DictIndex];
        return e.Kind == Kind ? &e : nullptr;
    }

    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth) { Value(v, DictIndex, Depth, Byte()); }

    // A child of an array or struct; plain integers, the most common values, are read here.
    void Child(TTrackerEventData& c, int32_t DictIndex, int Depth) {
        const uint8_t marker = Byte();
        if (marker == 9 && Depth <= MaxDecodeDepth) {
            c.DataType = marker;
            c.vInt = VarInt();
            return;
        }
        Value(c, DictIndex, Depth, marker);
    }

    // The value whose marker byte has been read; v is empty.
    void Value(TTrackerEventData& v, int32_t DictIndex, int Depth, uint8_t marker) {
        if (Depth > MaxDecodeDepth) RaiseTooDeep();
        v.DataType = marker;
        switch (marker) {
        case 0: {  // array
            const int32_t n = Count(VarInt());
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Array);
            const int32_t elem = (e && e->Count > 0) ? pt::ChildTypes[e->First] : -1;
            TTrackerEventData* items = Items(v, n);
            for (int32_t i = 0; i < n; ++i) {
                items[i].SetArrayPosition(i);
                Child(items[i], elem, Depth + 1);
            }
            break;
        }
        case 1: {  // bitarray
            const int64_t bits = VarInt();
            const int64_t bytes = bits / 8 + (bits % 8 != 0);  // no overflow near INT64_MAX
            if (bits < 0 || bytes > Left()) throw EReadError("Stream read error");
            v.vInt = bits;
            Bytes(Blob(v, static_cast<uint32_t>(bytes)), bytes);
            break;
        }
        case 2: {  // blob
            const int64_t len = VarInt();
            if (len < 0 || len > Left()) throw EReadError("Stream read error");
            Bytes(Blob(v, static_cast<uint32_t>(len)), len);
            break;
        }
        case 3: {  // choice
            v.vInt = VarInt();
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Choice);
            int32_t alt = -1;
            if (e && v.vInt >= 0 && v.vInt < e->Count) alt = pt::ChildTypes[e->First + v.vInt];
            TTrackerEventData& o = Optional(v);
            o.FName = v.IsArrayElement() ? 0 : v.FName;
            Value(o, alt, Depth + 1);
            break;
        }
        case 4: {  // optional
            if (Byte() != 0) {
                const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Optional);
                TTrackerEventData& o = Optional(v);
                o.FName = v.IsArrayElement() ? 0 : v.FName;
                Value(o, (e && e->Count > 0) ? pt::ChildTypes[e->First] : -1, Depth + 1);
            }
            break;
        }
        case 5: {  // struct
            const int32_t n = Count(VarInt());
            const TProtocolTypeInfo* e = Entry(DictIndex, TElementType::Struct);
            TTrackerEventData* items = Items(v, n);
            v.FFlags |= TTrackerEventData::flTagged;
            for (int32_t i = 0; i < n; ++i) {
                const int64_t tag = VarInt();
                TTrackerEventData& c = items[i];
                c.FTag = (tag >= INT32_MIN && tag <= INT32_MAX) ? static_cast<int32_t>(tag) : INT32_MIN;
                c.FFlags |= TTrackerEventData::flChildTag;
                int32_t type = -1;
                if (e) {
                    const int32_t j = FieldOfTag(*e, tag, i);
                    if (j >= 0) {
                        c.FName = pt::ChildNames[e->First + j] + 1;
                        type = pt::ChildTypes[e->First + j];
                    }
                }
                Child(c, type, Depth + 1);
            }
            break;
        }
        case 6:
            v.vInt = Byte();
            break;
        case 7: {
            uint8_t b[4];
            Bytes(b, 4);
            uint32_t x;
            std::memcpy(&x, b, 4);
            v.vInt = static_cast<int64_t>(x);
            break;
        }
        case 8: {
            uint8_t b[8];
            Bytes(b, 8);
            std::memcpy(&v.vInt, b, 8);
            break;
        }
        case 9:
            v.vInt = VarInt();
            break;
        default: {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Read unsupported element type: %d", marker);
            throw EMPQParser(msg);
        }
        }
    }

    // Position of the field with that tag; fields usually come in tag order, so the field at
    // the child's own position is tried first.
    static int32_t FieldOfTag(const TProtocolTypeInfo& e, int64_t tag, int32_t guess) {
        if (guess < e.Count && pt::ChildTags[e.First + guess] == tag) return guess;
        for (int32_t i = 0; i < e.Count; ++i)
            if (pt::ChildTags[e.First + i] == tag) return i;
        return -1;
    }

    // The loop delta ahead of each event, a choice of integer widths: read straight away in
    // that usual form, otherwise decoded as a value of its own whose carried number counts.
    int64_t Delta() {
        const uint8_t marker = Byte();
        THeapScope heap(*this);
        if (marker == 3) {
            VarInt();
            const uint8_t inner = Byte();
            if (inner == 9) return VarInt();
            TTrackerEventData o;
            Value(o, -1, 1, inner);
            return o.vInt;
        }
        TTrackerEventData delta;
        Value(delta, -1, 0, marker);
        return delta.Optional() ? delta.Optional()->vInt : 0;
    }
};

} // namespace selvaro
