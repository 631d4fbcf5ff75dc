// The mapname command: a replay's map named through a depot server (a local stand-in), then
// again offline from what the cache database recorded.
#include "CliRunner.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

TEST(MapNameCli, NamesTheMapAndRemembersIt) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path replay = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_mapname_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);

    int headers = 0;
    httplib::Server depot;
    depot.Get(R"(/([0-9a-f]{64})\.s2mh)", [&](const httplib::Request&, httplib::Response& res) {
        ++headers;
        const std::string name = "(10)Hanamura.StormMap";
        std::string body = {0x05, 0x02, 0x00, 0x05, 0x02, 0x02, 0x02, static_cast<char>(name.size() * 2)};
        res.set_content(body + name, "application/octet-stream");
    });
    const int port = depot.bind_to_any_port("127.0.0.1");
    std::thread t([&] { depot.listen_after_bind(); });
    for (int i = 0; i < 500 && !depot.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // XDG_DATA_HOME keeps the machine's own download cache out of the test.
    const std::string env = "XDG_DATA_HOME='" + (dir / "data").string() + "'";
    const std::string args = "mapname '" + replay.string() + "' --settings '" + (dir / "s").string() + "'";
    // The depot server comes from the settings.
    fs::create_directories(dir / "s");
    std::ofstream(dir / "s" / "Settings.ini") << "[main]\ndepot.server=127.0.0.1:" << port << "\n";
    TCliRun r = RunCli(args, true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, replay.string() + ": map 9 (10)hanamura.stormmap (ханамура)\n");
    EXPECT_EQ(headers, 1);
    depot.stop();
    t.join();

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
