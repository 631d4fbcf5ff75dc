// The stats command as a user runs it: one JSON object per file, failures reported in line
// and counted in the exit code.
#include "CliRunner.h"
#include "OracleScores.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace selvaro::test;

namespace {

// Runs `stats` as a separate program and compares its output with known facts of shared replays
// and with scores read from the oracle folder. One test passes three files in a single JSON call,
// so success, failure and a match with computer players are covered by one run; the other looks
// for names in the plain text form. Both begin with the skip macro, because a build without the
// program or the replays has nothing to compare.
const fs::path Cli = CliPath;
const fs::path Replays = fs::path(SELVARO_SHARED_DIR) / "replays";

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave just the helper and the test would carry on. It expands to two if statements, so use
// it as a statement of its own, not as the body of an unbraced if.
#define SKIP_WITHOUT_CLI_OR_REPLAYS()                                                           \
    if (!fs::exists(Cli)) GTEST_SKIP() << "selvaro-cli not built at " << Cli;                    \
    if (!fs::is_directory(Replays)) GTEST_SKIP() << "shared replays not found at " << Replays

TEST(StatsCommand, JsonPerFileWithFailuresReported) {
    SKIP_WITHOUT_CLI_OR_REPLAYS();
    const std::string good = (Replays / "VolskayaFoundry1_77548.StormReplay").string();
    // The missing file stands in the middle on purpose: the third output line then proves that the
    // command goes on after a failure. Output lines follow the order of the arguments.
    const TCliRun run = RunCli("stats --json \"" + good + "\" \"" + (Replays / "missing.StormReplay").string() + "\" \"" +
                                   (Replays / "AIDragonShire1_75589.StormReplay").string() + "\"",
                               false);
    EXPECT_EQ(run.Code, 1);
    const auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 3u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["file"], good);
    EXPECT_EQ(first["GameMode"], "gmNexusLeague");
    EXPECT_EQ(first["WinnerTeam"], 1);
    EXPECT_EQ(first["Version"]["DataBuildVersion"], 77548);
    EXPECT_EQ(first["Timestamp"], "2019-12-16T00:59:46.252Z");
    EXPECT_EQ(first["ReplayHash"].get<std::string>().size(), 38u);
    // An ASSERT, since the JSON object is const and nlohmann's operator[] does not check the index
    // of a const array; a short list must stop the test before the players are read.
    ASSERT_EQ(first["Players"].size(), 10u);
    const auto& steph = first["Players"][0];
    EXPECT_EQ(steph["Name"], "Steph");
    EXPECT_EQ(steph["HeroType"], "Greymane");
    EXPECT_EQ(steph["SelectedTalents"][0], "GreymaneInnerBeastViciousness");
    EXPECT_EQ(steph["SelectedTalents"].size(), 7u);
    EXPECT_EQ(steph["DeathCount"].size(), 3u);
    EXPECT_TRUE(steph["BatleTag"].contains("HiddenTag"));
    // The game's own scores under their names (SimpleDeath stays the weighted count the counters add).
    const auto oracle = ReadOracleMatch(fs::path(SELVARO_SHARED_DIR) / "oracle", "VolskayaFoundry1_77548");
    ASSERT_TRUE(oracle);
    for (size_t i = 0; i < 10; ++i) {
        const auto& p = first["Players"][i];
        // Players are paired with the oracle by position, so both lists must keep the same order.
        // A score name absent from the oracle makes at() throw, which fails the test.
        const auto& e = oracle->Players[i].Scores;
        EXPECT_EQ(p["Deaths"], e.at("Deaths")) << i;
        EXPECT_EQ(p["Assists"], e.at("Assists")) << i;
        EXPECT_EQ(p["LastHitKills"], e.at("SoloKill")) << i;
        EXPECT_EQ(p["Takedowns"], e.at("Takedowns")) << i;
    }
    int picks = 0;
    // Adds 1 for each entry that is not a ban. DraftInfo may hold bans as well, so its size would
    // not do; ten picks match the ten players.
    for (const auto& d : first["DraftInfo"]) picks += d["IsBanned"] == false;
    EXPECT_EQ(picks, 10);
    // A failed file still yields a parseable line carrying its own name, so a reader can tell
    // which argument it belongs to.
    const auto failed = nlohmann::json::parse(lines[1]);
    EXPECT_TRUE(failed.contains("error"));
    EXPECT_NE(failed["file"].get<std::string>().find("missing.StormReplay"), std::string::npos);
    const auto bots = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(bots["WithBots"], true);
    EXPECT_FALSE(bots.contains("error"));
}

TEST(StatsCommand, SummaryNamesModeAndPlayers) {
    SKIP_WITHOUT_CLI_OR_REPLAYS();
    const TCliRun r = RunCli("stats \"" + (Replays / "LostCavernNonSingleUnit1_76517.StormReplay").string() + "\"", false);
    EXPECT_EQ(r.Code, 0);
    const std::string& all = r.Out;
    // Substrings are searched for, not whole lines, so the summary's layout can change without
    // breaking this test.
    EXPECT_NE(all.find("gmBrawl"), std::string::npos) << all;
    EXPECT_NE(all.find("Lost Cavern"), std::string::npos);
    EXPECT_NE(all.find("Hellblazer"), std::string::npos);
    EXPECT_NE(all.find("Falstad"), std::string::npos);
}

} // namespace
