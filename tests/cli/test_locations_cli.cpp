// selvaro-cli locations on a fake home folder: what is found, what is used and why.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace selvaro::test;

#ifndef _WIN32
// Builds a throwaway home folder and runs `locations` against it three times, each step changing
// what the one before left on disk. First two Wine prefixes exist and the discovered places are
// listed; then an option and a settings file override them while the prefixes are still there;
// last the home is emptied and the fallback path is shown. Each run gets its HOME through the same
// env string, so the folder on disk, not the machine's real home, decides the output.
TEST(LocationsCommand, ListsEveryPlaceFoundAndWhatIsUsed) {
    const fs::path home = fs::temp_directory_path() / ("selvaro_locations_" + std::to_string(::getpid()));
    fs::remove_all(home);
    // Creates the Accounts and Temp folders but not TempWriteReplayP1 below Temp. The lobby file
    // path expected further down is therefore one that does not exist yet and has to be printed
    // all the same.
    const auto prefix = [&](const fs::path& p) {
        fs::create_directories(p / "drive_c/users/steamuser/Documents/Heroes of the Storm/Accounts/1");
        fs::create_directories(p / "drive_c/users/steamuser/AppData/Local/Temp");
    };
    prefix(home / ".wine");
    prefix(home / ".local/share/Steam/steamapps/compatdata/4000000001/pfx");
    // The installation goes into ~/.wine alone, so the installation line below must name that
    // prefix and not the Proton one.
    fs::create_directories(home / ".wine/drive_c/Program Files (x86)/Heroes of the Storm/HeroesData");
    std::ofstream(home / ".wine/drive_c/Program Files (x86)/Heroes of the Storm/.build.info") << "x\n";
    // env -i drops the caller's whole environment, so no variable of the machine can point the
    // search elsewhere; HOME and PATH are the two put back.
    const std::string env = "env -i HOME='" + home.string() + "' PATH=/usr/bin:/bin";

    auto r = RunCli("locations", false, env);
    ASSERT_EQ(r.Code, 0) << r.Out;
    const std::string wine = home.string() + "/.wine";
    const std::string proton = home.string() + "/.local/share/Steam/steamapps/compatdata/4000000001/pfx";
    EXPECT_NE(r.Out.find("  " + wine + "  (~/.wine)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("  " + proton + "  (Proton prefix of Steam app 4000000001)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("  accounts: " + wine + "/drive_c/users/steamuser/Documents/Heroes of the Storm/Accounts  "
                         "(found through ~/.wine (first of 2 found, all watched))\n    lobby file: " +
                         wine + "/drive_c/users/steamuser/AppData/Local/Temp/Heroes of the Storm/TempWriteReplayP1/"
                                "replay.server.battlelobby\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("  accounts: " + proton + "/drive_c/users/steamuser/Documents/Heroes of the Storm/Accounts  "
                         "(found through Proton prefix of Steam app 4000000001 (also watched))"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("  installation: " + wine + "/drive_c/Program Files (x86)/Heroes of the Storm  (found through "
                         "~/.wine (the prefix of the watched replays))"),
              std::string::npos)
        << r.Out;

    // An explicit folder and setting win over what was found.
    fs::create_directories(home / "Selvaro");
    // Neither /games/hots nor /data/Accounts is created by the test: both are expected back
    // exactly as given. The two prefixes are still in place, so the missing "(also watched)" shows
    // that --accounts replaces the found folders and does not add to them.
    std::ofstream(home / "Selvaro/Settings.ini") << "[main]\nReleaseDir=/games/hots\n";
    r = RunCli("locations --accounts /data/Accounts --settings '" + (home / "Selvaro").string() + "'", false, env);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("  accounts: /data/Accounts  (given as an option)\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("(also watched)"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("  installation: /games/hots  (the ReleaseDir setting)\n"), std::string::npos) << r.Out;

    // Nothing of the game: the Documents folder's place, watched once it appears.
    fs::remove_all(home);
    // The home exists again but is empty: both prefixes and the Selvaro settings of the last step
    // are gone, so the expected path is built from HOME alone.
    fs::create_directories(home);
    r = RunCli("locations", false, env);
    EXPECT_NE(r.Out.find("No Wine prefix found."), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("  accounts: " + home.string() + "/Documents/Heroes of the Storm/Accounts  (nothing found"),
              std::string::npos)
        << r.Out;
    fs::remove_all(home);
}
#endif
