// Statistics over small hand-made replays: each case builds only the parts it needs.
#include "ValueTreeFixture.h"

#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace selvaro;
using namespace selvaro::testing;

namespace {

// The build MakeReplay stamps on its replays. It is above 43905, from which the game mode is taken
// from the queue id.
constexpr int32_t Build = 75132;

// One player as the tests describe it. MakeReplay spreads these values over the details, the
// init-data slots and the lobby, so the parts agree unless a test replaces one of them.
struct TFixturePlayer {
    std::string Name;
    std::string Hero;       // slot hero id
    // Zero-based, 0 or 1, as in the details; the draft's ban events count teams from 1 instead.
    int Team = 0;
    // 1 is a win, 2 a loss and 0 undecided.
    int Result = 0;
    int64_t UserId = 0;     // -1: computer player (no user id)
    int64_t SlotId = -1;    // working-set slot id; -1: same as the player's index
};

// An init-data slot. A negative user id becomes null, which is how a computer player or an open
// slot is told from user 0. Slots are made as playing ones; the observer test sets m_observe to 1
// afterwards.
ojson Slot(const TFixturePlayer& p, int64_t WorkingSetSlotId) {
    ojson s = ojson::object();
    s["m_control"] = 2;
    s["m_userId"] = p.UserId < 0 ? ojson(nullptr) : ojson(p.UserId);
    s["m_teamId"] = p.Team;
    s["m_observe"] = 0;
    s["m_hero"] = p.Hero;
    s["m_mount"] = "Horse";
    s["m_workingSetSlotId"] = WorkingSetSlotId;
    return s;
}

// The tag number and the level are derived from the id, so a test can tell which entry was read:
// id 7 gives "#1007" and level 107. With WithTag false the tag info is null and the account name
// is all that is left.
ojson LobbyEntry(const std::string& Name, int64_t Id, bool WithTag = true) {
    ojson toon = {{"m_region", 2}, {"m_programId", 0}, {"m_realm", 1}, {"m_id", Id}};
    ojson e = ojson::object();
    e["m_Unk1"] = {{"m_Unk1", 0},
                   {"m_SlotId", 0},
                   {"m_toon", toon},
                   {"m_Name",
                    {{"m_stringToon", {{"m_region", 2}, {"m_programId", 0}, {"m_realm", 1}, {"m_globalName", Name}}},
                     {"m_Flags", 0}}}};
    e["m_Unk2"] = 0;
    e["m_Unk3"] = nullptr;
    e["m_Unk4"] = ojson::object();
    e["m_PartyInfo"] = nullptr;
    e["m_TagInfo"] = WithTag ? ojson{{"?", Name + "#" + std::to_string(1000 + Id)}} : ojson(nullptr);
    e["m_PlayerLevel"] = 100 + Id;
    e["m_UnkFlags"] = 0;
    return e;
}

// The keys are added in an order that puts playersInfo ninth, at index 8, which is also where the
// oracle test finds a real lobby's players. Adding or dropping a key before it would move it.
ojson Lobby(ojson PlayersInfo) {
    ojson root = ojson::object();
    for (const char* k : {"static1", "Attributes", "static2"}) root[k] = ojson::object();
    for (const char* k : {"ModParams", "s2mh", "skins", "hasSkins"}) root[k] = ojson::array();
    root["filler"] = 0;
    root["playersInfo"] = std::move(PlayersInfo);
    root["_end"] = ojson::object();
    return root;
}

// Holds just the branches these tests exercise: the slots, the game options and two checksums,
// whose values 1234 and 5678 are expected back in the record. With the default options there is no
// m_ammId, so no queue is known.
ojson InitData(ojson Slots, ojson GameOptions = ojson::object()) {
    return {{"m_syncLobbyState",
             {{"m_userInitialData", ojson::array()},
              {"m_gameDescription",
               {{"m_gameOptions", GameOptions}, {"m_mapFileSyncChecksum", 1234}, {"m_modFileSyncChecksum", 5678}}},
              {"m_lobbyState", {{"m_slots", Slots}}}}}};
}

// A replay of the given players: details, init-data slots and lobby entries in player order.
std::unique_ptr<TStormReplay> MakeReplay(const std::vector<TFixturePlayer>& Players, bool WithLobby = true) {
    auto r = std::make_unique<TStormReplay>();
    r->Version.DataBuildVersion = Build;
    ojson detailPlayers = ojson::array(), slots = ojson::array(), lobby = ojson::array();
    for (size_t i = 0; i < Players.size(); ++i) {
        const auto& p = Players[i];
        // The same id goes into the details entry and the slot, since that is what ties a player
        // to a slot. A negative SlotId falls back to the player's position, so player 3 gets id 3.
        const int64_t w = p.SlotId < 0 ? static_cast<int64_t>(i) : p.SlotId;
        // The hero text here ("P0Hero") differs on purpose from the slot's hero id ("Hero0"), so
        // that a mix-up of HeroName and HeroType shows.
        detailPlayers.push_back({{"m_name", p.Name},
                                 {"m_teamId", p.Team},
                                 {"m_result", p.Result},
                                 {"m_workingSetSlotId", w},
                                 {"m_hero", p.Name + "Hero"}});
        slots.push_back(Slot(p, w));
    }
    // Lobby entries are indexed by user id; users without a player observe.
    int64_t users = static_cast<int64_t>(Players.size());
    for (const auto& p : Players) users = std::max(users, p.UserId + 1);
    for (int64_t u = 0; u < users; ++u) {
        std::string name = "Obs" + std::to_string(u);
        for (const auto& p : Players)
            if (p.UserId == u) name = p.Name;
        lobby.push_back(LobbyEntry(name, u));
    }
    SetDetail(*r, {{"m_playerList", detailPlayers}, {"m_title", "Test Map"}, {"m_timeUTC", 132099656527768698LL}});
    r->InitData = std::make_unique<TTrackerEventData>(BuildTree(InitData(slots), "InitData"));
    if (WithLobby) r->Battlelobby = std::make_unique<TTrackerEventData>(BuildTree(Lobby(lobby), "Battlelobby"));
    return r;
}

// Players 0 to 4 form team 0 and win, 5 to 9 form team 1 and lose. User id, slot id and index are
// equal here, so a test that must tell them apart has to build its own players.
std::vector<TFixturePlayer> TenPlayers() {
    std::vector<TFixturePlayer> v;
    for (int i = 0; i < 10; ++i)
        v.push_back({"P" + std::to_string(i), "Hero" + std::to_string(i), i < 5 ? 0 : 1, i < 5 ? 1 : 2, i, -1});
    return v;
}

// A unit is identified by its tag index and recycle number together. Player ids in tracker events
// count from 1, so player 1 here is Players[0] in the record.
ojson Born(int64_t Index, int64_t Recycle, const std::string& Unit, int64_t Player) {
    return {{"m_unitTagIndex", Index}, {"m_unitTagRecycle", Recycle}, {"m_unitTypeName", Unit},
            {"m_controlPlayerId", Player}, {"m_upkeepPlayerId", Player}, {"m_x", 0}, {"m_y", 0}};
}
// A death carries the unit's tag and no owner or type, so it can be credited only through an
// earlier Born with the same pair of numbers.
ojson Died(int64_t Index, int64_t Recycle) { return {{"m_unitTagIndex", Index}, {"m_unitTagRecycle", Recycle}}; }

// Builds the key and value list of a stat event. The key sits one level deeper than the value,
// inside __parent, and a reader has to follow that nesting.
ojson KeyValues(std::initializer_list<std::pair<const char*, ojson>> Items) {
    ojson a = ojson::array();
    for (const auto& [k, v] : Items) a.push_back({{"__parent", {{"m_key", k}}}, {"m_value", v}});
    return a;
}

// Player counts from 1 as in Born. Values outside 1 to 10 are used on purpose to name a player
// that does not exist.
ojson Talent(int64_t Player, const std::string& Name) {
    return {{"m_eventName", "TalentChosen"},
            {"m_stringData", KeyValues({{"PurchaseName", Name}})},
            {"m_intData", KeyValues({{"PlayerID", Player}})},
            {"m_fixedData", nullptr}};
}

// One score instance: per-slot lists, an empty list where the value is nullopt.
ojson Score(const std::string& Name, const std::vector<std::optional<int>>& PerSlot) {
    ojson values = ojson::array();
    for (const auto& v : PerSlot) {
        // The list is pushed even when it stays empty, so later slots keep their positions and a
        // gap remains visible to the reader.
        ojson list = ojson::array();
        if (v) list.push_back({{"m_value", *v}, {"m_time", 0}});
        values.push_back(list);
    }
    return {{"m_name", Name}, {"m_values", values}};
}

// Runs with default settings, so reading goes on past computer players. Tests that change a
// setting, or look at what was filled before an exception, need their own object instead.
TStormReplayStatistic Calc(const TStormReplay& R) {
    TStormReplayStatistic s;
    s.CalculateStatistic(R);
    return s;
}

} // namespace

// Each case makes a replay with nothing but a build, global attributes and perhaps a queue id,
// then compares the mode worked out from them.
TEST(Statistics, GameModeFromAttributesAndQueue) {
    struct Case {
        int32_t Build;
        std::vector<std::pair<uint32_t, std::string>> Global;  // attribute id, text
        std::optional<int64_t> AmmId;
        TGameMode Expected;
    };
    // Before build 43905 the attributes decide: "Amm" with "drft" and "tmmm" is Hero League, with
    // "fcfs" Team League. From 43905 those same values give gmUnknown without a queue id, and
    // 50001 makes it Quick Match. "Priv" gives a custom game even with a queue id present. "Amm"
    // alone is Quick Match at build 33000 but unknown at 40000.
    const std::vector<Case> cases = {
        {40000, {{3009, "Amm"}, {4010, "drft"}, {4018, "fcfs"}}, std::nullopt, gmTeamLeague},
        {40000, {{3009, "Amm"}, {4010, "drft"}, {4018, "tmmm"}}, std::nullopt, gmHeroLeague},
        {40000, {{3009, "Amm"}, {4010, "stan"}}, std::nullopt, gmQuickMatch},
        {40000, {{3009, "Priv"}, {4010, "drft"}, {4018, "fcfs"}}, std::nullopt, gmCustom},
        {33000, {{3009, "Amm"}}, std::nullopt, gmQuickMatch},
        {40000, {{3009, "Amm"}}, std::nullopt, gmUnknown},
        {43905, {{3009, "Amm"}, {4010, "drft"}, {4018, "fcfs"}}, 50001, gmQuickMatch},
        {43905, {{3009, "Amm"}, {4010, "drft"}, {4018, "fcfs"}}, std::nullopt, gmUnknown},
        {75132, {{3009, "Amm"}}, 50091, gmNexusLeague},
        {75132, {{3009, "Priv"}}, 50011, gmCustom},
        {75132, {}, 50021, gmCooperativeAI},
        {75132, {}, 50031, gmBrawl},
        {75132, {}, 50041, gmPractice},
        {75132, {}, 50051, gmUnrankedDraft},
        {75132, {}, 50061, gmHeroLeague},
        {75132, {}, 50071, gmTeamLeague},
        {75132, {}, 50101, gmARAM},
        {43904, {{3009, "Amm"}}, 50101, gmUnknown},  // the queue is read from 43905 on
    };
    for (const auto& c : cases) {
        TStormReplay r;
        r.Version.DataBuildVersion = c.Build;
        std::vector<TFixtureAttribute> attrs;
        // Scope 16 stands for the whole game; attributes of a player use the player's number from
        // 1, as with 4008 further down.
        for (const auto& [id, text] : c.Global) attrs.push_back({16, id, text});
        SetAttributes(r, attrs);
        ojson options = ojson::object();
        // Without a queue the key is left out altogether, not set to null.
        if (c.AmmId) options["m_ammId"] = *c.AmmId;
        r.InitData = std::make_unique<TTrackerEventData>(BuildTree(InitData(ojson::array(), options)));
        // Compares names, not numbers, so a failure prints readable modes.
        EXPECT_EQ(GameModeName(Calc(r).GameMode), std::string(GameModeName(c.Expected)))
            << "build " << c.Build << " amm " << c.AmmId.value_or(-1);
    }
}

TEST(Statistics, PlayersTeamsResultsAndIdentity) {
    auto players = TenPlayers();
    // Turns the default result round so that team 1 wins, which a winner stuck at 0 or at -1 could
    // not pass.
    players[0].Result = 2;  // team 0 lost
    for (int i = 1; i < 5; ++i) players[static_cast<size_t>(i)].Result = 2;
    for (int i = 5; i < 10; ++i) players[static_cast<size_t>(i)].Result = 1;
    auto r = MakeReplay(players);
    // Attribute 4008 is the hero level as text. Player numbers start at 1, so these reach
    // Players[0] and Players[1]. The leading blanks of "  12" must not hinder the conversion, and
    // a player without the attribute keeps level 0.
    SetAttributes(*r, {{1, 4008, "  12"}, {2, 4008, "7"}});
    // Player 3 shows no battle tag: the account name stands in.
    ojson entries = ojson::array();
    // Replaces the lobby MakeReplay built, with the same names and ids but no tag for user 3.
    for (int i = 0; i < 10; ++i) entries.push_back(LobbyEntry("P" + std::to_string(i), i, i != 3));
    r->Battlelobby = std::make_unique<TTrackerEventData>(BuildTree(Lobby(entries), "Battlelobby"));
    const auto s = Calc(*r);
    ASSERT_EQ(s.Players.size(), 10u);
    EXPECT_TRUE(s.IsCompleted);
    EXPECT_EQ(s.WinnerTeam, 1);
    EXPECT_FALSE(s.WithBots);
    EXPECT_EQ(s.LocalizedMapName, "Test Map");
    EXPECT_EQ(FormatISO8601(s.Timestamp), "2019-08-11T02:54:12.776Z");
    EXPECT_EQ(s.MapFileCheckSum, 1234u);
    EXPECT_EQ(s.ModMapFileCheckSum, 5678u);
    const TPlayer& p0 = s.Players[0];
    EXPECT_EQ(p0.Name, "P0");
    EXPECT_EQ(p0.HeroType, "Hero0");
    EXPECT_EQ(p0.HeroName, "P0Hero");
    EXPECT_EQ(p0.Mount, "Horse");
    EXPECT_EQ(p0.HeroLevel, 12);
    EXPECT_EQ(s.Players[1].HeroLevel, 7);
    EXPECT_EQ(s.Players[2].HeroLevel, 0);
    EXPECT_EQ(p0.BattleTag.BattleTag, "P0#1000");
    EXPECT_EQ(p0.BattleTag.HiddenTag, "P0");
    EXPECT_EQ(p0.BattleTag.Region, 2);
    EXPECT_EQ(s.Players[3].BattleTag.BattleTag, "P3");
    EXPECT_EQ(p0.BattleTag.Realm, 1);
    EXPECT_EQ(s.Players[7].BattleTag.Id, 7);
    EXPECT_EQ(s.Players[7].PlayerLevel, 107);
    EXPECT_EQ(s.Players[7].Team, 1);
    EXPECT_EQ(s.Players[7].BNPlayerId, 7);
    EXPECT_TRUE(s.Warnings.empty());
}

// With no result at all there is no winner and the match is not completed. One recorded loss is
// enough to decide it: a loss on team 0 makes team 1 the winner, although nobody is marked as
// having won.
TEST(Statistics, UndecidedAndSingleLoserDecideTheWinner) {
    auto players = TenPlayers();
    for (auto& p : players) p.Result = 0;
    EXPECT_EQ(Calc(*MakeReplay(players)).WinnerTeam, -1);
    EXPECT_FALSE(Calc(*MakeReplay(players)).IsCompleted);
    players[0].Result = 2;  // a loss on team 0
    const auto s = Calc(*MakeReplay(players));
    EXPECT_TRUE(s.IsCompleted);
    EXPECT_EQ(s.WinnerTeam, 1);
}

// With StopAtComputerPlayer set, filling ends at the computer player. Players 0 and 1 are
// complete, player 2 has a hero but no user id, and player 3 keeps its defaults, while the list
// still has ten places.
TEST(Statistics, ComputerPlayerStopsTheRecord) {
    auto players = TenPlayers();
    players[2].UserId = -1;
    auto r = MakeReplay(players);
    // A unit death, a talent, a draft pick and a score, each for the first player or the match.
    // They give the later steps something to find, so the zeros and empty lists below show that
    // those steps did not run.
    SetTrackerEvents(*r, {{0, 1, Born(1, 1, "HeroHero0", 1)},
                          {10, 2, Died(1, 1)},
                          {20, 10, Talent(1, "T1")},
                          {30, 14, {{"m_hero", "Hero0"}, {"m_controllingPlayer", 0}}},
                          {40, 11, {{"m_instanceList", {Score("Takedowns", {3, 4, 5})}}}}});
    TStormReplayStatistic s;
    s.StopAtComputerPlayer = true;
    s.CalculateStatistic(*r);
    EXPECT_TRUE(s.WithBots);
    ASSERT_EQ(s.Players.size(), 10u);
    EXPECT_EQ(s.FilledPlayers(), 2u);
    EXPECT_EQ(s.Players[0].Name, "P0");
    EXPECT_EQ(s.Players[1].BattleTag.BattleTag, "P1#1001");
    EXPECT_EQ(s.Players[2].BNPlayerId, -1);
    EXPECT_EQ(s.Players[2].HeroType, "Hero2");
    EXPECT_EQ(s.Players[3].Name, "");
    EXPECT_EQ(s.Players[0].DeathCount[0], 0);
    EXPECT_EQ(s.Players[0].SelectedTalents[0], "");
    EXPECT_EQ(s.Players[0].Takedowns, 0);
    EXPECT_TRUE(s.ScoreNames.empty());
    EXPECT_TRUE(s.DraftInfo.empty());
}

// Read on (the default): the humans after a computer player are filled in like the others,
// the computer player has its team and hero, and the later steps run for everyone.
TEST(Statistics, ComputerPlayerIsReadPastByDefault) {
    auto players = TenPlayers();
    players[2].UserId = -1;
    auto r = MakeReplay(players);
    // The second unit belongs to player number 4, Players[3], who comes after the computer player.
    // Its death and the fourth score value, 6, must arrive there, which also shows that the
    // computer player keeps its place in the count.
    SetTrackerEvents(*r, {{0, 1, Born(1, 1, "HeroHero0", 1)},
                          {0, 1, Born(2, 1, "HeroHero3", 4)},
                          {10, 2, Died(2, 1)},
                          {40, 11, {{"m_instanceList", {Score("Takedowns", {3, 4, 5, 6})}}}}});
    const auto s = Calc(*r);
    EXPECT_TRUE(s.WithBots);
    ASSERT_EQ(s.Players.size(), 10u);
    EXPECT_EQ(s.FilledPlayers(), 10u);
    EXPECT_EQ(s.Players[2].BNPlayerId, -1);
    EXPECT_FALSE(s.Players[2].IsPlayer());
    EXPECT_EQ(s.Players[2].HeroType, "Hero2");
    EXPECT_EQ(s.Players[2].Team, players[2].Team);
    EXPECT_EQ(s.Players[3].Name, "P3");
    EXPECT_EQ(s.Players[3].BattleTag.BattleTag, "P3#1003");
    EXPECT_EQ(s.Players[3].DeathCount[0], 1);
    EXPECT_EQ(s.Players[3].Takedowns, 6);
    EXPECT_EQ(s.Players[9].BattleTag.BattleTag, "P9#1009");
}

// Checks how unit deaths are credited by tag and sorted into the three counters of a hero with
// several units, and that Leoric's deaths come from another event altogether.
TEST(Statistics, DeathsOfMultiUnitHeroesAndLeoric) {
    auto players = TenPlayers();
    players[0].Hero = "LostVikings";
    players[1].Hero = "Rexxar";
    players[2].Hero = "Leoric";
    players[3].Hero = "DVa";
    auto r = MakeReplay(players);
    // The births must come first, since a death names just a tag. Players are numbered from 1
    // here, so Olaf, Baleog and Erik belong to Players[0] and the D.Va units to Players[3].
    std::vector<TFixtureEvent> ev = {
        {0, 1, Born(10, 1, "HeroOlaf", 1)},     {0, 1, Born(11, 1, "HeroBaleog", 1)},
        {0, 1, Born(12, 1, "HeroErik", 1)},     {0, 1, Born(20, 1, "HeroRexxar", 2)},
        {0, 1, Born(21, 1, "RexxarMisha", 2)},  {0, 1, Born(30, 1, "HeroLeoric", 3)},
        {0, 1, Born(40, 1, "HeroDVaMech", 4)},  {0, 1, Born(41, 1, "HeroDVaPilot", 4)},
        {0, 1, Born(50, 1, "HeroHero4", 5)},
        // An Olaf of another player with the same unit type is not ours.
        {0, 1, Born(60, 1, "HeroOlaf", 6)},
    };
    // The loop number rises with each event, so the deaths follow the births in time as well as in
    // the list.
    int t = 100;
    for (int i = 0; i < 2; ++i) ev.push_back({t++, 2, Died(10, 1)});
    ev.push_back({t++, 2, Died(11, 1)});
    for (int i = 0; i < 3; ++i) ev.push_back({t++, 2, Died(12, 1)});
    ev.push_back({t++, 2, Died(20, 1)});
    for (int i = 0; i < 4; ++i) ev.push_back({t++, 2, Died(21, 1)});
    ev.push_back({t++, 2, Died(30, 1)});  // Leoric's unit dying does not count
    // Leoric's deaths are taken from PlayerDeath events naming him as PlayerID. Two of them for
    // player number 3 give Players[2] a count of 2, whatever happened to the unit itself.
    for (int i = 0; i < 2; ++i)
        ev.push_back({t++, 10,
                      {{"m_eventName", "PlayerDeath"},
                       {"m_stringData", nullptr},
                       {"m_intData", KeyValues({{"PlayerID", 3}, {"KillingPlayer", 6}})},
                       {"m_fixedData", nullptr}}});
    // A death of player 6 names Leoric's player only as the killer: not a Leoric death.
    ev.push_back({t++, 10,
                  {{"m_eventName", "PlayerDeath"},
                   {"m_stringData", nullptr},
                   {"m_intData", KeyValues({{"PlayerID", 6}, {"KillingPlayer", 3}})},
                   {"m_fixedData", nullptr}}});
    // The mech dies three times and the pilot once, yet the expected counts are {1, 3, 0}: the
    // pilot goes first and the mech second. The weighted value is (1+3)/2 = 2.
    for (int i = 0; i < 3; ++i) ev.push_back({t++, 2, Died(40, 1)});
    ev.push_back({t++, 2, Died(41, 1)});
    ev.push_back({t++, 2, Died(50, 1)});
    SetTrackerEvents(*r, ev);
    const auto s = Calc(*r);
    struct Expect {
        size_t Player;
        std::array<int32_t, 3> Deaths;
        double Simple;
    };
    // The counters follow a fixed unit order: Olaf, Baleog, Erik gives {2, 1, 3}, and Rexxar
    // before Misha gives {1, 4, 0}, weighted as 1+4/4 = 2. An ordinary hero uses the first counter
    // alone.
    for (const Expect& e : {Expect{0, {2, 1, 3}, 1.5}, Expect{1, {1, 4, 0}, 2.0}, Expect{2, {2, 0, 0}, 2.0},
                            Expect{3, {1, 3, 0}, 2.0}, Expect{4, {1, 0, 0}, 1.0}, Expect{5, {0, 0, 0}, 0.0}}) {
        EXPECT_EQ(s.Players[e.Player].DeathCount, e.Deaths) << "player " << e.Player;
        EXPECT_DOUBLE_EQ(s.Players[e.Player].SimpleDeath(), e.Simple) << "player " << e.Player;
    }
}

TEST(Statistics, TalentsInOrderChosenEighthDropped) {
    auto r = MakeReplay(TenPlayers());
    std::vector<TFixtureEvent> ev;
    // A player has seven talent places, so the eighth choice must be dropped without overwriting
    // one or running past the array.
    for (int i = 1; i <= 8; ++i) ev.push_back({i * 10, 10, Talent(2, "Talent" + std::to_string(i))});
    ev.push_back({200, 10, Talent(1, "Other")});
    // Numbers 11 and 0 lie just outside 1 to 10. Both must be ignored, and 0 in particular must
    // not wrap round when 1 is taken off to get an index.
    ev.push_back({210, 10, Talent(11, "NoSuchPlayer")});
    ev.push_back({220, 10, Talent(0, "NoSuchPlayer")});
    // A talent event without int data names no player.
    ev.push_back({230, 10,
                  {{"m_eventName", "TalentChosen"},
                   {"m_stringData", KeyValues({{"PurchaseName", "Orphan"}})},
                   {"m_intData", nullptr},
                   {"m_fixedData", nullptr}}});
    SetTrackerEvents(*r, ev);
    const auto s = Calc(*r);
    const std::array<std::string, 7> expected = {"Talent1", "Talent2", "Talent3", "Talent4",
                                                 "Talent5", "Talent6", "Talent7"};
    EXPECT_EQ(s.Players[1].SelectedTalents, expected);
    EXPECT_EQ(s.Players[0].SelectedTalents[0], "Other");
    EXPECT_EQ(s.Players[0].SelectedTalents[1], "");
    // Confirms that the events with a bad or absent player number did not land on somebody else.
    for (size_t i = 2; i < 10; ++i) EXPECT_EQ(s.Players[i].SelectedTalents[0], "") << i;
}

// Values are handed out in the order found, with empty slots skipped, so a value's slot and its
// player's index can differ.
TEST(Statistics, ScoresSkipEmptySlotsAndFillTeamValues) {
    auto r = MakeReplay(TenPlayers());
    using O = std::optional<int>;
    ojson instances = ojson::array();
    // Eleven slots with the third empty hold ten values, one for each player: 10 and 11 go to
    // players 0 and 1, 13 to player 2, and 20 to player 9.
    instances.push_back(Score("Takedowns", {10, 11, O{}, 13, 14, 15, 16, 17, 18, 19, 20}));
    instances.push_back(Score("HeroDamage", {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    // The four values present go to players 0 to 3, all on team 0, so that team's level is 18 and
    // team 1, with no value, stays at 0.
    instances.push_back(Score("Level", {O{}, 18, 18, 18, 18, O{}, O{}, O{}, O{}, O{}}));
    instances.push_back(Score("TeamTakedowns", {30, 30, 30, 30, 30, 25, 25, 25, 25, 25}));
    instances.push_back(Score("TimeSpentDead", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The loop of the score event, 500, is what the record gives as the end of the game.
    SetTrackerEvents(*r, {{500, 11, {{"m_instanceList", instances}}}});
    const auto s = Calc(*r);
    EXPECT_EQ(s.GameEndTime, 500);
    const std::vector<std::string> names = {"Takedowns", "HeroDamage", "Level", "TeamTakedowns", "TimeSpentDead"};
    EXPECT_EQ(s.ScoreNames, names);
    // Slot 2 has no Takedowns value: slot 3's value goes to player 2, the eleventh to nobody.
    EXPECT_EQ(s.Players[1].Takedowns, 11);
    EXPECT_EQ(s.Players[2].Takedowns, 13);
    EXPECT_EQ(s.Players[9].Takedowns, 20);
    EXPECT_EQ(s.Players[4].FullStats.HeroDamage, 104);
    EXPECT_EQ(s.Players[9].TimeSpentDead, 10);
    // Raw scores stand in the order of ScoreNames, so the two lists must be read side by side. For
    // player 2 the 13 and the 18 have moved up past an empty slot, while 102, 30 and 3 come from
    // its own slot.
    EXPECT_EQ(s.Players[2].RawScores, (std::vector<int32_t>{13, 102, 18, 30, 3}));
    EXPECT_EQ(s.TeamLevel, (std::array<int32_t, 2>{18, 0}));
    // The takedowns score in a team's rows counts the kills against that team: team 0 (rows
    // of players 0-4) was taken down 30 times, so team 1 made 30 kills.
    EXPECT_EQ(s.TeamTakedowns, (std::array<int32_t, 2>{25, 30}));
}

TEST(Statistics, DraftTeamsFollowThePickingUsersSlot) {
    // Users 0-3 observe; the players are users 4-13 and team 1 sits in the first slots.
    std::vector<TFixturePlayer> players;
    // User ids start at 4 while positions start at 0, and team 1 comes first. A pick whose user id
    // was taken straight for a slot position would fail on user 13, as there are ten slots.
    for (int i = 0; i < 10; ++i)
        players.push_back({"P" + std::to_string(i), "H" + std::to_string(i), i < 5 ? 1 : 0, 0, i + 4, i + 4});
    auto r = MakeReplay(players);
    std::vector<TFixtureEvent> ev;
    // These setup events link a user to a slot position: user 4 to slot 0, up to user 13 to slot
    // 9. Picks are resolved through this link.
    for (int i = 0; i < 10; ++i)
        ev.push_back({0, 9, {{"m_playerId", i + 1}, {"m_type", 1}, {"m_userId", i + 4}, {"m_slotId", i}}});
    // Bans name the team directly and count from 1, so 1 is blue and 2 is not. Picks name a user
    // instead, whose slot gives a team counted from 0.
    ev.push_back({0, 13, {{"m_hero", "Banned1"}, {"m_controllingTeam", 1}}});
    ev.push_back({0, 13, {{"m_hero", "Banned2"}, {"m_controllingTeam", 2}}});
    ev.push_back({0, 14, {{"m_hero", "H0"}, {"m_controllingPlayer", 4}}});    // slot 0, team 1
    ev.push_back({0, 14, {{"m_hero", "H9"}, {"m_controllingPlayer", 13}}});   // slot 9, team 0
    ev.push_back({0, 14, {{"m_hero", "Lost"}, {"m_controllingPlayer", 99}}});  // unknown user
    SetTrackerEvents(*r, ev);
    const auto s = Calc(*r);
    ASSERT_EQ(s.DraftInfo.size(), 5u);
    // Blue means team 0. The entries keep the order of the events, and a pick by an unknown user
    // is still recorded, with the blue flag false.
    const struct {
        const char* Hero;
        bool Banned, Blue;
    } expected[] = {{"Banned1", true, true}, {"Banned2", true, false}, {"H0", false, false},
                    {"H9", false, true},     {"Lost", false, false}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.DraftInfo[i].HeroType, expected[i].Hero);
        EXPECT_EQ(s.DraftInfo[i].IsBanned, expected[i].Banned) << i;
        EXPECT_EQ(s.DraftInfo[i].IsBlueTeam, expected[i].Blue) << i;
    }
}

// The hero in the slot can differ from the one really played, so the first suitable hero unit born
// for a player replaces it, and the deaths are then counted for that hero.
TEST(Statistics, HeroPlayedReplacesPreselectedSlotHero) {
    auto players = TenPlayers();
    players[0].Hero = "Ana";          // played Falstad
    players[1].Hero = "LostVikings";  // played Whitemane
    players[2].Hero = "Valla";        // played Rexxar
    players[3].Hero = "Muradin";      // played Muradin: stays
    auto r = MakeReplay(players);
    // The footman is born first and must not be taken for player 1's hero. Misha is born before
    // Rexxar for the same reason: a companion must not name the hero, though its death still
    // counts.
    SetTrackerEvents(*r, {{0, 1, Born(5, 1, "MinionFootman", 1)},
                          {1, 1, Born(10, 1, "HeroFalstad", 1)},
                          {1, 1, Born(11, 1, "HeroWhitemane", 2)},
                          {1, 1, Born(12, 1, "RexxarMisha", 3)},
                          {1, 1, Born(13, 1, "HeroRexxar", 3)},
                          {1, 1, Born(14, 1, "HeroMuradin", 4)},
                          {9, 2, Died(10, 1)},
                          {9, 2, Died(10, 1)},
                          {9, 2, Died(11, 1)},
                          {9, 2, Died(12, 1)},
                          {9, 2, Died(14, 1)}});
    const auto s = Calc(*r);
    EXPECT_EQ(s.Players[0].HeroType, "Falstad");
    // Two deaths with the same tag count as two, so a unit may die again without a new birth.
    EXPECT_EQ(s.Players[0].DeathCount[0], 2);
    EXPECT_EQ(s.Players[1].HeroType, "Whitemane");
    // The slot said LostVikings, whose deaths are split by unit. The count in the first place
    // shows that the hero actually played decided the split.
    EXPECT_EQ(s.Players[1].DeathCount, (std::array<int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(s.Players[2].HeroType, "Rexxar");
    // Misha's one death belongs in the second counter; Rexxar himself never died.
    EXPECT_EQ(s.Players[2].DeathCount, (std::array<int32_t, 3>{0, 1, 0}));
    EXPECT_EQ(s.Players[3].HeroType, "Muradin");
    EXPECT_EQ(s.Players[3].DeathCount[0], 1);
    // No hero unit at all for player 5: the slot's hero stays.
    EXPECT_EQ(s.Players[4].HeroType, "Hero4");
}

// Names and results come from the details and survive without a lobby. Tags and player levels come
// from the lobby, so they stay empty or 0, and one warning tells the caller why.
TEST(Statistics, MissingLobbyLeavesTagsEmptyWithWarning) {
    auto r = MakeReplay(TenPlayers(), /*WithLobby=*/false);
    const auto s = Calc(*r);
    ASSERT_EQ(s.Players.size(), 10u);
    EXPECT_EQ(s.Players[3].Name, "P3");
    EXPECT_EQ(s.Players[3].BattleTag.BattleTag, "");
    EXPECT_EQ(s.Players[3].PlayerLevel, 0);
    EXPECT_EQ(s.WinnerTeam, 0);
    ASSERT_EQ(s.Warnings.size(), 1u);
}

// Unlike a lobby that is absent, one that is there but too short for a user stops the calculation
// with an exception.
TEST(Statistics, UserWithoutLobbyEntryIsAnError) {
    auto r = MakeReplay(TenPlayers());
    // The lobby lost its last entries: user 9 has none.
    ojson entries = ojson::array();
    // Nine entries cover users 0 to 8. User 9, the last player, looks one past the end.
    for (int i = 0; i < 9; ++i) entries.push_back(LobbyEntry("P" + std::to_string(i), i));
    r->Battlelobby = std::make_unique<TTrackerEventData>(BuildTree(Lobby(entries), "Battlelobby"));
    // Declared outside the try so the partly filled record can still be examined after the
    // exception.
    TStormReplayStatistic s;
    try {
        s.CalculateStatistic(*r);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Can't find player info in battlelobby file");
    }
    // What was filled before stays.
    EXPECT_EQ(s.Players[8].BattleTag.BattleTag, "P8#1008");
}

// Text that is no number is an error for the whole calculation, not a level of 0; a missing
// attribute, by contrast, does give 0.
TEST(Statistics, NonNumericHeroLevelRaisesConversionError) {
    auto r = MakeReplay(TenPlayers());
    SetAttributes(*r, {{1, 4008, "ab"}});
    TStormReplayStatistic s;
    EXPECT_THROW(s.CalculateStatistic(*r), EConvertError);
}

TEST(Statistics, ObserversFromLobbyInSlotOrder) {
    auto r = MakeReplay(TenPlayers());
    ojson slots = ojson::array();
    // Ten playing slots come first, so the result also shows that slots with m_observe at 0 do not
    // become observers.
    for (int i = 0; i < 10; ++i) {
        TFixturePlayer p{"P" + std::to_string(i), "H", i < 5 ? 0 : 1, 1, i, i};
        slots.push_back(Slot(p, i));
    }
    // The working-set slot id is set to the user id as well. User 9's lobby entry comes from
    // MakeReplay, which is where the tag "P9#1009" expected below originates.
    for (int64_t user : {20, 9}) {  // user 20 has no lobby entry
        TFixturePlayer o{"O", "", 0, 0, user, user};
        ojson s = Slot(o, user);
        s["m_observe"] = 1;
        slots.push_back(s);
    }
    // The user id of -1 is written as null by Slot.
    TFixturePlayer empty{"", "", 0, 0, -1, 15};
    ojson e = Slot(empty, 15);
    e["m_observe"] = 1;  // an open observer slot without a user
    slots.push_back(e);
    // Replaces the init data alone; the details and the lobby still describe the ten players.
    r->InitData = std::make_unique<TTrackerEventData>(BuildTree(InitData(slots), "InitData"));
    const auto s = Calc(*r);
    // Three observer slots went in and two observers come out, the one with a known tag first and
    // one with an empty tag after it.
    ASSERT_EQ(s.Observers.size(), 2u);
    EXPECT_EQ(s.Observers[0].BattleTag, "P9#1009");
    EXPECT_EQ(s.Observers[1].BattleTag, "");
}

// The function turns a working-set slot id into a position in the slot list, with -1 for not
// found, so a caller must test the result before using it as an index.
TEST(Statistics, FindSlotIndexSkipsSlotsWithoutId) {
    auto r = MakeReplay(TenPlayers());
    ojson slots = ojson::array();
    TFixturePlayer p{"A", "H", 0, 0, 0, 0};
    ojson noId = Slot(p, 0);
    // A null id must not be read as 0, or the search for slot 0 below would stop here and return 0
    // instead of -1.
    noId["m_workingSetSlotId"] = nullptr;
    slots.push_back(noId);
    slots.push_back(Slot(p, 7));
    r->InitData = std::make_unique<TTrackerEventData>(BuildTree(InitData(slots), "InitData"));
    // Id 7 sits at position 1, which shows that the position is returned and not the id.
    EXPECT_EQ(TStormReplayStatistic::FindSlotIndex(7, *r), 1);
    EXPECT_EQ(TStormReplayStatistic::FindSlotIndex(0, *r), -1);
    // A replay without init data has no slot list to search, and the answer is -1 rather than an
    // error.
    TStormReplay none;
    EXPECT_EQ(TStormReplayStatistic::FindSlotIndex(0, none), -1);
}

// A part that was not loaded leaves its values at their defaults and raises no exception, down to
// a replay with no parts at all.
TEST(Statistics, MissingPartsSkipTheirSteps) {
    TStormReplay empty;
    empty.Version.DataBuildVersion = Build;
    const auto s = Calc(empty);
    EXPECT_TRUE(s.Players.empty());
    EXPECT_EQ(s.GameMode, gmUnknown);
    EXPECT_EQ(s.WinnerTeam, -1);
    // Details without init data: names and results, no slot data.
    auto r = MakeReplay(TenPlayers());
    // Both must go: the slots supply the hero id, and the lobby the tags, so what is left to fill
    // a player is the details.
    r->InitData.reset();
    r->Battlelobby.reset();
    const auto d = Calc(*r);
    ASSERT_EQ(d.Players.size(), 10u);
    EXPECT_EQ(d.Players[0].Name, "P0");
    EXPECT_EQ(d.Players[0].HeroType, "");
}
