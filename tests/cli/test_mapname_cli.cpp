// The mapname command: a replay's map named through a depot server (a local stand-in), then
// again offline from what the cache database recorded.
#include "CliRunner.h"
#include "DepotStandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

TEST(MapNameCli, NamesTheMapAndRemembersIt) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_mapname_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);

    TDepotStandIn depot("(10)Hanamura.StormMap");

    // XDG_DATA_HOME keeps the machine's own download cache out of the test.
    const std::string env = "XDG_DATA_HOME='" + (dir / "data").string() + "'";
    const std::string args = "mapname '" + replay.string() + "' --settings '" + (dir / "s").string() + "'";
    // The depot server comes from the settings.
    fs::create_directories(dir / "s");
    std::ofstream(dir / "s" / "Settings.ini") << "[main]\ndepot.server=" << depot.Address() << "\n";
    TCliRun r = RunCli(args, true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, replay.string() + ": map 9 (10)hanamura.stormmap (ханамура)\n");
    EXPECT_EQ(depot.Headers, 1);
    depot.Stop();

    // Offline now: the hash is known to the cache database.
    r = RunCli(args + " --offline", true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, replay.string() + ": map 9 (10)hanamura.stormmap (ханамура)\n");
    // A fresh settings folder offline has nothing to go by.
    r = RunCli("mapname '" + replay.string() + "' --settings '" + (dir / "t").string() + "' --offline", true, env);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, replay.string() + ": Can't extract map data\n");
    fs::remove_all(dir);
}
