// Loading only the parts the statistics read gives the same match record as loading every
// part, on every shared replay, while the game and message events stay undecoded and most of
// the lobby is passed over by its size.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "replay/generated/ProtocolTables.h"
#include "SharedReplays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

using selvaro::test::SharedReplays;

// The record of one file loaded with NeedLoad, or the text of the error that ended it.
struct TOutcome {
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stats;
    std::vector<std::string> Warnings;
    std::string Error;
};

TOutcome Compute(const fs::path& File, TReplayFiles NeedLoad) {
    TOutcome o;
    try {
        o.Replay = LoadReplayForStatistics(File.string(), o.Warnings, NeedLoad);
        o.Stats.CalculateStatistic(*o.Replay);
    } catch (const std::exception& e) {
        o.Error = e.what();
    }
    return o;
}

// Whole records compare, so a field added to a record is compared without touching this.
void ExpectSameRecord(const TStormReplayStatistic& A, const TStormReplayStatistic& B) {
    ASSERT_EQ(A.Players.size(), B.Players.size());
    for (size_t i = 0; i < A.Players.size(); ++i) EXPECT_TRUE(A.Players[i] == B.Players[i]) << "player " << i;
    EXPECT_EQ(A.Observers, B.Observers);
    EXPECT_EQ(A.DraftInfo, B.DraftInfo);
    EXPECT_EQ(A.ScoreNames, B.ScoreNames);
    EXPECT_EQ(A.Realm, B.Realm);
    EXPECT_EQ(A.TeamTakedowns, B.TeamTakedowns);
    EXPECT_EQ(A.IsCompleted, B.IsCompleted);
    EXPECT_EQ(A.GameMode, B.GameMode);
    EXPECT_EQ(A.GameEndTime, B.GameEndTime);
    EXPECT_EQ(A.MatchEndLoop, B.MatchEndLoop);
    EXPECT_EQ(A.TeamLevel, B.TeamLevel);
    EXPECT_EQ(A.WinnerTeam, B.WinnerTeam);
    EXPECT_EQ(A.LocalizedMapName, B.LocalizedMapName);
    EXPECT_EQ(A.MapFileCheckSum, B.MapFileCheckSum);
    EXPECT_EQ(A.ModMapFileCheckSum, B.ModMapFileCheckSum);
    EXPECT_EQ(A.Timestamp, B.Timestamp) << FormatISO8601(A.Timestamp) << " / " << FormatISO8601(B.Timestamp);
    EXPECT_EQ(A.WithBots, B.WithBots);
    EXPECT_EQ(A.Warnings, B.Warnings);
}

} // namespace

TEST(SelectiveLoad, StatisticsMatchAFullLoadOnEveryReplay) {
    const auto replays = SharedReplays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << SELVARO_SHARED_DIR;
    int compared = 0;
    for (const fs::path& file : replays) {
        SCOPED_TRACE(file.filename().string());
        const TOutcome full = Compute(file, ReplayFilesAll | ReplayFileBit(rfWholeLobby));
        const TOutcome part = Compute(file, ReplayFilesForStatistics);
        EXPECT_EQ(full.Error, part.Error);
        EXPECT_EQ(full.Warnings, part.Warnings);
        if (!full.Replay || !part.Replay) continue;
        // The game and message events were never decoded; everything the record reads was.
        EXPECT_EQ(part.Replay->GameEvents, nullptr);
        EXPECT_EQ(part.Replay->MessageEvents, nullptr);
        EXPECT_NE(full.Replay->GameEvents, nullptr);
        EXPECT_EQ(part.Replay->ReplayHash, full.Replay->ReplayHash);
        EXPECT_EQ(part.Replay->Version.Region, full.Replay->Version.Region);
        ASSERT_EQ(part.Replay->TrackerEvents != nullptr, full.Replay->TrackerEvents != nullptr);
        if (full.Replay->TrackerEvents) {
            EXPECT_EQ(part.Replay->TrackerEvents->size(), full.Replay->TrackerEvents->size());
        }
        ASSERT_EQ(part.Replay->ModInfo.Mods.size(), full.Replay->ModInfo.Mods.size());
        for (size_t i = 0; i < full.Replay->ModInfo.Mods.size(); ++i) {
            EXPECT_EQ(part.Replay->ModInfo.Mods[i].HashS2MH, full.Replay->ModInfo.Mods[i].HashS2MH);
            EXPECT_EQ(part.Replay->ModInfo.Mods[i].Priority, full.Replay->ModInfo.Mods[i].Priority);
        }
        ExpectSameRecord(full.Stats, part.Stats);
        if (full.Error.empty()) ++compared;
    }
    // Most shared replays give a whole record; a comparison of errors alone would prove little.
    EXPECT_GE(compared, static_cast<int>(replays.size()) - 2);
}

// The lobby as counting reads it: the fields the program reads are the very values of a whole
// decode, every other field is left empty in its place, and the reader ends where a whole
// decode ends (the loader refuses bytes left over either way).
TEST(SelectiveLoad, LobbyPartsReadAreThoseOfAWholeDecode) {
    const auto replays = SharedReplays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << SELVARO_SHARED_DIR;
    int compared = 0;
    for (const fs::path& file : replays) {
        SCOPED_TRACE(file.filename().string());
        TStormReplay whole, part;
        try {
            whole.LoadFromFile(file.string(), ReplayFileBit(rfBattlelobby) | ReplayFileBit(rfWholeLobby));
        } catch (const std::exception& e) {
            EXPECT_THROW(part.LoadFromFile(file.string(), ReplayFileBit(rfBattlelobby)), std::exception) << e.what();
            continue;
        }
        part.LoadFromFile(file.string(), ReplayFileBit(rfBattlelobby));
        if (!whole.Battlelobby) {
            EXPECT_EQ(part.Battlelobby, nullptr);
            continue;
        }
        ASSERT_NE(part.Battlelobby, nullptr);
        EXPECT_EQ(part.Version.Region, whole.Version.Region);
        const int32_t lobby = GetProtocolTypeIndex(whole.Version.DataBuildVersion, -1, etBattlelobby);
        const TProtocolTypeInfo& top = ProtocolType(lobby);
        ASSERT_EQ(part.Battlelobby->Count(), whole.Battlelobby->Count());
        // Field 0 keeps its field 1 (the cache handles); 2, 3, 4 and 8 are kept whole.
        auto json = [](const TTrackerEventData* v, int32_t dict) {
            std::string out;
            if (v) WriteValueJson(out, *v, dict, false, TJsonNames::NumberRepeated);
            return out;
        };
        for (int32_t i = 0; i < top.Count; ++i) {
            SCOPED_TRACE(top.Name(i));
            const TTrackerEventData* w = whole.Battlelobby->GetItem(i);
            const TTrackerEventData* p = part.Battlelobby->GetItem(i);
            ASSERT_NE(p, nullptr);
            const int32_t dict = top.Types()[static_cast<size_t>(i)];
            if (i == 2 || i == 3 || i == 4 || i == 8) {
                EXPECT_EQ(json(p, dict), json(w, dict));
            } else if (i == 0) {
                const TProtocolTypeInfo& first = ProtocolType(dict);
                ASSERT_GE(first.Count, 2);
                EXPECT_EQ(json(p->GetItem(1), first.Types()[1]), json(w->GetItem(1), first.Types()[1]));
                for (int32_t k = 0; k < first.Count; ++k)
                    if (k != 1) EXPECT_EQ(p->GetItem(k)->Kind(), TElementType::BitArray) << first.Name(k);
            } else {
                EXPECT_EQ(p->Kind(), TElementType::BitArray);  // passed over, nothing built
                EXPECT_EQ(p->Count(), 0);
            }
        }
        ++compared;
    }
    EXPECT_GE(compared, static_cast<int>(replays.size()) - 3);
}

// A lobby cut short anywhere is refused when passed over as when read whole: no value is
// taken from beyond its end.
TEST(SelectiveLoad, LobbyCutShortIsRefusedWhenPassedOver) {
    const auto replays = SharedReplays();
    if (replays.empty()) GTEST_SKIP() << "shared replays not found under " << SELVARO_SHARED_DIR;
    const fs::path file = replays.back();
    TStormReplay source;
    source.LoadFromFile(file.string(), 0);
    const int32_t build = source.Version.DataBuildVersion;
    if (build <= 38792) GTEST_SKIP() << file.filename() << " has no lobby (builds up to 38792)";
    TMPQArchive archive;
    archive.LoadFromFile(file.string());
    auto inner = archive.GetFile("replay.server.battlelobby");
    ASSERT_TRUE(inner);
    const std::vector<uint8_t> bytes = inner->ReadAll();
    ASSERT_GT(bytes.size(), 1000u);
    {
        TStormReplay r;
        r.Version.DataBuildVersion = build;
        ASSERT_NO_THROW(r.LoadBattlelobby(new TMemoryStream(bytes.data(), bytes.size()), true, false));
    }
    for (size_t cut : {size_t{1}, size_t{7}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 200, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        for (bool whole : {true, false}) {
            TStormReplay r;
            r.Version.DataBuildVersion = build;
            EXPECT_THROW(r.LoadBattlelobby(new TMemoryStream(bytes.data(), bytes.size() - cut), true, whole),
                         std::exception);
        }
    }
}
