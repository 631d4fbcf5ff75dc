// Loading only the parts the statistics read gives the same match record as loading every
// part, on every shared replay, while the game and message events stay undecoded.
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> SharedReplays() {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(SELVARO_SHARED_DIR) / "replays";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".StormReplay") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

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

void ExpectSameTag(const TBattleTagInfo& A, const TBattleTagInfo& B, const std::string& Where) {
    SCOPED_TRACE(Where);
    EXPECT_EQ(A.BattleTag, B.BattleTag);
    EXPECT_EQ(A.HiddenTag, B.HiddenTag);
    EXPECT_EQ(A.Id, B.Id);
    EXPECT_EQ(A.Realm, B.Realm);
    EXPECT_EQ(A.Region, B.Region);
}

void ExpectSamePlayer(const TPlayer& A, const TPlayer& B) {
    EXPECT_EQ(A.Mount, B.Mount);
    EXPECT_EQ(A.Name, B.Name);
    ExpectSameTag(A.BatleTag, B.BatleTag, "BatleTag");
    EXPECT_EQ(A.HeroType, B.HeroType);
    EXPECT_EQ(A.HeroName, B.HeroName);
    EXPECT_EQ(A.HeroLevel, B.HeroLevel);
    EXPECT_EQ(A.PlayerLevel, B.PlayerLevel);
    EXPECT_EQ(A.BNPlayerId, B.BNPlayerId);
    EXPECT_EQ(A.Team, B.Team);
    EXPECT_EQ(A.WinState, B.WinState);
    EXPECT_EQ(A.DeathCount, B.DeathCount);
    EXPECT_EQ(A.LastHitKills, B.LastHitKills);
    EXPECT_EQ(A.Takedowns, B.Takedowns);
    EXPECT_EQ(A.FullStats.HeroDamage, B.FullStats.HeroDamage);
    EXPECT_EQ(A.FullStats.DamageTaken, B.FullStats.DamageTaken);
    EXPECT_EQ(A.FullStats.HealingDone, B.FullStats.HealingDone);
    EXPECT_EQ(A.TeamfightStats.HeroDamage, B.TeamfightStats.HeroDamage);
    EXPECT_EQ(A.TeamfightStats.DamageTaken, B.TeamfightStats.DamageTaken);
    EXPECT_EQ(A.TeamfightStats.HealingDone, B.TeamfightStats.HealingDone);
    EXPECT_EQ(A.SelectedTalents, B.SelectedTalents);
    EXPECT_EQ(A.SiegeDamage, B.SiegeDamage);
    EXPECT_EQ(A.ExperienceContribution, B.ExperienceContribution);
    EXPECT_EQ(A.TimeSpentDead, B.TimeSpentDead);
    EXPECT_EQ(A.RawScores, B.RawScores);
}

void ExpectSameRecord(const TStormReplayStatistic& A, const TStormReplayStatistic& B) {
    ASSERT_EQ(A.Players.size(), B.Players.size());
    for (size_t i = 0; i < A.Players.size(); ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        ExpectSamePlayer(A.Players[i], B.Players[i]);
    }
    ASSERT_EQ(A.Observers.size(), B.Observers.size());
    for (size_t i = 0; i < A.Observers.size(); ++i) ExpectSameTag(A.Observers[i], B.Observers[i], "observer");
    ASSERT_EQ(A.DraftInfo.size(), B.DraftInfo.size());
    for (size_t i = 0; i < A.DraftInfo.size(); ++i) {
        EXPECT_EQ(A.DraftInfo[i].HeroType, B.DraftInfo[i].HeroType);
        EXPECT_EQ(A.DraftInfo[i].IsBanned, B.DraftInfo[i].IsBanned);
        EXPECT_EQ(A.DraftInfo[i].IsBlueTeam, B.DraftInfo[i].IsBlueTeam);
    }
    EXPECT_EQ(A.ScoreNames, B.ScoreNames);
    EXPECT_EQ(A.Realm, B.Realm);
    EXPECT_EQ(A.TeamTakedowns, B.TeamTakedowns);
    EXPECT_EQ(A.IsCompilted, B.IsCompilted);
    EXPECT_EQ(A.GameMode, B.GameMode);
    EXPECT_EQ(A.GameEndTime, B.GameEndTime);
    EXPECT_EQ(A.TeamLevel, B.TeamLevel);
    EXPECT_EQ(A.WinnerTeam, B.WinnerTeam);
    EXPECT_EQ(A.LocalizedMapName, B.LocalizedMapName);
    EXPECT_EQ(A.MapFileCheckSum, B.MapFileCheckSum);
    EXPECT_EQ(A.ModMapFileCheckSum, B.ModMapFileCheckSum);
    EXPECT_EQ(FormatISO8601(A.Timestamp), FormatISO8601(B.Timestamp));
    EXPECT_EQ(A.Timestamp.DayOfWeek, B.Timestamp.DayOfWeek);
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
        const TOutcome full = Compute(file, ReplayFilesAll);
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
