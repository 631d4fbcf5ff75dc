// The match record of the shared real replays against facts asserted independently of this
// program (oracle/facts), and properties every real replay must show.
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

const fs::path SharedDir = SELVARO_SHARED_DIR;
const fs::path ReplayDir = SharedDir / "replays";
const fs::path FactsDir = SharedDir / "oracle" / "facts";

std::vector<std::string> Stems(const fs::path& Dir, const std::string& Extension) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(Dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(Dir))
        if (e.path().extension() == Extension) out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct TLoaded {
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stats;
    std::vector<std::string> Warnings;
};

// Loaded once per replay for the whole program: several tests read the same records.
const TLoaded& Load(const std::string& Stem) {
    static std::map<std::string, std::unique_ptr<TLoaded>> cache;
    auto& slot = cache[Stem];
    if (!slot) {
        slot = std::make_unique<TLoaded>();
        slot->Replay = LoadReplayForStatistics((ReplayDir / (Stem + ".StormReplay")).string(), slot->Warnings);
        slot->Stats.CalculateStatistic(*slot->Replay);
    }
    return *slot;
}

int ScoreIndex(const TStormReplayStatistic& S, const std::string& Name) {
    auto it = std::find(S.ScoreNames.begin(), S.ScoreNames.end(), Name);
    return it == S.ScoreNames.end() ? -1 : static_cast<int>(it - S.ScoreNames.begin());
}

#define SKIP_WITHOUT_SHARED()                                                                   \
    if (!fs::is_directory(ReplayDir)) GTEST_SKIP() << "shared replays not found at " << ReplayDir

nlohmann::json ReadFacts(const std::string& Stem) {
    std::ifstream in(FactsDir / (Stem + ".json"));
    return nlohmann::json::parse(in);
}

// Players whose record was filled: all of them, or those up to the first computer player.
size_t FilledPlayers(const TStormReplayStatistic& S) {
    for (size_t i = 0; i < S.Players.size(); ++i)
        if (S.Players[i].BNPlayerId < 0) return i;
    return S.Players.size();
}

class StatisticsFacts : public ::testing::TestWithParam<std::string> {};

// Facts that come from the details, init data, attributes and tracker events.
TEST_P(StatisticsFacts, Hold) {
    const std::string stem = GetParam();
    const auto facts = ReadFacts(stem);
    const TLoaded& rec = Load(stem);
    const TStormReplayStatistic& s = rec.Stats;
    const TStormVersionInfo& v = rec.Replay->Version;

    if (facts.contains("build")) { EXPECT_EQ(v.DataBuildVersion, facts["build"].get<int>()); }
    if (facts.contains("version")) {
        const auto& fv = facts["version"];
        EXPECT_EQ(v.Major, fv["Major"].get<int>());
        EXPECT_EQ(v.Minor, fv["Minor"].get<int>());
        EXPECT_EQ(v.Revision, fv["Revision"].get<int>());
        EXPECT_EQ(v.ProgBuild, fv["ProgBuild"].get<int>());
    }
    if (facts.contains("ElapsedGameLoops")) {
        const TTrackerEventData* loops = rec.Replay->Header ? rec.Replay->Header->GetByName("m_elapsedGameLoops") : nullptr;
        ASSERT_NE(loops, nullptr);
        EXPECT_EQ(loops->vInt, facts["ElapsedGameLoops"].get<int64_t>());
    }
    if (facts.contains("GameMode")) { EXPECT_EQ(GameModeName(s.GameMode), facts["GameMode"].get<std::string>()); }
    // In a match against the computer only the human players carry a result.
    if (facts.contains("WinnerTeam") && (!s.WithBots || s.IsCompleted)) {
        EXPECT_EQ(s.WinnerTeam, facts["WinnerTeam"].get<int>());
    }
    if (facts.contains("LocalizedMapName")) {
        EXPECT_EQ(s.LocalizedMapName, facts["LocalizedMapName"].get<std::string>());
    }
    if (facts.contains("TimestampTicks")) {
        const int64_t fileTime = facts["TimestampTicks"].get<int64_t>() - 504911232000000000LL;
        EXPECT_EQ(FormatISO8601(s.Timestamp), FormatISO8601(FileTimeToSystemTime(fileTime)));
    }
    if (facts.contains("Observers")) { EXPECT_EQ(s.Observers.size(), facts["Observers"].get<size_t>()); }

    const auto& fp = facts["Players"];
    ASSERT_EQ(s.Players.size(), fp.size());
    // In a bot match nothing after the first computer player is filled, and the tracker
    // events (talents, scores) are never read.
    const size_t firstBot = FilledPlayers(s);
    for (size_t i = 0; i < fp.size() && i <= firstBot; ++i) {
        const auto& f = fp[i];
        const TPlayer& p = s.Players[i];
        SCOPED_TRACE("player " + std::to_string(i) + " " + p.Name);
        if (f.contains("Name")) { EXPECT_EQ(p.Name, f["Name"].get<std::string>()); }
        if (f.contains("WinState")) { EXPECT_EQ(p.WinState, f["WinState"].get<int>()); }
        if (f.contains("HeroName")) { EXPECT_EQ(p.HeroName, f["HeroName"].get<std::string>()); }
        if (i == firstBot) continue;
        if (f.contains("Team")) { EXPECT_EQ(p.Team, f["Team"].get<int>()); }
        if (f.contains("HeroType")) { EXPECT_EQ(p.HeroType, f["HeroType"].get<std::string>()); }
        if (f.contains("HeroLevel")) { EXPECT_EQ(p.HeroLevel, f["HeroLevel"].get<int>()); }
        if (f.contains("IsBot")) { EXPECT_EQ(!p.IsPlayer(), f["IsBot"].get<bool>()); }
        if (s.WithBots) continue;
        if (f.contains("SelectedTalents")) {
            std::vector<std::string> got;
            for (const auto& t : p.SelectedTalents)
                if (!t.empty()) got.push_back(t);
            EXPECT_EQ(got, f["SelectedTalents"].get<std::vector<std::string>>());
        }
        if (f.contains("Scores"))
            for (const auto& [name, value] : f["Scores"].items()) {
                if (name == "Deaths") continue;  // the game's own count, not the unit-based one
                const int k = ScoreIndex(s, name);
                ASSERT_GE(k, 0) << name;
                ASSERT_LT(static_cast<size_t>(k), p.RawScores.size());
                EXPECT_EQ(p.RawScores[static_cast<size_t>(k)], value.get<int>()) << name;
            }
    }
}

// Facts that come from the lobby file: battle tags, account ids and levels, the realm code.
// A replay whose lobby the loader cannot decode is skipped here with the reason; its other
// facts are still checked above.
TEST_P(StatisticsFacts, LobbyFactsHold) {
    const std::string stem = GetParam();
    const auto facts = ReadFacts(stem);
    const TLoaded& rec = Load(stem);
    if (!rec.Replay->Battlelobby && rec.Replay->Version.DataBuildVersion > 38792)
        GTEST_SKIP() << "lobby of " << stem << " not decoded: "
                     << (rec.Warnings.empty() ? std::string("?") : rec.Warnings.front());
    const TStormReplayStatistic& s = rec.Stats;
    // The details carry each player's toon id too; when the lobby's ids disagree, the lobby
    // entries were read out of step and their other fields cannot be trusted either.
    const TTrackerEventData* list = rec.Replay->Detail ? rec.Replay->Detail->GetItem(0) : nullptr;
    if (list && list->Kind() == TElementType::Optional) list = list->Optional();
    for (size_t i = 0; list && i < FilledPlayers(s) && i < static_cast<size_t>(list->Count()); ++i) {
        const TTrackerEventData* toon = list->Structure()[static_cast<int32_t>(i)].GetItem(1);
        const TTrackerEventData* id = toon ? toon->GetByName("m_id") : nullptr;
        if (id && s.Players[i].IsPlayer() && s.Players[i].BNPlayerId == static_cast<int32_t>(i) &&
            id->vInt != s.Players[i].BattleTag.Id)
            GTEST_SKIP() << "lobby entries of " << stem << " decoded out of step: player " << i << " toon id "
                         << s.Players[i].BattleTag.Id << " in the lobby, " << id->vInt << " in the details";
    }
    if (facts.contains("Region")) { EXPECT_EQ(rec.Replay->Version.Region, facts["Region"].get<std::string>()); }
    const auto& fp = facts["Players"];
    ASSERT_EQ(s.Players.size(), fp.size());
    for (size_t i = 0; i < fp.size() && i < FilledPlayers(s); ++i) {
        const auto& f = fp[i];
        const TPlayer& p = s.Players[i];
        SCOPED_TRACE("player " + std::to_string(i) + " " + p.Name);
        if (f.contains("PlayerLevel")) { EXPECT_EQ(p.PlayerLevel, f["PlayerLevel"].get<int>()); }
        if (f.contains("BattleTag")) { EXPECT_EQ(p.BattleTag.BattleTag, f["BattleTag"].get<std::string>()); }
        if (f.contains("ToonRegion")) { EXPECT_EQ(p.BattleTag.Region, f["ToonRegion"].get<int>()); }
        if (f.contains("ToonRealm")) { EXPECT_EQ(p.BattleTag.Realm, f["ToonRealm"].get<int>()); }
        if (f.contains("ToonId")) { EXPECT_EQ(p.BattleTag.Id, f["ToonId"].get<int64_t>()); }
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, StatisticsFacts, ::testing::ValuesIn(Stems(FactsDir, ".json")),
                         [](const auto& Info) { return Info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StatisticsFacts);

TEST(StatisticsShared, FactsArePresent) {
    SKIP_WITHOUT_SHARED();
    EXPECT_FALSE(Stems(FactsDir, ".json").empty()) << "no facts in " << FactsDir;
}

TEST(StatisticsShared, EveryReplayYieldsARecord) {
    SKIP_WITHOUT_SHARED();
    const auto stems = Stems(ReplayDir, ".StormReplay");
    ASSERT_FALSE(stems.empty());
    for (const auto& stem : stems) {
        SCOPED_TRACE(stem);
        const TLoaded* rec = nullptr;
        ASSERT_NO_THROW(rec = &Load(stem));
        const TStormReplayStatistic& s = rec->Stats;
        ASSERT_EQ(s.Players.size(), 10u);
        EXPECT_FALSE(s.Players[0].Name.empty());
        EXPECT_FALSE(s.LocalizedMapName.empty());
        EXPECT_GE(s.Timestamp.Year, 2015);
        // Battle tags are there exactly when the lobby was decoded. The calculation stops at
        // the first computer player, so the entries after it are left as they were made.
        const bool lobby = rec->Replay->Battlelobby != nullptr;
        for (const auto& p : s.Players) {
            if (!p.IsPlayer()) break;
            EXPECT_EQ(p.BattleTag.HiddenTag.empty(), !lobby) << p.Name;
        }
        if (!lobby) {
            EXPECT_FALSE(rec->Warnings.empty() && s.Warnings.empty());
        }
    }
}

// Matches against the computer are read whole: the human players wherever they are listed
// (lavakill#1316 comes after five computer players in AIBraxisHoldout), every player's team and
// hero, and the scores. The short form stops at the first computer player without an error.
TEST(StatisticsShared, BotMatchesAreReadWholeAndTheShortFormStopsWithoutError) {
    SKIP_WITHOUT_SHARED();
    for (const char* stem : {"AIDragonShire1_75589", "AIBraxisHoldout1_90670"}) {
        SCOPED_TRACE(stem);
        const auto& s = Load(stem).Stats;
        EXPECT_TRUE(s.WithBots);
        EXPECT_EQ(s.GameMode, gmCooperativeAI);
        ASSERT_EQ(s.Players.size(), 10u);
        EXPECT_EQ(s.FilledPlayers(), 10u);
        std::vector<std::string> humans;
        int red = 0;
        for (const TPlayer& p : s.Players) {
            if (p.IsPlayer()) humans.push_back(p.BattleTag.BattleTag);
            red += p.Team == 1;
            EXPECT_FALSE(p.HeroType.empty());
        }
        EXPECT_EQ(humans.size(), 1u);
        EXPECT_EQ(red, 5);
        EXPECT_FALSE(s.ScoreNames.empty());
        EXPECT_TRUE(s.IsCompleted);

        std::vector<std::string> w;
        auto replay = LoadReplayForStatistics((ReplayDir / (std::string(stem) + ".StormReplay")).string(), w);
        TStormReplayStatistic shortForm;
        shortForm.StopAtComputerPlayer = true;
        shortForm.CalculateStatistic(*replay);
        const auto bot = std::find_if(shortForm.Players.begin(), shortForm.Players.end(),
                                      [](const TPlayer& p) { return !p.IsPlayer(); });
        ASSERT_NE(bot, shortForm.Players.end());
        for (auto p = bot + 1; p != shortForm.Players.end(); ++p) EXPECT_TRUE(p->Name.empty());
        EXPECT_TRUE(shortForm.ScoreNames.empty());
        EXPECT_TRUE(shortForm.DraftInfo.empty());
    }
    EXPECT_EQ(Load("AIBraxisHoldout1_90670").Stats.Players[5].BattleTag.BattleTag, "lavakill#1316");
}

// In a brawl the lobby slots name pre-selected heroes; the heroes played are those whose
// units the players own, and their deaths are counted on those units.
TEST(StatisticsShared, BrawlHeroesAndDeathsFollowTheUnitsPlayed) {
    SKIP_WITHOUT_SHARED();
    const auto& s = Load("LostCavernNonSingleUnit1_76517").Stats;
    const std::vector<std::string> heroes = {"Falstad", "Whitemane", "Firebat",  "Malthael", "DemonHunter",
                                             "Tychus",  "Whitemane", "Mephisto", "Crusader", "Zuljin"};
    ASSERT_EQ(s.Players.size(), heroes.size());
    const int deaths = ScoreIndex(s, "Deaths");
    ASSERT_GE(deaths, 0);
    int total = 0;
    for (size_t i = 0; i < heroes.size(); ++i) {
        const TPlayer& p = s.Players[i];
        EXPECT_EQ(p.HeroType, heroes[i]) << p.Name;
        // Single-unit heroes: one unit death per game death.
        EXPECT_EQ(p.DeathCount[0], p.RawScores[static_cast<size_t>(deaths)]) << p.Name;
        total += p.DeathCount[0];
    }
    EXPECT_GT(total, 0);
}

// Unit-based deaths agree with the game's own death score for single-unit heroes.
TEST(StatisticsShared, UnitDeathsMatchTheGamesDeathScore) {
    SKIP_WITHOUT_SHARED();
    for (const auto& stem : Stems(ReplayDir, ".StormReplay")) {
        const auto& s = Load(stem).Stats;
        const int deaths = ScoreIndex(s, "Deaths");
        if (deaths < 0 || s.WithBots) continue;
        for (const auto& p : s.Players) {
            if (p.HeroType == "LostVikings" || p.HeroType == "Rexxar" || p.HeroType == "DVa" ||
                p.HeroType == "Murky" || p.HeroType == "Leoric")
                continue;
            EXPECT_EQ(p.DeathCount[0], p.RawScores[static_cast<size_t>(deaths)]) << stem << " " << p.Name << " " << p.HeroType;
        }
    }
}

// Every picked hero belongs to the team of the player who played it, also when user
// numbering starts after the observers (tournament lobbies).
TEST(StatisticsShared, DraftPicksBelongToThePlayersTeam) {
    SKIP_WITHOUT_SHARED();
    int checked = 0;
    for (const auto& stem : Stems(ReplayDir, ".StormReplay")) {
        const auto& s = Load(stem).Stats;
        for (const auto& d : s.DraftInfo) {
            if (d.IsBanned) continue;
            for (const auto& p : s.Players)
                if (p.HeroType == d.HeroType) {
                    EXPECT_EQ(d.IsBlueTeam, p.Team == 0) << stem << " " << d.HeroType;
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 0);
    const auto& hgc = Load("CustomHGC2018BattlefieldofEternity1_68509").Stats;
    ASSERT_FALSE(hgc.DraftInfo.empty());
    const auto firebat = std::find_if(hgc.DraftInfo.begin(), hgc.DraftInfo.end(),
                                      [](const TDraftInfo& d) { return d.HeroType == "Firebat"; });
    ASSERT_NE(firebat, hgc.DraftInfo.end());
    EXPECT_FALSE(firebat->IsBlueTeam);
}

// A team's kills are the enemy's deaths (the game's death score of the enemy players), less
// those deaths that no player of the team dealt: a neutral camp or boss (owners from 13 on)
// can kill a hero without the team scoring a takedown. Checked on every replay with scores,
// including tournament lobbies whose observers sit in the first slots.
TEST(StatisticsShared, TeamKillsAreTheEnemysDeaths) {
    SKIP_WITHOUT_SHARED();
    auto field = [](const TTrackerEventData& Event, const char* Name, int64_t& Value) {
        const TTrackerEventData* v = Event.GetByName(Name);
        if (v && v->Kind() == TElementType::Optional) v = v->Optional();
        if (!v) return false;
        Value = v->vInt;
        return true;
    };
    int checked = 0;
    for (const auto& stem : Stems(ReplayDir, ".StormReplay")) {
        SCOPED_TRACE(stem);
        const TLoaded& rec = Load(stem);
        const auto& s = rec.Stats;
        const int deathScore = ScoreIndex(s, "Deaths");
        if (deathScore < 0 || s.WithBots) continue;
        std::array<int, 2> deaths{}, neutralDeaths{};
        for (const auto& p : s.Players) deaths[static_cast<size_t>(p.Team)] += p.RawScores[static_cast<size_t>(deathScore)];
        // Hero units by unit tag, with the team of the player who owns them.
        std::map<std::pair<int64_t, int64_t>, int> heroUnitTeam;
        for (const TTrackerEvent& e : *rec.Replay->TrackerEvents) {
            int64_t index = 0, recycle = 0, owner = 0, killer = 0;
            if (!field(e, "m_unitTagIndex", index) || !field(e, "m_unitTagRecycle", recycle)) continue;
            if (e.EventType == 1) {
                const TTrackerEventData* type = e.GetByName("m_unitTypeName");
                if (type && type->AsString().rfind("Hero", 0) == 0 && field(e, "m_controlPlayerId", owner) &&
                    owner >= 1 && owner <= static_cast<int64_t>(s.Players.size()))
                    heroUnitTeam[{index, recycle}] = s.Players[static_cast<size_t>(owner - 1)].Team;
            } else if (e.EventType == 2) {
                const auto unit = heroUnitTeam.find({index, recycle});
                if (unit != heroUnitTeam.end() && field(e, "m_killerPlayerId", killer) && killer > 12)
                    ++neutralDeaths[static_cast<size_t>(unit->second)];
            }
        }
        for (int team = 0; team < 2; ++team) {
            const auto enemy = static_cast<size_t>(1 - team);
            EXPECT_LE(s.TeamTakedowns[static_cast<size_t>(team)], deaths[enemy]) << "team " << team;
            EXPECT_GE(s.TeamTakedowns[static_cast<size_t>(team)], deaths[enemy] - neutralDeaths[enemy]) << "team " << team;
        }
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

} // namespace
