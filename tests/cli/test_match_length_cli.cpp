// A match's length is one value wherever it is shown: stats (text and JSON), show and the
// match history. Replays of the oldest builds carry no score result; their length comes from
// the header's elapsed game time instead of showing 0:00.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

TEST(MatchLengthCli, StatsShowAndHistoryAgree) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path replays = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (!fs::exists(replays)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_match_length_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string settings = " --settings '" + (dir / "s").string() + "'";
    // The header's elapsed game loops, or the loop of the score result, less the 610 loops
    // before the match clock starts, at 16 loops a second.
    // The history records only replays with a lobby (from build 38793 on): it names the map.
    struct TCase {
        const char* Replay;
        int Seconds;
        const char* Text;
        bool History;
    } cases[] = {
        {"Replay_36144.StormReplay", (24412 - 610) / 16, "24:47", false},        // no score result
        {"TowersofDoom1_39445.StormReplay", (18632 - 610) / 16, "18:46", true},  // no score result
        {"HanamuraSL1_89566.StormReplay", (15853 - 610) / 16, "15:52", true},    // score result at 15853
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Replay);
        const std::string file = (replays / c.Replay).string();
        TCliRun r = RunCli("stats --json '" + file + "'", false);
        ASSERT_EQ(r.Code, 0) << r.Out;
        EXPECT_EQ(nlohmann::json::parse(r.Out)["MatchLength"], c.Seconds) << r.Out;
        r = RunCli("stats '" + file + "'", false);
        EXPECT_NE(r.Out.find(std::string("Length: ") + c.Text + " "), std::string::npos) << r.Out;
        r = RunCli("show --offline --json '" + file + "'" + settings, false);
        ASSERT_EQ(r.Code, 0) << r.Out;
        EXPECT_EQ(nlohmann::json::parse(r.Out)["length"], c.Text) << r.Out;
        if (!c.History) continue;
        r = RunCli("history add --offline '" + file + "'" + settings, true);
        EXPECT_EQ(r.Code, 0) << r.Out;
    }
    const TCliRun list = RunCli("history list" + settings, false);
    for (const auto& c : cases)
        if (c.History) EXPECT_NE(list.Out.find(std::string(" ") + c.Text + "  "), std::string::npos) << list.Out;
    fs::remove_all(dir);
}
