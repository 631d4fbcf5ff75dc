// The history command: a folder of replays recorded through a stand-in depot server, a repeat
// refused, failures listed with their paths, and the list of recorded matches.
#include "CliRunner.h"
#include "DepotStandIn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace selvaro::test;

namespace {

// The screen column a text starts at in a line (the letters before it; the tests' texts hold
// no wide characters).
size_t ColumnOf(const std::string& Line, const std::string& Text) {
    const size_t at = Line.find(Text);
    if (at == std::string::npos) return std::string::npos;
    size_t letters = 0;
    for (size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(Line[i]) & 0xC0) != 0x80) ++letters;
    return letters;
}

// The interface language of a settings folder: English, whatever the system's is.
void EnglishInterface(const fs::path& SettingsDir) {
    fs::create_directories(SettingsDir);
    std::ofstream(SettingsDir / "Settings.ini") << "[main]\nui.language=en\n";
}

} // namespace

TEST(HistoryCli, RecordsAFolderOnceAndListsIt) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (!fs::exists(shared)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_history_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "replays");
    for (const char* name : {"HanamuraTemple1_75132.StormReplay", "SilverCity1_85267.StormReplay"})
        fs::copy_file(shared / name, dir / "replays" / name);
    std::ofstream(dir / "replays" / "Broken.StormReplay") << "not a replay";

    TDepotStandIn depot("(10)Hanamura.StormMap");

    const std::string env = "XDG_DATA_HOME='" + (dir / "data").string() + "'";
    const std::string settings = " --settings '" + (dir / "s").string() + "'";
    const std::string folder = (dir / "replays").string();
    EnglishInterface(dir / "s");
    TCliRun r = RunCli("history add '" + folder + "'" + settings + " --depot " + depot.Address(), true, env);
    depot.Stop();
    EXPECT_EQ(r.Code, 1) << r.Out;  // the broken file
    EXPECT_NE(r.Out.find(folder + "/HanamuraTemple1_75132.StormReplay: added\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(folder + "/SilverCity1_85267.StormReplay: added\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(folder + "/Broken.StormReplay    "), std::string::npos) << r.Out;

    // Again, offline: the maps are known now and both matches are recorded already.
    r = RunCli("history add '" + folder + "/HanamuraTemple1_75132.StormReplay'" + settings + " --offline", true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out, folder + "/HanamuraTemple1_75132.StormReplay: already recorded\n");

    // A table under its header: modes by their names in the interface language, and the columns
    // line up on screen after the Cyrillic map name (two bytes a letter).
    r = RunCli("history list" + settings, true, env);
    EXPECT_EQ(r.Code, 0) << r.Out;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 3u) << r.Out;
    const auto hanamura = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("HanamuraTemple1_75132") != std::string::npos;
    });
    ASSERT_NE(hanamura, lines.end()) << r.Out;
    EXPECT_NE(hanamura->find("  Quick Match  75132  ханамура  "), std::string::npos) << r.Out;
    EXPECT_EQ(ColumnOf(*hanamura, "ханамура"), ColumnOf(lines[0], "map")) << r.Out;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(ColumnOf(lines[i], folder), ColumnOf(lines[0], "file")) << r.Out;
        EXPECT_EQ(lines[i].find("gm"), std::string::npos) << r.Out;
    }

    // One player's hero and result; the newest match alone.
    r = RunCli("history list --json --player 'lavakill#1316'" + settings, false, env);
    ASSERT_EQ(r.Code, 0) << r.Out;
    auto j = nlohmann::json::parse(r.Out);
    ASSERT_EQ(j["matches"].size(), 2u) << r.Out;
    int played = 0;
    for (const auto& m : j["matches"]) {
        if (m["hero"].is_null()) continue;
        ++played;
        EXPECT_TRUE(m["result"] == "won" || m["result"] == "lost") << m.dump();
        EXPECT_GE(m["takedowns"].get<int>(), m["assists"].get<int>()) << m.dump();
    }
    EXPECT_GE(played, 1) << r.Out;
    EXPECT_GE(j["matches"][0]["time"].get<std::string>(), j["matches"][1]["time"].get<std::string>());
    r = RunCli("history list --json --limit 1" + settings, false, env);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(nlohmann::json::parse(r.Out)["matches"].size(), 1u) << r.Out;
    fs::remove_all(dir);
}

// import: a folder with sub-folders, one line per failure after the totals, plain progress lines
// when the output is not a terminal; summary as JSON for a player of those replays.
TEST(HistoryCli, ImportsAFolderTreeAndSumsUpAPlayer) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (!fs::exists(shared)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_history_import_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "replays" / "2019");
    fs::copy_file(shared / "AIDragonShire1_75589.StormReplay", dir / "replays" / "2019" / "AIDragonShire1_75589.StormReplay");
    fs::copy_file(shared / "HanamuraTemple1_75132.StormReplay", dir / "replays" / "HanamuraTemple1_75132.StormReplay");
    std::ofstream(dir / "replays" / "Broken.StormReplay") << "not a replay";
    const std::string settings = " --settings '" + (dir / "s").string() + "'";
    const std::string folder = (dir / "replays").string();
    EnglishInterface(dir / "s");

    TCliRun r = RunCli("history import '" + folder + "' --offline --jobs 2" + settings, false);
    EXPECT_EQ(r.Code, 1) << r.Out;  // the broken file
    ASSERT_EQ(r.Lines().size(), 2u) << r.Out;
    EXPECT_EQ(r.Lines()[0].rfind("added 2, already recorded 0, failed 1 (3 replays in ", 0), 0u) << r.Out;
    EXPECT_EQ(r.Lines()[1].rfind(folder + "/Broken.StormReplay    ", 0), 0u) << r.Out;
    r = RunCli("history import '" + folder + "' --offline" + settings, true);
    EXPECT_NE(r.Out.find("3/3  "), std::string::npos) << r.Out;  // a plain progress line
    EXPECT_NE(r.Out.find("added 0, already recorded 2, failed 1"), std::string::npos) << r.Out;

    r = RunCli("history summary --player 'lavakill#1316' --json" + settings, false);
    ASSERT_EQ(r.Code, 0) << r.Out;
    const auto j = nlohmann::json::parse(r.Out);
    EXPECT_TRUE(j["known"].get<bool>());
    EXPECT_GE(j["total"]["matches"].get<int>(), 1);
    EXPECT_LE(j["total"]["wins"].get<int>() + j["total"]["losses"].get<int>(), j["total"]["matches"].get<int>());
    bool coop = false;
    for (const auto& m : j["byMode"]) coop = coop || (m["mode"] == "gmCooperativeAI" && m["name"] == "Versus AI");
    EXPECT_TRUE(coop) << r.Out;
    bool dragonShire = false;
    for (const auto& m : j["byMap"]) dragonShire = dragonShire || m["map"] == "Dragon Shire";
    EXPECT_TRUE(dragonShire) << r.Out;
    // Streaks: every decided match of the player is in some run.
    const auto& st = j["streaks"];
    EXPECT_GE(st["longest_win"].get<int>(), 0);
    EXPECT_LE(std::abs(st["current"].get<int>()),
              std::max(st["longest_win"].get<int>(), st["longest_loss"].get<int>())) << r.Out;
    EXPECT_LE(st["longest_win"].get<int>(), j["total"]["wins"].get<int>());
    EXPECT_LE(st["longest_loss"].get<int>(), j["total"]["losses"].get<int>());

    // Partners and opponents of the player, by account: the Hanamura match, which the player's
    // team won, gives four partners and five opponents (the match against AI has no other
    // player recorded).
    for (const auto& [by, count] : {std::pair{"partner", 4u}, std::pair{"opponent", 5u}}) {
        r = RunCli("history summary --player 'lavakill#1316' --by " + std::string(by) + " --json" + settings, false);
        ASSERT_EQ(r.Code, 0) << r.Out;
        const auto rows = nlohmann::json::parse(r.Out)["rows"];
        ASSERT_EQ(rows.size(), count) << r.Out;
        for (const auto& row : rows) {
            EXPECT_EQ(row["toon"].get<std::string>().rfind("1-Hero-1-", 0), 0u) << row.dump();
            EXPECT_FALSE(row["battle_tag"].get<std::string>().empty()) << row.dump();
            EXPECT_NE(row["battle_tag"], "lavakill#1316");
            EXPECT_EQ(row["matches"], 1);
            EXPECT_EQ(row["wins"], 1);
            EXPECT_EQ(row["losses"], 0);
        }
    }
    r = RunCli("history summary --player 'lavakill#1316' --by hero --json" + settings, false);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(nlohmann::json::parse(r.Out)["rows"].size(), j["byHero"].size()) << r.Out;
    // As text: modes by name, and every line of a table as wide as its header (numbers end
    // the lines, aligned right).
    r = RunCli("history summary --player 'lavakill#1316'" + settings, false);
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("\nVersus AI "), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("gmCooperativeAI"), std::string::npos) << r.Out;
    int tables = 0;
    std::string header;
    for (const std::string& line : r.Lines()) {
        if (line.empty()) {
            header.clear();
            continue;
        }
        if (line.find("  matches  ") != std::string::npos) {
            header = line;
            ++tables;
        } else if (!header.empty()) {
            EXPECT_EQ(ColumnOf(line + "\n", "\n"), ColumnOf(header + "\n", "\n")) << r.Out;
        }
    }
    EXPECT_EQ(tables, 3) << r.Out;

    r = RunCli("history summary --by friend" + settings, true);
    EXPECT_NE(r.Code, 0) << r.Out;
    r = RunCli("history summary --player 'lavakill#1316' --since 2019-13-01" + settings, true);
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("YYYY-MM-DD"), std::string::npos) << r.Out;
    fs::remove_all(dir);
}

// A file name on Linux is any bytes. The JSON the command line prints stays valid UTF-8 (the
// parser below refuses anything else): a byte that is not UTF-8 becomes U+FFFD, as the overlay
// server's objects have it.
TEST(HistoryCli, AFileNameThatIsNotUtf8GivesValidJson) {
    if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
    const fs::path shared = fs::path(SELVARO_SHARED_DIR) / "replays";
    if (!fs::exists(shared)) GTEST_SKIP() << "shared replays not found";
    const fs::path dir = fs::temp_directory_path() / ("selvaro_history_utf8_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "replays");
    const std::string name = "Hanamura\xff\xfe Temple.StormReplay";
    fs::copy_file(shared / "HanamuraTemple1_75132.StormReplay", dir / "replays" / name);
    const std::string settings = " --settings '" + (dir / "s").string() + "'";
    const std::string file = (dir / "replays" / name).string();
    TCliRun r = RunCli("history import '" + (dir / "replays").string() + "' --offline" + settings, false);
    ASSERT_EQ(r.Code, 0) << r.Out;

    const std::string shown = (dir / "replays").string() + "/Hanamura\xEF\xBF\xBD\xEF\xBF\xBD Temple.StormReplay";
    struct TCase {
        const char* What;
        std::string Args;
        std::function<nlohmann::json(const nlohmann::json&)> File;
    };
    const std::vector<TCase> cases = {
        {"history list", "history list --json" + settings, [](const nlohmann::json& j) { return j["matches"][0]["file"]; }},
        {"stats", "stats --json '" + file + "'", [](const nlohmann::json& j) { return j["file"]; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        r = RunCli(c.Args, false);
        EXPECT_EQ(r.Code, 0) << r.Out;
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(r.Out)) << r.Out;
        EXPECT_EQ(c.File(j), shown) << r.Out;
    }
    fs::remove_all(dir);
}
