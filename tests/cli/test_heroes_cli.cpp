// The heroes sub-command of selvaro-cli, run as a program against a generated storage and a
// plain folder of catalog files.
#include "CASCWriter.h"
#include "GameDataFixture.h"

#include "CliRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace selvaro;
using namespace selvaro::testing;
using namespace selvaro::test;

namespace {

namespace fs = std::filesystem;

// Runs the built program on hero data generated by the test and compares its exit code, text and
// JSON with known values. SetUp makes a temporary folder, a test writes a storage or catalog files
// below it and hands the paths to RunCli, and TearDown deletes the folder. The path is the same
// for all tests of one process, so they must run one after another. The broken input and the keys
// file are built in the same folder, and nothing is kept from one test to the next.
class HeroesCli : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here stops the test body, but TearDown still runs, with Folder left empty.
        if (!fs::exists(CliPath)) GTEST_SKIP() << "selvaro-cli not built at " << CliPath;
        Folder = fs::temp_directory_path() / ("selvaro_heroes_cli_" + std::to_string(::getpid()));
        // Process ids are reused, so a run that was killed may have left a folder of this name.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        if (!Folder.empty()) fs::remove_all(Folder);
    }
    fs::path Folder;
};

// Ragnor's tier lists as (talent, column) pairs.
std::string Tiers(const nlohmann::json& Hero) {
    std::string out;
    // A bar opens a tier and a space ends a talent: a tier with RagnorStone in column 1 and
    // RagnorCinder in column 4 gives "|RagnorStone@1 RagnorCinder@4 ". Order counts in the
    // comparison, and an empty tier would still show as a bar.
    for (const auto& tier : Hero["tiers"]) {
        out += "|";
        for (const auto& t : tier) out += t["talent"].get<std::string>() + "@" + std::to_string(t["column"].get<int>()) + " ";
    }
    return out;
}

// Seven bars for seven tiers. In the third, the step from column 1 to 4 shows that the column is a
// value of its own and not the position in the list.
const char* const cRagnorTiers = "|RagnorEmpower@1 RagnorQuickCast@2 SharedGritTalent@3 |RagnorEmber@1 "
                                 "|RagnorStone@1 RagnorCinder@4 |RagnorAsh@1 |RagnorFlare@1 |RagnorBlaze@1 "
                                 "|RagnorInferno@1 RagnorComet@2 ";

} // namespace

TEST_F(HeroesCli, JsonFromAGameStorage) {
    test::TCASCWriter w;
    for (const auto& [name, content] : HeroesGameData()) w.AddFile(name, content);
    w.Build((Folder / "game").string());

    TCliRun r = RunCli("heroes --storage '" + (Folder / "game").string() + "' --json", false);
    ASSERT_EQ(r.Code, 0) << r.Out;
    // The whole output is parsed, so any text printed around the JSON would make this throw.
    auto j = nlohmann::json::parse(r.Out);
    EXPECT_EQ(j["build"], 91420);
    EXPECT_EQ(j["language"], "enUS");
    ASSERT_EQ(j["heroes"].size(), 3u);
    EXPECT_EQ(j["heroes"][0]["id"], "Ragnor");
    EXPECT_EQ(j["heroes"][1]["id"], "RagnorClassic");
    EXPECT_EQ(j["heroes"][2]["id"], "Vella");
    const auto& ragnor = j["heroes"][0];
    EXPECT_EQ(ragnor["name"], "Ragnor");
    // Asserted before the indexing below, because reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(ragnor["tiers"].size(), 7u);
    EXPECT_EQ(Tiers(ragnor), cRagnorTiers);
    // Compares the whole object: a missing or extra key fails as well, while key order does not
    // matter. The backslashes in the raw string are JSON escapes, which the parser decodes.
    EXPECT_EQ(ragnor["tiers"][0][0], nlohmann::json::parse(R"({"talent":"RagnorEmpower","column":1,"name":"Empower",
        "icon":"Assets\\Textures\\storm_ui_icon_ragnor_empower.dds",
        "tooltip":"Fireball deals 27.5 extra damage.\r\nCooldown: 8 seconds"})"));
    EXPECT_EQ(ragnor["tiers"][0][2]["tooltip"], "Gain 20 Armor.");
    EXPECT_EQ(ragnor["tiers"][0][2]["name"], "Grit");
    EXPECT_EQ(ragnor["tiers"][0][2]["icon"], "Assets\\Textures\\storm_ui_icon_grit.dds");
    EXPECT_EQ(j["heroes"][1]["name"], "Classic Ragnor");
    EXPECT_EQ(j["heroes"][2]["tiers"][0][1]["column"], 2);

    // The text listing shows the same tree.
    r = RunCli("heroes --storage '" + (Folder / "game").string() + "'");
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Ragnor: Ragnor\n"), std::string::npos) << r.Out;
    // Tier and column, both counted from 1: RagnorCinder stands in the third tier with column 4,
    // hence 3.4.
    EXPECT_NE(r.Out.find("  3.4 RagnorCinder - "), std::string::npos) << r.Out;
}

TEST_F(HeroesCli, PlainFolderOfCatalogFiles) {
    // An extracted game folder holds more mods than the hero data reads: a mod that the
    // include list does not name is left alone, even when its ids clash with the heroes'.
    TGameFiles files = HeroesGameData();
    // The count of three heroes and Ragnor's unchanged tiers below are what show that this mod was
    // not read.
    files["Mods/HeroesBrawlMods/Arena.StormMod/Base.StormData/GameData/HeroData.xml"] =
        R"(<Catalog><CHeroArena id="Ragnor"/><CHero id="Stray"/></Catalog>)";
    files["Mods/HeroesBrawlMods/Arena.StormMod/Base.StormData/GameData.xml"] =
        R"(<Catalog><Catalog path="GameData/HeroData.xml"/></Catalog>)";
    WriteGameFiles(files, (Folder / "data").string());
    TCliRun r = RunCli("heroes --data '" + (Folder / "data").string() + "' --lang deDE --json", false);
    ASSERT_EQ(r.Code, 0) << r.Out;
    auto j = nlohmann::json::parse(r.Out);
    EXPECT_EQ(j["build"], 91420);
    EXPECT_EQ(j["language"], "deDE");
    ASSERT_EQ(j["heroes"].size(), 3u);
    EXPECT_EQ(j["heroes"][0]["name"], "Ragnor der Alte");
    EXPECT_EQ(Tiers(j["heroes"][0]), cRagnorTiers);
    // The two escaped bytes are the UTF-8 form of the a-umlaut; the r after them is no hex digit,
    // so the escape ends there.
    EXPECT_EQ(j["heroes"][0]["tiers"][0][0]["name"], "St\xC3\xA4rken");
    EXPECT_EQ(j["heroes"][0]["tiers"][0][0]["tooltip"], "Feuerball: 137.5");
    // With no German text for the name, its text key is shown in brackets.
    EXPECT_EQ(j["heroes"][2]["name"], "[Hero/Name/Vella]");
    // Files are fed in the game's order, so the listed file finds the default of a data file.
    EXPECT_EQ(j["heroes"][0]["tiers"][0][2]["icon"], "Assets\\Textures\\storm_ui_icon_grit.dds");
}

TEST_F(HeroesCli, ErrorsAreOneLine) {
    TGameFiles broken = HeroesGameData();
    // Replaces Vella's own catalog file, so the bad Tier value is met in a mod that is read; the
    // message expected below quotes that x.
    broken["Mods/HeroMods/Vella.StormMod/base.StormData/GameData/HeroData.xml"] =
        R"(<Catalog><CHero id="Vella"><TalentTreeArray Tier="x" Column="1"/></CHero></Catalog>)";
    WriteGameFiles(broken, (Folder / "broken").string());
    fs::create_directories(Folder / "empty");
    struct Case {
        std::string Args;
        std::string Out;
    };
    // The empty folder exists and the missing one is never created, so the two give different
    // messages. In the last case the complaint is about the key and not about storage x, so the
    // key is checked first.
    const Case cases[] = {
        {"heroes --json", "selvaro-cli: Give either --storage DIR or --data DIR\n"},
        {"heroes --storage '" + (Folder / "empty").string() + "'",
         "selvaro-cli: No game storage found at " + (Folder / "empty").string() + "\n"},
        {"heroes --data '" + (Folder / "missing").string() + "'",
         "selvaro-cli: No such folder: " + (Folder / "missing").string() + "\n"},
        {"heroes --data '" + (Folder / "broken").string() + "'",
         "selvaro-cli: Cannot read the catalog files: 'x' is not a valid integer value\n"},
        {"heroes --storage x --key nonsense", "selvaro-cli: Wrong key: nonsense\n"},
    };
    for (const auto& c : cases) {
        TCliRun r = RunCli(c.Args);
        EXPECT_EQ(r.Code, 1) << c.Args;
        // Equality on the whole output, newline included, so a second line or a usage text would
        // fail.
        EXPECT_EQ(r.Out, c.Out) << c.Args;
    }
}

// A storage with an encrypted catalog file: every command that opens a storage reads the
// keys file of the settings folder, and without it says which key is missing.
TEST_F(HeroesCli, EncryptedFilesAreReadWithTheKeysFileOfTheSettingsFolder) {
    test::TCASCWriter w;
    TCASCFileOptions secret;
    secret.Frames = {{'E', 'Z', 0}};
    secret.KeyName = 0x1122334455667788ull;
    secret.Key = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
    // One file gets the key and the rest stay plain. If the name matched no file, nothing would be
    // encrypted and the runs without a key would not fail as expected below.
    for (const auto& [name, content] : HeroesGameData())
        w.AddFile(name, content, name.find("Vella.StormMod/base.StormData/GameData/HeroData.xml") != std::string::npos
                                     ? secret
                                     : TCASCFileOptions{});
    const std::string game = (Folder / "game").string();
    w.Build(game);
    const std::string settings = (Folder / "settings").string();
    fs::create_directories(settings);
    const std::string commands[] = {
        "heroes --storage '" + game + "' --json --settings '" + settings + "'",
        "cache export --storage '" + game + "' --out '" + (Folder / "tree").string() + "' --lang enUS --settings '" +
            settings + "'",
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c);
        // The previous command's round leaves its keys file behind, so it is removed before the
        // run that must fail. In the first round there is none, which remove does not treat as an
        // error.
        fs::remove(Folder / "settings" / "CASCKeys.txt");
        TCliRun r = RunCli(c);
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Out.find("Unknown key"), std::string::npos) << r.Out;
        // The key name is written as the hex digits of KeyName, highest first, then the key bytes
        // in order. The temporary stream closes at the end of this statement, so the file is
        // complete before the next run.
        std::ofstream(Folder / "settings" / "CASCKeys.txt") << "# keys\n1122334455667788 B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF\n";
        r = RunCli(c, false);
        EXPECT_EQ(r.Code, 0) << r.Out;
    }
}
