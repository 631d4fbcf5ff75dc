// Protocol type tables: every build of the published descriptions selects a description that
// is structurally identical to its own; unlisted builds select the newest; lookups fail cleanly.
#include "replay/StormReplayProtocols.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace selvaro;

namespace {

const std::string Shared = SELVARO_SHARED_DIR;

// Returns the whole unpacked text, or an empty string when the file can't be opened. gzread gives
// 0 at the end and a negative value on an error; both end the loop, so after a read error the text
// unpacked until then is returned.
std::string GunzipFile(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

// Compares a table entry with a type of a build's description, recursively.
bool SameType(int32_t entry, const nlohmann::json& types, int typeId, std::string& why, int depth = 0) {
    // The root is depth 0, so levels 0 to 40 are compared and whatever lies deeper counts as
    // equal. This ends the recursion for a type that contains itself.
    if (depth > 40) return true;
    const TProtocolTypeInfo& e = ProtocolType(entry);
    // A described type is a pair of kind and arguments, and the meaning of the arguments depends
    // on the kind. Nested types are given as positions in this same list.
    const auto& t = types[typeId];
    const std::string kind = t[0];
    const auto& args = t[1];
    // Returns false so that it can end an || chain: the message is written when the test before it
    // has failed, and the chain's result is then false.
    auto fail = [&](const std::string& m) {
        why = "type " + std::to_string(typeId) + " (" + kind + "): " + m;
        return false;
    };
    // For the kinds with bounds, the first argument is the pair of minimum and bit count. The kind
    // is tested first, so the arguments aren't read for an entry of another kind.
    auto bounds = [&](TElementType k) {
        return e.Kind == k && e.Min == args[0][0].get<int64_t>() && e.Bits == args[0][1].get<int32_t>();
    };
    if (kind == "_int") return bounds(TElementType::Int) || fail("int bounds");
    if (kind == "_blob") return bounds(TElementType::Blob) || fail("blob bounds");
    if (kind == "_bitarray") return bounds(TElementType::BitArray) || fail("bitarray bounds");
    // The table has no kind of its own for null: it is held as a bit array with minimum 0 and 0
    // bits.
    if (kind == "_null") return (e.Kind == TElementType::BitArray && e.Min == 0 && e.Bits == 0) || fail("null");
    if (kind == "_bool") return e.Kind == TElementType::Bool || fail("bool");
    if (kind == "_fourcc") return e.Kind == TElementType::FourCC || fail("fourcc");
    // The first argument is the bounds of the count, the second the element type. A mismatch
    // inside the element has already filled why, and that more exact message is kept; "array" is
    // reported when the array itself differs. This needs why to be empty when the comparison
    // starts.
    if (kind == "_array")
        return (bounds(TElementType::Array) && e.Count == 1 && SameType(e.Types()[0], types, args[1], why, depth + 1)) ||
               (why.empty() ? fail("array") : false);
    // Unlike an array, an optional has no bounds, so its first argument is the inner type itself.
    // The message is chosen as for arrays.
    if (kind == "_optional")
        return (e.Kind == TElementType::Optional && e.Count == 1 && SameType(e.Types()[0], types, args[0], why, depth + 1)) ||
               (why.empty() ? fail("optional") : false);
    if (kind == "_struct") {
        // Each field is a triple of name, type and tag. The order of the fields counts too, as
        // they are compared position by position with the entry's names, tags and types.
        const auto& fields = args[0];
        if (e.Kind != TElementType::Struct || e.Count != static_cast<int32_t>(fields.size())) return fail("struct shape");
        for (int32_t i = 0; i < e.Count; ++i) {
            if (fields[i][0].get<std::string>() != e.Name(i)) return fail("field name " + fields[i][0].get<std::string>());
            if (fields[i][2].get<int32_t>() != e.Tags()[static_cast<size_t>(i)]) return fail("field tag");
            // The nested call has already written why, so it returns plain false here; going
            // through fail would replace the message about the inner type.
            if (!SameType(e.Types()[static_cast<size_t>(i)], types, fields[i][1], why, depth + 1)) return false;
        }
        return true;
    }
    if (kind == "_choice") {
        // The alternatives are an object keyed by their number as text, "0", "1" and so on, hence
        // the to_string below. They have to run from 0 without gaps: the loop looks up each number
        // below the count, and a constant json object must contain the key asked for.
        const auto& alts = args[1];
        if (!bounds(TElementType::Choice) || e.Count != static_cast<int32_t>(alts.size())) return fail("choice shape");
        for (int32_t i = 0; i < e.Count; ++i) {
            const auto& a = alts[std::to_string(i)];
            if (a[0].get<std::string>() != e.Name(i)) return fail("alternative name");
            if (!SameType(e.Types()[static_cast<size_t>(i)], types, a[1], why, depth + 1)) return false;
        }
        return true;
    }
    return fail("unknown kind");
}

// Gives the error text of a failed lookup, for comparison with the expected one. If f doesn't
// throw, the text returned matches no expected message, so the comparison fails and shows it.
// Exceptions of other types pass through to the test.
std::string ExpectThrow(auto f) {
    try {
        f();
    } catch (const EEventStructureNotFound& e) {
        return e.what();
    }
    return "<no exception>";
}

// Position of the root field of a lobby layout.
const TProtocolTypeInfo& LobbyRootField(int32_t build, int32_t position) {
    // The root's Types() are indexes into the type table, not entries, so the field takes a second
    // lookup. Lobby layouts are found under id -1.
    const TProtocolTypeInfo& root = ProtocolType(GetProtocolTypeIndex(build, -1, etBattlelobby));
    return ProtocolType(root.Types()[static_cast<size_t>(position)]);
}

} // namespace

TEST(ProtocolTables, EveryDescribedBuildSelectsItsOwnDescription) {
    const std::string path = Shared + "/protocols/heroprotocol-descriptions.json.gz";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared protocol descriptions not found: " << path;
    const auto all = nlohmann::json::parse(GunzipFile(path));
    ASSERT_EQ(all.size(), 390u);
    int checked = 0;
    for (const auto& [buildText, d] : all.items()) {
        const int32_t build = std::stoi(buildText);
        const auto& types = d["typeinfos"];
        std::string why;
        auto check = [&](int32_t id, TEventType cat, int typeId, const char* what) {
            // The array and optional branches of SameType read why to see whether a nested type
            // has failed, so text left from the previous check would hide their own message.
            why.clear();
            EXPECT_TRUE(SameType(GetProtocolTypeIndex(build, id, cat), types, typeId, why))
                << "build " << build << " " << what << " id " << id << ": " << why;
            ++checked;
        };
        // The parts that aren't event streams share etSingle and are told apart by negative ids.
        // In the event categories, -1 stands for the type in which the event ids themselves are
        // written, so an id has a meaning only together with its category.
        check(-4, etSingle, d["replay_header_typeid"], "header");
        check(-3, etSingle, d["game_details_typeid"], "details");
        check(-2, etSingle, d["replay_initdata_typeid"], "initdata");
        check(-1, etSingle, d["replay_userid_typeid"], "userid");
        check(-1, etGame, d["game_eventid_typeid"], "game id type");
        check(-1, etMessage, d["message_eventid_typeid"], "message id type");
        check(-1, etTracker, d["tracker_eventid_typeid"], "tracker id type");
        // The events are keyed by their id as text; the value holds the type first and the name
        // second.
        for (const auto& [id, e] : d["game_event_types"].items()) check(std::stoi(id), etGame, e[0], "game");
        for (const auto& [id, e] : d["message_event_types"].items()) check(std::stoi(id), etMessage, e[0], "message");
        for (const auto& [id, e] : d["tracker_event_types"].items()) {
            check(std::stoi(id), etTracker, e[0], "tracker");
            EXPECT_EQ(GetProtocolEventName(std::stoi(id), etTracker), e[1].get<std::string>());
        }
    }
    // Keeps the test from passing on nearly empty descriptions. The seven fixed checks give 390 *
    // 7 = 2730, so most of the more than 39000 have to come from events.
    EXPECT_GT(checked, 390 * 100);
}

TEST(ProtocolTables, HeaderSelectionAroundTheReplayCompatibilityHash) {
    // Names the header field with tag 7 in a build. FindTag gives the position of the field,
    // negative if there is none, and the name is looked up by position, not by tag.
    auto tag7 = [](int32_t build) {
        const TProtocolTypeInfo& h = ProtocolType(GetProtocolTypeIndex(build, -4, etSingle));
        const int32_t j = h.FindTag(7);
        return j < 0 ? std::string("<none>") : std::string(h.Name(j));
    };
    EXPECT_EQ(tag7(29406), "<none>");
    EXPECT_EQ(tag7(36144), "<none>");
    // The two names don't split at a single build: 49582 and 49747 have the newer one although
    // they lie between 49495 and 49838, which have the older. A selection by one threshold would
    // fail here.
    EXPECT_EQ(tag7(49495), "m_fixedFileHash");
    EXPECT_EQ(tag7(49838), "m_fixedFileHash");
    EXPECT_EQ(tag7(49582), "m_replayCompatibilityHash");
    EXPECT_EQ(tag7(49747), "m_replayCompatibilityHash");
    // Descriptions can be compared by index because the table holds no equal entries, which
    // TableEntriesAreDistinctAndWellFormed checks.
    EXPECT_EQ(GetProtocolTypeIndex(49582, -4, etSingle), GetProtocolTypeIndex(90000, -4, etSingle));
    EXPECT_NE(GetProtocolTypeIndex(29406, -4, etSingle), GetProtocolTypeIndex(31360, -4, etSingle));
    // The details have one description for every build.
    EXPECT_EQ(GetProtocolTypeIndex(29406, -3, etSingle), GetProtocolTypeIndex(96477, -3, etSingle));
}

TEST(ProtocolTables, UnlistedBuildsSelectTheNewestDescriptions) {
    for (int32_t id : {-4, -3, -2, -1}) {
        EXPECT_EQ(GetProtocolTypeIndex(90000, id, etSingle), GetProtocolTypeIndex(86938, id, etSingle));
        // A build number far below the others gets the newest description as well, not the oldest
        // or the nearest.
        EXPECT_EQ(GetProtocolTypeIndex(1, id, etSingle), GetProtocolTypeIndex(86938, id, etSingle));
    }
    EXPECT_EQ(GetProtocolTypeIndex(90000, 110, etGame), GetProtocolTypeIndex(96477, 110, etGame));
    EXPECT_NE(GetProtocolTypeIndex(29406, 110, etGame), GetProtocolTypeIndex(90000, 110, etGame));
    // SCmdEvent changed over time and came back to the newest form after 62424.
    EXPECT_EQ(GetProtocolTypeIndex(65006, 27, etGame), GetProtocolTypeIndex(90000, 27, etGame));
    EXPECT_NE(GetProtocolTypeIndex(59837, 27, etGame), GetProtocolTypeIndex(90000, 27, etGame));
    // Tracker events keep one entry for all builds; unit init shares unit born's.
    EXPECT_EQ(GetProtocolTypeIndex(29406, 6, etTracker), GetProtocolTypeIndex(29406, 1, etTracker));
    EXPECT_EQ(GetProtocolTypeIndex(29406, 11, etTracker), GetProtocolTypeIndex(96477, 11, etTracker));
}

TEST(ProtocolTables, UnknownIdsRaiseWithBuildAndId) {
    // The type lookup reports build and id. The name lookup takes no build, so its message has the
    // id alone.
    EXPECT_EQ(ExpectThrow([] { GetProtocolTypeIndex(65006, 42, etGame); }), "Version: 65006, Structure: 42");
    EXPECT_EQ(ExpectThrow([] { GetProtocolEventName(42, etGame); }), "Structure: 42");
    EXPECT_EQ(ExpectThrow([] { GetProtocolTypeIndex(65006, 16, etTracker); }), "Version: 65006, Structure: 16");
    EXPECT_EQ(ExpectThrow([] { GetProtocolTypeIndex(65006, -5, etSingle); }), "Version: 65006, Structure: -5");
    EXPECT_EQ(ExpectThrow([] { GetProtocolTypeIndex(65006, 0, etBattlelobby); }), "Version: 65006, Structure: 0");
    // A lobby layout has a type under -1 but no event name, so the same id that works for the type
    // lookup raises here.
    EXPECT_EQ(ExpectThrow([] { GetProtocolEventName(-1, etBattlelobby); }), "Structure: -1");
}

TEST(ProtocolTables, FixedEventNames) {
    const std::map<std::pair<int32_t, TEventType>, std::string> names = {
        {{-4, etSingle}, "NNet.Replay.SHeader"},
        {{-1, etSingle}, "NNet.Replay.SGameUserId"},
        {{5, etMessage}, "NNet.Game.SPlayerAnnounceMessage"},
        {{-1, etMessage}, "NNet.Game.EMessageId"},
        {{-1, etTracker}, "NNet.Replay.Tracker.EEventId"},
        {{33, etGame}, "NNet.Game.SAICommunicateEvent"},
        {{104, etGame}, "NNet.Game.SCommandManagerTargetPointEvent"},
        {{105, etGame}, "NNet.Game.SCommandManagerTargetUnitEvent"},
        {{110, etGame}, "NNet.Game.SHeroTalentSelectedEvent"},
        {{112, etGame}, "NNet.Game.SHeroTalentTreeSelectionPanelToggledEvent"},
        {{-1, etGame}, "NNet.Game.EEventId"},
    };
    for (const auto& [key, name] : names) EXPECT_EQ(GetProtocolEventName(key.first, key.second), name);
    int game = 0;
    // Counts the ids from 0 to 199 that have a name; the loop starts above -1, so the name of the
    // id type isn't counted. Adding or removing a game event in this range changes the expected
    // number.
    for (int32_t id = 0; id < 200; ++id) {
        try {
            GetProtocolEventName(id, etGame);
            ++game;
        } catch (const EEventStructureNotFound&) {
        }
    }
    EXPECT_EQ(game, 98);
}

TEST(ProtocolTables, TableEntriesAreDistinctAndWellFormed) {
    const auto types = ProtocolTypes();
    ASSERT_FALSE(types.empty());
    for (size_t i = 0; i < types.size(); ++i) {
        // Child types are indexes into this same table, so one outside it would send a lookup past
        // the end.
        for (int32_t t : types[i].Types()) ASSERT_TRUE(t >= 0 && t < static_cast<int32_t>(types.size())) << i;
        for (size_t k = i + 1; k < types.size(); ++k) {
            const auto& a = types[i];
            const auto& b = types[k];
            // Besides skipping most pairs cheaply, this makes sure both entries have the same
            // number of children before the loop below reads b with a's count.
            if (a.Kind != b.Kind || a.Min != b.Min || a.Bits != b.Bits || a.Count != b.Count) continue;
            bool same = true;
            // Entries without children skip this loop and stay equal, so duplicate plain types are
            // found too. Names are compared by content, since equal texts may lie at different
            // addresses.
            for (int32_t c = 0; c < a.Count && same; ++c)
                same = a.Types()[c] == b.Types()[c] && a.Tags()[c] == b.Tags()[c] && std::strcmp(a.Name(c), b.Name(c)) == 0;
            EXPECT_FALSE(same) << "entries " << i << " and " << k << " are equal";
        }
    }
}

TEST(ProtocolTables, LobbyLayoutVariantsByBuild) {
    // Root field 7 is "filler": int(0, 64) from 76517 up to 84249; from 85027 on an 8-bit
    // counted list of 32-bit values followed by 64 bits (the count is 0 in most files, so
    // 72 bits); bits[64] in the oldest group.
    EXPECT_EQ(LobbyRootField(76517, 7).Kind, TElementType::Int);
    EXPECT_EQ(LobbyRootField(84249, 7).Kind, TElementType::Int);
    EXPECT_EQ(LobbyRootField(84249, 7).Bits, 64);
    for (int32_t build : {85027, 86938, 90000}) {
        const TProtocolTypeInfo& filler = LobbyRootField(build, 7);
        // These two checks stop the test on failure because the lines below read both members of
        // the struct.
        ASSERT_EQ(filler.Kind, TElementType::Struct) << build;
        ASSERT_EQ(filler.Count, 2);
        const TProtocolTypeInfo& list = ProtocolType(filler.Types()[0]);
        EXPECT_EQ(list.Kind, TElementType::Array);
        EXPECT_EQ(list.Bits, 8);
        // A fixed width stands in Min here, while the integer filler of 84249 has its 64 in Bits.
        // With a count of 2 the filler would take 8 + 2 * 32 + 64 = 136 bits.
        EXPECT_EQ(ProtocolType(list.Types()[0]).Min, 32);
        EXPECT_EQ(ProtocolType(filler.Types()[1]).Min, 64);
    }
    // The _end list of 32+9-bit entries ends with 76437; 76517 has the 32+16-bit one.
    EXPECT_NE(GetProtocolTypeIndex(76437, -1, etBattlelobby), GetProtocolTypeIndex(76517, -1, etBattlelobby));
    EXPECT_EQ(GetProtocolTypeIndex(69947, -1, etBattlelobby), GetProtocolTypeIndex(76437, -1, etBattlelobby));
    EXPECT_EQ(GetProtocolTypeIndex(76517, -1, etBattlelobby), GetProtocolTypeIndex(84249, -1, etBattlelobby));
    EXPECT_EQ(LobbyRootField(38793, 7).Kind, TElementType::BitArray);
    EXPECT_EQ(LobbyRootField(38793, 7).Min, 64);
    // 51978 has a variant of its own between its neighbours.
    const int32_t own = GetProtocolTypeIndex(51978, -1, etBattlelobby);
    EXPECT_NE(own, GetProtocolTypeIndex(51923, -1, etBattlelobby));
    EXPECT_NE(own, GetProtocolTypeIndex(52008, -1, etBattlelobby));
    // 52561 shares the variant of 51978 although 52008 between them has another, so variants can't
    // be assigned by one unbroken range of builds each.
    EXPECT_EQ(own, GetProtocolTypeIndex(52561, -1, etBattlelobby));
    // Eighteen variants in all.
    std::set<int32_t> variants;
    for (int32_t b : ProtocolListedBuilds()) variants.insert(GetProtocolTypeIndex(b, -1, etBattlelobby));
    // Adds the layout an unlisted build falls back to. The set grows by it only if no listed build
    // uses that layout.
    variants.insert(GetProtocolTypeIndex(99999, -1, etBattlelobby));
    EXPECT_EQ(variants.size(), 18u);
    const TProtocolTypeInfo& root = ProtocolType(GetProtocolTypeIndex(90000, -1, etBattlelobby));
    const char* names[] = {"static1", "Attributes", "static2", "ModParams", "s2mh",
                           "skins", "hasSkins", "filler", "playersInfo", "_end"};
    // Has to hold before the loop asks for ten names. The order matters as well: the checks above
    // reach "filler" by its position, 7.
    ASSERT_EQ(root.Count, 10);
    for (int32_t i = 0; i < 10; ++i) EXPECT_STREQ(root.Name(i), names[i]);
}
