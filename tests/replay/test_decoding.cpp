// Value decoding: the versioned and the bit-packed forms, naming, event streams, game time.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"
#include "replay/VersionedDecoder.h"
#include "streams/BitStream.h"
#include "streams/Utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace selvaro;

namespace {

using Bytes = std::vector<uint8_t>;

int32_t FindEntry(const std::function<bool(const TProtocolTypeInfo&)>& pred) {
    const auto t = ProtocolTypes();
    for (size_t i = 0; i < t.size(); ++i)
        if (pred(t[i])) return static_cast<int32_t>(i);
    return -1;
}

std::unique_ptr<TTrackerEventData> Versioned(const Bytes& b, int32_t dict = -1) {
    TMemoryStream s(b);
    auto v = std::make_unique<TTrackerEventData>();
    v->Load(&s, dict);
    return v;
}

std::unique_ptr<TTrackerEventData> Packed(const Bytes& b, int32_t dict) {
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(b), true);
    auto v = std::make_unique<TTrackerEventData>();
    v->LoadByDict(bits.get(), dict);
    return v;
}

template <typename E = std::exception> std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// Bits appended in the replay bit order: each value's bits go to the low free bits of the
// current byte first, most significant part of the value first.
struct TBitWriter {
    Bytes Out;
    int Used = 8;
    void Put(uint64_t v, int n) {
        while (n > 0) {
            if (Used == 8) {
                Out.push_back(0);
                Used = 0;
            }
            const int c = std::min(n, 8 - Used);
            const uint64_t chunk = (v >> (n - c)) & ((1u << c) - 1);
            Out.back() |= static_cast<uint8_t>(chunk << Used);
            Used += c;
            n -= c;
        }
    }
};

} // namespace

TEST(VersionedDecoding, VarInts) {
    const std::vector<std::pair<Bytes, int64_t>> cases = {
        {{0x00}, 0}, {{0x02}, 1}, {{0x03}, -1}, {{0x80, 0x01}, 64}, {{0xFE, 0x01}, 127}, {{0x81, 0x01}, -64}};
    for (const auto& [b, want] : cases) {
        TMemoryStream s(b);
        EXPECT_EQ(ReadVarInt(s), want);
        EXPECT_EQ(s.Position(), static_cast<int64_t>(b.size()));
    }
    TMemoryStream cut(Bytes{0x80});
    EXPECT_EQ(Error<EReadError>([&] { ReadVarInt(cut); }), "Stream read error");
}

TEST(VersionedDecoding, StructAddressedByTagAndUnknownTagsKept) {
    auto v = Versioned({0x05, 0x02, 0x00, 0x09, 0x02});
    EXPECT_EQ(v->Kind(), TElementType::Struct);
    ASSERT_NE(v->GetItem(0), nullptr);
    EXPECT_EQ(v->GetItem(0)->vInt, 1);
    EXPECT_EQ(v->GetItem(1), nullptr);

    // Tags 4 and 9 (0x08, 0x12): the version entry knows tag 4 (m_build) but not 9.
    const int32_t version = GetProtocolTypeIndex(90000, -4, etSingle);
    const TProtocolTypeInfo& header = ProtocolType(version);
    const int32_t ver = header.Types()[static_cast<size_t>(header.FindTag(1))];
    auto w = Versioned({0x05, 0x04, 0x08, 0x09, 0x06, 0x12, 0x09, 0x08}, ver);
    ASSERT_EQ(w->Count(), 2);
    EXPECT_EQ(w->GetItem(4)->Name(), "m_build");
    EXPECT_EQ(w->GetItem(4)->vInt, 3);
    ASSERT_NE(w->GetItem(9), nullptr);
    EXPECT_EQ(w->GetItem(9)->Name(), "");
    EXPECT_EQ(w->GetItem(9)->vInt, 4);
    EXPECT_TRUE(w->Structure().ContainsKey(9));
    EXPECT_FALSE(w->Structure().ContainsKey(5));
    EXPECT_EQ(w->GetByName("m_build"), w->GetItem(4));
    // The unknown child is left out of the JSON text.
    std::string json;
    WriteValueJson(json, *w, ver, true);
    EXPECT_EQ(json, "{\"m_build\":3}");
}

TEST(VersionedDecoding, ScalarsAndContainers) {
    auto blob = Versioned({0x02, 0x04, 0x41, 0x42});
    EXPECT_EQ(blob->AsString(), "AB");
    auto bits = Versioned({0x01, 0x14, 0xAB, 0xCD, 0x0E});  // 10 bits
    EXPECT_EQ(bits->vInt, 10);
    EXPECT_EQ(bits->Blob().size(), 2u);
    auto arr = Versioned({0x00, 0x04, 0x09, 0x02, 0x06, 0x01});
    ASSERT_EQ(arr->Count(), 2);
    EXPECT_EQ(arr->Structure()[0].Name(), "[0]");
    EXPECT_EQ(arr->Structure()[1].Name(), "[1]");
    EXPECT_EQ(arr->Structure()[1].vInt, 1);
    auto none = Versioned({0x04, 0x00});
    EXPECT_EQ(none->Optional(), nullptr);
    auto some = Versioned({0x04, 0x01, 0x09, 0x0A});
    ASSERT_NE(some->Optional(), nullptr);
    EXPECT_EQ(some->Optional()->vInt, 5);
    auto choice = Versioned({0x03, 0x02, 0x09, 0x04});
    EXPECT_EQ(choice->vInt, 1);
    EXPECT_EQ(choice->Optional()->vInt, 2);
    auto fourcc = Versioned({0x07, 'H', 'e', 'r', 'o'});
    std::string json;
    WriteValueJson(json, *fourcc, -1, true);
    EXPECT_EQ(json, "{\"$fourcc\":\"4865726f\"}");
    EXPECT_EQ(Versioned({0x09, 0x03})->AsString(), "");
}

TEST(VersionedDecoding, HostileInputEndsInOrderlyErrors) {
    EXPECT_EQ(Error<EMPQParser>([] { Versioned({0x0A}); }), "Read unsupported element type: 10");
    // Counts and lengths beyond the data are short reads, not huge allocations.
    EXPECT_EQ(Error<EReadError>([] { Versioned({0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F}); }), "Stream read error");
    EXPECT_EQ(Error<EReadError>([] { Versioned({0x02, 0x7E, 0x41}); }), "Stream read error");
    EXPECT_EQ(Error<EReadError>([] { Versioned({0x05, 0x02}); }), "Stream read error");
    // Deep nesting stops at the bound instead of exhausting the stack.
    Bytes deep;
    for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x04, 0x01});
    deep.insert(deep.end(), {0x09, 0x00});
    EXPECT_EQ(Error<EMPQParser>([&] { Versioned(deep); }), "Value nesting too deep");
}

TEST(VersionedDecoding, RenameByDictNamesAnExistingTree) {
    // A header-like struct: tag 1 holds the version struct with m_major (tag 1).
    auto v = Versioned({0x05, 0x04, 0x02, 0x05, 0x02, 0x02, 0x09, 0x04, 0x0C, 0x09, 0x02});
    EXPECT_EQ(v->GetItem(1)->GetItem(1)->Name(), "");
    v->RenameByDict("Header", GetProtocolTypeIndex(90000, -4, etSingle));
    EXPECT_EQ(v->Name(), "Header");
    EXPECT_EQ(v->GetItem(1)->Name(), "m_version");
    EXPECT_EQ(v->GetItem(1)->GetItem(1)->Name(), "m_major");
    EXPECT_EQ(v->GetItem(6)->Name(), "m_dataBuildNum");
    // A kind that does not match leaves the tree as it is.
    auto i = Versioned({0x09, 0x02});
    i->RenameByDict("X", GetProtocolTypeIndex(90000, -4, etSingle));
    EXPECT_EQ(i->Name(), "");
}

TEST(BitPackedDecoding, IntsUseMinAndFirstBitsAsMostSignificant) {
    const int32_t int14 = FindEntry([](const auto& e) { return e.Kind == TElementType::Int && e.Min == 1 && e.Bits == 4; });
    ASSERT_GE(int14, 0);
    EXPECT_EQ(Packed({0x0F}, int14)->vInt, 16);
    const int32_t int16 = FindEntry([](const auto& e) { return e.Kind == TElementType::Int && e.Min == 0 && e.Bits == 16; });
    ASSERT_GE(int16, 0);
    EXPECT_EQ(Packed({0xB4, 0x01}, int16)->vInt, 0xB401);
    EXPECT_EQ(Error([&] { Packed({0xB4}, int16); }), "Unexpected end of buffer");
}

TEST(BitPackedDecoding, BitArraysAreOneReadAcrossBytes) {
    // A 16-bit field read after 4 bits: the 4 pending bits on top, then a whole byte, then the
    // low 4 bits of the next byte (not four bits from each byte in turn).
    const int32_t int4 = FindEntry([](const auto& e) { return e.Kind == TElementType::Int && e.Min == 0 && e.Bits == 4; });
    const int32_t bits16 = FindEntry([](const auto& e) { return e.Kind == TElementType::BitArray && e.Min == 16 && e.Bits == 0; });
    ASSERT_GE(int4, 0);
    ASSERT_GE(bits16, 0);
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(Bytes{0xA5, 0xC3, 0x7E}), true);
    TTrackerEventData a, b;
    a.LoadByDict(bits.get(), int4);
    b.LoadByDict(bits.get(), bits16);
    EXPECT_EQ(a.vInt, 5);
    ASSERT_EQ(b.Blob().size(), 2u);
    EXPECT_EQ(b.vInt, 16);
    // pending 0xA, whole byte 0xC3, low nibble 0xE of 0x7E: 0xAC3E
    EXPECT_EQ(b.Blob()[0], 0xAC);
    EXPECT_EQ(b.Blob()[1], 0x3E);
    std::string json;
    WriteValueJson(json, b, bits16, false);
    EXPECT_EQ(json, "{\"$bits\":16,\"$hex\":\"ac3e\"}");
}

TEST(BitPackedDecoding, ArrayCountBoundAndChoiceTags) {
    const int32_t arr = FindEntry([](const auto& e) {
        return e.Kind == TElementType::Array && e.Min == 0 && e.Bits == 16 &&
               ProtocolType(e.Types()[0]).Kind == TElementType::BitArray && ProtocolType(e.Types()[0]).Min == 64;
    });
    ASSERT_GE(arr, 0);
    for (int count : {20000, 20001}) {
        TBitWriter w;
        w.Put(static_cast<uint64_t>(count), 16);
        w.Out.resize(w.Out.size() + static_cast<size_t>(count) * 8, 0x11);
        if (count == 20000) {
            auto v = Packed(w.Out, arr);
            EXPECT_EQ(v->Count(), 20000);
            EXPECT_EQ(v->Structure()[19999].Name(), "[19999]");
        } else {
            EXPECT_EQ(Error<EMPQParser>([&] { Packed(w.Out, arr); }), "Verry big array");
        }
    }
    // The lobby's m_toon choice has two alternatives behind a 1-bit tag; a 4-bit choice
    // with six alternatives rejects tag 6.
    const int32_t choice = FindEntry([](const auto& e) { return e.Kind == TElementType::Choice && e.Bits == 4 && e.Count == 6; });
    ASSERT_GE(choice, 0);
    EXPECT_EQ(Error<EMPQParser>([&] { Packed({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, choice); }),
              "Verry big array");
    auto ok = Packed({0x00}, choice);
    EXPECT_EQ(ok->vInt, 0);
    ASSERT_NE(ok->Optional(), nullptr);
    EXPECT_EQ(ok->Optional()->Name(), "None");
}

TEST(BitPackedDecoding, StructsByPositionAndAbsentOptionals) {
    // The user id struct: one field, an int of 5 bits.
    const int32_t user = GetProtocolTypeIndex(90000, -1, etSingle);
    auto v = Packed({0x13}, user);
    ASSERT_EQ(v->Count(), 1);
    EXPECT_FALSE(v->Structure().HasIndices());
    EXPECT_EQ(v->GetItem(0)->Name(), "m_userId");
    EXPECT_EQ(v->GetItem(0)->vInt, 0x13);
    // m_TagInfo-like optional blob: bit 0 leaves Optional empty, the field still exists.
    const int32_t opt = FindEntry([](const auto& e) {
        return e.Kind == TElementType::Optional && ProtocolType(e.Types()[0]).Kind == TElementType::Blob;
    });
    ASSERT_GE(opt, 0);
    auto none = Packed({0x00}, opt);
    EXPECT_EQ(none->Kind(), TElementType::Optional);
    EXPECT_EQ(none->Optional(), nullptr);
    const int32_t bad = static_cast<int32_t>(ProtocolTypes().size());
    EXPECT_EQ(Error<EMPQParser>([&] { Packed({0x00}, bad); }), "Unsupported element type in dict: " + std::to_string(bad));
}

TEST(BitPackedDecoding, ShortBoolAndBitArrayRaiseCantRead) {
    const int32_t boolean = FindEntry([](const auto& e) { return e.Kind == TElementType::Bool; });
    EXPECT_EQ(Error<EMPQParser>([&] { Packed({}, boolean); }), "Can't read");
    const int32_t bits16 = FindEntry([](const auto& e) { return e.Kind == TElementType::BitArray && e.Min == 16 && e.Bits == 0; });
    EXPECT_EQ(Error<EMPQParser>([&] { Packed({0xFF}, bits16); }), "Can't read");
}

TEST(EventStreams, EmptyStreamsGiveEmptyLists) {
    TMemoryStream empty;
    TTrackerEvents tracker;
    tracker.Load(&empty, 90000, etTracker);
    EXPECT_TRUE(tracker.empty());
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(), true);
    TTrackerEvents game;
    game.LoadByDict(bits.get(), 90000, etGame);
    EXPECT_EQ(game.Count(), 0);
}

TEST(EventStreams, VersionedTrackerEvents) {
    // delta choice(tag 0, int 3), id marker 9 + id 7 (SUnitDoneEvent) with two fields; then
    // a second event 2 loops later with a wrong id marker.
    Bytes b = {0x03, 0x00, 0x09, 0x06, 0x09, 0x0E, 0x05, 0x04, 0x00, 0x09, 0x14, 0x02, 0x09, 0x02};
    TMemoryStream s(b);
    TTrackerEvents ev;
    ev.Load(&s, 90000, etTracker);
    ASSERT_EQ(ev.Count(), 1);
    EXPECT_EQ(ev[0].TimeSpan, 3);
    EXPECT_EQ(ev[0].EventType, 7);
    EXPECT_EQ(ev[0].Name(), "NNet.Replay.Tracker.SUnitDoneEvent");
    EXPECT_EQ(ev[0].GetItem(0)->Name(), "m_unitTagIndex");
    EXPECT_EQ(ev[0].GetItem(0)->vInt, 10);
    EXPECT_EQ(ev[0].EventData, nullptr);
    std::string line;
    WriteEventJson(line, ev[0], 90000, etTracker);
    EXPECT_EQ(line, "{\"_event\":\"NNet.Replay.Tracker.SUnitDoneEvent\",\"_eventid\":7,\"_gameloop\":3,"
                    "\"m_unitTagIndex\":10,\"m_unitTagRecycle\":1}");

    Bytes bad = b;
    bad.insert(bad.end(), {0x03, 0x00, 0x09, 0x04, 0x06, 0x00});
    TMemoryStream s2(bad);
    TTrackerEvents ev2;
    // The second event's id is a value of type 6 (a byte) where an integer (9) belongs.
    EXPECT_EQ(Error<EMPQParser>([&] { ev2.Load(&s2, 90000, etTracker); }),
              "Tracker events are damaged: event 2 (byte " + std::to_string(b.size() + 4) + " of " +
                  std::to_string(bad.size()) + ") has no event id (value type 6 where an integer belongs)");
    EXPECT_EQ(ev2.Count(), 1);  // events before the error stay
}

TEST(EventStreams, BitPackedGameEvents) {
    // Two events: delta 0 (6-bit form), user 3, id 5 (no payload); then delta 300 (14-bit
    // form), user 1, id 5.
    TBitWriter w;
    w.Put(0, 2), w.Put(0, 6), w.Put(3, 5), w.Put(5, 7);
    w.Used = 8;  // byte alignment after each event
    w.Put(1, 2), w.Put(300, 14), w.Put(1, 5), w.Put(5, 7);
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(w.Out), true);
    TTrackerEvents ev;
    ev.LoadByDict(bits.get(), 90000, etGame);
    ASSERT_EQ(ev.Count(), 2);
    EXPECT_EQ(ev[0].Name(), "NNet.Game.SUserFinishedLoadingSyncEvent");
    EXPECT_EQ(ev[1].TimeSpan, 300);
    ASSERT_NE(ev[1].EventData, nullptr);
    EXPECT_EQ(ev[1].EventData->GetItem(0)->vInt, 1);
    std::string line;
    WriteEventJson(line, ev[1], 90000, etGame);
    EXPECT_EQ(line, "{\"_event\":\"NNet.Game.SUserFinishedLoadingSyncEvent\",\"_eventid\":5,\"_gameloop\":300,"
                    "\"_userid\":{\"m_userId\":1}}");
}

TEST(ValueText, AsStringAndJsonEscapes) {
    TTrackerEventData v;
    v.DataType = static_cast<uint8_t>(TElementType::Blob);
    const uint8_t bad[] = {'a', 0xC3, 0x28, 'b'};
    v.SetBlob(bad);
    EXPECT_EQ(v.AsString(), "a\xEF\xBF\xBD(b");
    EXPECT_FALSE(IsValidUtf8(v.Blob()));
    std::string json;
    WriteValueJson(json, v, -1, true);
    EXPECT_EQ(json, "{\"$hex\":\"61c32862\"}");
    const std::vector<std::pair<Bytes, bool>> utf8 = {
        {{0xE2, 0x82, 0xAC}, true}, {{0xC0, 0x80}, false}, {{0xED, 0xA0, 0x80}, false},
        {{0xF4, 0x90, 0x80, 0x80}, false}, {{0xF0, 0x9F, 0x98, 0x80}, true}, {{0x00}, true}};
    for (const auto& [b, ok] : utf8) EXPECT_EQ(IsValidUtf8(b), ok);
    json.clear();
    WriteJsonString(json, std::string("q\"\\\b\f\n\r\t\x01\x7F\xE2\x80\xA8", 13));
    EXPECT_EQ(json, "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7F\xE2\x80\xA8\"");
    // Text that is not UTF-8 (an attribute's bytes, a name from a damaged file): each byte that
    // starts no sequence becomes U+FFFD; the valid sequences around it stay.
    json.clear();
    WriteJsonString(json, std::string("a\xC3(\xE2\x82\xAC\xFF\xED\xA0\x80", 10));
    EXPECT_EQ(json, "\"a\xEF\xBF\xBD(\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(ValueText, FormatGameTime) {
    EXPECT_EQ(FormatGameTime(16 * 3661 + 8, "%.2d:%.2d:%.2d", 0), "01:01:01");
    EXPECT_EQ(FormatGameTime(0, "%.2d:%.2d:%.2d", -610), "-00:00:38");
    EXPECT_EQ(FormatGameTime(24, "%d.%.4d", 0), "0.0000");  // first two numbers: hours, minutes
    EXPECT_EQ(FormatGameTime(24, "%d:%d:%d.%.4d", 0), "0:0:1.5000");
    // Conversions other than integers are written as they are, never read as arguments.
    EXPECT_EQ(FormatGameTime(16, "%s %d%%", 0), "%s 0%");
}

TEST(ValueTree, SmallValuesStayCompact) {
    EXPECT_LE(sizeof(TTrackerEventData), 48u);
    TTrackerEventData v;
    v.DataType = static_cast<uint8_t>(TElementType::Struct);
    v.Structure().Update(2, 7, "m_x", TTrackerEventData());
    EXPECT_EQ(v.Count(), 3);
    EXPECT_EQ(v.GetItem(7)->Name(), "m_x");
    EXPECT_EQ(v.GetItem(0), nullptr);  // tagged children are found by tag only
    TTrackerEventData moved(std::move(v));
    EXPECT_EQ(moved.GetItem(7)->Name(), "m_x");
    EXPECT_EQ(v.Count(), 0);
}
