/*
 * Entry points of the versioned decoding, and the pass that names a tree decoded earlier. Load
 * runs a TVersionedDecoder over the stream into an arena, hands that arena to the value and gives
 * the unread bytes back. RenameByDict walks an existing tree and the type table side by side and
 * stops going down a branch where the kinds differ.
 */
#include "replay/VersionedDecoder.h"

namespace selvaro {

// The lowest bit is the sign and the rest the magnitude, stored seven bits a byte, low group
// first. Bytes 0x85 0x01 give acc = 5 + 128 = 133, which is odd, so the result is -(133 >> 1) =
// -66.
int64_t ReadVarInt(TStream& ASource) {
    uint64_t acc = 0;
    int shift = 0;
    for (;;) {
        uint8_t b;
        ASource.ReadBuffer(&b, 1);
        // Groups past bit 63 are read but dropped, since shifting by 64 or more is undefined.
        if (shift < 64) acc |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80)) break;
    }
    const int64_t v = static_cast<int64_t>(acc >> 1);
    return (acc & 1) ? -v : v;
}

void TTrackerEventData::Load(TStream* ASource, int32_t DictIndex) {
    FreeContent();
    TValueArenaPtr arena(new TValueArena);
    TVersionedDecoder d(ASource);
    d.Arena = arena.get();
    try {
        d.Value(*this, DictIndex, 0);
    } catch (...) {
        // The half-built value already points into the arena, so it must own it before the local
        // pointer goes during unwinding.
        AdoptArena(std::move(arena));
        d.Finish();
        throw;
    }
    AdoptArena(std::move(arena));
    // The decoder reads ahead in blocks: after a 10-byte value from a 4096-byte block it seeks
    // back 4086, so the stream stands right behind the value.
    d.Finish();
}

void TTrackerEventData::RenameByDict(std::string_view AName, int32_t DictIndex) {
    if (DictIndex < 0 || DictIndex >= static_cast<int32_t>(ProtocolTypes().size())) return;
    const TProtocolTypeInfo& e = ProtocolTypes()[DictIndex];
    if (static_cast<uint8_t>(e.Kind) != DataType) return;
    SetName(AName);
    TVersionedDecoder::RenameChildren(*this, e, 0);
}

void TVersionedDecoder::RenameNamed(TTrackerEventData& v, const char* name, int32_t dict, int depth) {
    if (dict < 0 || dict >= static_cast<int32_t>(ProtocolTypes().size())) return;
    const TProtocolTypeInfo& e = ProtocolTypes()[dict];
    if (static_cast<uint8_t>(e.Kind) != v.DataType) return;
    v.SetConstName(name);
    RenameChildren(v, e, depth);
}

void TVersionedDecoder::RenameChildren(TTrackerEventData& v, const TProtocolTypeInfo& e, int depth) {
    if (depth > MaxDecodeDepth) RaiseTooDeep();
    switch (e.Kind) {
    case TElementType::Array: {
        const int32_t elem = e.Count > 0 ? e.Types()[0] : -1;
        for (int32_t i = 0; i < v.Count(); ++i) {
            TTrackerEventData& c = v.FItems[i];
            c.SetArrayPosition(i);
            if (elem < 0 || static_cast<uint8_t>(ProtocolTypes()[elem].Kind) != c.DataType) continue;
            RenameChildren(c, ProtocolTypes()[elem], depth + 1);
        }
        break;
    }
    case TElementType::Choice:
        // vInt is the position of the alternative; one outside the entry leaves the carried value
        // as it is.
        if (v.Optional() && v.vInt >= 0 && v.vInt < e.Count)
            RenameNamed(*v.Optional(), e.Name(static_cast<int32_t>(v.vInt)), e.Types()[static_cast<size_t>(v.vInt)],
                        depth + 1);
        break;
    case TElementType::Optional:
        if (v.Optional() && e.Count > 0) {
            const TProtocolTypeInfo& t = ProtocolTypes()[e.Types()[0]];
            TTrackerEventData& o = *v.Optional();
            if (static_cast<uint8_t>(t.Kind) == o.DataType) {
                if (v.IsArrayElement()) {
                    o.SetArrayPosition(v.FTag);
                } else {
                    // The id is already resolved, so it is copied without another look-up.
                    o.FName = v.FName;
                    o.FFlags &= static_cast<uint8_t>(~TTrackerEventData::flArrayElement);
                }
                RenameChildren(o, t, depth + 1);
            }
        }
        break;
    case TElementType::Struct: {
        const bool tagged = (v.FFlags & TTrackerEventData::flTagged) != 0;
        for (int32_t i = 0; i < v.Count(); ++i) {
            TTrackerEventData& c = v.FItems[i];
            const int64_t key = tagged ? c.FTag : i;
            // Without tags the position serves as the key. A child whose key the entry lacks keeps
            // its old name.
            const int32_t j = e.FindTag(key);
            if (j >= 0) RenameNamed(c, e.Name(j), e.Types()[static_cast<size_t>(j)], depth + 1);
        }
        break;
    }
    default:
        break;
    }
}

std::string ReadMapHeaderName(TStream& ASource) {
    TTrackerEventData root(&ASource, {}, -1);
    const TTrackerEventData* a = root.GetItem(0);
    const TTrackerEventData* b = a ? a->GetItem(1) : nullptr;
    return b ? b->AsString() : std::string();
}

} // namespace selvaro
