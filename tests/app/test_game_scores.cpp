// Every number shown for a player of a match is the game's own score of that name, as the game's
// score screen shows it: compared, for every shared replay, with the score results of the
// reference decode — the statistics record, the view (`show --json` prints it), the overlay's
// last-match object, and the match history (its match list, player table and summary).
#include "app/MatchJson.h"
#include "app/ReplayView.h"
#include "services/DatabaseScripts.h"
#include "services/HistorySummary.h"
#include "services/MatchHistory.h"
#include "services/uDM.h"

#include "OracleScores.h"
#include "CASCWriter.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

using namespace selvaro;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

const fs::path SharedDir = SELVARO_SHARED_DIR;

// The numbers of a player object (view JSON and last match) that are scores, by the score's name.
const std::map<std::string, std::string> cScoreOfKey = {
    {"/takedowns", "Takedowns"},
    {"/last_hits", "SoloKill"},
    {"/deaths", "Deaths"},
    {"/assists", "Assists"},
    {"/siege_damage", "SiegeDamage"},
    {"/hero_damage", "HeroDamage"},
    {"/healing", "Healing"},
    {"/damage_taken", "DamageTaken"},
    {"/teamfight/hero_damage", "TeamfightHeroDamage"},
    {"/teamfight/healing", "TeamfightHealingDone"},
    {"/teamfight/damage_taken", "TeamfightDamageTaken"},
};
// Its other numbers: the line's place, the team, the levels (hero level from the attributes,
// account level from the lobby) and the weighted deaths the counters add.
const std::set<std::string> cOtherKeys = {"/index", "/team", "/hero_level", "/level", "/counted_deaths"};

// Every number of a player object is either a score equal to the game's or one of the others.
void ExpectPlayerNumbers(const json& Player, const test::TOraclePlayer& Expected, bool Scored) {
    const json flat = Player.flatten();
    for (const auto& [key, value] : flat.items()) {
        if (!value.is_number() || key.rfind("/talents/", 0) == 0) continue;
        const auto score = cScoreOfKey.find(key);
        if (score == cScoreOfKey.end()) {
            EXPECT_TRUE(cOtherKeys.count(key)) << "a number that is no score: " << key;
        } else if (Scored) {
            EXPECT_EQ(value.get<int64_t>(), Expected.Scores.at(score->second)) << key;
        }
    }
}

// The score of a player of the other team than Team (the first one), or of Team itself.
int64_t TeamScore(const test::TOracleMatch& M, int Team, const std::string& Name) {
    for (const auto& p : M.Players)
        if (p.Team == Team) return p.Scores.at(Name);
    return -1;
}

void ExpectView(const test::TOracleMatch& M, const TReplayView& View) {
    ASSERT_EQ(View.Players.size(), M.Players.size()) << "every player has a line, the computer ones too";
    const bool scored = !M.ScoreNames.empty();
    EXPECT_EQ(View.ScoreNames, M.ScoreNames);
    const json whole = ReplayViewJson(View);
    TMatchFacts facts;
    const json last = LastMatchJson(View, facts, nullptr);
    for (size_t i = 0; i < M.Players.size(); ++i) {
        SCOPED_TRACE("player " + std::to_string(i) + " " + M.Players[i].Name);
        const TPlayerView& p = View.Players[i];
        EXPECT_EQ(p.Computer, M.Players[i].Computer);
        EXPECT_EQ(p.Team, M.Players[i].Team);
        EXPECT_FALSE(p.HeroId.empty());
        EXPECT_EQ(whole["players"][i]["computer"], M.Players[i].Computer);
        ExpectPlayerNumbers(whole["players"][i], M.Players[i], scored);
        ExpectPlayerNumbers(last["players"][i], M.Players[i], scored);
        for (size_t r = 0; r < M.ScoreNames.size(); ++r)
            EXPECT_EQ(View.Scores[r][i], M.Players[i].Scores.at(M.ScoreNames[r])) << M.ScoreNames[r];
        if (!scored) {
            EXPECT_EQ(p.Deaths, std::lround(p.CountedDeaths)) << "only the unit deaths are known";
        }
    }
    if (!scored) return;
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(View.Levels[t], TeamScore(M, t, "Level"));
        // "TeamTakedowns" counts the takedowns against a team: the other team's.
        EXPECT_EQ(View.Takedowns[t], TeamScore(M, 1 - t, "TeamTakedowns"));
        EXPECT_EQ(last["teams"][t]["takedowns"], View.Takedowns[t]);
    }
}

void ExpectRecord(const test::TOracleMatch& M, const TStormReplayStatistic& S) {
    ASSERT_EQ(S.Players.size(), M.Players.size());
    EXPECT_EQ(S.HasScores(), !M.ScoreNames.empty());
    for (size_t i = 0; i < M.Players.size() && S.HasScores(); ++i) {
        const TPlayer& p = S.Players[i];
        const auto& e = M.Players[i].Scores;
        SCOPED_TRACE("player " + std::to_string(i));
        EXPECT_EQ(p.LastHitKills, e.at("SoloKill"));
        EXPECT_EQ(p.Takedowns, e.at("Takedowns"));
        EXPECT_EQ(p.Deaths, e.at("Deaths"));
        EXPECT_EQ(p.Assists, e.at("Assists"));
    }
}

TEST(GameScores, EveryShownNumberIsTheGameScoreOfItsName) {
    const std::vector<std::string> stems = test::OracleReplayStems(SharedDir);
    if (stems.empty()) GTEST_SKIP() << "shared replays and their reference decodes not found (SELVARO_SHARED_DIR)";
    const std::string dir = test::TempFolder("game-scores");
    TDM dm(dir + "/Cache.sdb", dir + "/Cache");
    SQLite::Database stats(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Database cache(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    UpgradeDatabase(StatsDatabaseScript(), stats);
    UpgradeDatabase(CacheDatabaseScript(), cache);
    TMapNameResolver maps(cache, "/nonexistent", nullptr);  // offline: maps by their details title
    TMatchHistory history(stats, cache, maps);

    // What the history must give each recorded player, by battle tag: one entry per match.
    struct TRecorded {
        int64_t Match;
        const test::TOraclePlayer* Player;
    };
    std::map<std::string, std::vector<TRecorded>> byTag;
    std::vector<test::TOracleMatch> matches;
    matches.reserve(stems.size());
    size_t computers = 0;
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        auto oracle = test::ReadOracleMatch(SharedDir / "oracle", stem);
        if (!oracle) continue;
        matches.push_back(std::move(*oracle));
        const test::TOracleMatch& m = matches.back();
        const std::string file = (SharedDir / "replays" / (stem + ".StormReplay")).string();

        TReplayView view;
        ASSERT_EQ(LoadReplayView(file, dm, view), TReplayViewResult::Ready);
        ExpectView(m, view);
        for (const auto& p : view.Players) computers += p.Computer;

        // The counted record (read on past computer players), which the history is written from.
        std::vector<std::string> warnings;
        auto replay = LoadReplayForStatistics(file, warnings);
        TStormReplayStatistic counted;
        counted.CalculateStatistic(*replay);
        ExpectRecord(m, counted);
        if (!counted.HasScores()) continue;  // the history keeps the unit deaths of those
        ASSERT_TRUE(history.AddMatchHistory(*replay, counted, file));
        SQLite::Statement byHash(stats, "select idHistory from matchHistory where matchHash = ?");
        byHash.bind(1, replay->ReplayHash.AsGUID());
        ASSERT_TRUE(byHash.executeStep());
        const int64_t id = byHash.getColumn(0).getInt64();
        const auto rows = ListMatchPlayers(stats, id);
        // Every human player is recorded, in details order, wherever the computer ones stand.
        std::vector<const test::TOraclePlayer*> humans;
        for (const auto& p : m.Players)
            if (!p.Computer) humans.push_back(&p);
        ASSERT_EQ(rows.size(), humans.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& e = humans[i]->Scores;
            SCOPED_TRACE("history player " + std::to_string(i));
            EXPECT_EQ(rows[i].Takedowns, e.at("Takedowns"));
            EXPECT_EQ(rows[i].Kills, e.at("SoloKill"));
            EXPECT_DOUBLE_EQ(rows[i].Deaths, static_cast<double>(e.at("Deaths")));
            EXPECT_EQ(rows[i].Assists, e.at("Assists"));
            EXPECT_EQ(rows[i].HeroDamage, e.at("HeroDamage"));
            EXPECT_EQ(rows[i].DamageTaken, e.at("DamageTaken"));
            EXPECT_EQ(rows[i].Healing, e.at("Healing"));
            EXPECT_EQ(rows[i].Experience, e.at("ExperienceContribution"));
            if (!rows[i].BattleTag.empty()) byTag[rows[i].BattleTag].push_back({id, humans[i]});
        }
    }
    EXPECT_GT(computers, 0u) << "the shared replays hold matches against the computer";
    ASSERT_FALSE(byTag.empty());

    // Each player's match list and summary give the same numbers.
    for (const auto& [tag, played] : byTag) {
        SCOPED_TRACE(tag);
        THistoryListFilter filter;
        filter.Player = tag;
        std::map<int64_t, THistoryMatchRow> listed;
        for (auto& r : ListHistoryMatches(stats, &cache, filter))
            if (r.WithPlayer) listed[r.Id] = r;
        double kills = 0, deaths = 0, assists = 0, takedowns = 0;
        for (const TRecorded& r : played) {
            ASSERT_TRUE(listed.count(r.Match));
            const THistoryMatchRow& row = listed[r.Match];
            const auto& e = r.Player->Scores;
            EXPECT_EQ(row.Takedowns, e.at("Takedowns"));
            EXPECT_EQ(row.Kills, e.at("SoloKill"));
            EXPECT_DOUBLE_EQ(row.Deaths, static_cast<double>(e.at("Deaths")));
            EXPECT_EQ(row.Assists, e.at("Assists"));
            kills += static_cast<double>(e.at("SoloKill"));
            deaths += static_cast<double>(e.at("Deaths"));
            assists += static_cast<double>(e.at("Assists"));
            takedowns += static_cast<double>(e.at("Takedowns"));
        }
        THistorySummaryFilter summaryFilter;
        summaryFilter.Player = tag;
        const THistorySummary s = SummarizeHistory(stats, &cache, summaryFilter);
        const double n = static_cast<double>(played.size());
        ASSERT_EQ(s.Total.Matches, static_cast<int32_t>(played.size()));
        EXPECT_DOUBLE_EQ(s.Total.Kills, kills / n);
        EXPECT_DOUBLE_EQ(s.Total.Deaths, deaths / n);
        EXPECT_DOUBLE_EQ(s.Total.Assists, assists / n);
        EXPECT_DOUBLE_EQ(s.Total.Takedowns, takedowns / n);
    }
}

} // namespace
