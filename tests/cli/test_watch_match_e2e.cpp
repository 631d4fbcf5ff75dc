// The match objects of the headless program end to end, under Wine: the lobby file of a loading
// match, then its replay; every counted replay's last-match object agrees with what
// `selvaro-cli show --json` prints for the same file, and the session lists them in order.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifndef _WIN32
using namespace selvaro::test;

namespace {

json Get(httplib::Client& Http, const std::string& Path) {
    auto res = Http.Get(Path);
    if (!res || res->status != 200) return nullptr;
    return json::parse(res->body, nullptr, false);
}

// What `show --json` prints for a replay (no game data: the program runs without any as well).
json Show(const fs::path& Cli, const fs::path& Replay, const fs::path& Dir) {
    const fs::path out = Dir / "show.json";
    Child c = Spawn({Cli.string(), "show", Replay.string(), "--json", "--offline", "--settings", (Dir / "show").string()},
                    out, Dir / "show.err");
    if (c.Wait() != 0) return nullptr;
    return json::parse(ReadText(out), nullptr, false);
}

} // namespace

TEST(WatchMatchObjects, LobbyThenReplaysAgreeWithShow) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path lobbyFile = shared / "lobby" / "replay.server.StormLeague1_89566.battlelobby";
    // mumz0rsf#1442 played the first; the lobby file is of that match.
    const std::vector<fs::path> replays = {shared / "HanamuraSL1_89566.StormReplay",
                                           shared / "TowersofDoom2_66488.StormReplay",
                                           shared / "VolskayaFoundry1_77548.StormReplay"};
    for (const auto& f : replays)
        if (!fs::exists(f)) GTEST_SKIP() << "shared replays not available: " << f;
    if (!fs::exists(lobbyFile)) GTEST_SKIP() << "shared lobby files not available";
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";

    const fs::path home = fs::temp_directory_path() / ("selvaro_match_e2e_" + std::to_string(::getpid()));
    fs::remove_all(home);
    const fs::path user = home / ".wine" / "drive_c" / "users" / "player";
    const fs::path toon = user / "Documents" / "Heroes of the Storm" / "Accounts" / "5551234" / "1-Hero-1-1822980";
    const fs::path lobby = user / "AppData" / "Local" / "Temp" / "Heroes of the Storm" / "TempWriteReplayP1" /
                           "replay.server.battlelobby";
    fs::create_directories(toon / "Replays" / "Multiplayer");
    fs::create_directories(lobby.parent_path());
    const int port = FreePort();
    ASSERT_NE(port, 0);
    WriteText(home / "Documents" / "Selvaro" / "Settings.ini",
              "[main]\nbatletag=mumz0rsf#1442\nserver.port=" + std::to_string(port) + "\n");
    Child child = Spawn({cli.string(), "watch"}, home / "stdout.txt", home / "stderr.txt",
                        std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadText(home / "stdout.txt").find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(home / "stderr.txt");
    httplib::Client http("127.0.0.1", port);

    // The match loads: its lobby file appears.
    fs::copy_file(lobbyFile, lobby);
    json lobbyObject;
    ASSERT_TRUE(WaitUntil([&] { return (lobbyObject = Get(http, "/api/lobby.json")).is_object(); }, 10s))
        << ReadText(home / "stderr.txt");
    EXPECT_EQ(lobbyObject["state"], "loading");
    ASSERT_EQ(lobbyObject["players"].size(), 10u);
    EXPECT_EQ(lobbyObject["players"][0]["is_player"], true);

    for (size_t n = 0; n < replays.size(); ++n) {
        SCOPED_TRACE(replays[n].filename().string());
        const std::string name = "m" + std::to_string(n) + ".StormReplay";
        fs::copy_file(replays[n], toon / "Replays" / "Multiplayer" / name);
        json last;
        ASSERT_TRUE(WaitUntil([&] { return (last = Get(http, "/api/last-match.json")).is_object() && last["file"] == name; },
                              20s))
            << ReadText(home / "stderr.txt");
        const json show = Show(cli, replays[n], home);
        ASSERT_TRUE(show.is_object());
        for (const char* key : {"build", "game_data", "length", "winner", "teams"}) EXPECT_EQ(last[key], show[key]) << key;
        ASSERT_EQ(last["players"].size(), show["players"].size());
        for (size_t i = 0; i < show["players"].size(); ++i)
            for (const auto& [key, value] : show["players"][i].items()) {
                json got = last["players"][i][key];
                // The overlay's talents carry their picture's address beside show's fields.
                if (key == "talents")
                    for (json& t : got)
                        if (t.is_object()) {
                            EXPECT_TRUE(t.contains("picture"));
                            t.erase("picture");
                        }
                EXPECT_EQ(got, value) << "player " << i << " " << key;
            }
        if (n == 0) {
            EXPECT_EQ(last["players"][0]["is_player"], true);
            EXPECT_EQ(last["player_team"], 0);
            // The loading match has ended.
            ASSERT_TRUE(WaitUntil([&] { return Get(http, "/api/lobby.json")["state"] == "ended"; }, 10s));
        }
    }
    const json session = Get(http, "/api/session.json");
    ASSERT_EQ(session["matches"].size(), replays.size());
    for (size_t n = 0; n < replays.size(); ++n)
        EXPECT_EQ(session["matches"][n]["file"], "m" + std::to_string(n) + ".StormReplay");
    EXPECT_EQ(session["matches"][0]["hero_id"], "Abathur");
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << ReadText(home / "stderr.txt");
    // Nothing was written outside the settings folder and the accounts tree.
    for (const auto& e : fs::directory_iterator(home))
        EXPECT_TRUE(e.path().filename() == ".wine" || e.path().filename() == "Documents" ||
                    e.path().extension() == ".txt" || e.path().filename().string().rfind("show", 0) == 0)
            << e.path();
    fs::remove_all(home);
}
#endif
