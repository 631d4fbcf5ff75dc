/*
 * Builds replay data from JSON, either as bytes for the real parsers or directly as a value tree.
 * Encode follows the protocol's type tables and writes a kind byte before each value;
 * EncodeVersioned and EncodeTrackerEvents rest on it. The Set functions encode, wrap the bytes in
 * a memory stream and let the replay's own classes read them. BuildTree skips bytes and protocol
 * and judges types from the JSON alone.
 */
#include "ValueTreeFixture.h"

#include "replay/StormReplayProtocols.h"
#include "streams/Stream.h"

#include <stdexcept>

namespace selvaro::testing {

// The sign goes into bit 0 and the magnitude above it, then 7 bits per byte, lowest first, with
// the high bit set while more follow. So -5 becomes 11, byte 0B, and 300 becomes 600, bytes D8 04.
// The loop tests at its end so that zero still writes one byte.
void PutVarInt(std::vector<uint8_t>& Out, int64_t V) {
    uint64_t u = V < 0 ? (static_cast<uint64_t>(-V) << 1) | 1 : static_cast<uint64_t>(V) << 1;
    do {
        uint8_t b = u & 0x7F;
        u >>= 7;
        if (u) b |= 0x80;
        Out.push_back(b);
    } while (u);
}

namespace {

// The protocol type at Dict decides the form, not the JSON type, so a value that doesn't fit makes
// the JSON conversion throw.
void Encode(std::vector<uint8_t>& Out, const ojson& V, int32_t Dict) {
    const TProtocolTypeInfo& e = ProtocolType(Dict);
    switch (e.Kind) {
    case TElementType::Array:
        Out.push_back(0);
        PutVarInt(Out, static_cast<int64_t>(V.size()));
        for (const auto& item : V) Encode(Out, item, e.Types()[0]);
        break;
    // Written with length zero whatever V holds.
    case TElementType::BitArray:
        Out.push_back(1);
        PutVarInt(Out, 0);
        break;
    case TElementType::Blob: {
        const std::string s = V.get<std::string>();
        Out.push_back(2);
        // The length counts bytes, not characters, so UTF-8 text beyond ASCII is longer than it
        // looks.
        PutVarInt(Out, static_cast<int64_t>(s.size()));
        Out.insert(Out.end(), s.begin(), s.end());
        break;
    }
    case TElementType::Choice: {
        // Needs an object with at least one member; only the first is used, its name picking the
        // alternative.
        const auto& [name, value] = *V.items().begin();
        for (int32_t i = 0; i < e.Count; ++i)
            if (name == e.Name(i)) {
                Out.push_back(3);
                PutVarInt(Out, e.Tags()[static_cast<size_t>(i)]);
                Encode(Out, value, e.Types()[static_cast<size_t>(i)]);
                return;
            }
        throw std::runtime_error("fixture: no alternative " + name);
    }
    case TElementType::Optional:
        Out.push_back(4);
        // JSON null gives 04 00; any other value gives 04 01 followed by the value itself.
        Out.push_back(V.is_null() ? 0 : 1);
        if (!V.is_null()) Encode(Out, V, e.Types()[0]);
        break;
    case TElementType::Struct: {
        Out.push_back(5);
        // The count stands before the fields, hence a first pass just to count. Fields follow in
        // protocol order, whatever the JSON order, and absent ones are left out.
        int64_t n = 0;
        for (int32_t i = 0; i < e.Count; ++i)
            if (V.contains(e.Name(i))) ++n;
        PutVarInt(Out, n);
        for (int32_t i = 0; i < e.Count; ++i)
            if (V.contains(e.Name(i))) {
                PutVarInt(Out, e.Tags()[static_cast<size_t>(i)]);
                Encode(Out, V[e.Name(i)], e.Types()[static_cast<size_t>(i)]);
            }
        // A misspelt field would otherwise vanish silently, as the loops above look only for names
        // they know.
        for (const auto& [key, _] : V.items()) {
            bool known = false;
            for (int32_t i = 0; i < e.Count; ++i) known = known || key == e.Name(i);
            if (!known) throw std::runtime_error("fixture: no field " + key);
        }
        break;
    }
    case TElementType::Bool:
        Out.push_back(6);
        Out.push_back(V.get<bool>() ? 1 : 0);
        break;
    case TElementType::FourCC: {
        Out.push_back(7);
        const auto v = V.get<uint32_t>();
        // Fixed width, lowest byte first, unlike the variable-length integers.
        for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        break;
    }
    case TElementType::Int64: {
        Out.push_back(8);
        const auto v = V.get<uint64_t>();
        for (int i = 0; i < 8; ++i) Out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        break;
    }
    case TElementType::Int:
        Out.push_back(9);
        PutVarInt(Out, V.get<int64_t>());
        break;
    }
}

} // namespace

std::vector<uint8_t> EncodeVersioned(const ojson& Value, int32_t DictIndex) {
    std::vector<uint8_t> out;
    Encode(out, Value, DictIndex);
    return out;
}

std::vector<uint8_t> EncodeTrackerEvents(int32_t Build, const std::vector<TFixtureEvent>& Events) {
    std::vector<uint8_t> out;
    int32_t last = 0;
    for (const auto& ev : Events) {
        out.push_back(3);  // the delta: a choice holding an int
        PutVarInt(out, 0);
        out.push_back(9);
        // Loops are stored as distances from the previous event, starting at zero: events at 10
        // and 25 store 10 and 15.
        PutVarInt(out, ev.GameLoop - last);
        last = ev.GameLoop;
        out.push_back(9);
        PutVarInt(out, ev.Id);
        // The payload type depends on build and event id, so the same JSON can encode differently
        // for another build.
        Encode(out, ev.Payload, GetProtocolTypeIndex(Build, static_cast<int32_t>(ev.Id), etTracker));
    }
    return out;
}

TTrackerEventData BuildTree(const ojson& V, const std::string& Name) {
    TTrackerEventData d;
    if (!Name.empty()) d.SetName(Name);
    // Must come before the general object case, or {"?": 5} would become a struct with a field "?"
    // instead of an optional holding 5. A plain null ends up in the last branch as an optional
    // without a value.
    if (V.is_object() && V.size() == 1 && V.contains("?")) {
        d.DataType = static_cast<uint8_t>(TElementType::Optional);
        d.SetOptional(BuildTree(V["?"], Name));
    } else if (V.is_object()) {
        d.DataType = static_cast<uint8_t>(TElementType::Struct);
        int32_t i = 0;
        for (const auto& [key, child] : V.items()) d.Structure().Update(i++, key, BuildTree(child, key));
        if (i == 0) d.Structure().Resize(0);
    } else if (V.is_array()) {
        d.DataType = static_cast<uint8_t>(TElementType::Array);
        int32_t i = 0;
        for (const auto& child : V) {
            TTrackerEventData& c = d.Structure().Update(i, BuildTree(child));
            // The position is set on the element Update returns, the one inside the tree, and i
            // moves on only here.
            c.SetArrayPosition(i++);
        }
    } else if (V.is_string()) {
        d.DataType = static_cast<uint8_t>(TElementType::Blob);
        const std::string s = V.get<std::string>();
        d.SetBlob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    } else if (V.is_boolean()) {
        d.DataType = static_cast<uint8_t>(TElementType::Bool);
        d.vInt = V.get<bool>() ? 1 : 0;
    } else if (V.is_number()) {
        d.DataType = static_cast<uint8_t>(TElementType::Int);
        d.vInt = V.get<int64_t>();
    } else {
        d.DataType = static_cast<uint8_t>(TElementType::Optional);
    }
    return d;
}

std::vector<uint8_t> EncodeAttributes(const std::vector<TFixtureAttribute>& Records) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.push_back(0);
    put32(999);
    put32(static_cast<uint32_t>(Records.size()));
    for (const auto& r : Records) {
        put32(999);
        put32(r.Id);
        out.push_back(r.Scope);
        // Stored last character first, zero-padded at the front.
        uint8_t value[4] = {0, 0, 0, 0};
        const size_t n = std::min<size_t>(r.Text.size(), 4);
        // "T2" is stored as 00 00 '2' 'T'; text beyond four bytes is cut off.
        for (size_t i = 0; i < n; ++i) value[3 - i] = static_cast<uint8_t>(r.Text[i]);
        out.insert(out.end(), value, value + 4);
    }
    return out;
}

void SetDetail(TStormReplay& AReplay, const ojson& Detail) {
    // AReplay.Version must be set first, since its build selects the type used for both encoding
    // and reading.
    const int32_t dict = GetProtocolTypeIndex(AReplay.Version.DataBuildVersion, -3, etSingle);
    const std::vector<uint8_t> bytes = EncodeVersioned(Detail, dict);
    TMemoryStream s(bytes.data(), bytes.size());
    AReplay.Detail = std::make_unique<TTrackerEventData>(&s, "Detail", dict);
}

void SetTrackerEvents(TStormReplay& AReplay, const std::vector<TFixtureEvent>& Events) {
    const std::vector<uint8_t> bytes = EncodeTrackerEvents(AReplay.Version.DataBuildVersion, Events);
    TMemoryStream s(bytes.data(), bytes.size());
    AReplay.TrackerEvents = std::make_unique<TTrackerEvents>();
    // Loading takes the same build as the encoding above; with another one the payload types could
    // differ.
    AReplay.TrackerEvents->Load(&s, AReplay.Version.DataBuildVersion, etTracker);
}

void SetAttributes(TStormReplay& AReplay, const std::vector<TFixtureAttribute>& Records) {
    // Attribute records have a fixed layout, so no build is needed here.
    const std::vector<uint8_t> bytes = EncodeAttributes(Records);
    TMemoryStream s(bytes.data(), bytes.size());
    AReplay.Attributes = std::make_unique<TAttributeEvents>(s);
}

} // namespace selvaro::testing
