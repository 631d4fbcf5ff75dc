// Whole replays against the reference decodes: every part's canonical JSON must be byte-identical
// (compared by SHA-256), the lobby must decode to its last byte and name the details' players.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

// Root of the shared test data: replays under replays, reference decodes under oracle, and lone
// lobby files under replays/lobby. Tests skip instead of failing when their folder is not there.
const fs::path Shared = SELVARO_SHARED_DIR;

// Binary mode keeps the bytes as stored, so no newline translation can upset a comparison with
// generated text. A file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// gzread returns 0 at the end and -1 on an error, and either ends the loop, so a damaged file
// gives the text up to the damage. A file that cannot be opened gives an empty string.
std::string Gunzip(const fs::path& p) {
    gzFile f = gzopen(p.string().c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

// Writes the digest as 64 lower-case hex digits, high half of each byte first, so 0x0a becomes
// "0a". The summary's hashes are compared as text, so the case matters.
std::string Sha256(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : d) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// The first line where two texts differ, for a readable failure.
std::string FirstDifference(const std::string& mine, const std::string& ref) {
    std::istringstream a(mine), b(ref);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool gb = static_cast<bool>(std::getline(b, lb));
        // Also reached when the texts differ in nothing but a final newline, because getline
        // yields the same lines with or without it.
        if (!ga && !gb) return "texts equal";
        // The flags are compared as well as the text: a stream that already ran out on a last line
        // without newline leaves that line in the string, where it could equal the other text's
        // next line.
        if (la != lb || ga != gb) {
            size_t k = 0;
            while (k < la.size() && k < lb.size() && la[k] == lb[k]) ++k;
            // Shows up to 80 characters before the difference: at k = 100 the excerpt starts at 20
            // and the column reads 101. Since k never passes the end of either line, neither
            // substr call can throw.
            const size_t from = k > 80 ? k - 80 : 0;
            return "line " + std::to_string(line) + ", column " + std::to_string(k + 1) + "\n  mine:      " +
                   la.substr(from, 200) + "\n  reference: " + lb.substr(from, 200);
        }
    }
}

// The listing is sorted because directory_iterator promises no order, and it does not descend, so
// the lobby subfolder's contents stay out. A missing folder gives an empty list, which the tests
// turn into a skip.
std::vector<fs::path> Replays() {
    std::vector<fs::path> out;
    if (!fs::exists(Shared / "replays")) return out;
    for (const auto& e : fs::directory_iterator(Shared / "replays"))
        if (e.path().extension() == ".StormReplay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// One JSON text per line with a newline after the last one too, since the hash covers that byte.
std::string Events(const TTrackerEvents& ev, int32_t build, TEventType cat) {
    std::string out;
    for (const TTrackerEvent& e : ev) {
        WriteEventJson(out, e, build, cat);
        out += '\n';
    }
    return out;
}

} // namespace

// Rebuilds seven parts as text, hashes each, and opens the large reference text just for a part
// whose hash differs, to say where.
TEST(ReplayOracle, EveryPartMatchesTheReferenceDecode) {
    const auto replays = Replays();
    if (replays.empty() || !fs::exists(Shared / "oracle")) GTEST_SKIP() << "shared replays/oracle not found under " << Shared;
    for (const fs::path& file : replays) {
        const std::string stem = file.stem().string();
        const fs::path ref = Shared / "oracle" / stem;
        // A replay without a reference decode has nothing to be compared with and is passed over.
        if (!fs::exists(ref / "summary.json")) continue;
        SCOPED_TRACE(stem);
        const auto summary = nlohmann::json::parse(ReadText(ref / "summary.json"));
        TStormReplay r;
        r.LoadFromFile(file.string(), ReplayFilesNoLobby);
        const int32_t build = r.Version.DataBuildVersion;
        EXPECT_EQ(build, summary["build"].get<int32_t>());

        std::map<std::string, std::string> mine;
        std::string t;
        // Fatal, because these pointers are dereferenced below. It ends the whole test, so the
        // replays after this one are not compared.
        ASSERT_TRUE(r.Header && r.Detail && r.InitData && r.Attributes && r.TrackerEvents && r.GameEvents &&
                    r.MessageEvents);
        // The type index -4 selects the header, -3 the details and -2 the init data, each looked
        // up for the replay's own build because the layouts depend on it.
        WriteValueJson(t, *r.Header, GetProtocolTypeIndex(build, -4, etSingle), true);
        mine["header"] = t + "\n";
        // One buffer serves several parts and is emptied between them, so no text of one part can
        // lead the next.
        t.clear();
        WriteValueJson(t, *r.Detail, GetProtocolTypeIndex(build, -3, etSingle), true);
        mine["details"] = t + "\n";
        t.clear();
        WriteValueJson(t, *r.InitData, GetProtocolTypeIndex(build, -2, etSingle), false);
        mine["initdata"] = t + "\n";
        t.clear();
        WriteAttributesJson(t, *r.Attributes);
        mine["attributes"] = t + "\n";
        mine["tracker"] = Events(*r.TrackerEvents, build, etTracker);
        mine["game"] = Events(*r.GameEvents, build, etGame);
        mine["message"] = Events(*r.MessageEvents, build, etMessage);

        // The summary decides what is compared: a part it names must be among those built above,
        // and one it leaves out goes unchecked.
        for (const auto& [part, hash] : summary["sha256"].items()) {
            ASSERT_TRUE(mine.count(part)) << part;
            if (Sha256(mine[part]) == hash.get<std::string>()) continue;
            const bool events = part == "tracker" || part == "game" || part == "message";
            const std::string reference =
                events ? Gunzip(ref / (part + ".events.jsonl.gz")) : ReadText(ref / (part + ".json"));
            ADD_FAILURE() << part << " differs at " << FirstDifference(mine[part], reference);
        }
        // Event counts per name agree too.
        for (const auto& [cat, list] : {std::pair{"tracker", r.TrackerEvents.get()}, std::pair{"game", r.GameEvents.get()},
                                        std::pair{"message", r.MessageEvents.get()}}) {
            // The counts per name are added up and the sum is held against the length of the
            // decoded list, so counts of 3 and 4 need 7 events.
            size_t total = 0;
            for (const auto& [name, n] : summary["counts"][cat].items()) total += n.get<size_t>();
            EXPECT_EQ(list->size(), total) << cat;
        }
    }
}

// Loads each file twice into separate objects, asking for the init data alone. The hash must equal
// the MD5 recorded for that archive member and come out the same both times.
TEST(ReplayOracle, ReplayHashIsTheDigestOfTheInitData) {
    const auto replays = Replays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << Shared;
    for (const fs::path& file : replays) {
        const fs::path mpq = Shared / "oracle" / file.stem() / "mpq.json";
        if (!fs::exists(mpq)) continue;
        const auto m = nlohmann::json::parse(ReadText(mpq));
        TStormReplay a, b;
        a.LoadFromFile(file.string(), ReplayFileBit(rfInitData));
        b.LoadFromFile(file.string(), ReplayFileBit(rfInitData));
        EXPECT_EQ(a.ReplayHash.Hex(), m["replay.initData"]["md5"].get<std::string>()) << file;
        EXPECT_EQ(a.ReplayHash, b.ReplayHash);
    }
}

// The lobby of each replay decodes to its last byte, and each details player's toon handle
// is one the lobby gives.
TEST(ReplayLobby, DecodesToTheEndAndMatchesDetailsPlayers) {
    const auto replays = Replays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << Shared;
    // Counts the replays that had a lobby, so the check after the loop fails if the folder holds
    // nothing but builds too old to have one.
    int decoded = 0;
    for (const fs::path& file : replays) {
        SCOPED_TRACE(file.filename().string());
        TStormReplay r;
        try {
            r.LoadFromFile(file.string(), ReplayFileBit(rfDetail) | ReplayFileBit(rfInitData) | ReplayFileBit(rfBattlelobby));
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.FailedPart() << ": " << e.what();
            continue;
        }
        if (r.Version.DataBuildVersion <= 38792) {
            EXPECT_EQ(r.Battlelobby, nullptr);
            continue;
        }
        ASSERT_NE(r.Battlelobby, nullptr);
        ++decoded;
        EXPECT_FALSE(r.Version.Region.empty());
        EXPECT_FALSE(r.ModInfo.Mods.empty());
        const auto tags = ExtractBattleTags(*r.Battlelobby);
        // Field 8 holds the lobby's player entries. Its length must match the tags, because a
        // tag's position is used below as an index into these entries.
        const TTrackerEventData* lobbyPlayers = r.Battlelobby->GetItem(8);
        ASSERT_NE(lobbyPlayers, nullptr);
        ASSERT_EQ(static_cast<size_t>(lobbyPlayers->Count()), tags.size());
        const TTrackerEventData* list = r.Detail->GetItem(0)->Optional();
        ASSERT_NE(list, nullptr);
        int matched = 0;
        for (const TTrackerEventData& dp : list->Structure().DataArray()) {
            const TTrackerEventData* toon = dp.GetItem(1);
            if (!toon || toon->GetItem(4)->vInt == 0) continue;  // computer players have no toon
            const int64_t id = toon->GetItem(4)->vInt;
            // Searches by id alone, so a wrong realm or region shows up as its own failure below
            // and not as a missing player.
            auto it = std::find_if(tags.begin(), tags.end(), [&](const TBattleTagInfo& t) { return t.Id == id; });
            if (it == tags.end()) {
                ADD_FAILURE() << "no lobby player with toon id " << id << " (" << dp.GetItem(0)->AsString() << ")";
                continue;
            }
            EXPECT_EQ(it->Realm, toon->GetItem(2)->vInt);
            EXPECT_EQ(it->Region, toon->GetItem(0)->vInt);
            EXPECT_TRUE(std::regex_match(it->BattleTag, std::regex(".+#[0-9]+"))) << it->BattleTag;
            // The same slot: the lobby entry's slot id is the details player's working-set slot.
            const TTrackerEventData* slot = dp.GetItem(9);
            if (slot && slot->Optional()) {
                const TTrackerEventData* entry = lobbyPlayers->GetItem(static_cast<int32_t>(it - tags.begin()));
                EXPECT_EQ(entry->GetItem(0)->GetItem(1)->vInt, slot->Optional()->vInt) << id;
            }
            ++matched;
        }
        // Without this, a replay in which each details player was skipped would pass with nothing
        // compared.
        EXPECT_GT(matched, 0);
    }
    EXPECT_GT(decoded, 0);
}

TEST(ReplayLobby, StandAloneLobbyFilesDecodeToTheEnd) {
    const fs::path dir = Shared / "replays" / "lobby";
    if (!fs::exists(dir)) GTEST_SKIP() << "shared lobby files not found under " << dir;
    int decoded = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::smatch m;
        const std::string name = e.path().filename().string();
        // A lone lobby file has no replay header, so its name gives the build:
        // "x_75132.battlelobby" is read as build 75132. Files named otherwise are ignored.
        if (!std::regex_search(name, m, std::regex("_([0-9]+)\\.battlelobby$"))) continue;
        SCOPED_TRACE(name);
        TStormReplay r;
        // Must be set before the load, which has no other source for the build here.
        r.Version.DataBuildVersion = std::stoi(m[1]);
        try {
            r.LoadBattlelobby(new TFileStream(e.path().string()), true);
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
            continue;
        }
        ASSERT_NE(r.Battlelobby, nullptr);
        const auto tags = ExtractBattleTags(*r.Battlelobby);
        EXPECT_FALSE(tags.empty());
        for (const auto& t : tags) EXPECT_FALSE(t.HiddenTag.empty());
        ++decoded;
    }
    EXPECT_GT(decoded, 0);
}
