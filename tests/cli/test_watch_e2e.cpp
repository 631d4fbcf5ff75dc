// The headless program end to end: a real process watching a temporary accounts tree,
// counting real replays into a text file and an overlay page, and saving its counters
// when it is stopped.
#include "ChildProcess.h"
#include "params/Counters.h"
#include "params/IniFile.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace selvaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32
using namespace selvaro::test;
namespace {

struct Expected {
    std::string Battletag;
    int Wins = 0, Losses = 0;
    std::string Hash;
};

Expected ExpectedFor(const fs::path& replay, int player) {
    TStormReplay r;
    r.LoadFromFile(replay.string(), ReplayFilesAll);
    TStormReplayStatistic rs;
    rs.CalculateStatistic(r);
    Expected e;
    const auto& p = rs.Players.at(static_cast<size_t>(player));
    e.Battletag = p.BattleTag.BattleTag;
    e.Wins = p.WinState == 1;
    e.Losses = p.WinState == 2;
    e.Hash = r.ReplayHash.AsGUID();
    return e;
}

size_t CountLines(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// The threads of a process (Linux lists them under /proc).
int ThreadCount(pid_t Pid) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(Pid) / "task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// Replays the watch run took (counted as a new game or in place of an earlier count).
size_t TakenLines(const std::string& Out) {
    return CountLines(Out, "] counted ") + CountLines(Out, "] replaced the earlier count ");
}

// Every line that ends the search for the games played while no program watched says this.
bool SearchEnded(const std::string& Out) { return Out.find("while Selvaro was closed") != std::string::npos; }

// The games the counters in Stats.ini hold: wins and losses of every mode.
int CountedGames(const fs::path& Set) {
    const TIniFile stats((Set / "Stats.ini").string());
    int games = 0;
    for (int m = gmCustom; m < GameModeCount; ++m) {
        const std::string mode = GameModeName(static_cast<TGameMode>(m));
        games += stats.ReadInteger(mode, "Wins", 0) + stats.ReadInteger(mode, "Loses", 0);
    }
    return games;
}

// The matches in the history (none before it was first written).
int HistoryRows(const fs::path& Set) {
    if (!fs::exists(Set / "stats.sdb")) return 0;
    SQLite::Database history((Set / "stats.sdb").string());
    if (!history.tableExists("matchHistory")) return 0;
    return history.execAndGet("select count(*) from matchHistory").getInt();
}

// The mark the next start looks for missed games from (Settings.ini, watch.stopped).
long long WatchStopped(const fs::path& Set) {
    return std::stoll(TIniFile((Set / "Settings.ini").string()).ReadString("main", "watch.stopped", "0"));
}

long long WriteSeconds(const fs::path& File) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(File)).time_since_epoch())
        .count();
}

} // namespace

TEST(WatchEndToEnd, CountsReplaysOnceWritesFileServesPageAndSavesOnStop) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path first = shared / "HanamuraTemple2_67679.StormReplay";
    const fs::path second = shared / "TowersofDoom1_39445.StormReplay";
    if (!fs::exists(first) || !fs::exists(second)) GTEST_SKIP() << "shared replays not available in " << shared;
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";
    ASSERT_TRUE(fs::exists(cli)) << cli;

    const Expected exp = ExpectedFor(first, 0);
    ASSERT_FALSE(exp.Battletag.empty());
    const Expected exp2 = ExpectedFor(second, 0);

    const fs::path dir = fs::temp_directory_path() / ("selvaro_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path acc = dir / "Accounts", set = dir / "Selvaro", out = dir / "overlay.txt";
    fs::create_directories(acc);
    WriteText(set / "Settings.ini",
              "[main]\nbatletag=" + exp.Battletag + "\nEnableWebServer=1\ndepot.server=\nevents.count=2\n"
              "[EventOptions1]\nevent.type=1\nevent.action=0\nevent.enabled=1\nevent.name=file\n"
              "Template.Text=W{ALLWIN} L{ALLLOSE}\nFile.Output=" + out.string() + "\nFile.Append=0\n"
              "[EventOptions2]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=page\n"
              "Web.IsSimple=1\nWeb.name=/\nTemplate.Text=<i>{ALLWIN}:{ALLLOSE}</i>\n");
    const int port = FreePort();
    ASSERT_NE(port, 0);

    Child child = Spawn({cli.string(), "watch", "--accounts", acc.string(), "--settings", set.string(), "--port",
                         std::to_string(port)},
                        dir / "stdout.txt", dir / "stderr.txt");
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(dir / "stderr.txt");
    // At rest, serving and watching: the main thread, the folder watcher, and the server's
    // accepting and head-reading threads (its workers come with requests). The search for games
    // missed while closed runs on a thread of its own just after start-up, and ends.
    if (fs::exists("/proc/self/task")) {
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount(child.Pid) <= 4; }, 10s)) << ThreadCount(child.Pid);
    }

    // A replay written into a folder that did not exist before.
    const std::string want = "W" + std::to_string(exp.Wins) + " L" + std::to_string(exp.Losses);
    auto t0 = std::chrono::steady_clock::now();
    fs::create_directories(acc / "1-Hero-1-111" / "Replays" / "Multiplayer");
    fs::copy_file(first, acc / "1-Hero-1-111" / "Replays" / "Multiplayer" / "a.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out) == want; }, 10s))
        << "text file: " << ReadText(out) << "\nstderr: " << ReadText(dir / "stderr.txt");
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("replay counted %lld ms after it was written\n", static_cast<long long>(latency.count()));

    httplib::Client http("127.0.0.1", port);
    auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<i>" + std::to_string(exp.Wins) + ":" + std::to_string(exp.Losses) + "</i>"),
              std::string::npos)
        << page->body;

    // The same game again (the game rewrites it, or the user copies it): counted once.
    fs::copy_file(first, acc / "1-Hero-1-111" / "Replays" / "Multiplayer" / "copy.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("already counted") != std::string::npos; },
                          10s));
    EXPECT_EQ(ReadText(out), want);

    // A broken file is reported, and the next replays still count: two at once (one change
    // batch), each of them.
    WriteText(acc / "1-Hero-1-111" / "Replays" / "broken.StormReplay", std::string(4096, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stderr.txt").find("broken.StormReplay") != std::string::npos; },
                          10s));
    const fs::path third = shared / "HanamuraTemple1_75132.StormReplay";
    {
        std::ofstream b(acc / "1-Hero-1-111" / "Replays" / "Multiplayer" / "b.StormReplay", std::ios::binary);
        std::ofstream c(acc / "1-Hero-1-111" / "Replays" / "Multiplayer" / "c.StormReplay", std::ios::binary);
        b << ReadText(second);
        c << ReadText(third);
    }
    ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadText(dir / "stdout.txt"), "] counted ") == 3; }, 10s))
        << ReadText(dir / "stdout.txt");
    // A copy of a game counted before the last one is not counted again either.
    fs::copy_file(second, acc / "1-Hero-1-111" / "Replays" / "copy of b.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadText(dir / "stdout.txt"), "already counted") == 2; }, 10s))
        << ReadText(dir / "stdout.txt");
    EXPECT_EQ(CountLines(ReadText(dir / "stdout.txt"), "] counted "), 3);

    // Stopping saves the counters; they hold both games.
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << ReadText(dir / "stderr.txt");
    const std::string stats = ReadText(set / "Stats.ini");
    // The last game counted is b or c, whichever was written last (they may share a time stamp).
    EXPECT_TRUE(stats.find("GUID=" + ExpectedFor(third, 0).Hash) != std::string::npos ||
                stats.find("GUID=" + ExpectedFor(second, 0).Hash) != std::string::npos)
        << stats;
    EXPECT_NE(stats.find("[gmQuickMatch]"), std::string::npos);
    // Every counted game is in the match history, once.
    {
        SQLite::Database history((set / "stats.sdb").string());
        EXPECT_EQ(history.execAndGet("select count(*) from matchHistory").getInt(), 3);
        for (const std::string& hash : {exp.Hash, exp2.Hash})
            EXPECT_EQ(history.execAndGet("select count(*) from matchHistory where matchHash = '" + hash + "'").getInt(), 1);
    }
    fs::remove_all(dir);
}
#endif

#ifndef _WIN32
TEST(WatchEndToEnd, StopDuringCountingKeepsEveryFinishedCount) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path replay = shared / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available in " << shared;
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";
    const Expected exp = ExpectedFor(replay, 0);
    const fs::path dir = fs::temp_directory_path() / ("selvaro_e2e_stop_" + std::to_string(::getpid()));

    // SIGTERM at different moments after the replay was written: before it is noticed, while
    // it loads, while it is counted. Whatever was printed as counted must be in Stats.ini.
    for (int delayMs : {0, 400, 900}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "Accounts");
        WriteText(dir / "Selvaro" / "Settings.ini", "[main]\nbatletag=" + exp.Battletag + "\ndepot.server=\n");
        Child child = Spawn({cli.string(), "watch", "--accounts", (dir / "Accounts").string(), "--settings",
                             (dir / "Selvaro").string(), "--no-server"},
                            dir / "stdout.txt", dir / "stderr.txt");
        ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("Ctrl-C") != std::string::npos; }, 10s));
        fs::copy_file(replay, dir / "Accounts" / "g.StormReplay");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << "delay " << delayMs << ": " << ReadText(dir / "stderr.txt");
        const bool counted = ReadText(dir / "stdout.txt").find("] counted ") != std::string::npos;
        const std::string stats = ReadText(dir / "Selvaro" / "Stats.ini");
        if (counted)
            EXPECT_NE(stats.find("GUID=" + exp.Hash), std::string::npos) << "delay " << delayMs << "\n" << stats;
        else
            EXPECT_EQ(stats.find("GUID=" + exp.Hash), std::string::npos) << "delay " << delayMs;
        std::printf("SIGTERM %d ms after writing: %s\n", delayMs, counted ? "counted and saved" : "not yet counted");
    }
    fs::remove_all(dir);
}
#endif

#ifndef _WIN32
TEST(WatchEndToEnd, FirstRunWithoutServerServesTheDefaultTemplate) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple2_67679.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available";
    if (!fs::exists(fs::path(SELVARO_BINARY_DIR) / "templates" / "simple.cab")) GTEST_SKIP() << "no template pack built";
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";
    const Expected exp = ExpectedFor(replay, 0);
    const fs::path dir = fs::temp_directory_path() / ("selvaro_e2e_first_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Accounts");
    const fs::path set = dir / "Selvaro";  // a new user: no templates, no events, no counters
    WriteText(set / "Settings.ini", "[main]\ndepot.server=\n");  // the match history asks no depot server
    const int port = FreePort();
    // A user whose system speaks Russian gets the page in Russian.
    Child child = Spawn({cli.string(), "watch", "--accounts", (dir / "Accounts").string(), "--settings", set.string(),
                         "--port", std::to_string(port), "--battletag", exp.Battletag},
                        dir / "stdout.txt", dir / "stderr.txt", EnvironmentWith({"LC_ALL=ru_RU.UTF-8"}));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(dir / "stderr.txt");
    EXPECT_NE(ReadText(dir / "stdout.txt").find("Page templates installed"), std::string::npos);

    httplib::Client http("127.0.0.1", port);
    auto count = [](int n) { return "<span class=\"n\">" + std::to_string(n) + "</span>"; };
    // The first answer may take a moment on a slow (sanitized) build.
    auto page = http.Get("/");
    for (int i = 0; i < 50 && !page; ++i) {
        std::this_thread::sleep_for(200ms);
        page = http.Get("/");
    }
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("class=\"bar\""), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("Победы</span> " + count(0)), std::string::npos) << page->body;
    for (size_t at = page->body.find('{'); at != std::string::npos; at = page->body.find('{', at + 1))
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(page->body[at + 1])))  // a variable left unexpanded
            << page->body.substr(at, 20);
    // The default page follows the event stream instead of reloading itself.
    EXPECT_FALSE(page->has_header("Refresh"));
    EXPECT_NE(page->body.find("<script src=\"/api/live.js\"></script>"), std::string::npos);

    fs::copy_file(replay, dir / "Accounts" / "g.StormReplay");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("] counted ") != std::string::npos; }, 15s))
        << ReadText(dir / "stderr.txt");
    page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Победы</span> " + count(exp.Wins)), std::string::npos);
    EXPECT_NE(page->body.find("Поражения</span> " + count(exp.Losses)), std::string::npos);
    EXPECT_EQ(exp.Wins + exp.Losses, 1);

    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    // The page is the user's own event from now on.
    const std::string settings = ReadText(set / "Settings.ini");
    EXPECT_NE(settings.find("Template.Name=selvaro-bar"), std::string::npos) << settings;
    EXPECT_NE(settings.find("EnableWebServer=1"), std::string::npos);
    fs::remove_all(dir);
}
#endif

#ifndef _WIN32
namespace {
// Holds a loopback port the way another program would.
struct PortHolder {
    int Socket = -1;
    explicit PortHolder(int Port) {
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by the programs started
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(Port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Socket, 1) != 0) Close();
    }
    void Close() {
        if (Socket >= 0) close(Socket);
        Socket = -1;
    }
    ~PortHolder() { Close(); }
};
} // namespace

TEST(WatchEndToEnd, OptionsAreForThisRunABusyPortIsRetriedAndOneProgramHoldsTheFolder) {
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_e2e_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path set = dir / "Selvaro", acc = dir / "Accounts";
    fs::create_directories(acc);
    const int port = FreePort();
    PortHolder other(port);  // another program has the port for now
    ASSERT_GE(other.Socket, 0);
    const int stored = FreePort();
    const std::string settings = "[main]\nbatletag=Stored#1234\nserver.port=" + std::to_string(stored) +
                                 "\nEnableWebServer=0\ndepot.server=\nserver.listenall=0\n"
                                 // A user who has a page already (a first run would make one and switch
                                 // the server on).
                                 "events.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\nevent.enabled=1\n"
                                 "event.name=page\nWeb.IsSimple=1\nWeb.name=/\nTemplate.Text=<i>{ALLWIN}</i>\n";
    WriteText(set / "Settings.ini", settings);

    Child child = Spawn({cli.string(), "watch", "--settings", set.string(), "--accounts", acc.string(), "--port",
                         std::to_string(port), "--battletag", "Other#5678", "--listen-all"},
                        dir / "stdout.txt", dir / "stderr.txt");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout.txt").find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(dir / "stderr.txt");
    EXPECT_NE(ReadText(dir / "stdout.txt").find("Battle tag: Other#5678"), std::string::npos);
    EXPECT_NE(ReadText(dir / "stderr.txt").find("The port " + std::to_string(port) + " cannot be used now"),
              std::string::npos)
        << ReadText(dir / "stderr.txt");

    // A second program on the same settings folder says who holds it and stops.
    Child second = Spawn({cli.string(), "watch", "--settings", set.string(), "--accounts", acc.string(), "--no-server"},
                         dir / "stdout2.txt", dir / "stderr2.txt");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(ReadText(dir / "stderr2.txt").find("is in use by selvaro-cli watch, process " + std::to_string(child.Pid)),
              std::string::npos)
        << ReadText(dir / "stderr2.txt");

    // The port is free again: the overlay pages are served within a few seconds.
    other.Close();
    httplib::Client http("127.0.0.1", port);
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(http.Get("/api/counters.json")); }, 12s))
        << ReadText(dir / "stdout.txt") << ReadText(dir / "stderr.txt");
    // The address is printed right after the server starts answering.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadText(dir / "stdout.txt").find("Overlay server: http://127.0.0.1:" + std::to_string(port)) !=
                   std::string::npos;
        },
        15s))
        << ReadText(dir / "stdout.txt");

    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << ReadText(dir / "stderr.txt");
    // Nothing given on the command line was written into the settings.
    const std::string after = ReadText(set / "Settings.ini");
    EXPECT_NE(after.find("batletag=Stored#1234\n"), std::string::npos) << after;
    EXPECT_NE(after.find("server.port=" + std::to_string(stored) + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find("server.listenall=0\n"), std::string::npos) << after;
    EXPECT_NE(after.find("EnableWebServer=0\n"), std::string::npos) << after;
    EXPECT_EQ(after.find(acc.string()), std::string::npos) << after;
    EXPECT_EQ(after.find("Other#5678"), std::string::npos) << after;

    // Gone: the folder is free for the next program.
    Child third = Spawn({cli.string(), "watch", "--settings", set.string(), "--accounts", acc.string(), "--no-server"},
                        dir / "stdout3.txt", dir / "stderr3.txt");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir / "stdout3.txt").find("Ctrl-C") != std::string::npos; }, 10s))
        << ReadText(dir / "stderr3.txt");
    kill(third.Pid, SIGTERM);
    EXPECT_EQ(third.Wait(), 0);
    fs::remove_all(dir);
}

TEST(WatchEndToEnd, CatchUpCountsTheGamesPlayedWhileNoProgramWatchedOnce) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path nexus = shared / "VolskayaFoundry1_77548.StormReplay", brawl = shared / "LostCavernNonSingleUnit1_76517.StormReplay",
                   quick = shared / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(nexus) || !fs::exists(brawl) || !fs::exists(quick)) GTEST_SKIP() << "shared replays not available";
    const fs::path cli = fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_e2e_catchup_" + std::to_string(::getpid()));
    const fs::path set = dir / "Selvaro", games = dir / "Accounts" / "1-Hero-1-111" / "Replays" / "Multiplayer";
    const auto stopped = std::chrono::system_clock::now() - std::chrono::hours(2);
    const long long stoppedSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(stopped.time_since_epoch()).count();

    // The last run stopped two hours ago. Since then: two games, one of them twice (a copy).
    // Before: a game from the day before.
    auto prepare = [&] {
        fs::remove_all(dir);
        fs::create_directories(games);
        WriteText(set / "Settings.ini", "[main]\nui.language=en\nbatletag=lavakill#1316\ndepot.server=\nwatch.stopped=" +
                                            std::to_string(stoppedSeconds) + "\n");
        fs::copy_file(quick, games / "old.StormReplay");
        fs::last_write_time(games / "old.StormReplay", fs::file_time_type::clock::now() - std::chrono::hours(26));
        // Half an hour apart, as games are (files written within a moment may carry one time).
        int minutes = 90;
        for (const auto& [from, name] : {std::pair{nexus, "n.StormReplay"}, std::pair{brawl, "b.StormReplay"},
                                         std::pair{nexus, "n copy.StormReplay"}}) {
            fs::copy_file(from, games / name);
            fs::last_write_time(games / name, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
            minutes -= 30;
        }
    };
    auto start = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{cli.string(), "watch", "--settings", set.string(), "--accounts",
                                      (dir / "Accounts").string(), "--no-server"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Spawn(args, dir / "stdout.txt", dir / "stderr.txt");
    };

    // Without --catch-up they are offered, not counted.
    prepare();
    {
        Child child = start({});
        ASSERT_TRUE(WaitUntil([&] { return SearchEnded(ReadText(dir / "stdout.txt")); }, 20s))
            << ReadText(dir / "stdout.txt") << ReadText(dir / "stderr.txt");
        EXPECT_NE(ReadText(dir / "stdout.txt").find("2 match(es) were played while Selvaro was closed"), std::string::npos)
            << ReadText(dir / "stdout.txt");
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(ReadText(dir / "stdout.txt").find("] counted "), std::string::npos);
    }

    // With it, each is counted once, and a second run finds nothing left.
    prepare();
    {
        Child child = start({"--catch-up"});
        ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadText(dir / "stdout.txt"), "] counted ") == 2; }, 20s))
            << ReadText(dir / "stdout.txt") << ReadText(dir / "stderr.txt");
        std::this_thread::sleep_for(1500ms);
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0);
        const std::string out = ReadText(dir / "stdout.txt");
        EXPECT_NE(out.find("Counting 2 match(es)"), std::string::npos) << out;
        EXPECT_EQ(CountLines(out, "] counted "), 2) << out;
        // Oldest first, by the modes' names in the interface language.
        EXPECT_LT(out.find("counted Nexus League on "), out.find("counted Brawl on ")) << out;
    }
    const std::string stats = ReadText(set / "Stats.ini");
    EXPECT_NE(stats.find("[gmNexusLeague]"), std::string::npos);
    {
        SQLite::Database history((set / "stats.sdb").string());
        EXPECT_EQ(history.execAndGet("select count(*) from matchHistory").getInt(), 2);
    }
    fs::copy_file(nexus, games / "n again.StormReplay");  // written while no program watched
    {
        Child child = start({"--catch-up"});
        ASSERT_TRUE(WaitUntil([&] { return SearchEnded(ReadText(dir / "stdout.txt")); }, 20s));
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_NE(ReadText(dir / "stdout.txt").find("No match was played while Selvaro was closed"), std::string::npos)
            << ReadText(dir / "stdout.txt");
    }
    fs::remove_all(dir);
}
#endif

#ifndef _WIN32
namespace {
// A settings folder and an accounts tree for the runs of one test, and the runs themselves.
struct WatchRuns {
    fs::path Dir, Set, Accounts, Games;
    explicit WatchRuns(const std::string& Name)
        : Dir(fs::temp_directory_path() / ("selvaro_e2e_" + Name + "_" + std::to_string(::getpid()))),
          Set(Dir / "Selvaro"), Accounts(Dir / "Accounts"),
          Games(Accounts / "1-Hero-1-111" / "Replays" / "Multiplayer") {
        fs::remove_all(Dir);
        fs::create_directories(Games);
    }
    ~WatchRuns() { fs::remove_all(Dir); }
    Child Start(std::vector<std::string> Extra) const {
        std::vector<std::string> args{(fs::path(SELVARO_BINARY_DIR) / "src" / "selvaro-cli").string(),
                                      "watch", "--settings", Set.string(), "--accounts", Accounts.string()};
        args.insert(args.end(), Extra.begin(), Extra.end());
        return Spawn(args, Dir / "stdout.txt", Dir / "stderr.txt");
    }
    std::string Out() const { return ReadText(Dir / "stdout.txt"); }
    std::string Err() const { return ReadText(Dir / "stderr.txt"); }
    // Starts, waits until the search for missed games has ended and stops; the printed lines.
    std::string RunUntilSearched(std::vector<std::string> Extra) const {
        Child child = Start(Extra);
        EXPECT_TRUE(WaitUntil([&] { return SearchEnded(Out()); }, 20s)) << Out() << Err();
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << Err();
        return Out();
    }
};
} // namespace

// The tester's week: a run that only offered the games played while no program watched must
// not move the mark past them, so that watch --catch-up still finds them afterwards.
TEST(WatchEndToEnd, ARunThatOnlyOfferedTheMissedGamesLeavesThemForCatchUp) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "VolskayaFoundry1_77548.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available";
    WatchRuns runs("offered");
    WriteText(runs.Set / "Settings.ini", "[main]\nbatletag=lavakill#1316\ndepot.server=\n");

    std::string out = runs.RunUntilSearched({"--no-server"});
    EXPECT_NE(out.find("No match was played while Selvaro was closed"), std::string::npos) << out;
    EXPECT_GT(WatchStopped(runs.Set), 0);
    EXPECT_EQ(CountedGames(runs.Set), 0);

    // Played while no program watched, right after the stop.
    fs::copy_file(replay, runs.Games / "n.StormReplay");
    out = runs.RunUntilSearched({"--no-server"});
    EXPECT_NE(out.find("1 match(es) were played while Selvaro was closed"), std::string::npos) << out;
    EXPECT_EQ(out.find("] counted "), std::string::npos) << out;
    EXPECT_EQ(CountedGames(runs.Set), 0);
    EXPECT_EQ(HistoryRows(runs.Set), 0);
    EXPECT_LT(WatchStopped(runs.Set), WriteSeconds(runs.Games / "n.StormReplay"));

    // Counted with --catch-up, once: the next run finds nothing left.
    {
        Child child = runs.Start({"--no-server", "--catch-up"});
        ASSERT_TRUE(WaitUntil([&] { return runs.Out().find("] counted ") != std::string::npos; }, 20s))
            << runs.Out() << runs.Err();
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << runs.Err();
    }
    EXPECT_NE(runs.Out().find("Counting 1 match(es) played while Selvaro was closed"), std::string::npos) << runs.Out();
    EXPECT_EQ(CountedGames(runs.Set), 1);
    EXPECT_EQ(HistoryRows(runs.Set), 1);
    EXPECT_GE(WatchStopped(runs.Set), WriteSeconds(runs.Games / "n.StormReplay"));

    out = runs.RunUntilSearched({"--no-server", "--catch-up"});
    EXPECT_NE(out.find("No match was played while Selvaro was closed"), std::string::npos) << out;
    EXPECT_EQ(CountedGames(runs.Set), 1);
    EXPECT_EQ(HistoryRows(runs.Set), 1);
}

// A large replay folder: the overlay answers at once, while the games played since the last
// stop are still being looked for.
TEST(WatchEndToEnd, TheOverlayAnswersWhileALargeFolderIsSearched) {
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not available";
    WatchRuns runs("large");
    const long long hourAgo = std::chrono::duration_cast<std::chrono::seconds>(
                                  (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch())
                                  .count();
    WriteText(runs.Set / "Settings.ini",
              "[main]\ndepot.server=\nEnableWebServer=1\nwatch.stopped=" + std::to_string(hourAgo) +
                  "\nevents.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\nevent.enabled=1\n"
                  "event.name=page\nWeb.IsSimple=1\nWeb.name=/\nTemplate.Text=<i>{ALLWIN}</i>\n");
    // 1,000 replays (links to one file: one match, each file read) and 2,000 other files in
    // 20 folders, all written after the last stop.
    fs::copy_file(replay, runs.Dir / "one.StormReplay");
    for (int folder = 0; folder < 20; ++folder) {
        const fs::path games = runs.Accounts / "1-Hero-1-111" / "Replays" / ("Folder" + std::to_string(folder));
        fs::create_directories(games);
        for (int i = 0; i < 50; ++i) {
            fs::create_hard_link(runs.Dir / "one.StormReplay", games / ("r" + std::to_string(i) + ".StormReplay"));
            WriteText(games / ("note" + std::to_string(i) + ".txt"), "x");
            WriteText(games / ("other" + std::to_string(i) + ".dat"), "y");
        }
    }
    const int port = FreePort();
    Child child = runs.Start({"--port", std::to_string(port)});
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(1);
    int status = 0;
    std::string body;
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto page = http.Get("/");
            if (page) {
                status = page->status;
                body = page->body;
            }
            return static_cast<bool>(page);
        },
        30s))
        << runs.Out() << runs.Err();
    const std::string outAtFirstAnswer = runs.Out();
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("<i>0</i>"), std::string::npos) << body;
    EXPECT_FALSE(SearchEnded(outAtFirstAnswer)) << "the page answered only after the search:\n" << outAtFirstAnswer;
    ASSERT_TRUE(WaitUntil([&] { return SearchEnded(runs.Out()); }, 120s)) << runs.Out() << runs.Err();
    EXPECT_NE(runs.Out().find("1 match(es) were played while Selvaro was closed"), std::string::npos) << runs.Out();
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << runs.Err();
}

// A first run ends without stopping (killed) in the middle of a burst of games: the next start
// offers every game that run did not count.
TEST(WatchEndToEnd, AFirstRunKilledInABurstLeavesTheGamesItDidNotCountOffered) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const std::vector<std::string> names{
        "HanamuraTemple2_67679", "TowersofDoom1_39445",  "HanamuraTemple1_75132",          "HanamuraSL1_89566",
        "VolskayaFoundry1_77548", "SilverCity1_85267", "LostCavernNonSingleUnit1_76517", "TowersofDoom2_66488"};
    for (const auto& n : names)
        if (!fs::exists(shared / (n + ".StormReplay"))) GTEST_SKIP() << "shared replays not available";
    WatchRuns runs("killed");
    WriteText(runs.Set / "Settings.ini", "[main]\ndepot.server=\n");  // never ran before: no mark

    Child first = runs.Start({"--no-server"});
    ASSERT_TRUE(WaitUntil([&] { return SearchEnded(runs.Out()); }, 20s)) << runs.Out() << runs.Err();
    // The first start records its mark at once: nothing else would be saved before the kill.
    EXPECT_GT(WatchStopped(runs.Set), 0);
    for (const auto& n : names) fs::copy_file(shared / (n + ".StormReplay"), runs.Games / (n + ".StormReplay"));
    ASSERT_TRUE(WaitUntil([&] { return TakenLines(runs.Out()) > 0; }, 20s)) << runs.Out() << runs.Err();
    kill(first.Pid, SIGKILL);
    first.Wait();
    // What the counters' file holds is counted, whether or not its line was printed before the
    // kill: the matches it names as counted (no battle tag is set, so they add no results).
    const int counted = TIniFile((runs.Set / "Stats.ini").string()).ReadInteger("CountedNotKept", "Count", 0);
    const int recorded = HistoryRows(runs.Set);
    const int total = static_cast<int>(names.size());
    if (counted == total) GTEST_SKIP() << "the whole burst was counted before the kill";

    const std::string out = runs.RunUntilSearched({"--no-server"});
    const size_t at = out.find(" match(es) were played while Selvaro was closed");
    ASSERT_NE(at, std::string::npos) << out;
    const int offered = std::stoi(out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1));
    std::printf("burst of %d: %d counted before the kill (%d in the history), %d offered after\n", total, counted,
                recorded, offered);
    // Every game the counters do not hold is offered, and only those: the ones counted but not
    // recorded yet are known from the counters' own file.
    EXPECT_EQ(offered, total - counted);
    EXPECT_GE(counted, recorded);

    {
        Child child = runs.Start({"--no-server", "--catch-up"});
        EXPECT_TRUE(WaitUntil([&] { return TakenLines(runs.Out()) == static_cast<size_t>(offered); }, 30s))
            << runs.Out() << runs.Err();
        kill(child.Pid, SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << runs.Err();
    }
    // The games counted before the kill that the history had not recorded yet stay out of it.
    EXPECT_EQ(HistoryRows(runs.Set), recorded + offered);
}

// Killed while the games it counted wait to be recorded (another program holds the history):
// the counters' file holds them, and the next start neither counts them again nor loses them,
// nor a copy of one written while no program watched.
TEST(WatchEndToEnd, GamesCountedButNotRecordedWhenKilledAreNotCountedAgain) {
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    const fs::path nexus = shared / "VolskayaFoundry1_77548.StormReplay",
                   brawl = shared / "LostCavernNonSingleUnit1_76517.StormReplay";
    if (!fs::exists(nexus) || !fs::exists(brawl)) GTEST_SKIP() << "shared replays not available";
    WatchRuns runs("unrecorded");
    WriteText(runs.Set / "Settings.ini", "[main]\nui.language=en\nbatletag=lavakill#1316\ndepot.server=\n");
    {
        // The history is held by another writer: recording waits (for up to ten seconds).
        SQLite::Database holder((runs.Set / "stats.sdb").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        holder.exec("begin exclusive");
        Child first = runs.Start({"--no-server"});
        ASSERT_TRUE(WaitUntil([&] { return SearchEnded(runs.Out()); }, 20s)) << runs.Out() << runs.Err();
        fs::copy_file(nexus, runs.Games / "n.StormReplay");
        fs::copy_file(brawl, runs.Games / "b.StormReplay");
        ASSERT_TRUE(WaitUntil([&] { return CountedGames(runs.Set) == 2; }, 8s)) << runs.Out() << runs.Err();
        kill(first.Pid, SIGKILL);
        first.Wait();
        holder.exec("rollback");
    }
    EXPECT_FALSE(fs::exists(runs.Set / "CountedReplays.txt")) << "recording gave up before the kill";
    fs::copy_file(nexus, runs.Games / "n copy.StormReplay");

    const std::string out = runs.RunUntilSearched({"--no-server", "--catch-up"});
    EXPECT_NE(out.find("No match was played while Selvaro was closed"), std::string::npos) << out;
    EXPECT_EQ(TakenLines(out), 0u) << out;
    EXPECT_EQ(CountedGames(runs.Set), 2);
    // And the run after knows them as well.
    const std::string again = runs.RunUntilSearched({"--no-server", "--catch-up"});
    EXPECT_EQ(TakenLines(again), 0u) << again;
    EXPECT_EQ(CountedGames(runs.Set), 2);
}
#endif
