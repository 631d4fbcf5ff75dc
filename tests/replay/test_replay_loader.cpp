// The replay loader on small made-up replay files: save-file fallbacks, the build from which
// the lobby file is read, and a lobby with bytes left over.
#include "replay/DecoderMemory.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "streams/BitStream.h"
#include "streams/MD5.h"

#include "MPQWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace selvaro;
using selvaro::testing::TMPQWriter;

namespace {

using Bytes = std::vector<uint8_t>;

void VarInt(Bytes& out, int64_t v) {
    uint64_t acc = v < 0 ? (static_cast<uint64_t>(-v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
    do {
        uint8_t b = acc & 0x7F;
        acc >>= 7;
        if (acc) b |= 0x80;
        out.push_back(b);
    } while (acc);
}

// The replay header as the loader reads it: m_version (tag 1) with the build under tag 4, and
// m_dataBuildNum (tag 6).
Bytes ReplayHeader(int32_t build) {
    Bytes b = {0x05};
    VarInt(b, 2);
    VarInt(b, 1);
    b.push_back(0x05);
    VarInt(b, 4);
    for (int tag = 1; tag <= 4; ++tag) {
        VarInt(b, tag);
        b.push_back(0x09);
        VarInt(b, tag == 1 ? 2 : tag == 4 ? build : 0);
    }
    VarInt(b, 6);
    b.push_back(0x09);
    VarInt(b, build);
    return b;
}

struct TInnerFile {
    const char* Name;
    Bytes Data;
};

Bytes ReplayFile(int32_t build, const std::vector<TInnerFile>& files) {
    TMPQWriter w;
    w.SetUserData(ReplayHeader(build));
    for (const auto& f : files) w.AddFile(f.Name, f.Data);
    return w.Build();
}

// A lobby file for a build: one cache handle ("s2ma", realm "\0\0EU", a hash of 32 bytes
// 0x00..0x1F), everything else zero or empty, and exactly as long as the build's layout reads
// (plus Extra bytes).
Bytes Lobby(int32_t build, size_t extra = 0) {
    // m_cacheFileNames: count 0 (6 bits); m_cacheHandles: count 1 (6 bits, its top two bits
    // in byte 0); then the handle's blobs from the next byte boundary.
    Bytes b = {0x00, 0x01};
    for (char c : std::string("s2ma")) b.push_back(static_cast<uint8_t>(c));
    b.insert(b.end(), {0x00, 0x00, 'E', 'U'});
    for (uint8_t i = 0; i < 32; ++i) b.push_back(i);
    // The rest is zero: measure how much of it the layout reads.
    Bytes probe = b;
    probe.resize(b.size() + 4096);
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(probe), true);
    TTrackerEventData v;
    v.LoadByDict(bits.get(), GetProtocolTypeIndex(build, -1, etBattlelobby));
    b.resize(static_cast<size_t>(bits->Position()) + extra);
    return b;
}

std::string HashText() {
    std::string s;
    for (int i = 0; i < 32; ++i) {
        static const char* digits = "0123456789abcdef";
        s += {digits[i >> 4], digits[i & 15]};
    }
    return s;
}

// Details as the loader accepts them: one player (in an optional array, as the game writes
// the list), the map title, a start time.
Bytes Details(const std::string& Title) {
    Bytes b = {0x05, 0x06, 0x00, 0x04, 0x01, 0x00, 0x02, 0x05, 0x02, 0x00, 0x02, 0x02, 'P', 0x02, 0x02};
    VarInt(b, static_cast<int64_t>(Title.size()));
    b.insert(b.end(), Title.begin(), Title.end());
    b.insert(b.end(), {0x0A, 0x09, 0x02});
    return b;
}

// Init data of a build, exactly as long as its layout reads when it starts with First and
// the rest is zero.
Bytes InitData(int32_t build, uint8_t First) {
    Bytes probe(4096, 0);
    probe[0] = First;
    auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(probe), true);
    TTrackerEventData v;
    v.LoadByDict(bits.get(), GetProtocolTypeIndex(build, -2, etSingle));
    probe.resize(static_cast<size_t>(bits->Position()));
    return probe;
}

std::string Title(const TStormReplay& r) {
    const TTrackerEventData* t = r.Detail ? r.Detail->GetItem(1) : nullptr;
    return t ? t->AsString() : std::string();
}

} // namespace

TEST(ReplayLoader, SaveFilesStandInForTheReplayFiles) {
    const Bytes initA = InitData(90000, 0x00), initB = InitData(90000, 0x01);
    ASSERT_NE(initA, initB);
    struct TCase {
        const char* Name;
        std::vector<TInnerFile> Files;
        const char* Title;
        const Bytes* Init;
    } cases[] = {
        {"save files only", {{"save.details", Details("Save")}, {"save.initData", initA}}, "Save", &initA},
        {"both kinds: the replay files win",
         {{"save.details", Details("Save")}, {"save.initData", initA}, {"replay.details", Details("Replay")},
          {"replay.initData", initB}},
         "Replay",
         &initB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = ReplayFile(90000, c.Files);
        TStormReplay r;
        r.LoadFromStream(new TMemoryStream(file), true, ReplayFilesAll);
        EXPECT_EQ(r.Version.DataBuildVersion, 90000);
        EXPECT_EQ(Title(r), c.Title);
        ASSERT_NE(r.InitData, nullptr);
        EXPECT_EQ(r.ReplayHash.Hex(), TMD5::HexDigest(c.Init->data(), c.Init->size()));
        EXPECT_EQ(r.TrackerEvents, nullptr);  // absent files are no error
        EXPECT_EQ(r.Battlelobby, nullptr);
    }
}

TEST(ReplayLoader, LobbyIsReadFromBuild38793On) {
    for (int32_t build : {38792, 38793}) {
        SCOPED_TRACE(build);
        // For 38792 the oldest layout's length is used; the file is not read at all.
        const Bytes file = ReplayFile(build, {{"replay.server.battlelobby", Lobby(38793)}});
        TStormReplay r;
        r.LoadFromStream(new TMemoryStream(file), true, ReplayFilesAll);
        if (build == 38792) {
            EXPECT_EQ(r.Battlelobby, nullptr);
            EXPECT_TRUE(r.Version.Region.empty());
            EXPECT_TRUE(r.ModInfo.Mods.empty());
        } else {
            ASSERT_NE(r.Battlelobby, nullptr);
            EXPECT_EQ(r.Version.Region, "EU");
            ASSERT_EQ(r.ModInfo.Mods.size(), 1u);
            EXPECT_EQ(r.ModInfo.Mods[0].HashS2MA, HashText());
        }
    }
}

TEST(ReplayLoader, LobbyWithBytesLeftOverFailsAfterFillingTheTreeAndMods) {
    for (int32_t build : {38793, 77548, 90000}) {
        SCOPED_TRACE(build);
        TStormReplay exact;
        exact.Version.DataBuildVersion = build;
        EXPECT_NO_THROW(exact.LoadBattlelobby(new TMemoryStream(Lobby(build)), true));

        TStormReplay r;
        r.Version.DataBuildVersion = build;
        try {
            r.LoadBattlelobby(new TMemoryStream(Lobby(build, 1)), true);
            ADD_FAILURE() << "no error";
        } catch (const EMPQParser& e) {
            EXPECT_STREQ(e.what(), "Can't read all");
        }
        ASSERT_NE(r.Battlelobby, nullptr);
        EXPECT_EQ(r.Version.Region, "EU");
        ASSERT_EQ(r.ModInfo.Mods.size(), 1u);
        EXPECT_EQ(r.ModInfo.Mods[0].HashS2MA, HashText());
    }
    // Through a whole replay file the error leaves the parts loaded before it in place.
    const Bytes file = ReplayFile(90000, {{"replay.details", Details("Map")}, {"replay.server.battlelobby", Lobby(90000, 3)}});
    TStormReplay r;
    try {
        r.LoadFromStream(new TMemoryStream(file), true, ReplayFilesAll);
        ADD_FAILURE() << "no error";
    } catch (const EMPQParser& e) {
        EXPECT_STREQ(e.what(), "Can't read all");
    }
    EXPECT_NE(r.Detail, nullptr);
    EXPECT_NE(r.Battlelobby, nullptr);
}

// Loading keeps the blocks of a freed replay for the next one; when loading goes idle they go
// back, and the next replay loads as before.
TEST(ReplayLoader, KeptDecoderMemoryIsGivenBackAndLoadingGoesOn) {
    const std::string file = std::string(SELVARO_SHARED_DIR) + "/replays/TowersofDoom2_66488.StormReplay";
    if (!std::ifstream(file)) GTEST_SKIP() << "shared replay not found: " << file;
    std::vector<std::string> warnings;
    auto players = [&](TStormReplay& Replay) {
        TStormReplayStatistic stat;
        stat.CalculateStatistic(Replay);
        return stat.Players.size();
    };
    const size_t count = players(*LoadReplayForStatistics(file, warnings));
    ASSERT_GT(count, 0u);
    EXPECT_GT(KeptDecoderBytes(), 0u) << "a freed replay's blocks are kept for the next";
    FreeKeptDecoderMemory();
    EXPECT_EQ(KeptDecoderBytes(), 0u);
    auto again = LoadReplayForStatistics(file, warnings);
    EXPECT_EQ(players(*again), count);
    const size_t whileLoaded = KeptDecoderBytes();  // the closed streams' tables
    again.reset();
    EXPECT_GT(KeptDecoderBytes(), whileLoaded) << "the freed replay's blocks are kept again";
}
