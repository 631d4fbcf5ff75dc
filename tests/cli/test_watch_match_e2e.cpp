// The match objects of the headless program end to end, under Wine: the lobby file of a loading
// match, then its replay; every counted replay's last-match object agrees with what
// `selvaro-cli show --json` prints for the same file, and the session lists them in order. A
// match the player left and rejoined, and an autosave followed by its replay, count once with
// the result of the whole replay.
#include "ChildProcess.h"
#include "PartialReplay.h"
#include "replay/StormReplayStatistic.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

#ifndef _WIN32
using namespace selvaro::test;
using selvaro::testing::ReadInnerFile;
using selvaro::testing::RejoinPartialReplay;
using selvaro::testing::WriteBytes;

namespace {

size_t CountOf(const std::string& Text, const std::string& Needle) {
    size_t n = 0;
    for (size_t p = Text.find(Needle); p != std::string::npos; p = Text.find(Needle, p + 1)) ++n;
    return n;
}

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
    // mumz0rsf#1442 played the first; the lobby file is of that match. The last two are matches
    // against the computer (one human player, nine computer ones).
    const std::vector<fs::path> replays = {shared / "HanamuraSL1_89566.StormReplay",
                                           shared / "TowersofDoom2_66488.StormReplay",
                                           shared / "VolskayaFoundry1_77548.StormReplay",
                                           shared / "AIDragonShire1_75589.StormReplay",
                                           shared / "AIBraxisHoldout1_90670.StormReplay"};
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
        if (replays[n].filename().string().rfind("AI", 0) == 0) {
            // Every player with hero and team, the computer ones marked: five on each side.
            ASSERT_EQ(last["players"].size(), 10u);
            int computers = 0, red = 0;
            for (const json& p : last["players"]) {
                computers += p["computer"].get<bool>();
                red += p["team"] == 1;
                EXPECT_FALSE(p["hero"].get<std::string>().empty()) << p.dump();
            }
            EXPECT_EQ(computers, 9);
            EXPECT_EQ(red, 5);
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

// The tester's week: a match left at 2:52 and rejoined (the short replay without a winner, then
// the whole one, with the lobby file written again for the rejoin), a match whose short replay
// comes after the whole one, an autosave followed by its replay, and copies of counted replays.
// After each: the counters, the session, the last match, the lobby state and the history.
TEST(WatchMatchObjects, ARejoinedMatchIsReplacedNotDropped) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    // lavakill#1316 played all three.
    const fs::path nexus = shared / "VolskayaFoundry1_77548.StormReplay", quick = shared / "HanamuraTemple1_75132.StormReplay",
                   brawl = shared / "LostCavernNonSingleUnit1_76517.StormReplay";
    for (const auto& f : {nexus, quick, brawl})
        if (!fs::exists(f)) GTEST_SKIP() << "shared replays not available: " << f;
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";

    const fs::path home = fs::temp_directory_path() / ("selvaro_rejoin_e2e_" + std::to_string(::getpid()));
    fs::remove_all(home);
    const fs::path user = home / ".wine" / "drive_c" / "users" / "player";
    const fs::path toon = user / "Documents" / "Heroes of the Storm" / "Accounts" / "5551234" / "1-Hero-1-1527252";
    const fs::path replays = toon / "Replays" / "Multiplayer", saves = toon / "Saves" / "Rejoin";
    const fs::path lobby = user / "AppData" / "Local" / "Temp" / "Heroes of the Storm" / "TempWriteReplayP1" /
                           "replay.server.battlelobby";
    fs::create_directories(replays);
    fs::create_directories(saves);
    fs::create_directories(lobby.parent_path());
    const fs::path sources = home / "sources";
    fs::create_directories(sources);
    const int leftAt = selvaro::GameClockStartLoop + 172 * 16;  // 2:52
    const fs::path nexusShort = sources / "nexus-short", quickShort = sources / "quick-short",
                   brawlSave = sources / "brawl-save";
    WriteBytes(nexusShort.string(), RejoinPartialReplay(nexus.string(), leftAt));
    WriteBytes(quickShort.string(), RejoinPartialReplay(quick.string(), leftAt));
    WriteBytes(brawlSave.string(), RejoinPartialReplay(brawl.string(), leftAt));

    const int port = FreePort();
    ASSERT_NE(port, 0);
    WriteText(home / "Documents" / "Selvaro" / "Settings.ini",
              "[main]\nbatletag=lavakill#1316\ndepot.server=\nserver.port=" + std::to_string(port) + "\n");
    Child child = Spawn({cli.string(), "watch"}, home / "stdout.txt", home / "stderr.txt",
                        std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(child.Pid, 0);
    const auto out = [&] { return ReadText(home / "stdout.txt"); };
    const auto err = [&] { return ReadText(home / "stderr.txt"); };
    ASSERT_TRUE(WaitUntil([&] { return out().find("Ctrl-C") != std::string::npos; }, 10s)) << err();
    httplib::Client http("127.0.0.1", port);
    const auto lobbyState = [&] { return Get(http, "/api/lobby.json")["state"]; };
    // Counted games (wins + losses) of a mode, and of the session.
    const auto games = [&](const char* Mode) {
        const json c = Get(http, "/api/counters.json");
        const json& m = std::string(Mode) == "session" ? c["session"] : c["modes"][Mode];
        return m["wins"].get<int>() + m["losses"].get<int>();
    };
    // Waits until the last match is the file's, then until its game data step is done.
    const auto lastMatch = [&](const std::string& File) {
        json last;
        EXPECT_TRUE(WaitUntil([&] { return (last = Get(http, "/api/last-match.json")).is_object() && last["file"] == File; },
                              20s))
            << File << "\n" << out() << err();
        return last;
    };
    const auto loads = [&](const fs::path& Replay) {
        // The game writes the lobby file of a loading match (again on a rejoin).
        WriteBytes(lobby.string(), ReadInnerFile(Replay.string(), "replay.server.battlelobby"));
        EXPECT_TRUE(WaitUntil([&] { return lobbyState() == "loading"; }, 10s)) << err();
    };

    // 1. Left at 2:52: the short replay counts, without a result.
    loads(nexus);
    fs::copy_file(nexusShort, replays / "short.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 1; }, 20s)) << out() << err();
    json last = lastMatch("short.StormReplay");
    EXPECT_EQ(last["result"], nullptr);
    EXPECT_EQ(last["length"], "2:52");
    EXPECT_EQ(games("gmNexusLeague"), 0);
    EXPECT_TRUE(WaitUntil([&] { return lobbyState() == "ended"; }, 10s));
    const fs::path statsDb = home / "Documents" / "Selvaro" / "stats.sdb";
    const auto recordedMatches = [&] {
        try {
            SQLite::Database db(statsDb.string());
            return db.execAndGet("select count(*) from matchHistory").getInt();
        } catch (const std::exception&) {
            return 0;  // not created yet
        }
    };
    ASSERT_TRUE(WaitUntil([&] { return recordedMatches() == 1; }, 20s)) << err();
    // Rejoined: the match loads again (its players are not met before: the history's short
    // replay is this very match), and its whole replay takes the short one's place.
    loads(nexus);
    for (const json& p : Get(http, "/api/lobby.json")["players"])
        EXPECT_EQ(p["history"]["last_seen"], nullptr) << p.dump();
    fs::copy_file(nexus, replays / "whole.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] replaced the earlier count ") == 1; }, 20s))
        << out() << err();
    last = lastMatch("whole.StormReplay");
    const json nexusResult = last["result"];
    EXPECT_TRUE(nexusResult == "win" || nexusResult == "loss") << last.dump();
    // The line says what took the earlier count's place: the mode, the map and the result.
    {
        const std::string text = out(), mark = "] replaced the earlier count of this match: ";
        const size_t at = text.find(mark);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(" on " + last["map"].get<std::string>() + ": "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(": " + nexusResult.get<std::string>())) << line;
    }
    EXPECT_EQ(games("gmNexusLeague"), 1);
    EXPECT_EQ(games("session"), 1);
    EXPECT_TRUE(WaitUntil([&] { return lobbyState() == "ended"; }, 10s));
    json session = Get(http, "/api/session.json");
    ASSERT_EQ(session["matches"].size(), 1u) << session.dump();
    EXPECT_EQ(session["matches"][0]["file"], "whole.StormReplay");
    EXPECT_EQ(session["matches"][0]["result"], nexusResult);

    // 2. Copies of counted replays, the short one's and the whole one's: nothing changes.
    fs::copy_file(nexusShort, replays / "short copy.StormReplay");
    fs::copy_file(nexus, replays / "whole copy.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "already counted") == 2; }, 20s)) << out() << err();
    EXPECT_EQ(games("gmNexusLeague"), 1);
    EXPECT_EQ(Get(http, "/api/last-match.json")["file"], "whole.StormReplay");
    EXPECT_EQ(Get(http, "/api/session.json")["matches"].size(), 1u);

    // 3. The whole replay first, its short one after: the short one changes nothing.
    loads(quick);
    fs::copy_file(quick, replays / "quick.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 2; }, 20s)) << out() << err();
    lastMatch("quick.StormReplay");
    fs::copy_file(quickShort, replays / "quick short.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "already counted") == 3; }, 20s)) << out() << err();
    EXPECT_EQ(games("gmQuickMatch"), 1);
    EXPECT_EQ(Get(http, "/api/last-match.json")["file"], "quick.StormReplay");

    // 4. An autosave of a running match, then its replay: counted once, with the replay's result.
    loads(brawl);
    fs::copy_file(brawlSave, saves / "brawl.StormSave");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] counted ") == 3; }, 20s)) << out() << err();
    EXPECT_EQ(games("gmBrawl"), 0);
    EXPECT_EQ(lobbyState(), "loading");  // an autosave does not end the match
    fs::copy_file(brawl, replays / "brawl.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out(), "] replaced the earlier count ") == 2; }, 20s))
        << out() << err();
    last = lastMatch("brawl.StormReplay");
    EXPECT_TRUE(last["result"] == "win" || last["result"] == "loss") << last.dump();
    EXPECT_EQ(games("gmBrawl"), 1);
    EXPECT_EQ(games("session"), 3);
    EXPECT_TRUE(WaitUntil([&] { return lobbyState() == "ended"; }, 10s));
    session = Get(http, "/api/session.json");
    ASSERT_EQ(session["matches"].size(), 3u) << session.dump();
    EXPECT_EQ(session["wins"].get<int>() + session["losses"].get<int>(), 3);
    EXPECT_EQ(session["matches"][2]["file"], "brawl.StormReplay");

    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << err();
    // The history holds each match once, recorded from its whole replay.
    SQLite::Database db((home / "Documents" / "Selvaro" / "stats.sdb").string());
    SQLite::Statement q(db, "select f.FileName, m.winTeam in (0, 1) from matchHistory m"
                            " join TempMatchName f on f.idMatch = m.idHistory order by m.idHistory");
    std::map<std::string, bool> recorded;
    while (q.executeStep()) recorded[fs::path(q.getColumn(0).getString()).filename().string()] = q.getColumn(1).getInt();
    EXPECT_EQ(recorded, (std::map<std::string, bool>{
                            {"whole.StormReplay", true}, {"quick.StormReplay", true}, {"brawl.StormReplay", true}}));
    // The counters saved hold one decided game per mode.
    const std::string stats = ReadText(home / "Documents" / "Selvaro" / "Stats.ini");
    for (const char* mode : {"[gmNexusLeague]", "[gmBrawl]", "[gmQuickMatch]"}) {
        const size_t at = stats.find(mode);
        ASSERT_NE(at, std::string::npos) << mode;
        const std::string section = stats.substr(at, stats.find("\n\n", at) - at);
        EXPECT_TRUE(section.find("Wins=1") != std::string::npos || section.find("Loses=1") != std::string::npos)
            << section;
    }
    fs::remove_all(home);
}
#endif
