// The replay viewer's data: formatting, sorting, and a real replay prepared with game data of
// its heroes and talents from a test installation.
#include "app/ReplayView.h"

#include "CASCWriter.h"
#include "ReplayGameData.h"
#include "params/TextUtils.h"
#include "replay/StormReplay.h"
#include "services/uDM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;

namespace {

std::string SharedReplay(const std::string& Name) { return std::string(SELVARO_SHARED_DIR) + "/replays/" + Name; }

TEST(ReplayViewFormat, MatchLengthCountsFromTheMatchClock) {
    const std::pair<int32_t, const char*> cases[] = {
        {610, "0:00"}, {1570, "1:00"}, {1585, "1:00"}, {1586, "1:01"}, {0, "0:00"}, {600, "0:00"},
        {610 + 16 * 3600, "60:00"}, {610 + 16 * 599, "9:59"},
    };
    for (const auto& [loops, text] : cases) EXPECT_EQ(FormatMatchLength(loops), text) << loops;
}

TEST(ReplayViewFormat, TalentBuildDecimalsAndChat) {
    EXPECT_EQ(FormatTalentBuild({2, 3, 0, 0, 0, 0, 0}, "Абатур"), "[T2300000,Абатур]");
    EXPECT_EQ(FormatTalentBuild({1, 2, 3, 4, 1, 2, 3}, "X"), "[T1234123,X]");
    EXPECT_EQ(FormatDecimal(2), "2");
    EXPECT_EQ(FormatDecimal(2.5), "2,5");
    EXPECT_EQ(FormatDecimal(0.333333), "0,333333");
    EXPECT_EQ(FormatChatLine(610 + 16 * 62, "Hero", "Name", "gg"), "[00:01:02][Hero - Name] - gg");
    EXPECT_EQ(FormatChatLine(600, "Hero", "Name", "early"), "[-00:00:00][Hero - Name] - early");
}

std::vector<TPlayerView> Lines(const std::vector<std::array<int, 3>>& Values) {
    // per player: last hits, hero damage (whole match), hero damage (team fights)
    std::vector<TPlayerView> out;
    for (const auto& v : Values) {
        TPlayerView p;
        p.Index = static_cast<int>(out.size());
        p.LastHits = v[0];
        p.Full.HeroDamage = v[1];
        p.Teamfight.HeroDamage = v[2];
        out.push_back(p);
    }
    return out;
}

TEST(ReplayViewSort, ClicksCycleAndTheSwitchChangesTheKey) {
    EXPECT_EQ(NextSortState(TSortState::None), TSortState::Descending);
    EXPECT_EQ(NextSortState(TSortState::Descending), TSortState::Ascending);
    EXPECT_EQ(NextSortState(TSortState::Ascending), TSortState::None);
    const auto players = Lines({{5, 100, 30}, {9, 300, 10}, {1, 200, 20}, {7, 50, 40}});
    EXPECT_EQ(SortOrder(players, scLastHits, TSortState::Descending, true), (std::vector<int>{1, 3, 0, 2}));
    EXPECT_EQ(SortOrder(players, scLastHits, TSortState::Ascending, true), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(SortOrder(players, scLastHits, TSortState::None, true), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(SortOrder(players, scHeroDamage, TSortState::Descending, true), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(SortOrder(players, scHeroDamage, TSortState::Descending, false), (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(SortOrder({}, scDeaths, TSortState::Ascending, true), std::vector<int>{});
}

// A real replay shown with game data made for its heroes, installed as the replay's build.
class ReplayViewData : public ::testing::Test {
protected:
    void SetUp() override {
        File = SharedReplay("HanamuraSL1_89566.StormReplay");
        if (!fs::exists(File)) GTEST_SKIP() << "shared replays not found (SELVARO_SHARED_DIR)";
        std::vector<std::string> warnings;
        Replay = LoadReplayForStatistics(File, warnings, ReplayFilesAll);
        Stat.CalculateStatistic(*Replay);
        Settings = test::TempFolder("settings");
    }
    // Installs the replay's heroes (without Omit) as the replay's build and prepares the view.
    // Language: the game texts asked for; English: whether the data has English texts too.
    TReplayView Prepare(const std::set<std::string>& Omit = {}, bool Install = true, const std::string& Language = "ruRU",
                        bool English = true) {
        TReplayGameDataOptions o;
        o.Build = Replay->Version.DataBuildVersion;
        for (const auto& p : Stat.Players) o.Heroes.push_back({p.HeroType, p.SelectedTalents});
        for (const auto& d : Stat.DraftInfo)
            if (d.HeroType != "NONE") o.Heroes.push_back({d.HeroType, {}});
        o.Omit = Omit;
        const std::string storage = test::TempFolder("storage");
        TGameFiles files = ReplayHeroesGameData(o);
        if (!English)
            for (auto it = files.begin(); it != files.end();)
                it = it->first.find("enUS.StormData") != std::string::npos ? files.erase(it) : std::next(it);
        BuildFixtureStorage(files, storage);
        DM = std::make_unique<TDM>(Settings + "/Cache.sdb", Settings + "/Cache");
        DM->Language = Language;
        if (Install) DM->ReleaseDir = storage;
        DM->InitCacheByVersion(Replay->Version);
        return PrepareReplayView(File, Stat, *Replay, *DM);
    }

    std::string File, Settings;
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stat;
    std::unique_ptr<TDM> DM;
};

TEST_F(ReplayViewData, PlayersTalentsChatScoresAndDraft) {
    const TReplayView v = Prepare();
    ASSERT_TRUE(v.GameData);
    EXPECT_EQ(v.Build, 89566);
    EXPECT_EQ(v.Length, FormatMatchLength(Stat.MatchEndLoop));
    EXPECT_EQ(v.Winner, Stat.WinnerTeam);
    ASSERT_EQ(v.Players.size(), Stat.Players.size());
    for (size_t i = 0; i < v.Players.size(); ++i) {
        const TPlayerView& p = v.Players[i];
        const TPlayer& s = Stat.Players[i];
        SCOPED_TRACE(s.HeroType);
        EXPECT_EQ(p.Hero, FixtureHeroName(s.HeroType, "ruru"));
        EXPECT_EQ(p.BattleTag, s.BattleTag.BattleTag);
        EXPECT_EQ(p.Assists, s.Assists);
        EXPECT_EQ(p.Deaths, s.Deaths);
        EXPECT_DOUBLE_EQ(p.CountedDeaths, s.SimpleDeath());
        std::array<int, 7> columns{};
        for (int t = 1; t <= 7; ++t) {
            const std::string& id = s.SelectedTalents[t - 1];
            if (id.empty()) {
                EXPECT_FALSE(p.Talents[t - 1]);
                continue;
            }
            ASSERT_TRUE(p.Talents[t - 1]) << id;
            const TTalentView& tv = *p.Talents[t - 1];
            EXPECT_EQ(tv.Name, FixtureTalentName(id, "ruru"));
            EXPECT_EQ(tv.Tooltip, FixtureTalentTooltip(t, id, "ruru"));
            EXPECT_EQ(tv.Icon, FixtureIconPath(id));
            ASSERT_FALSE(tv.Image.Empty());
            EXPECT_EQ(tv.Image.Pixel(0, 0), FixtureIconColour(id));
            columns[t - 1] = FixtureTalentColumn(t, id);
            EXPECT_EQ(tv.Column, columns[t - 1]);
        }
        EXPECT_EQ(p.TalentBuild, FormatTalentBuild(columns, p.Hero));
    }
    // The first player took no talent at level 20: that tier counts 0 in the copied build.
    EXPECT_EQ(v.Players[0].TalentBuild.substr(8, 1), "0");

    ASSERT_EQ(v.Chat.size(), 21u);
    EXPECT_EQ(v.Chat[0].substr(0, 12), "[-00:00:31][");  // said while loading, before the match clock
    EXPECT_NE(v.Chat[0].find("] - they got a troll?"), std::string::npos);

    ASSERT_EQ(v.ScoreNames.size(), Stat.ScoreNames.size());
    ASSERT_FALSE(v.Scores.empty());
    EXPECT_EQ(v.Scores[0].size(), Stat.Players.size());
    EXPECT_EQ(v.Scores[0][3], Stat.Players[3].RawScores[0]);

    ASSERT_EQ(v.Draft.size(), Stat.DraftInfo.size());
    int unusedBans = 0;
    for (size_t i = 0; i < v.Draft.size(); ++i) {
        EXPECT_EQ(v.Draft[i].HeroId, Stat.DraftInfo[i].HeroType);
        if (Stat.DraftInfo[i].HeroType == "NONE") {
            // A ban the team let pass: an empty slot, no name, no portrait looked up.
            ++unusedBans;
            EXPECT_TRUE(v.Draft[i].Banned);
            EXPECT_EQ(v.Draft[i].Hero, "");
            EXPECT_EQ(v.Draft[i].Portrait, "");
            EXPECT_TRUE(v.Draft[i].Image.Empty());
            continue;
        }
        EXPECT_EQ(v.Draft[i].Hero, FixtureHeroName(Stat.DraftInfo[i].HeroType, "ruru"));
        EXPECT_EQ(v.Draft[i].Banned, Stat.DraftInfo[i].IsBanned);
        ASSERT_FALSE(v.Draft[i].Image.Empty());
        EXPECT_EQ(v.Draft[i].Image.Pixel(0, 0), FixturePortraitColour(Stat.DraftInfo[i].HeroType));
    }
    EXPECT_EQ(unusedBans, 2);  // the blue team's first and second bans
}

TEST_F(ReplayViewData, HeroesMissingFromTheDataFallBack) {
    const std::string missing = Stat.Players[2].HeroType;
    const TReplayView v = Prepare({missing});
    ASSERT_TRUE(v.GameData);
    EXPECT_FALSE(v.Players[2].HeroKnown);
    EXPECT_EQ(v.Players[2].Hero, Stat.Players[2].HeroName);
    // Its talents are named by their ids, in no known column.
    for (int t = 0; t < 7; ++t) {
        const std::string& id = Stat.Players[2].SelectedTalents[static_cast<size_t>(t)];
        ASSERT_EQ(v.Players[2].Talents[static_cast<size_t>(t)].has_value(), !id.empty());
        if (id.empty()) continue;
        EXPECT_EQ(v.Players[2].Talents[static_cast<size_t>(t)]->Name, id);
        EXPECT_EQ(v.Players[2].Talents[static_cast<size_t>(t)]->Column, 0);
    }
    EXPECT_EQ(v.Players[2].TalentBuild, "[T0000000," + Stat.Players[2].HeroName + "]");
    for (const auto& d : v.Draft)
        if (d.HeroId == missing) {
            EXPECT_EQ(d.Hero, Stat.Players[2].HeroName);  // the replay's name of that hero
            EXPECT_EQ(d.Portrait, "assets\\textures\\storm_ui_glues_draft_portrait_" + missing + ".dds");
            EXPECT_TRUE(d.Image.Empty());
        }
    // Without any game data: statistics and draft in the replay's own words, talents by id.
    const TReplayView none = Prepare({}, false);
    EXPECT_FALSE(none.GameData);
    EXPECT_EQ(none.TextLanguage, "");
    EXPECT_EQ(none.Players[0].Hero, Stat.Players[0].HeroName);
    for (size_t i = 0; i < none.Players.size(); ++i)
        for (size_t t = 0; t < 7; ++t) {
            const std::string& id = Stat.Players[i].SelectedTalents[t];
            ASSERT_EQ(none.Players[i].Talents[t].has_value(), !id.empty());
            if (!id.empty()) EXPECT_EQ(none.Players[i].Talents[t]->Name, id);
        }
    EXPECT_EQ(none.Draft.size(), Stat.DraftInfo.size());
    EXPECT_NE(TextLanguageNote(none), "");
}

// Game texts in a language the data does not have: English instead, and the view says so;
// without English either, the names the replay carries and the talents' ids, never a raw key.
TEST_F(ReplayViewData, TextsFallBackToEnglishThenToTheReplaysNames) {
    struct Case {
        const char* Asked;
        bool English;     // the data has English texts
        const char* Shown;  // the language shown; "": the replay's names
    } cases[] = {{"ruRU", true, "ruru"}, {"frFR", true, "enus"}, {"frFR", false, ""}, {"enUS", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Asked) + (c.English ? " with English" : " without English"));
        const TReplayView v = Prepare({}, true, c.Asked, c.English);
        ASSERT_TRUE(v.GameData);
        EXPECT_EQ(v.TextLanguage, c.Shown);
        EXPECT_EQ(v.AskedLanguage, LowerCase(c.Asked));
        const std::string shown = c.Shown;
        EXPECT_EQ(TextLanguageNote(v).empty(), shown == LowerCase(c.Asked));
        for (size_t i = 0; i < v.Players.size(); ++i) {
            const TPlayer& s = Stat.Players[i];
            EXPECT_EQ(v.Players[i].Hero, shown.empty() ? s.HeroName : FixtureHeroName(s.HeroType, shown));
            for (size_t t = 0; t < 7; ++t) {
                const auto& tv = v.Players[i].Talents[t];
                if (!tv) continue;
                EXPECT_EQ(tv->Name, shown.empty() ? tv->Talent : FixtureTalentName(tv->Talent, shown));
                EXPECT_EQ(tv->Tooltip.empty(), shown.empty());
                EXPECT_GT(tv->Column, 0);  // the hero's tree is there, only its texts are not
            }
        }
        for (const auto& d : v.Draft) EXPECT_EQ(d.Hero.find('['), std::string::npos) << d.Hero;
    }
}

TEST(ReplayViewLoad, BotsDamagedFilesAndCancelling) {
    const std::string bots = SharedReplay("AIBraxisHoldout1_90670.StormReplay");
    const std::string good = SharedReplay("TowersofDoom2_66488.StormReplay");
    if (!fs::exists(bots)) GTEST_SKIP() << "shared replays not found (SELVARO_SHARED_DIR)";
    const std::string dir = test::TempFolder("load");
    TDM dm(dir + "/Cache.sdb", dir + "/Cache");
    TReplayView v;
    std::vector<std::string> steps;
    TReplayViewHooks hooks;
    hooks.OnStep = [&](const std::string& s) { steps.push_back(s); };
    // A match against the computer: every player's line, the computer ones marked, with their
    // heroes and teams.
    EXPECT_EQ(LoadReplayView(bots, dm, v, hooks), TReplayViewResult::Ready);
    EXPECT_EQ(steps, (std::vector<std::string>{"Load replay", "Analize replay", "Init cache", "Formating info"}));
    EXPECT_TRUE(v.WithBots);
    {
        std::vector<std::string> w;
        auto replay = LoadReplayForStatistics(bots, w, ReplayFilesAll);
        TStormReplayStatistic all;
        all.StopAtComputerPlayer = false;
        all.CalculateStatistic(*replay);
        std::vector<std::string> players, shown;
        for (const auto& p : all.Players) players.push_back(p.BattleTag.BattleTag + "/" + p.HeroType + "/" + std::to_string(p.Team));
        for (const auto& p : v.Players) shown.push_back(p.BattleTag + "/" + p.HeroId + "/" + std::to_string(p.Team));
        EXPECT_EQ(shown, players);
        ASSERT_EQ(v.Players.size(), 10u);
        // lavakill#1316 played Azmodan for the red team against nine computer players.
        for (const auto& p : v.Players) {
            EXPECT_EQ(p.Computer, p.HeroId != "Azmodan") << p.HeroId;
            EXPECT_FALSE(p.HeroId.empty());
        }
        EXPECT_EQ(std::count_if(v.Players.begin(), v.Players.end(), [](const TPlayerView& p) { return p.Team == 1; }), 5);
        for (const auto& row : v.Scores) EXPECT_EQ(row.size(), v.Players.size());
        // A record stopped at the first computer player (here the first player): its view shows the lines filled in, never empty ones for the players after it.
        TStormReplayStatistic counted;
        counted.StopAtComputerPlayer = true;
        counted.CalculateStatistic(*replay);
        EXPECT_EQ(counted.FilledPlayers(), 0u);
        EXPECT_TRUE(PrepareReplayView(bots, counted, *replay, dm).Players.empty());
    }

    steps.clear();
    EXPECT_EQ(LoadReplayView(good, dm, v, hooks), TReplayViewResult::Ready);
    EXPECT_EQ(steps, (std::vector<std::string>{"Load replay", "Analize replay", "Init cache", "Formating info"}));
    EXPECT_FALSE(v.GameData);
    EXPECT_FALSE(v.GameDataProblem.empty());
    EXPECT_EQ(v.Draft.size(), 16u);

    hooks.IsCancelled = [] { return true; };
    EXPECT_EQ(LoadReplayView(good, dm, v, hooks), TReplayViewResult::Cancelled);

    // A file cut in half is an error of the loader.
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(dir + "/cut.StormReplay", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_ANY_THROW(LoadReplayView(dir + "/cut.StormReplay", dm, v));
}

} // namespace
