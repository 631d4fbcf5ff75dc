/*
 * Turns decoded replay values into JSON text appended to a caller's string. The public functions
 * set up a TWriter, whose Value recurses through the tree, while Fields gathers a struct's
 * children as name and finished-text pairs and Object sorts and joins them. The protocol type
 * table runs alongside the data: an entry index travels down with the value and supplies names and
 * child types, and -1 means that nothing is known about it. Sorting happens only after all pairs
 * of an object are collected, which is what makes the key order independent of decoding order.
 */
#include "replay/ReplayJson.h"
#include "streams/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace selvaro {

namespace {

const char* const HexDigits = "0123456789abcdef";

// The high half of a byte comes first, and leading zeros stay: 0x0A gives 0a, so the text is twice
// as long as the data.
void PutHex(std::string& out, std::span<const uint8_t> b) {
    for (uint8_t x : b) {
        out += HexDigits[x >> 4];
        out += HexDigits[x & 15];
    }
}

template <typename T> void PutInt(std::string& out, T v) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room. It writes no terminating zero, hence the append by range.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

struct TWriter {
    bool Versioned;
    TJsonNames Names;

    // Gives the table entry only when the index is in range and the entry describes the same kind
    // as the value. A null result is normal: callers then work from the value alone and pass -1 to
    // its children.
    static const TProtocolTypeInfo* Entry(int32_t dict, TElementType kind) {
        if (dict < 0 || dict >= static_cast<int32_t>(ProtocolTypes().size())) return nullptr;
        const TProtocolTypeInfo& e = ProtocolTypes()[dict];
        return e.Kind == kind ? &e : nullptr;
    }

    void Object(std::string& out, TPairs& pairs) const {
        if (Names == TJsonNames::NumberRepeated) {
            // Numbering follows arrival order, so it must run before the sort. Names a, b, a
            // become a, b, a#2, and the first occurrence stays as it is.
            std::map<std::string, int> seen;
            for (auto& p : pairs) {
                int n = ++seen[p.first];
                if (n > 1) p.first += "#" + std::to_string(n);
            }
        }
        // The sort must be stable, because equal names have to stay in arrival order for the loop
        // below to keep the last. Pairs a=1, b=3, a=2 sort to a=1, a=2, b=3; a=1 is skipped since
        // its neighbour has the same name, leaving a=2 and b=3.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;  // the last one wins
            // A flag rather than i == 0 decides on the comma, since the leading pairs may have
            // been skipped as duplicates.
            if (!first) out += ',';
            first = false;
            WriteJsonString(out, pairs[i].first);
            out += ':';
            // The second half of a pair is JSON text already; escaping it again would corrupt it.
            out += pairs[i].second;
        }
        out += '}';
    }

    // Fields of a struct value. Returns false when the struct stands for its only field
    // __parent, whose non-object text is then in Whole.
    bool Fields(const TTrackerEventData& v, int32_t dict, TPairs& pairs, std::string& whole) const {
        const TProtocolTypeInfo* e = Entry(dict, TElementType::Struct);
        const auto items = v.Structure().DataArray();
        const bool tagged = v.Structure().HasIndices();
        for (int32_t i = 0; i < static_cast<int32_t>(items.size()); ++i) {
            const TTrackerEventData& c = items[static_cast<size_t>(i)];
            const char* name = nullptr;
            int32_t type = -1;
            if (e) {
                // Tagged children are found by tag, others by position. With an entry of two
                // fields, a third untagged child gets -1 and is dropped.
                const int32_t j = (Versioned && tagged) ? e->FindTag(v.Structure().Index(i)) : (i < e->Count ? i : -1);
                if (j < 0) continue;  // unknown tag
                name = e->Name(j);
                type = e->Types()[static_cast<size_t>(j)];
            } else {
                name = c.NameRef();
                // With no entry the child's own name is the only source for a key, so nameless
                // children are left out.
                if (!name) continue;
            }
            if (std::strcmp(name, "__parent") == 0) {
                if (c.Kind() == TElementType::Struct) {
                    TPairs sub;
                    std::string alt;
                    if (Fields(c, type, sub, alt)) {
                        // The merged fields take the place of __parent in the arrival order. Under
                        // LastWins a sibling that comes later with the same name therefore
                        // replaces the inherited one.
                        for (auto& p : sub) pairs.push_back(std::move(p));
                        continue;
                    }
                    // A sole __parent without fields of its own makes the whole struct collapse to
                    // that text. With more fields in the entry there is an object to write, so the
                    // text stays under the key __parent.
                    if (e && e->Count == 1) {
                        whole = std::move(alt);
                        return false;
                    }
                    pairs.emplace_back(name, std::move(alt));
                    continue;
                }
                std::string text;
                Value(text, c, type);
                if (e && e->Count == 1) {
                    whole = std::move(text);
                    return false;
                }
                pairs.emplace_back(name, std::move(text));
                continue;
            }
            std::string text;
            Value(text, c, type);
            pairs.emplace_back(name, std::move(text));
        }
        return true;
    }

    // The value's own kind picks the branch, never the table entry. A wrong or missing index thus
    // costs names and child types but cannot make a value be read as another kind.
    void Value(std::string& out, const TTrackerEventData& v, int32_t dict) const {
        switch (v.Kind()) {
        case TElementType::Array: {
            const TProtocolTypeInfo* e = Entry(dict, TElementType::Array);
            const int32_t elem = (e && e->Count > 0) ? e->Types()[0] : -1;
            out += '[';
            bool first = true;
            for (const TTrackerEventData& c : v.Structure().DataArray()) {
                if (!first) out += ',';
                first = false;
                Value(out, c, elem);
            }
            out += ']';
            break;
        }
        case TElementType::BitArray:
            // vInt is the number of bits here; an array of zero bits is written as null.
            if (v.vInt == 0) {
                out += "null";
            } else {
                out += "{\"$bits\":";
                PutInt(out, v.vInt);
                out += ",\"$hex\":\"";
                PutHex(out, v.Blob());
                out += "\"}";
            }
            break;
        case TElementType::Blob: {
            auto b = v.Blob();
            if (IsValidUtf8(b)) {
                WriteJsonString(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
            } else {
                out += "{\"$hex\":\"";
                PutHex(out, b);
                out += "\"}";
            }
            break;
        }
        case TElementType::Choice: {
            const TProtocolTypeInfo* e = Entry(dict, TElementType::Choice);
            // vInt selects the alternative, so it is checked against Count before it indexes the
            // entry. Without an entry there is no name to use as the key, and the result is an
            // empty object.
            if (!e || !v.Optional() || v.vInt < 0 || v.vInt >= e->Count) {
                out += "{}";
                break;
            }
            const int32_t j = static_cast<int32_t>(v.vInt);
            out += '{';
            WriteJsonString(out, e->Name(j));
            out += ':';
            Value(out, *v.Optional(), e->Types()[static_cast<size_t>(j)]);
            out += '}';
            break;
        }
        case TElementType::Optional: {
            if (!v.Optional()) {
                out += "null";
                break;
            }
            const TProtocolTypeInfo* e = Entry(dict, TElementType::Optional);
            // A present optional adds no wrapper: its inner value is written bare.
            Value(out, *v.Optional(), (e && e->Count > 0) ? e->Types()[0] : -1);
            break;
        }
        case TElementType::Struct: {
            TPairs pairs;
            std::string whole;
            if (Fields(v, dict, pairs, whole)) Object(out, pairs);
            else out += whole;
            break;
        }
        case TElementType::Bool:
            out += v.vInt ? "true" : "false";
            break;
        case TElementType::FourCC: {
            uint8_t b[4];
            const uint32_t x = static_cast<uint32_t>(v.vInt);
            // The low 32 bits are written in memory order: on a little-endian machine 0x44434241
            // gives 41424344.
            std::memcpy(b, &x, 4);
            out += "{\"$fourcc\":\"";
            PutHex(out, b);
            out += "\"}";
            break;
        }
        case TElementType::Int: {
            const TProtocolTypeInfo* e = Entry(dict, TElementType::Int);
            // vInt is signed, so an unsigned 64-bit field with its top bit set would print as
            // negative. The cast turns -1 into 18446744073709551615.
            if (!Versioned && e && e->Min >= 0 && e->Bits == 64) PutInt(out, static_cast<uint64_t>(v.vInt));
            else PutInt(out, v.vInt);
            break;
        }
        default:
            PutInt(out, v.vInt);
            break;
        }
    }
};

} // namespace

void WriteJsonString(std::string& out, std::string_view s) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    out += '"';
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        const char ch = static_cast<char>(c);
        if (c >= 0x80) {
            // Text from a file is not trusted to be UTF-8: a broken byte becomes U+FFFD.
            const size_t n = Utf8SequenceAt(bytes, i);
            // Only one byte is consumed in this case, so two broken bytes in a row give two
            // replacement characters.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(s.substr(i, n));
                // The loop adds the last step itself: a three-byte sequence moves i by 2 here and
                // by 1 there.
                i += n - 1;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += HexDigits[c >> 4];
                out += HexDigits[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void WriteValueJson(std::string& Out, const TTrackerEventData& Value, int32_t DictIndex, bool Versioned,
                    TJsonNames Names) {
    TWriter{Versioned, Names}.Value(Out, Value, DictIndex);
}

void WriteEventJson(std::string& Out, const TTrackerEvent& Event, int32_t Build, TEventType Category) {
    const bool versioned = Category == etTracker;
    TWriter w{versioned, TJsonNames::LastWins};
    const int32_t dict = GetProtocolTypeIndex(Build, static_cast<int32_t>(Event.EventType), Category);
    TPairs pairs;
    std::string whole;
    if (Event.Kind() == TElementType::Struct) w.Fields(Event, dict, pairs, whole);
    std::string text;
    WriteJsonString(text, Event.Name());
    // The underscore fields are appended after the payload, so a payload field with the same name
    // loses to them in Object.
    pairs.emplace_back("_event", std::move(text));
    // The string was moved from and its content is unspecified; clearing makes it usable again.
    text.clear();
    PutInt(text, Event.EventType);
    pairs.emplace_back("_eventid", std::move(text));
    text.clear();
    PutInt(text, Event.TimeSpan);
    pairs.emplace_back("_gameloop", std::move(text));
    if (Event.EventData) {
        text.clear();
        // The user id has its own type entry and is written as unversioned even for tracker
        // events, hence the separate writer.
        TWriter{false, TJsonNames::LastWins}.Value(text, *Event.EventData, GetProtocolTypeIndex(Build, -1, etSingle));
        pairs.emplace_back("_userid", std::move(text));
    }
    w.Object(Out, pairs);
}

void WriteAttributesJson(std::string& Out, const TAttributeEvents& A) {
    Out += "{\"mapNamespace\":";
    PutInt(Out, A.mapNamespace);
    Out += ",\"scopes\":{";
    // Keys are decimal text and sort as text.
    std::vector<std::pair<std::string, const std::map<TAttributeType, TAttributeData>*>> scopes;
    for (const auto& [scope, inner] : A.attributes) scopes.emplace_back(std::to_string(scope), &inner);
    // The source map is ordered by number, but the text order differs: 2, 10 becomes 10, 2. The
    // vector holds pointers into A, so the inner maps are not copied.
    std::sort(scopes.begin(), scopes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool firstScope = true;
    for (const auto& [key, inner] : scopes) {
        if (!firstScope) Out += ',';
        firstScope = false;
        WriteJsonString(Out, key);
        Out += ":{";
        std::vector<std::pair<std::string, const TAttributeData*>> ids;
        for (const auto& [id, data] : *inner) ids.emplace_back(std::to_string(id), &data);
        std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bool first = true;
        for (const auto& [idText, data] : ids) {
            if (!first) Out += ',';
            first = false;
            WriteJsonString(Out, idText);
            Out += ":{\"namespace\":";
            PutInt(Out, data->Namespace);
            Out += ",\"value\":";
            WriteJsonString(Out, data->AsText());
            Out += '}';
        }
        Out += '}';
    }
    Out += "},\"source\":";
    PutInt(Out, A.Source);
    Out += '}';
}

} // namespace selvaro
