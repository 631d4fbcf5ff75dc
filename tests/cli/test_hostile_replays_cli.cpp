// A replay whose init data is a stream of zeros (a compressed bomb within the part's size):
// stats and history import refuse it with the reason instead of counting a match of mode
// "gmUnknown".
#include "CliRunner.h"
#include "ReplayCopy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;
using namespace selvaro::testing;

// Swaps the init data of a real replay for zeros and checks that two commands refuse the result.
// The altered copy is written alone into a new folder; stats gets the file and must answer with an
// error object, then history import gets the folder and must count one failure. Both must give the
// same reason.
TEST(HostileReplaysCli, StatsAndHistoryImportRefuseAZeroBomb) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path source = fs::path(SELVARO_SHARED_DIR) / "replays" / "HanamuraSL1_89566.StormReplay";
    if (!fs::exists(source)) GTEST_SKIP() << "shared replay not found: " << source;
    const fs::path dir = fs::temp_directory_path() / ("selvaro_hostile_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "replays");
    const fs::path bomb = dir / "replays" / "Bomb.StormReplay";
    MPQFileOptions bzip2;
    bzip2.Compression = TMPQCompression::BZip2;
    bzip2.SingleUnit = true;
    // 8u << 20 is 8,388,608 zero bytes, which bzip2 packs into very little.
    WriteBytes(bomb.string(),
               ReplayWithReplacedFiles(source.string(), {{"replay.initData", {std::vector<uint8_t>(8u << 20, 0), bzip2}}}));

    TCliRun r = RunCli("stats --json '" + bomb.string() + "'", false);
    EXPECT_EQ(r.Code, 1) << r.Out;
    const auto j = nlohmann::json::parse(r.Out);
    EXPECT_FALSE(j.contains("GameMode")) << r.Out;
    // value() falls back to an empty string, so a missing error key fails the check instead of
    // throwing.
    EXPECT_NE(j.value("error", "").find("Init data: "), std::string::npos) << r.Out;
    EXPECT_NE(j.value("error", "").find("left over"), std::string::npos) << r.Out;

    r = RunCli("history import '" + (dir / "replays").string() + "' --offline --settings '" + (dir / "s").string() + "'",
               false);
    EXPECT_EQ(r.Code, 1) << r.Out;
    ASSERT_EQ(r.Lines().size(), 2u) << r.Out;
    // rfind from position 0 tests the start of the line; what follows the totals is not compared.
    EXPECT_EQ(r.Lines()[0].rfind("added 0, already recorded 0, failed 1", 0), 0u) << r.Out;
    EXPECT_EQ(r.Lines()[1].rfind(bomb.string() + "    ", 0), 0u) << r.Out;
    EXPECT_NE(r.Lines()[1].find("left over"), std::string::npos) << r.Out;
    fs::remove_all(dir);
}
