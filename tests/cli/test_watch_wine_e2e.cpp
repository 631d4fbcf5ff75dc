// The headless program on a Linux machine where the game runs under Wine: started with no
// options and no battle tag, with only HOME pointing at a home folder that holds a Wine
// prefix, it finds the prefix's accounts folder and lobby file by itself and counts the
// player of each replay folder's account.
#include "ChildProcess.h"
#include "ReplayCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32
using namespace selvaro::test;
using namespace selvaro::testing;

namespace {

size_t CountOf(const std::string& Text, const std::string& Needle) {
    size_t n = 0;
    for (size_t p = Text.find(Needle); p != std::string::npos; p = Text.find(Needle, p + 1)) ++n;
    return n;
}

} // namespace

TEST(WatchUnderWine, FindsThePrefixAndCountsTheFoldersAccountWithoutOptions) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    // lavakill#1316 (account 1-Hero-1-1527252) played all three: 7th player of the Nexus
    // League game, 4th of the brawl, 2nd of the quick match.
    const fs::path nexus = shared / "VolskayaFoundry1_77548.StormReplay";
    const fs::path brawl = shared / "LostCavernNonSingleUnit1_76517.StormReplay";
    const fs::path quick = shared / "HanamuraTemple1_75132.StormReplay";
    for (const auto& f : {nexus, brawl, quick})
        if (!fs::exists(f)) GTEST_SKIP() << "shared replays not available: " << f;
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";

    const fs::path home = fs::temp_directory_path() / ("selvaro_wine_home_" + std::to_string(::getpid()));
    fs::remove_all(home);
    const fs::path user = home / ".wine" / "drive_c" / "users" / "player";
    const fs::path accounts = user / "Documents" / "Heroes of the Storm" / "Accounts";
    const fs::path toon = accounts / "5551234" / "1-Hero-1-1527252";
    const fs::path lobby = user / "AppData" / "Local" / "Temp" / "Heroes of the Storm" / "TempWriteReplayP1" /
                           "replay.server.battlelobby";
    fs::create_directories(toon / "Replays" / "Multiplayer");
    fs::create_directories(lobby.parent_path());
    // Only the overlay server's port is set, so that parallel runs do not collide; no battle tag.
    const int port = FreePort();
    ASSERT_NE(port, 0);
    WriteText(home / "Documents" / "Selvaro" / "Settings.ini", "[main]\nui.language=en\ndepot.server=\nserver.port=" + std::to_string(port) + "\n");

    Child child = Spawn({cli.string(), "watch"}, home / "stdout.txt", home / "stderr.txt",
                        std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(child.Pid, 0);
    const auto out = [&] { return ReadText(home / "stdout.txt"); };
    ASSERT_TRUE(WaitUntil([&] { return out().find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(home / "stderr.txt");
    EXPECT_NE(out().find("Watching: " + accounts.string() + "\n  lobby file: " + lobby.string()), std::string::npos)
        << out();
    EXPECT_NE(out().find("Settings: " + (home / "Documents" / "Selvaro").string()), std::string::npos);

    // 1. A replay in the account's folder: its player is counted, and names the battle tag.
    fs::copy_file(nexus, toon / "Replays" / "Multiplayer" / "nexus.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 1; }, 15s)) << out() << ReadText(home / "stderr.txt");
    EXPECT_NE(out().find("counted Nexus League on Volskaya Foundry: lavakill#1316 ("), std::string::npos) << out();
    {
        // The counters of the mode just played, then the total: the same figures after a first game.
        const std::string text = out();
        const size_t mode = text.find("\n  Nexus League: Wins: "), total = text.find("\n  All modes: Wins: ");
        ASSERT_NE(mode, std::string::npos) << text;
        ASSERT_NE(total, std::string::npos) << text;
        EXPECT_LT(mode, total);
        const auto figures = [&](size_t At) {
            const size_t from = text.find("Wins: ", At);
            return text.substr(from, text.find('\n', from) - from);
        };
        EXPECT_EQ(figures(mode), figures(total)) << text;
    }
    EXPECT_NE(out().find("battle tag lavakill#1316 taken from the replay's lobby"), std::string::npos);

    // 2. An autosave whose own lobby is unreadable, with the lobby file of the loading match
    // in the prefix's temporary folder: loaded with that lobby (the player has a battle tag).
    WriteBytes(lobby.string(), ReadInnerFile(brawl.string(), "replay.server.battlelobby"));
    fs::create_directories(toon / "Saves" / "Rejoin");
    WriteBytes((toon / "Saves" / "Rejoin" / "brawl.StormSave").string(),
               ReplayWithInnerFiles(brawl.string(), {{"replay.server.battlelobby", GarbageBytes(2000)}}));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 2; }, 15s)) << out() << ReadText(home / "stderr.txt");
    EXPECT_NE(out().find("counted Brawl on Lost Cavern: lavakill#1316 ("), std::string::npos) << out();

    // 3. A replay whose lobby no decoder reads: the configured player is still found through
    // the account's folder (by name only, as the replay carries no battle tags).
    WriteBytes((toon / "Replays" / "Multiplayer" / "quick.StormReplay").string(),
               ReplayWithInnerFiles(quick.string(), {{"replay.server.battlelobby", GarbageBytes(2000, 3)}}));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 3; }, 15s)) << out() << ReadText(home / "stderr.txt");
    EXPECT_NE(out().find("counted Quick Match on Hanamura Temple: lavakill ("), std::string::npos) << out();

    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << ReadText(home / "stderr.txt");
    // The battle tag was saved like a typed one; every game was counted for lavakill.
    EXPECT_NE(ReadText(home / "Documents" / "Selvaro" / "Settings.ini").find("batletag=lavakill#1316"),
              std::string::npos);
    const std::string stats = ReadText(home / "Documents" / "Selvaro" / "Stats.ini");
    for (const char* mode : {"[gmNexusLeague]", "[gmBrawl]", "[gmQuickMatch]"}) {
        const size_t at = stats.find(mode);
        ASSERT_NE(at, std::string::npos) << mode;
        const std::string section = stats.substr(at, stats.find("\n\n", at) - at);
        EXPECT_TRUE(section.find("Wins=1") != std::string::npos || section.find("Loses=1") != std::string::npos)
            << section;
    }
    EXPECT_EQ(ReadText(home / "stderr.txt").find("error"), std::string::npos) << ReadText(home / "stderr.txt");
    fs::remove_all(home);
}
#endif
