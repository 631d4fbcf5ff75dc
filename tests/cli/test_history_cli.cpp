// The history command: a folder of replays recorded through a stand-in depot server, a repeat
// refused, failures listed with their paths, and the list of recorded matches.
#include "CliRunner.h"
#include "DepotStandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

TEST(HistoryCli, RecordsAFolderOnceAndListsIt) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (!fs::exists(shared)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_history_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "replays");
    for (const char* name : {"HanamuraTemple1_75132.StormReplay", "SilverCity1_85267.StormReplay"})
        fs::copy_file(shared / name, dir / "replays" / name);
    std::ofstream(dir / "replays" / "Broken.StormReplay") << "not a replay";

    TDepotStandIn depot("(10)Hanamura.StormMap");

    const std::string env = "XDG_DATA_HOME='" + (dir / "data").string() + "'";
    const std::string settings = " --settings '" + (dir / "s").string() + "'";
    const std::string folder = (dir / "replays").string();
    TCliRun r = RunCli("history add '" + folder + "'" + settings + " --depot " + depot.Address(), true, env);
    depot.Stop();
    EXPECT_EQ(r.Code, 1) << r.Out;  // the broken file
    EXPECT_NE(r.Out.find(folder + "/HanamuraTemple1_75132.StormReplay: added\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(folder + "/SilverCity1_85267.StormReplay: added\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(folder + "/Broken.StormReplay    "), std::string::npos) << r.Out;

    // Again, offline: the maps are known now and both matches are recorded already.
    r = RunCli("history add '" + folder + "/HanamuraTemple1_75132.StormReplay'" + settings + " --offline", true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, folder + "/HanamuraTemple1_75132.StormReplay: already recorded\n");

    r = RunCli("history list" + settings, true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Lines().size(), 2u) << r.Out;
    EXPECT_NE(r.Out.find("gmQuickMatch  build 75132  map 9"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("players 10  " + folder + "/HanamuraTemple1_75132.StormReplay"), std::string::npos) << r.Out;
    fs::remove_all(dir);
}
