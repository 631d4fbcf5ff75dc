// The counters for overlays that read data instead of pages: /api/counters.json and the
// event stream /api/events, over a real server on the loopback address.
#include "app/uMain.h"
#include "params/uParams.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace selvaro;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The battletag equals the one SetUp writes to Settings.ini, so the controller takes this player
// as its own. WinState 1 is a win and the first DeathCount number gives the deaths, so one call
// must add 1 win, 0 losses and 3 deaths to gmARAM and to the total.
TStormReplayStatistic AramWin() {
    TStormReplayStatistic rs;
    rs.GameMode = gmARAM;
    rs.LocalizedMapName = "Braxis Outpost";
    // A count of 100 ns ticks since 1601 in UTC. The last seven digits, 3690000, are 0.369 s, so
    // the milliseconds are tested too: the stream has to show 2021-06-20T02:16:58.369Z.
    rs.Timestamp = FileTimeToSystemTime(132686290183690000);
    TPlayer me;
    me.Name = "Me";
    me.BattleTag.BattleTag = "Me#1";
    me.WinState = 1;
    me.DeathCount = {3, 0, 0};
    rs.Players.push_back(me);
    return rs;
}

// The data lines of an event stream, as they arrive.
struct TStreamReader {
    // Receive runs on the listener's thread and WaitFor on the test's; both take this lock before
    // they touch Events.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<json> Events;
    // What has arrived of a block whose closing blank line has not: the network may cut an event
    // anywhere.
    std::string Pending;
    bool Ended = false;

    // Takes whatever piece httplib hands over, moves each finished block to Events and wakes
    // WaitFor. Returning true keeps the request going; false would cancel it.
    bool Receive(const char* Data, size_t Length) {
        std::lock_guard<std::mutex> g(Lock);
        Pending.append(Data, Length);
        // A blank line ends a block. With "data: {}\n\ndata: {" pending, the first turn stores {}
        // and erases ten characters; "data: {" stays for the next piece.
        for (size_t end; (end = Pending.find("\n\n")) != std::string::npos; Pending.erase(0, end + 2)) {
            const std::string block = Pending.substr(0, end);
            // Blocks that do not begin with "data: " are dropped and do not count in WaitFor. The
            // 6 is the length of that prefix.
            if (block.rfind("data: ", 0) == 0) Events.push_back(json::parse(block.substr(6)));
        }
        Changed.notify_all();
        return true;
    }
    // Count is the total since the stream began, not the number of further events, so an event
    // that came before the call is not missed. False means that the time ran out.
    bool WaitFor(size_t Count, std::chrono::seconds Timeout) {
        std::unique_lock<std::mutex> g(Lock);
        return Changed.wait_for(g, Timeout, [&] { return Events.size() >= Count; });
    }
};

// Gives each test its own settings and accounts folders and points the program's global paths and
// Settings at them. A test then makes its controller, applies the settings and calls Start.
class CountersApi : public ::testing::Test {
protected:
    fs::path Dir;
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, hence the removal before use.
        Dir = fs::temp_directory_path() / ("selvaro_api_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "set");
        fs::create_directories(Dir / "acc");
        // A page at the root, which would answer every path: the API comes first.
        std::ofstream(Dir / "set" / "Settings.ini")
            << "[main]\nbatletag=Me#1\nevents.count=1\n[EventOptions1]\nevent.type=0\nevent.action=0\n"
               "event.enabled=1\nevent.name=page\nWeb.IsSimple=1\nWeb.name=/\nTemplate.Text={ALLWIN}\n";
        TPathOverrides o;
        o.SettingsDir = (Dir / "set").string();
        o.AccountsDir = (Dir / "acc").string();
        // Has to come before LoadSettings, which would otherwise read from another folder. If it
        // fails, SetUp ends here and gtest does not run the test's body.
        ASSERT_TRUE(InitPaths(o));
        // Settings outlives a single test, so events left by an earlier one are dropped before the
        // file is read.
        Settings.Events.Clear();
        Settings.LoadSettings();
    }
    void TearDown() override {
        Settings.Events.Clear();
        fs::remove_all(Dir);
    }
    // Tries the ports 29400 to 29599 in turn, as another program may hold some of them, and
    // returns the first on which the server starts. 0 means none did; callers must check for it.
    static int Start(TMainController& c) {
        for (int p = 29400; p < 29600; ++p) {
            c.WebServer().SetDefaultPort(static_cast<uint16_t>(p));
            if (c.WebServer().Activate()) return p;
        }
        return 0;
    }
};

} // namespace

TEST(CountersApiRules, OnlyThisMachineUnderItsOwnName) {
    // Names a page of another site can give this machine by re-pointing its own name here
    // (DNS rebinding) must not pass: only exact loopback literals and "localhost".
    const struct {
        const char* Remote;
        const char* Host;
        bool Allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:7531", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.1.2.3:80", true},
        {"127.0.0.1", "localhost:7531", true},
        {"::1", "[::1]:7531", true},
        {"::ffff:127.0.0.1", "LOCALHOST", true},
        {"192.168.1.20", "127.0.0.1:7531", false},
        {"127.0.0.1", "evil.example:7531", false},
        {"127.0.0.1", "127.evil.com", false},
        {"127.0.0.1", "127.0.0.1.evil.com:7531", false},
        {"127.0.0.1", "127.0.0.1@evil.com", false},
        {"127.0.0.1", "localhost.evil.com", false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "127.0.0.1:", false},
        {"127.0.0.1", "127.0.0.1:75x1", false},
        {"127.0.0.1", "127.0.0.1:99999", false},
        {"127.0.0.1", "127.0.0.01", false},
        {"127.0.0.1", "127.0.0.1.", false},
        {"127.0.0.1", "127.0.0.256", false},
        {"127.0.0.1", "127.0.1", false},
        {"127.0.0.1", "[::1", false},
        {"127.0.0.1", "[::1]x", false},
        {"127.0.0.1", "[::2]:7531", false},
        {"127.evil.com", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        TWebRequest r;
        r.RemoteAddress = c.Remote;
        r.Host = c.Host;
        EXPECT_EQ(IsLoopbackRequest(r), c.Allowed) << c.Remote << " " << c.Host;
    }
}

TEST(CountersApiRules, PagesAnswerTheNamesTheirListeningAllows) {
    // On the loopback address only loopback names; listening wider, also what a client on the
    // local network types: the machine's address or its name; never a name of another site.
    const auto loopback = TWebServer::HostRule("127.0.0.1");
    const auto wide = TWebServer::HostRule("0.0.0.0");
    const struct {
        const char* Host;
        bool Loopback, Wide;
    } cases[] = {
        {"127.0.0.1:7531", true, true},     {"localhost", true, true},
        {"192.168.1.5:7531", false, true},  {"[fe80::1]:7531", false, true},
        {"[::1]", true, true},              {"[zz::1]", false, false},
        {"127.evil.com", false, false},     {"192.168.1.5.evil.com", false, false},
        {"192.168.1.5@evil.com", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loopback(c.Host), c.Loopback) << c.Host;
        EXPECT_EQ(wide(c.Host), c.Wide) << c.Host;
    }
}

TEST(CountersApiRules, ChannelKeepsTheLatestAndCountsListeners) {
    TEventChannel ch;
    EXPECT_EQ(ch.Latest().first, 0u);
    ch.Publish("a");
    ch.Publish("b");
    // Numbers start at 1 and only the newest text is kept: "a" is gone, and a listener that was
    // slow gets "b" alone.
    EXPECT_EQ(ch.Latest(), (std::pair<uint64_t, std::string>{2, "b"}));
    EXPECT_TRUE(ch.WaitNewer(1, 0));
    EXPECT_FALSE(ch.WaitNewer(2, 10));
    EXPECT_TRUE(ch.Join(2));
    EXPECT_TRUE(ch.Join(2));
    // A refused Join must not be counted. If it were, the single Leave below would still leave two
    // listeners and the next Join would fail.
    EXPECT_FALSE(ch.Join(2));
    ch.Leave();
    EXPECT_TRUE(ch.Join(2));
    EXPECT_EQ(ch.Listeners(), 2);
    ch.Close();
    // Nothing newer than 2 exists here, so true from WaitNewer does not by itself mean that there
    // is a new text.
    EXPECT_TRUE(ch.WaitNewer(2, 1000));  // a closed channel wakes its listeners at once
}

TEST_F(CountersApi, JsonAndEventStreamFollowTheCounters) {
    TMainThreadQueue mainThread;
    TMainController controller(mainThread);
    controller.ApplySettings();
    const int port = Start(controller);
    ASSERT_NE(port, 0);
    httplib::Client http("127.0.0.1", port);

    auto res = http.Get("/api/counters.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    json j = json::parse(res->body);
    EXPECT_EQ(j["player"], "Me#1");
    EXPECT_TRUE(j["lastGame"].is_null());
    for (const char* mode : {"total", "gmCustom", "gmQuickMatch", "gmNexusLeague", "gmARAM"}) {
        // Checked first because operator[] on a json that is not const would add a missing mode as
        // null.
        ASSERT_TRUE(j["modes"].contains(mode)) << mode;
        EXPECT_EQ(j["modes"][mode], json::parse(R"({"wins":0,"losses":0,"deaths":0.0,"winRate":0.0})")) << mode;
    }
    EXPECT_FALSE(j["modes"].contains("gmEvent"));

    // A listener gets the counters at once, then after every counted game.
    TStreamReader reader;
    // Written by the listener's thread and read only after join, so they need no lock.
    std::string streamType, streamCache;
    bool streamAnswered = false;
    std::thread listener([&] {
        httplib::Client sse("127.0.0.1", port);
        // Longer than the 10 s waits below, so that a quiet stream is not ended by the client
        // itself.
        sse.set_read_timeout(30, 0);
        auto r = sse.Get("/api/events", [&](const char* d, size_t n) { return reader.Receive(d, n); });
        if (r) {
            streamAnswered = true;
            streamType = r->get_header_value("Content-Type");
            streamCache = r->get_header_value("Cache-Control");
        }
        std::lock_guard<std::mutex> g(reader.Lock);
        reader.Ended = true;
        reader.Changed.notify_all();
    });
    // The first event shows that the listener is connected. A game counted earlier could already
    // be in that first event, and the second one would never come.
    ASSERT_TRUE(reader.WaitFor(1, std::chrono::seconds(10)));
    EXPECT_TRUE(reader.Events[0]["lastGame"].is_null());

    controller.GameUpdateActions(AramWin());
    ASSERT_TRUE(reader.WaitFor(2, std::chrono::seconds(10)));
    const json pushed = reader.Events.back();
    EXPECT_EQ(pushed["modes"]["gmARAM"], json::parse(R"({"wins":1,"losses":0,"deaths":3.0,"winRate":100.0})"));
    EXPECT_EQ(pushed["modes"]["total"]["wins"], 1);
    EXPECT_EQ(pushed["lastGame"]["mode"], "gmARAM");
    EXPECT_EQ(pushed["lastGame"]["map"], "Braxis Outpost");
    EXPECT_EQ(pushed["lastGame"]["played"], "2021-06-20T02:16:58.369Z");
    EXPECT_GT(pushed["sequence"].get<int>(), reader.Events[0]["sequence"].get<int>());
    // The JSON answers the same numbers.
    res = http.Get("/api/counters.json");
    ASSERT_TRUE(res);
    j = json::parse(res->body);
    EXPECT_EQ(j["modes"], pushed["modes"]);
    // The time must belong to the counting of the game; one taken anew for each answer could
    // differ from the pushed one.
    EXPECT_EQ(j["lastGame"]["countedAt"], pushed["lastGame"]["countedAt"]);

    // A reset is pushed as well.
    controller.ResetAll();
    ASSERT_TRUE(reader.WaitFor(3, std::chrono::seconds(10)));
    EXPECT_EQ(reader.Events.back()["modes"]["total"]["wins"], 0);

    // Stopping the server ends the stream at once.
    const auto t0 = std::chrono::steady_clock::now();
    // Must come before join: the listener's Get returns only when the stream ends.
    controller.WebServer().Deactivate();
    listener.join();
    // Well under the client's 30 s read timeout, so passing means that the server ended the
    // stream, not the client's patience.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ASSERT_TRUE(streamAnswered);
    EXPECT_EQ(streamCache, "no-store");
    EXPECT_EQ(streamType, "text/event-stream");
}

TEST_F(CountersApi, ReadOnlyAndRefusedUnderAnotherName) {
    TMainThreadQueue mainThread;
    TMainController controller(mainThread);
    controller.ApplySettings();
    const int port = Start(controller);
    ASSERT_NE(port, 0);
    httplib::Client http("127.0.0.1", port);
    // A page of another site that a browser sends here under that site's name.
    const httplib::Headers foreign = {{"Host", "evil.example"}};
    for (const char* path : {"/api/counters.json", "/api/events"}) {
        auto res = http.Get(path, foreign);
        // A refusal is a proper HTTP answer, not a dropped connection. The body is searched as
        // well, since the counters would name the player.
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 403) << path;
        EXPECT_EQ(res->body.find("Me#1"), std::string::npos);
    }
    // A page and its event stream under a name that merely begins like a loopback address.
    for (const char* host : {"127.evil.com", "127.0.0.1.evil.com:7531", "127.0.0.1@evil.com"})
        for (const char* path : {"/api/counters.json", "/api/events", "/"}) {
            auto res = http.Get(path, {{"Host", host}});
            ASSERT_TRUE(res) << host << path;
            EXPECT_EQ(res->status, 403) << host << path;
            EXPECT_EQ(res->body.find("Me#1"), std::string::npos);
        }
    // Sent under the client's default Host, the loopback address, so the name is not what stands
    // in its way. Any status but 200 will do.
    auto post = http.Post("/api/counters.json", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200);
    // The page still answers its own path.
    auto page = http.Get("/");
    // The page set up at "/" is still reached under the right name, so the 403 answers above came
    // from the Host and not from a missing page.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    controller.WebServer().Deactivate();
}
