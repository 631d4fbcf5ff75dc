// The counters command: counting replays into the stored counters of a settings folder, named
// with the same options as the watcher's (the older --settings-dir spelling still works).
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

namespace {

const fs::path Replays = fs::path(SELVARO_SHARED_DIR) / "replays";

std::string ReadText(const fs::path& File) {
    std::ifstream in(File);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CountersCli, CountsOnceIntoTheChosenSettingsFolder) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path replay = Replays / "HanamuraTemple1_75132.StormReplay";
    if (!fs::exists(replay)) GTEST_SKIP() << "shared replays not found at " << Replays;
    const fs::path dir = fs::temp_directory_path() / ("selvaro_counters_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string common = " --count '" + replay.string() + "' --battletag 'crazealot#1999'";
    fs::create_directories(dir / "a");
    std::ofstream(dir / "a" / "Settings.ini") << "[main]\nui.language=en\n";

    // A quick match won by the player's team, one death.
    TCliRun r = RunCli("counters --settings '" + (dir / "a").string() + "' --accounts '" + (dir / "acc").string() +
                       "'" + common);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find(": Quick Match new game"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\nQuick Match: Wins: 1, Losses: 0, Deaths: 1.00, Win rate: 100.0%\n"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("\nAll modes: Wins: 1, Losses: 0,"), std::string::npos) << r.Out;

    // The same replay again, through the older option name: a repeat, nothing counted twice.
    r = RunCli("counters --settings-dir '" + (dir / "a").string() + "'" + common);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find(": Quick Match repeat"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\nQuick Match: Wins: 1, Losses: 0, Deaths: 1.00,"), std::string::npos) << r.Out;
    EXPECT_TRUE(fs::exists(dir / "a" / "Stats.ini"));
    EXPECT_FALSE(ReadText(dir / "a" / "Stats.ini").empty());

    // The folders in use are the ones given.
    r = RunCli("counters --paths --settings '" + (dir / "b").string() + "' --accounts '" + (dir / "acc").string() + "'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("settings " + (dir / "b").string() + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("accounts " + (dir / "acc").string() + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Quick Match: Wins: 0, Losses: 0,"), std::string::npos) << r.Out;

    // Named in the interface language of the settings folder, never by the internal names.
    std::ofstream(dir / "a" / "Settings.ini") << "[main]\nui.language=ru\n";
    r = RunCli("counters --settings '" + (dir / "a").string() + "'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("\nБыстрая игра: Побед: 1, Поражений: 0,"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("gm"), std::string::npos) << r.Out;
    fs::remove_all(dir);
}

// A Stats.ini with NUL bytes: the command says so on its error output, keeps the file aside
// and shows every counter that could be read.
TEST(CountersCli, ADamagedStatsFileIsToldOnStderr) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path dir = fs::temp_directory_path() / ("selvaro_counters_damaged_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string stats("[gmQuickMatch]\nWins=7\n\0\0[gmARAM]\nWins=42\n", 41);
    std::ofstream(dir / "Stats.ini", std::ios::binary) << stats;
    std::ofstream(dir / "Settings.ini") << "[main]\nui.language=en\n";
    const TCliRun r = RunCli("counters --settings '" + dir.string() + "'", true);
    EXPECT_NE(r.Out.find("selvaro-cli: " + (dir / "Stats.ini").string() +
                         " did not load whole (2 NUL bytes from byte 22): the lines that could be read are used; "
                         "the file as it was is kept as " + (dir / "Stats.ini.damaged").string() + "\n"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(ReadText(dir / "Stats.ini.damaged"), stats);
    const TCliRun counters = RunCli("counters --settings '" + dir.string() + "'", false);
    EXPECT_NE(counters.Out.find("\nARAM: Wins: 42,"), std::string::npos) << counters.Out;
    fs::remove_all(dir);
}

} // namespace
