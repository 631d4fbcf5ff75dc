// selvaro-cli show and cache: a real replay shown with game data of its heroes, exported from
// a test installation by `cache export` and served by a local stand-in cache server.
#include "CASCWriter.h"
#include "CacheServerStandIn.h"
#include "CliRunner.h"
#include "OracleScores.h"
#include "ReplayGameData.h"
#include "params/uLocalize.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

class ShowCli : public ::testing::Test {
protected:
    void SetUp() override {
        Replay = std::string(SELVARO_SHARED_DIR) + "/replays/HanamuraSL1_89566.StormReplay";
        if (!fs::exists(Replay)) GTEST_SKIP() << "shared replays not found (SELVARO_SHARED_DIR)";
        std::vector<std::string> warnings;
        auto replay = LoadReplayForStatistics(Replay, warnings);
        Stat.CalculateStatistic(*replay);
        TReplayGameDataOptions o;
        o.Build = replay->Version.DataBuildVersion;
        for (const auto& p : Stat.Players) o.Heroes.push_back({p.HeroType, p.SelectedTalents});
        for (const auto& d : Stat.DraftInfo) o.Heroes.push_back({d.HeroType, {}});
        Storage = test::TempFolder("storage");
        Tree = test::TempFolder("tree");
        Settings = test::TempFolder("settings");
        // A Russian interface: the game texts default to Russian too.
        std::ofstream(Settings + "/Settings.ini") << "[main]\nui.language=ru\n";
        BuildFixtureStorage(ReplayHeroesGameData(o), Storage);
    }
    json Show(const std::string& Args, int* Code = nullptr) {
        auto r = test::RunCli("show '" + Replay + "' --settings '" + Settings + "' --json " + Args, false);
        if (Code) *Code = r.Code;
        EXPECT_EQ(r.Code, 0) << r.Out;
        return json::parse(r.Out.empty() ? "{}" : r.Out);
    }
    // What every source of the build's data must give.
    void ExpectFullView(const json& v) {
        EXPECT_EQ(v["build"], 89566);
        EXPECT_EQ(v["game_data"], true);
        ASSERT_EQ(v["players"].size(), Stat.Players.size());
        const json& p = v["players"][0];
        const TPlayer& s = Stat.Players[0];
        EXPECT_EQ(p["hero"], FixtureHeroName(s.HeroType, "ruru"));
        EXPECT_EQ(p["hero_id"], s.HeroType);
        ASSERT_EQ(p["talents"].size(), 7u);
        std::string build = "[T";
        for (int t = 1; t <= 7; ++t) {
            const std::string& id = s.SelectedTalents[t - 1];
            const json& tv = p["talents"][t - 1];
            if (id.empty()) {
                EXPECT_TRUE(tv.is_null());
                build += "0";
                continue;
            }
            EXPECT_EQ(tv["talent"], id);
            EXPECT_EQ(tv["name"], FixtureTalentName(id, "ruru"));
            EXPECT_EQ(tv["tooltip"], FixtureTalentTooltip(t, id, "ruru"));
            EXPECT_EQ(tv["icon"], FixtureIconPath(id));
            EXPECT_EQ(tv["column"], FixtureTalentColumn(t, id));
            build += std::to_string(FixtureTalentColumn(t, id));
        }
        EXPECT_EQ(p["talent_build"], build + "," + FixtureHeroName(s.HeroType, "ruru") + "]");
        EXPECT_EQ(v["chat"].size(), 21u);
        EXPECT_EQ(v["scores"]["names"].size(), Stat.ScoreNames.size());
        EXPECT_EQ(v["scores"]["values"][0].size(), Stat.Players.size());
        ASSERT_EQ(v["draft"].size(), Stat.DraftInfo.size());
        EXPECT_EQ(v["draft"][0]["portrait"],
                  "assets\\textures\\storm_ui_glues_draft_portrait_" + Stat.DraftInfo[0].HeroType + ".dds");
    }

    std::string Replay, Storage, Tree, Settings;
    TStormReplayStatistic Stat;
};

TEST_F(ShowCli, ExportedTreeServesTheBuildThenTheCacheDoesWithoutTheServer) {
    auto ex = test::RunCli("cache export --storage '" + Storage + "' --out '" + Tree + "' --lang ruRU --lang enUS");
    ASSERT_EQ(ex.Code, 0) << ex.Out;
    EXPECT_NE(ex.Out.find("Build 89566"), std::string::npos) << ex.Out;
    ASSERT_TRUE(fs::exists(Tree + "/get/knownVersions.txt"));
    ASSERT_TRUE(fs::exists(Tree + "/get/localizationsLists/ruru_89566.txt"));
    {
        test::TCacheServerStandIn server(Tree);
        ExpectFullView(Show("--cache-server " + server.URL()));
        EXPECT_GT(server.CountOf("/objects/"), 0);
    }
    // The server is gone: everything comes from the cache, offline too.
    ExpectFullView(Show("--cache-server http://127.0.0.1:1/"));
    ExpectFullView(Show("--offline"));
    auto info = test::RunCli("cache info --settings '" + Settings + "'");
    ASSERT_EQ(info.Code, 0) << info.Out;
    EXPECT_NE(info.Out.find("Build 89566 (known, kind 1)"), std::string::npos) << info.Out;
    EXPECT_EQ(info.Out.find(" 0/"), std::string::npos) << info.Out;  // every listed file kept
    // The installation itself, in English.
    const json local = Show("--storage '" + Storage + "' --offline --lang enUS");
    EXPECT_EQ(local["game_data"], true);
    EXPECT_EQ(local["players"][0]["hero"], FixtureHeroName(Stat.Players[0].HeroType, "enus"));
}

TEST_F(ShowCli, WithoutGameDataAndForBadReplays) {
    const json v = Show("--offline");
    EXPECT_EQ(v["game_data"], false);
    EXPECT_EQ(v["text_language"], "");
    EXPECT_EQ(v["players"][0]["hero"], Stat.Players[0].HeroName);
    // Talents by their ids where the game data would name them.
    for (size_t t = 0; t < 7; ++t) {
        const std::string& id = Stat.Players[0].SelectedTalents[t];
        const json& tv = v["players"][0]["talents"][t];
        if (id.empty()) EXPECT_TRUE(tv.is_null());
        else EXPECT_EQ(tv["name"], id);
    }
    EXPECT_EQ(v["draft"].size(), Stat.DraftInfo.size());

    // Without a cache server the message says so and what to do, not that a server lacks data.
    auto text = test::RunCli("show '" + Replay + "' --settings '" + Settings + "'");
    EXPECT_EQ(text.Code, 0) << text.Out;
    EXPECT_EQ(text.Out.find("cache server has no data"), std::string::npos) << text.Out;
    std::string noServer = GetText(198, TUiLanguage::Russian);
    noServer.replace(noServer.find("%1"), 2, "89566");
    EXPECT_NE(text.Out.find(noServer), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("1." + std::string("0 ") + Stat.Players[0].SelectedTalents[0]), std::string::npos) << text.Out;

    // The message follows the interface language: the setting of the settings folder, else
    // the system locale's (Russian for a Russian locale, English for any other).
    const std::string bad = Settings + "/bad.StormReplay";
    std::ofstream(bad) << "not a replay";
    struct Case {
        const char* Setting;  // ui.language of the settings folder; nullptr: none
        const char* Locale;
        TUiLanguage Expected;
    } cases[] = {{nullptr, "ru_RU.UTF-8", TUiLanguage::Russian},
                 {nullptr, "C.UTF-8", TUiLanguage::English},
                 {"en", "ru_RU.UTF-8", TUiLanguage::English},
                 {"ru", "C.UTF-8", TUiLanguage::Russian}};
    for (const auto& c : cases) {
        const std::string folder = test::TempFolder("settings-language");
        if (c.Setting) std::ofstream(folder + "/Settings.ini") << "[main]\nui.language=" << c.Setting << "\n";
        auto r = test::RunCli("show '" + bad + "' --settings '" + folder + "' --offline", true,
                              std::string("LC_ALL=") + c.Locale);
        EXPECT_EQ(r.Code, 1);
        EXPECT_NE(r.Out.find(GetText(105, c.Expected)), std::string::npos) << c.Locale << ": " << r.Out;
        EXPECT_EQ(r.Out.find(GetText(105, c.Expected == TUiLanguage::Russian ? TUiLanguage::English : TUiLanguage::Russian)),
                  std::string::npos) << r.Out;
    }

    // A match against the computer is shown whole: the computer players with their heroes,
    // teams and the game's scores, marked as computer (in the text, the word for it stands for
    // the battle tag).
    const std::string botsFile = std::string(SELVARO_SHARED_DIR) + "/replays/AIBraxisHoldout1_90670.StormReplay";
    auto bots = test::RunCli("show '" + botsFile + "' --settings '" + Settings + "' --offline --json", false);
    EXPECT_EQ(bots.Code, 0) << bots.Out;
    const json b = json::parse(bots.Out.empty() ? "{}" : bots.Out);
    EXPECT_EQ(b["with_bots"], true);
    const auto oracle = test::ReadOracleMatch(fs::path(SELVARO_SHARED_DIR) / "oracle", "AIBraxisHoldout1_90670");
    ASSERT_TRUE(oracle);
    ASSERT_EQ(b["players"].size(), oracle->Players.size());
    for (size_t i = 0; i < oracle->Players.size(); ++i) {
        const json& p = b["players"][i];
        const test::TOraclePlayer& o = oracle->Players[i];
        EXPECT_FALSE(p["hero_id"].get<std::string>().empty()) << p.dump();
        EXPECT_EQ(p["computer"], o.Computer) << i;
        EXPECT_EQ(p["team"], o.Team) << i;
        EXPECT_EQ(p["takedowns"], o.Scores.at("Takedowns")) << i;
        EXPECT_EQ(p["last_hits"], o.Scores.at("SoloKill")) << i;
        EXPECT_EQ(p["deaths"], o.Scores.at("Deaths")) << i;
        EXPECT_EQ(p["assists"], o.Scores.at("Assists")) << i;
    }
    auto botsText = test::RunCli("show '" + botsFile + "' --settings '" + Settings + "' --offline");
    EXPECT_NE(botsText.Out.find(GetText(196, TUiLanguage::Russian)), std::string::npos) << botsText.Out;
}

} // namespace

// The match history names heroes as the game does, from the build the cache keeps and without
// a request (the server is gone by then), in columns that stay aligned after the Cyrillic
// names; --hero-ids shows the internal ids instead.
TEST_F(ShowCli, HistoryNamesHeroesFromTheKeptBuild) {
    const TPlayer& p = Stat.Players[0];
    const std::string tag = p.BattleTag.BattleTag;
    if (tag.empty()) GTEST_SKIP() << "the replay carries no battle tags";
    ASSERT_EQ(test::RunCli("cache export --storage '" + Storage + "' --out '" + Tree + "' --lang ruRU").Code, 0);
    {
        test::TCacheServerStandIn server(Tree);
        ExpectFullView(Show("--cache-server " + server.URL()));
    }
    const std::string folder = " --settings '" + Settings + "'", player = " --player '" + tag + "'";
    ASSERT_EQ(test::RunCli("history add '" + Replay + "' --offline" + folder).Code, 0);
    const std::string name = FixtureHeroName(p.HeroType, "ruru");

    const auto list = test::RunCli("history list" + player + folder, false);
    ASSERT_EQ(list.Code, 0) << list.Out;
    ASSERT_EQ(list.Lines().size(), 2u) << list.Out;
    const std::string header = list.Lines()[0], row = list.Lines()[1];
    EXPECT_NE(row.find("  " + name + "  "), std::string::npos) << list.Out;
    // The result column starts where its header does, after the hero's name (two bytes a letter).
    auto column = [](const std::string& Line, size_t Bytes) {
        size_t letters = 0;
        for (size_t i = 0; i < Bytes && i < Line.size(); ++i)
            if ((static_cast<unsigned char>(Line[i]) & 0xC0) != 0x80) ++letters;
        return letters;
    };
    const size_t afterName = row.find_first_not_of(' ', row.find(name) + name.size());
    EXPECT_EQ(column(row, afterName), column(header, header.find("result"))) << list.Out;

    const auto j = json::parse(test::RunCli("history list --json" + player + folder, false).Out);
    ASSERT_EQ(j["matches"].size(), 1u);
    EXPECT_EQ(j["matches"][0]["hero"], p.HeroType);
    EXPECT_EQ(j["matches"][0]["heroName"], name);

    const auto heroes = test::RunCli("history summary --by hero" + player + folder, false);
    ASSERT_EQ(heroes.Code, 0) << heroes.Out;
    EXPECT_NE(heroes.Out.find("\n" + name + " "), std::string::npos) << heroes.Out;
    const auto ids = test::RunCli("history summary --by hero --hero-ids" + player + folder, false);
    EXPECT_NE(ids.Out.find("\n" + p.HeroType + " "), std::string::npos) << ids.Out;
    EXPECT_EQ(ids.Out.find(name), std::string::npos) << ids.Out;
}
