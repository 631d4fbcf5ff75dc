// The match objects over a real server: /api/last-match.json, /api/lobby.json, /api/session.json,
// their pictures under /img/, and the named events on /api/events beside the counters.
#include "app/uMain.h"

#include "CASCWriter.h"
#include "ReplayGameData.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"
#include "services/GameImages.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The events of a stream as they arrive: (name, data); the name is empty for unnamed ones.
struct TNamedReader {
    // Guards Events and Pending: the listener thread fills them in Receive while the test thread
    // searches Events in WaitFor.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<std::string, json>> Events;
    // Bytes received after the last complete event, kept until the blank line that ends the next
    // one arrives.
    std::string Pending;

    // Takes the stream in whatever pieces the network delivers: a piece may end inside an event or
    // hold several.
    bool Receive(const char* Data, size_t Length) {
        std::lock_guard<std::mutex> g(Lock);
        Pending.append(Data, Length);
        // Each pass handles one block up to its blank line, then erases it with both newlines.
        // From "event: session\ndata: {}\n\nda" it stores ("session", {}) and leaves "da" for the
        // next call.
        for (size_t end; (end = Pending.find("\n\n")) != std::string::npos; Pending.erase(0, end + 2)) {
            std::string name, data;
            const std::string block = Pending.substr(0, end);
            for (size_t at = 0, e; at < block.size(); at = e + 1) {
                e = block.find('\n', at);
                // The block was cut before its blank line, so its last line has no newline; e
                // becomes the block's size and the next at, one past it, ends the loop.
                if (e == std::string::npos) e = block.size();
                const std::string line = block.substr(at, e - at);
                // rfind with position 0 tests only the start of the line; 7 and 6 are the lengths
                // of the two prefixes.
                if (line.rfind("event: ", 0) == 0) name = line.substr(7);
                if (line.rfind("data: ", 0) == 0) data += line.substr(6);
            }
            // A block without data is dropped, as parsing an empty text would throw.
            if (!data.empty()) Events.emplace_back(name, json::parse(data));
        }
        Changed.notify_all();
        // Returning false would make httplib cancel the request and end the stream.
        return true;
    }
    // The latest event of that name, waiting up to Timeout for one that Accept takes.
    std::optional<json> WaitFor(const std::string& Name, const std::function<bool(const json&)>& Accept,
                                std::chrono::seconds Timeout) {
        std::unique_lock<std::mutex> g(Lock);
        std::optional<json> found;
        // The condition is checked before the first wait, so an event that came earlier is found
        // too. The search runs from the newest back, and on timeout found stays empty.
        Changed.wait_for(g, Timeout, [&] {
            for (auto it = Events.rbegin(); it != Events.rend(); ++it)
                if (it->first == Name && Accept(it->second)) {
                    found = it->second;
                    return true;
                }
            return false;
        });
        return found;
    }
};

// Gives the test its own settings and accounts folders. Settings is shared by the whole program,
// so what a test changes there has to be undone in TearDown.
class MatchApi : public ::testing::Test {
protected:
    fs::path Dir;
    std::string Replay;
    void SetUp() override {
        Replay = std::string(SELVARO_SHARED_DIR) + "/replays/HanamuraSL1_89566.StormReplay";
        // A skip here leaves Dir empty; TearDown still runs, and removing an empty path does
        // nothing.
        if (!fs::exists(Replay)) GTEST_SKIP() << "shared replays not found";
        Dir = fs::temp_directory_path() / ("selvaro_match_api_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "set");
        fs::create_directories(Dir / "acc");
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // LoadSettings below.
        std::ofstream(Dir / "set" / "Settings.ini") << "[main]\nbatletag=silvanas#11816\n";
        TPathOverrides o;
        o.SettingsDir = (Dir / "set").string();
        o.AccountsDir = (Dir / "acc").string();
        ASSERT_TRUE(InitPaths(o));
        Settings.Events.Clear();
        Settings.LoadSettings();
    }
    void TearDown() override {
        Settings.Events.Clear();
        // Would otherwise still point into the folder removed on the next line.
        Settings.ReleaseDir.clear();
        fs::remove_all(Dir);
    }
    // Tries ports 29600 to 29799 in turn and returns the first on which the server starts, so a
    // port in use only costs one more try; 0 means none worked.
    static int Start(TMainController& c) {
        for (int p = 29600; p < 29800; ++p) {
            c.WebServer().SetDefaultPort(static_cast<uint16_t>(p));
            if (c.WebServer().Activate()) return p;
        }
        return 0;
    }
};

} // namespace

TEST_F(MatchApi, ObjectsPicturesAndNamedEventsBesideTheCounters) {
    std::vector<std::string> warnings;
    auto replay = LoadReplayForStatistics(Replay, warnings);
    TStormReplayStatistic stat;
    stat.CalculateStatistic(*replay);
    // Game data of the replay's heroes installed as its build.
    TReplayGameDataOptions data;
    // The data is built under the replay's own build number, so that a lookup for this match finds
    // it.
    data.Build = replay->Version.DataBuildVersion;
    for (const auto& p : stat.Players) data.Heroes.push_back({p.HeroType, p.SelectedTalents});
    BuildFixtureStorage(ReplayHeroesGameData(data), (Dir / "storage").string());
    // The installation and language are set before the controller exists and ApplySettings runs,
    // so it works with the fixture from the start.
    Settings.ReleaseDir = (Dir / "storage").string();
    Settings.SetInGameLocalization("ruRU");

    TMainThreadQueue mainThread;
    TMainController controller(mainThread);
    controller.ApplySettings();
    const int port = Start(controller);
    ASSERT_NE(port, 0);
    httplib::Client http("127.0.0.1", port);

    // Before any match: no last match, no lobby, an empty session.
    for (const char* path : {"/api/last-match.json", "/api/lobby.json"}) {
        auto res = http.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        // no-store keeps a client from reusing this answer once a match exists.
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    }
    auto res = http.Get("/api/session.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"wins":0,"losses":0,"matches":[]})"));
    // The script the match pages follow their object with.
    res = http.Get("/api/follow.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(res->body.find("function selvaroFollow(name, url, apply)"), std::string::npos);

    TNamedReader reader;
    // The request lasts as long as the stream is open, so it needs a thread and a client of its
    // own; the test goes on asking through http meanwhile.
    std::thread listener([&] {
        httplib::Client sse("127.0.0.1", port);
        sse.set_read_timeout(30, 0);
        sse.Get("/api/events", [&](const char* d, size_t n) { return reader.Receive(d, n); });
    });
    // The counters come first, unnamed, as before.
    ASSERT_TRUE(reader.WaitFor("", [](const json& j) { return j.contains("modes"); }, std::chrono::seconds(10)));

    // The 7 is the user's place among the replay's players, the same index read from the object
    // below.
    controller.MatchStream().MatchCounted(stat, replay->Version, Replay, 7, true);
    // Waits for an object made with game data; one published without it would be passed over. The
    // long limit leaves time to read that data.
    const auto last = reader.WaitFor("last-match", [](const json& j) { return j["game_data"] == true; },
                                     std::chrono::seconds(60));
    ASSERT_TRUE(last);
    // The expected name comes from the fixture, so a match proves that the installed data was used
    // and not the replay's own name.
    EXPECT_EQ((*last)["players"][7]["hero"], FixtureHeroName("Kerrigan", "ruru"));
    const auto session = reader.WaitFor("session", [](const json& j) { return j["matches"].size() == 1; },
                                        std::chrono::seconds(10));
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)["wins"], 1);

    res = http.Get("/api/last-match.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // A page that loads late and asks for the object must get the same as one that was listening.
    EXPECT_EQ(json::parse(res->body), *last);

    // The portrait the object names is served as PNG; a picture nobody named is not.
    const std::string portrait = (*last)["players"][7]["portrait"].get<std::string>();
    res = http.Get(portrait);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    auto img = DecodePNG(std::vector<uint8_t>(res->body.begin(), res->body.end()));
    ASSERT_TRUE(img);
    // The fixture's colour for this hero shows that the right portrait came, not just some valid
    // PNG.
    EXPECT_EQ(img->Pixel(0, 0), FixturePortraitColour("Kerrigan"));
    // A file that no object named, the bare prefix, and a path that climbs out of the folder.
    for (const char* missing : {"/img/89566/storm_ui_glues_draft_portrait_nobody.png", "/img/", "/img/../Settings.ini"}) {
        const auto t0 = std::chrono::steady_clock::now();
        res = http.Get(missing);
        ASSERT_TRUE(res) << missing;
        EXPECT_EQ(res->status, 404) << missing;
        // An unknown picture has to be answered promptly, not after a wait for it to appear.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << missing;
    }

    // Same rules as the counters: another site's name is refused.
    const httplib::Headers foreign = {{"Host", "evil.example"}};
    // The fixed paths are wrapped in std::string because portrait is one, and all elements of a
    // braced list in a loop must share a type.
    for (const std::string path : {std::string("/api/last-match.json"), std::string("/api/lobby.json"),
                                   std::string("/api/session.json"), portrait}) {
        // The connection still goes to the local server and only the Host header differs, so the
        // 403 can come from that name alone.
        res = http.Get(path, foreign);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 403) << path;
        EXPECT_EQ(res->body.find("Kerrigan"), std::string::npos) << path;
    }
    // Stopping the server ends the open event stream, which lets the listener's request return;
    // joining first would leave the test waiting on that stream.
    controller.WebServer().Deactivate();
    listener.join();
}
