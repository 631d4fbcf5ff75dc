// The overlay's match objects: the last match and the session prepared from a counted replay
// (with game data installed for its build, and without any), awards and pictures, and the
// lobby of a loading match from its file, written slowly, damaged, ended by its replay and then
// touched, and what under its name cannot be a lobby.
#include "app/MatchJson.h"
#include "app/MatchStream.h"

#include "CASCWriter.h"
#include "ReplayCopy.h"
#include "ReplayGameData.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"
#include "services/DatabaseScripts.h"
#include "services/GameImages.h"
#include "services/MapNames.h"
#include "services/MatchHistory.h"
#include "services/uDM.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace selvaro;
using namespace selvaro::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path Shared = fs::path(SELVARO_SHARED_DIR) / "replays";

TEST(MatchJsonParts, AwardsMVPFirstAndTheirGender) {
    TStormReplayStatistic s;
    s.ScoreNames = {"EndOfMatchAwardMostKillsBoolean", "Takedowns", "EndOfMatchAwardGivenToNonwinner",
                    "EndOfMatchAwardMVPBoolean", "EndOfMatchAwardMostAltarDamageDone", "EndOfMatchAwardHatTrickBoolean"};
    TPlayer p;
    p.RawScores = {1, 12, 1, 1, 1, 0};
    s.Players = {p};
    std::vector<std::string> ids;
    for (const auto& a : PlayerAwards(s, 0)) ids.push_back(a.Id);
    EXPECT_EQ(ids, (std::vector<std::string>{"MVP", "MostKills", "MostAltarDamageDone"}));
    EXPECT_TRUE(PlayerAwards(s, 1).empty());

    const std::string healer = R"(<lang rule="gender" word="%gender%">Целитель,Целительница</lang>)";
    const struct {
        std::string Text;
        bool Female;
        const char* Want;
    } texts[] = {
        {healer, false, "Целитель"},
        {healer, true, "Целительница"},
        {R"(<lang rule="gender" word="~HeroName~">Clutch Healer</lang>)", true, "Clutch Healer"},
        {"Мастер " + healer + "!", true, "Мастер Целительница!"},
        {"Bulwark", true, "Bulwark"},
    };
    for (const auto& t : texts) EXPECT_EQ(GenderedText(t.Text, t.Female), t.Want) << t.Text;
}

TEST(MatchJsonParts, ModeKeysAndResults) {
    EXPECT_EQ(ModeKey(gmQuickMatch), "QM");
    EXPECT_EQ(ModeKey(gmARAM), "ARAM");
    EXPECT_EQ(ModeKey(gmCustom), "CUS");
    EXPECT_EQ(ModeKey(gmCooperativeAI), "CooperativeAI");
    EXPECT_EQ(ModeKey(gmUnknown), "Unknown");
    EXPECT_EQ(MatchResult(1, 1), "win");
    EXPECT_EQ(MatchResult(0, 1), "loss");
    EXPECT_TRUE(MatchResult(-1, 1).is_null());
    EXPECT_TRUE(MatchResult(1, -1).is_null());
}

TEST(MatchStreamPictures, AddressesAreNamedByBuildAndFile) {
    TPictureStore store;
    TRGBImage img;
    img.Width = img.Height = 2;
    img.Pixels.assign(12, 0x40);
    const std::string a = store.Add(89566, "Assets\\Textures\\Storm_UI_Icon_X.dds", img);
    EXPECT_EQ(a, "/img/89566/storm_ui_icon_x.png");
    auto png = store.Get(a);
    ASSERT_TRUE(png);
    auto back = DecodePNG(std::vector<uint8_t>(png->begin(), png->end()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pixel(1, 1), 0x404040u);
    EXPECT_EQ(store.Add(89566, "x.dds", TRGBImage{}), "");
    EXPECT_FALSE(store.Get("/img/89566/missing.png"));
    EXPECT_EQ(TPictureStore::AddressOf(1, "a/../b c.dds"), "/img/1/b_c.png");
}

// A real replay as counting hands it over.
class MatchStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        File = (Shared / "HanamuraSL1_89566.StormReplay").string();
        if (!fs::exists(File)) GTEST_SKIP() << "shared replays not found (SELVARO_SHARED_DIR)";
        std::vector<std::string> warnings;
        Replay = LoadReplayForStatistics(File, warnings);
        Stat.CalculateStatistic(*Replay);
        Dir = test::TempFolder("match_stream");
        Events = std::make_shared<TEventChannel>();
    }

    // An installation with game data of the replay's heroes as its build; its folder.
    std::string BuildStorage() {
        TReplayGameDataOptions o;
        o.Build = Replay->Version.DataBuildVersion;
        for (const auto& p : Stat.Players) o.Heroes.push_back({p.HeroType, p.SelectedTalents});
        o.Female = {"Whitemane"};
        const std::string storage = Dir + "/storage";
        BuildFixtureStorage(ReplayHeroesGameData(o), storage);
        return storage;
    }

    // The stream; with Data, game data of the replay's heroes is installed as its build.
    std::unique_ptr<TMatchStream> Make(bool Data, const std::string& Me = "silvanas#11816") {
        const std::string storage = Data ? BuildStorage() : std::string();
        TMatchStreamOptions o;
        o.CacheDatabase = Dir + "/Cache.sdb";
        o.CacheFolder = Dir + "/Cache";
        o.StatsDatabase = Dir + "/stats.sdb";
        o.GameData.ReleaseDir = storage;
        o.GameData.Language = "ruRU";
        o.GameData.Offline = true;
        o.Battletag = [Me] { return Me; };
        return std::make_unique<TMatchStream>(Events, o);
    }

    int UserIndex(const std::string& Tag) const {
        for (size_t i = 0; i < Stat.Players.size(); ++i)
            if (Stat.Players[i].BattleTag.BattleTag == Tag) return static_cast<int>(i);
        return -1;
    }

    // The named events published so far, the latest of each.
    std::map<std::string, json> Published() {
        std::map<std::string, json> out;
        uint64_t seen = 0;
        const std::string text = Events->TextSince(seen);
        std::string name;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            if (line.rfind("event: ", 0) == 0) name = line.substr(7);
            else if (line.rfind("data: ", 0) == 0) out[name] = json::parse(line.substr(6));
            else name.clear();
        }
        return out;
    }

    std::string File, Dir;
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stat;
    std::shared_ptr<TEventChannel> Events;
};

uint32_t PictureColour(TMatchStream& S, const json& Address) {
    if (!Address.is_string()) return 0xFFFFFFFF;
    auto png = S.Picture(Address.get<std::string>());
    if (!png) return 0xFFFFFFFE;
    auto img = DecodePNG(std::vector<uint8_t>(png->begin(), png->end()));
    return img ? img->Pixel(0, 0) : 0xFFFFFFFD;
}

TEST_F(MatchStreamTest, LastMatchAndSessionWithTheBuildsGameData) {
    auto s = Make(true);
    const int me = UserIndex("silvanas#11816");  // Kerrigan, the MVP of the winning team
    ASSERT_GE(me, 0);
    s->MatchCounted(Stat, Replay->Version, File, me, true);
    ASSERT_TRUE(s->WaitIdle(60000));

    const json last = json::parse(s->LastMatchJson());
    EXPECT_EQ(last["file"], "HanamuraSL1_89566.StormReplay");
    EXPECT_EQ(last["build"], 89566);
    EXPECT_EQ(last["game_data"], true);
    EXPECT_EQ(last["map"], Stat.LocalizedMapName);
    EXPECT_EQ(last["mode"], "NL");
    EXPECT_EQ(last["mode_name"], GetText(GameModeText(gmNexusLeague)));
    EXPECT_EQ(last["length"], FormatMatchLength(Stat.GameEndTime));
    EXPECT_EQ(last["ended"], FormatISO8601(Stat.Timestamp));
    EXPECT_EQ(last["winner"], 1);
    EXPECT_EQ(last["player_team"], 1);
    EXPECT_EQ(last["result"], "win");
    EXPECT_EQ(last["teams"][1]["takedowns"], Stat.TeamTakedowns[1]);
    ASSERT_EQ(last["players"].size(), Stat.Players.size());
    for (size_t i = 0; i < Stat.Players.size(); ++i) {
        const TPlayer& p = Stat.Players[i];
        const json& o = last["players"][i];
        SCOPED_TRACE(p.HeroType);
        EXPECT_EQ(o["hero"], FixtureHeroName(p.HeroType, "ruru"));
        EXPECT_EQ(o["takedowns"], p.Takedowns);
        EXPECT_EQ(o["assists"], p.Takedowns - p.LastHitKills);
        EXPECT_EQ(o["level"], p.PlayerLevel);
        EXPECT_EQ(o["hero_level"], p.HeroLevel);
        EXPECT_EQ(o["is_player"], static_cast<int>(i) == me);
        EXPECT_EQ(PictureColour(*s, o["portrait"]), FixturePortraitColour(p.HeroType));
        for (int t = 0; t < 7; ++t) {
            if (p.SelectedTalents[t].empty()) {
                EXPECT_TRUE(o["talents"][t].is_null());
                continue;
            }
            EXPECT_EQ(o["talents"][t]["name"], FixtureTalentName(p.SelectedTalents[t], "ruru"));
            EXPECT_EQ(PictureColour(*s, o["talents"][t]["picture"]), FixtureIconColour(p.SelectedTalents[t]));
        }
    }
    // Awards: MVP first; the feminine form for a heroine; a score the data does not name keeps its id.
    auto awards = [&](const std::string& Hero) {
        std::vector<std::string> out;
        for (const json& o : last["players"])
            if (o["hero_id"] == Hero)
                for (const json& a : o["awards"]) out.push_back(a["id"].get<std::string>() + "=" + a["name"].get<std::string>());
        return out;
    };
    EXPECT_EQ(awards("Kerrigan"), std::vector<std::string>{"MVP=MVP"});
    EXPECT_EQ(awards("Whitemane"), std::vector<std::string>{"ClutchHealer=" + FixtureAwardName("ClutchHealer", "ruru", true)});
    EXPECT_EQ(awards("Garrosh"), std::vector<std::string>{"MostDamageTaken=" + FixtureAwardName("MostDamageTaken", "ruru", false)});
    EXPECT_EQ(awards("Fenix"), std::vector<std::string>{"MostMercCampsCaptured=MostMercCampsCaptured"});
    EXPECT_TRUE(awards("Abathur").empty());

    const json session = json::parse(s->SessionJson());
    EXPECT_EQ(session["wins"], 1);
    EXPECT_EQ(session["losses"], 0);
    ASSERT_EQ(session["matches"].size(), 1u);
    const json& m = session["matches"][0];
    EXPECT_EQ(m["hero_id"], "Kerrigan");
    EXPECT_EQ(m["hero"], FixtureHeroName("Kerrigan", "ruru"));
    EXPECT_EQ(PictureColour(*s, m["portrait"]), FixturePortraitColour("Kerrigan"));
    EXPECT_EQ(m["result"], "win");
    EXPECT_EQ(m["takedowns"], Stat.Players[static_cast<size_t>(me)].Takedowns);
    EXPECT_EQ(m["mode"], "NL");
    EXPECT_EQ(m["map"], Stat.LocalizedMapName);

    // The events carry the same objects.
    auto events = Published();
    EXPECT_EQ(events["last-match"], last);
    EXPECT_EQ(events["session"], session);
    EXPECT_EQ(events.count("lobby"), 0u);
}

// The build's names are kept beside the cache: a restart names the match from them without the
// catalog (here the installation is gone altogether), talents with their tooltips.
TEST_F(MatchStreamTest, ARestartNamesTheMatchFromTheKeptTable) {
    const int me = UserIndex("silvanas#11816");
    {
        auto s = Make(true);
        s->MatchCounted(Stat, Replay->Version, File, me, true);
        ASSERT_TRUE(s->WaitIdle(60000));
    }
    fs::remove_all(Dir + "/storage");
    auto s = Make(false);
    s->MatchCounted(Stat, Replay->Version, File, me, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    const json last = json::parse(s->LastMatchJson());
    EXPECT_EQ(last["game_data"], true);
    for (size_t i = 0; i < Stat.Players.size(); ++i) {
        const TPlayer& p = Stat.Players[i];
        const json& o = last["players"][i];
        EXPECT_EQ(o["hero"], FixtureHeroName(p.HeroType, "ruru"));
        for (int t = 0; t < 7; ++t)
            if (!p.SelectedTalents[t].empty()) {
                EXPECT_EQ(o["talents"][t]["name"], FixtureTalentName(p.SelectedTalents[t], "ruru"));
                EXPECT_EQ(o["talents"][t]["tooltip"], FixtureTalentTooltip(t + 1, p.SelectedTalents[t], "ruru"));
            }
    }
}

// The worker reads only the copy of the settings it was handed: an installation chosen after a
// match without data names the next match, and a module that failed the build is not kept.
TEST_F(MatchStreamTest, NewGameDataSettingsAreTakenAtTheNextMatch) {
    const int me = UserIndex("silvanas#11816");
    auto s = Make(false);
    s->MatchCounted(Stat, Replay->Version, File, me, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    EXPECT_EQ(json::parse(s->LastMatchJson())["game_data"], false);

    TGameDataSettings chosen;
    chosen.ReleaseDir = BuildStorage();
    chosen.Language = "ruRU";
    chosen.Offline = true;
    s->GameDataChanged(chosen);
    s->MatchCounted(Stat, Replay->Version, File, me, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    const json last = json::parse(s->LastMatchJson());
    EXPECT_EQ(last["game_data"], true);
    EXPECT_EQ(last["players"][static_cast<size_t>(me)]["hero"], FixtureHeroName("Kerrigan", "ruru"));
}

TEST_F(MatchStreamTest, WithoutGameDataTheReplaysOwnNamesAndNoPictures) {
    auto s = Make(false, "nobody#1");
    s->MatchCounted(Stat, Replay->Version, File, -1, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    const json last = json::parse(s->LastMatchJson());
    EXPECT_EQ(last["game_data"], false);
    EXPECT_TRUE(last["player_team"].is_null());
    EXPECT_TRUE(last["result"].is_null());
    for (size_t i = 0; i < Stat.Players.size(); ++i) {
        const json& o = last["players"][i];
        EXPECT_EQ(o["hero"], Stat.Players[i].HeroName);
        EXPECT_TRUE(o["portrait"].is_null());
        EXPECT_FALSE(o["is_player"].get<bool>());
        // Talents the replay names are shown by their ids, without a picture.
        for (const json& t : o["talents"])
            if (!t.is_null()) {
                EXPECT_EQ(t["name"], t["talent"]);
                EXPECT_TRUE(t["picture"].is_null());
            }
        for (const json& a : o["awards"]) EXPECT_EQ(a["name"], a["id"]);
    }
    const json session = json::parse(s->SessionJson());
    ASSERT_EQ(session["matches"].size(), 1u);
    EXPECT_TRUE(session["matches"][0]["hero"].is_null());
    EXPECT_TRUE(session["matches"][0]["result"].is_null());
    EXPECT_EQ(session["wins"], 0);
}

TEST_F(MatchStreamTest, SessionKeepsNewGamesOldestFirst) {
    const std::string other = (Shared / "TowersofDoom2_66488.StormReplay").string();
    if (!fs::exists(other)) GTEST_SKIP() << "shared replays not found";
    std::vector<std::string> warnings;
    auto r2 = LoadReplayForStatistics(other, warnings);
    TStormReplayStatistic s2;
    s2.CalculateStatistic(*r2);
    auto s = Make(false);
    s->MatchCounted(Stat, Replay->Version, File, UserIndex("silvanas#11816"), true);
    s->MatchCounted(Stat, Replay->Version, File, UserIndex("silvanas#11816"), false);  // the same game again
    int loser = -1;  // a player of the losing team
    for (size_t i = 0; i < s2.Players.size() && loser < 0; ++i)
        if (s2.Players[i].Team != s2.WinnerTeam) loser = static_cast<int>(i);
    s->MatchCounted(s2, r2->Version, other, loser, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    const json session = json::parse(s->SessionJson());
    ASSERT_EQ(session["matches"].size(), 2u);
    EXPECT_EQ(session["matches"][0]["file"], "HanamuraSL1_89566.StormReplay");
    EXPECT_EQ(session["matches"][1]["file"], "TowersofDoom2_66488.StormReplay");
    EXPECT_EQ(session["matches"][1]["result"], "loss");
    EXPECT_EQ(session["wins"], 1);
    EXPECT_EQ(session["losses"], 1);
    EXPECT_EQ(json::parse(s->LastMatchJson())["file"], "TowersofDoom2_66488.StormReplay");
}

TEST_F(MatchStreamTest, LobbyWrittenSlowlyDamagedAndEndedByItsReplay) {
    const fs::path source = Shared / "lobby" / "replay.server.StormLeague1_89566.battlelobby";
    if (!fs::exists(source)) GTEST_SKIP() << "shared lobby files not found";
    const std::vector<uint8_t> whole = ReadFileBytes(source.string());
    // The history holds this very match (recorded from its replay): the player met everyone once.
    {
        auto stats = OpenDatabase(Dir + "/stats.sdb", StatsDatabaseScript());
        auto cache = OpenDatabase(Dir + "/Cache.sdb", CacheDatabaseScript());
        TMapNameResolver maps(*cache, Dir, nullptr);
        TMatchHistory history(*stats, *cache, maps);
        ASSERT_TRUE(history.AddMatchHistory(*Replay, Stat, File));
    }
    auto s = Make(false, "mumz0rsf#1442");
    const std::string lobby = Dir + "/replay.server.battlelobby";

    // Written in four pieces, each followed by the change the watcher reports: nothing is shown
    // until the file is whole.
    std::ofstream out(lobby, std::ios::binary);
    const size_t piece = whole.size() / 4 + 1;
    for (size_t at = 0; at < whole.size(); at += piece) {
        EXPECT_EQ(s->LobbyJson(), "") << "after " << at << " bytes";
        out.write(reinterpret_cast<const char*>(whole.data() + at), static_cast<std::streamsize>(std::min(piece, whole.size() - at)));
        out.flush();
        s->LobbyChanged(lobby);
        ASSERT_TRUE(s->WaitIdle(30000));
    }
    out.close();
    ASSERT_NE(s->LobbyJson(), "");
    const json loading = json::parse(s->LobbyJson());
    EXPECT_EQ(loading["state"], "loading");
    EXPECT_TRUE(loading["mode"].is_null());
    ASSERT_EQ(loading["players"].size(), 10u);
    const json& first = loading["players"][0];
    EXPECT_EQ(first["name"], "mumz0rsf");
    EXPECT_EQ(first["battle_tag"], "mumz0rsf#1442");
    EXPECT_EQ(first["toon"], "1-Hero-1-1822980");
    EXPECT_EQ(first["team"], 0);
    EXPECT_EQ(first["is_player"], true);
    EXPECT_EQ(loading["players"][9]["team"], 1);
    EXPECT_EQ(loading["players"][9]["is_player"], false);
    // The player's team lost that match.
    const std::string day = SqlDateTime(Stat.Timestamp).substr(0, 10);
    EXPECT_EQ(loading["players"][1]["history"],
              json::parse(R"({"with":{"matches":1,"wins":0},"against":{"matches":0,"wins":0},"last_seen":")" + day + "\"}"));
    EXPECT_EQ(loading["players"][9]["history"],
              json::parse(R"({"with":{"matches":0,"wins":0},"against":{"matches":1,"wins":0},"last_seen":")" + day + "\"}"));
    EXPECT_EQ(loading["players"][0]["history"]["with"]["matches"], 0);
    EXPECT_EQ(Published()["lobby"], loading);

    // New bytes that are no lobby (the next match's file being written, a damaged one) withdraw
    // it: these players are not the match loading now. The same lobby back shows it again.
    const std::vector<uint8_t> damaged(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 3));
    WriteBytes(lobby, damaged);
    s->LobbyChanged(lobby);
    ASSERT_TRUE(s->WaitIdle(30000));
    EXPECT_EQ(s->LobbyJson(), "");
    EXPECT_TRUE(Published()["lobby"].is_null());
    WriteBytes(lobby, whole);
    s->LobbyChanged(lobby);
    ASSERT_TRUE(s->WaitIdle(30000));
    ASSERT_NE(s->LobbyJson(), "");
    EXPECT_EQ(json::parse(s->LobbyJson()), loading);
    EXPECT_EQ(Published()["lobby"], loading);

    // Another match's replay does not end it; the match's own replay does.
    const std::string other = (Shared / "TowersofDoom2_66488.StormReplay").string();
    if (fs::exists(other)) {
        std::vector<std::string> warnings;
        auto r2 = LoadReplayForStatistics(other, warnings);
        TStormReplayStatistic s2;
        s2.CalculateStatistic(*r2);
        s->MatchCounted(s2, r2->Version, other, -1, true);
        ASSERT_TRUE(s->WaitIdle(60000));
        EXPECT_EQ(json::parse(s->LobbyJson())["state"], "loading");
    }
    s->MatchCounted(Stat, Replay->Version, File, 0, true);
    ASSERT_TRUE(s->WaitIdle(60000));
    const json ended = json::parse(s->LobbyJson());
    EXPECT_EQ(ended["state"], "ended");
    EXPECT_EQ(ended["players"], loading["players"]);
    EXPECT_EQ(Published()["lobby"], ended);

    // Touched (a backup tool, the game) or written again with the same bytes: the match that
    // ended stays ended, and nothing is published.
    uint64_t seen = 0;
    Events->TextSince(seen);
    fs::last_write_time(lobby, fs::last_write_time(lobby) + std::chrono::seconds(5));
    s->LobbyChanged(lobby);
    WriteBytes(lobby, whole);
    s->LobbyChanged(lobby);
    ASSERT_TRUE(s->WaitIdle(30000));
    EXPECT_EQ(json::parse(s->LobbyJson()), ended);
    // The ended lobby may be sent again (its players' history is looked up on a worker), but
    // never as loading.
    EXPECT_EQ(Events->TextSince(seen).find("\"state\":\"loading\""), std::string::npos);

    // The next match's file, damaged: the ended match is not shown as if it were loading now.
    WriteBytes(lobby, damaged);
    s->LobbyChanged(lobby);
    ASSERT_TRUE(s->WaitIdle(30000));
    EXPECT_EQ(s->LobbyJson(), "");
    EXPECT_TRUE(Published()["lobby"].is_null());
}

// What stands under the lobby file's name is read only when it can be a lobby: a regular file
// (a device would be read for ever, a FIFO would wait for a writer), no larger than a lobby can
// be, not a link leading out of its folder. Anything else is refused at once and withdraws the
// lobby shown; the stream still stops at once.
TEST_F(MatchStreamTest, WhatCannotBeALobbyIsRefusedAtOnce) {
    const fs::path source = Shared / "lobby" / "replay.server.StormLeague1_89566.battlelobby";
    if (!fs::exists(source)) GTEST_SKIP() << "shared lobby files not found";
    const std::vector<uint8_t> whole = ReadFileBytes(source.string());
    auto s = Make(false);
    const fs::path lobby = fs::path(Dir) / "Temp" / "replay.server.battlelobby";
    fs::create_directories(lobby.parent_path());
    auto showTheLobby = [&] {
        fs::remove(lobby);
        WriteBytes(lobby.string(), whole);
        s->LobbyChanged(lobby.string());
        ASSERT_TRUE(s->WaitIdle(30000));
        ASSERT_NE(s->LobbyJson(), "");
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", lobby); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lobby.c_str(), 0600), 0); }},
        {"larger than a lobby can be",
         [&] {
             WriteBytes(lobby.string(), whole);
             fs::resize_file(lobby, MaxLobbySize + 1);
         }},
        {"a link to a lobby outside its folder", [&] { fs::create_symlink(source, lobby); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        showTheLobby();
        fs::remove(lobby);
        make();
        s->LobbyChanged(lobby.string());
        const bool done = s->WaitIdle(10000);
        if (!done) {
            // Let a reader stuck in open() go, so that the test ends.
            const int w = ::open(lobby.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        ASSERT_TRUE(done) << "the lobby reader is stuck";
        EXPECT_EQ(s->LobbyJson(), "");
        EXPECT_TRUE(Published()["lobby"].is_null());
    }
    // A link that stays inside the folder is followed.
    const fs::path copy = lobby.parent_path() / "copy.battlelobby";
    WriteBytes(copy.string(), whole);
    fs::remove(lobby);
    fs::create_symlink(copy.filename(), lobby);
    s->LobbyChanged(lobby.string());
    ASSERT_TRUE(s->WaitIdle(30000));
    EXPECT_NE(s->LobbyJson(), "");
}

} // namespace
