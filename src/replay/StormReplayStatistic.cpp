#include "replay/StormReplayStatistic.h"

#include "replay/StormReplay.h"

#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace selvaro {

namespace {
constexpr const char* GameModeNames[GameModeCount] = {
    "gmUnknown",  "gmEvent",      "gmCustom",     "gmTryMe",         "gmPractice", "gmCooperativeAI",
    "gmQuickMatch", "gmHeroLeague", "gmTeamLeague", "gmUnrankedDraft", "gmBrawl",    "gmNexusLeague",
    "gmARAM",
};
} // namespace

const char* GameModeName(TGameMode Mode) {
    auto i = static_cast<unsigned>(Mode);
    return i < GameModeCount ? GameModeNames[i] : "";
}

bool GameModeFromName(const std::string& Name, TGameMode& Mode) {
    for (int i = 0; i < GameModeCount; ++i)
        if (Name == GameModeNames[i]) {
            Mode = static_cast<TGameMode>(i);
            return true;
        }
    return false;
}

TSystemTime FileTimeToSystemTime(int64_t FileTime) {
    TSystemTime t;
    if (FileTime < 0) FileTime = 0;
    int64_t ms = FileTime / 10000;
    int64_t days = ms / 86400000;
    int64_t msOfDay = ms % 86400000;
    t.Milliseconds = static_cast<uint16_t>(msOfDay % 1000);
    t.Second = static_cast<uint16_t>(msOfDay / 1000 % 60);
    t.Minute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    t.Hour = static_cast<uint16_t>(msOfDay / 3600000);
    // 1601-01-01 was a Monday.
    t.DayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    // The civil date of <chrono>; 1601-01-01 is 134774 days before 1970-01-01.
    const std::chrono::year_month_day civil{std::chrono::sys_days{std::chrono::days{days - 134774}}};
    t.Year = static_cast<uint16_t>(static_cast<int>(civil.year()));
    t.Month = static_cast<uint16_t>(static_cast<unsigned>(civil.month()));
    t.Day = static_cast<uint16_t>(static_cast<unsigned>(civil.day()));
    return t;
}

std::string FormatISO8601(const TSystemTime& T) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(T.Year), unsigned(T.Month),
                  unsigned(T.Day), unsigned(T.Hour), unsigned(T.Minute), unsigned(T.Second),
                  unsigned(T.Milliseconds));
    return buf;
}

int32_t MatchLengthSeconds(int64_t EndLoop) {
    return static_cast<int32_t>(std::clamp<int64_t>((EndLoop - GameClockStartLoop) / 16, 0, INT32_MAX));
}

TMatchExtent MatchExtentOf(const TStormReplayStatistic& rs) {
    return TMatchExtent{rs.WinnerTeam == 0 || rs.WinnerTeam == 1, rs.MatchEndLoop};
}

bool CompletesMatch(const TMatchExtent& Newer, const TMatchExtent& Earlier) {
    if (Earlier.Decided) return false;
    return Newer.Decided || Newer.EndLoop > Earlier.EndLoop;
}

std::string FormatMatchLength(int64_t EndLoop) {
    const int32_t t = MatchLengthSeconds(EndLoop);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
    return buf;
}

double TPlayer::SimpleDeath() const {
    const auto& d = DeathCount;
    if (HeroType == "LostVikings") return (d[0] + d[1] + d[2]) * 0.25;
    if (HeroType == "Rexxar") return d[0] + d[1] * 0.25;
    if (HeroType == "Murky") return d[0] * 0.25;
    if (HeroType == "DVa") return (d[0] + d[1]) * 0.5;
    return d[0];
}

std::unique_ptr<TStormReplay> LoadReplayForStatistics(const std::string& FileName, std::vector<std::string>& Warnings,
                                                      TReplayFiles NeedLoad) {
    auto replay = std::make_unique<TStormReplay>();
    try {
        replay->LoadFromFile(FileName, NeedLoad);
    } catch (const std::exception& e) {
        if (replay->FailedPart() != "lobby") throw;
        Warnings.push_back(std::string("The lobby file could not be decoded: ") + e.what());
        replay = std::make_unique<TStormReplay>();
        replay->LoadFromFile(FileName, NeedLoad & static_cast<TReplayFiles>(~ReplayFileBit(rfBattlelobby)));
    }
    return replay;
}

namespace {

// The lobby carries the player's account level (m_PlayerLevel) from this build on, and in four
// builds before it whose lobby layout already had the field.
constexpr int32_t FirstBuildWithPlayerLevel = 52860;
constexpr std::array<int32_t, 4> EarlierBuildsWithPlayerLevel = {51978, 52214, 52381, 52561};
// Before this build game type "Amm" (automatic matchmaking) was written by quick match alone;
// later every matchmade queue writes it, and the draft attributes tell them apart.
constexpr int32_t FirstBuildWithAmmForEveryQueue = 33684;
// From this build the init data names the matchmaking queue (m_ammId), which tells the mode;
// the draft and league attributes of older builds are no longer read.
constexpr int32_t FirstBuildWithQueueId = 43905;

// The matchmaking queues (m_ammId) and the modes they stand for. A queue not named here (an
// event queue, or one the game added later) leaves the mode the attributes gave.
constexpr struct {
    int64_t Queue;
    TGameMode Mode;
} QueueModes[] = {
    {50001, gmQuickMatch}, {50021, gmCooperativeAI}, {50031, gmBrawl},       {50041, gmPractice},
    {50051, gmUnrankedDraft}, {50061, gmHeroLeague}, {50071, gmTeamLeague}, {50091, gmNexusLeague},
    {50101, gmARAM},
};

// Control player ids of the tracker events run from 1 to this.
constexpr int64_t MaxPlayers = 10;

} // namespace

bool TStormReplayStatistic::HasPlayerLevel(int32_t Build) {
    return Build >= FirstBuildWithPlayerLevel ||
           std::find(EarlierBuildsWithPlayerLevel.begin(), EarlierBuildsWithPlayerLevel.end(), Build) !=
               EarlierBuildsWithPlayerLevel.end();
}

// ---------------------------------------------------------------------------------------
// Reading the decoded trees. Every accessor tolerates a missing node and an index out of
// range, so a replay that lacks a field makes the step that needs it skip, never read
// outside the data.
namespace {

using TNode = TTrackerEventData;

// Child by tag (versioned trees) or by position (bit-packed trees); null when absent.
const TNode* Item(const TNode* N, int Index) { return N ? N->GetItem(Index) : nullptr; }

const TNode* Field(const TNode* N, const char* Name) { return N ? N->GetByName(Name) : nullptr; }

// The carried value of a present optional, the node itself for any other kind, or null.
const TNode* Value(const TNode* N) {
    if (!N) return nullptr;
    if (N->Kind() == TElementType::Optional) return N->Optional();
    return N;
}

bool HasValue(const TNode* N) { return Value(N) != nullptr; }

int64_t Int(const TNode* N, int64_t Default = 0) {
    const TNode* v = Value(N);
    return v ? v->vInt : Default;
}

std::string Str(const TNode* N) {
    const TNode* v = Value(N);
    return v ? v->AsString() : std::string();
}

int Count(const TNode* N) {
    const TNode* v = Value(N);
    return v ? v->Count() : 0;
}

// Element of an array (or optional array) by position.
const TNode* Element(const TNode* N, int Index) {
    const TNode* v = Value(N);
    if (!v || Index < 0 || Index >= v->Count()) return nullptr;
    return &v->Structure()[Index];
}

// Tags of the versioned parts.
namespace tag {
// details
constexpr int PlayerList = 0, Title = 1, TimeUTC = 5;
// details player
constexpr int Name = 0, Toon = 1, Result = 8, WorkingSetSlotId = 9, Hero = 10;
// details player toon
constexpr int ToonRegion = 0, ToonRealm = 2, ToonId = 4;
// tracker events
constexpr int BornTagIndex = 0, BornTagRecycle = 1, BornUnitTypeName = 2, BornControlPlayerId = 3;
constexpr int DiedTagIndex = 0, DiedTagRecycle = 1;
constexpr int SetupUserId = 2, SetupSlotId = 3;
constexpr int StatEventName = 0, StatStringData = 1, StatIntData = 2;
constexpr int KeyValueParent = 0, KeyValueKey = 0, KeyValueValue = 1;
constexpr int ScoreInstanceList = 0, ScoreName = 0, ScoreValues = 1, ScoreValue = 0;
constexpr int PickHero = 0, PickControllingPlayer = 1;
constexpr int BanHero = 0, BanControllingTeam = 1;
} // namespace tag

// Tracker event ids.
enum : int64_t {
    evUnitBorn = 1,
    evUnitDied = 2,
    evPlayerSetup = 9,
    evStatGame = 10,
    evScoreResult = 11,
    evHeroBanned = 13,
    evHeroPicked = 14,
};

// Attribute ids and the scope of the whole match.
constexpr uint8_t GlobalScope = 16;
constexpr uint32_t AttrGameType = 3009, AttrDraftMode = 4010, AttrLeagueMode = 4018, AttrHeroLevel = 4008;

const TNode* SlotList(const TStormReplay& R) {
    const TNode* sync = Field(R.InitData.get(), "m_syncLobbyState");
    return Value(Field(Field(sync, "m_lobbyState"), "m_slots"));
}

const TNode* GameDescription(const TStormReplay& R) {
    return Field(Field(R.InitData.get(), "m_syncLobbyState"), "m_gameDescription");
}

// Slot fields are looked up by name: their positions move between builds.
const TNode* SlotField(const TNode* Slot, const char* Name) { return Field(Slot, Name); }

bool AttributeText(const TStormReplay& R, uint8_t Scope, uint32_t Id, std::string& Text) {
    if (!R.Attributes) return false;
    const auto& scopes = R.Attributes->attributes;
    auto s = scopes.find(Scope);
    if (s == scopes.end()) return false;
    auto a = s->second.find(Id);
    if (a == s->second.end()) return false;
    Text.clear();
    for (uint8_t c : a->second.Value) {
        if (c == 0) break;
        Text.push_back(static_cast<char>(c));
    }
    return true;
}

// Decimal text with optional leading blanks and sign, as the game pads its numbers.
int32_t ToInt(const std::string& Text) {
    size_t i = 0;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
    if (i >= Text.size()) throw EConvertError("'" + Text + "' is not a valid integer value");
    int64_t v = 0;
    for (; i < Text.size(); ++i) {
        char c = Text[i];
        if (c < '0' || c > '9') throw EConvertError("'" + Text + "' is not a valid integer value");
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) throw EConvertError("'" + Text + "' is not a valid integer value");
    }
    if (negative) v = -v;
    if (v > INT32_MAX) throw EConvertError("'" + Text + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

const TNode* LobbyPlayers(const TStormReplay& R) {
    constexpr int PlayersInfo = 8;
    return Item(R.Battlelobby.get(), PlayersInfo);
}

// Units by which each hero shows in the tracker events. Heroes of several units count
// their deaths in the further elements of DeathCount.
std::vector<std::string> HeroUnits(const std::string& HeroType) {
    if (HeroType == "LostVikings") return {"HeroOlaf", "HeroBaleog", "HeroErik"};
    if (HeroType == "Rexxar") return {"HeroRexxar", "RexxarMisha"};
    if (HeroType == "DVa") return {"HeroDVaMech", "HeroDVaPilot"};
    if (HeroType == "Leoric") return {};
    return {"Hero" + HeroType};
}

// The hero id of a hero unit type ("HeroBaleog" -> "LostVikings"); "" for other units.
std::string HeroOfUnit(const std::string& UnitType) {
    static const struct {
        const char* Unit;
        const char* Hero;
    } multi[] = {
        {"HeroOlaf", "LostVikings"}, {"HeroBaleog", "LostVikings"}, {"HeroErik", "LostVikings"},
        {"HeroDVaMech", "DVa"},      {"HeroDVaPilot", "DVa"},       {"RexxarMisha", "Rexxar"},
    };
    for (const auto& m : multi)
        if (UnitType == m.Unit) return m.Hero;
    if (UnitType.size() > 4 && UnitType.compare(0, 4, "Hero") == 0) return UnitType.substr(4);
    return {};
}

// The named scores a player's record keeps besides RawScores.
void StoreNamedScore(TPlayer& P, const std::string& Name, int32_t Value) {
    if (Name == "SoloKill") P.LastHitKills = Value;
    else if (Name == "Takedowns") P.Takedowns = Value;
    else if (Name == "Deaths") P.Deaths = Value;
    else if (Name == "Assists") P.Assists = Value;
    else if (Name == "HeroDamage") P.FullStats.HeroDamage = Value;
    else if (Name == "DamageTaken") P.FullStats.DamageTaken = Value;
    else if (Name == "Healing") P.FullStats.HealingDone = Value;
    else if (Name == "TeamfightHeroDamage") P.TeamfightStats.HeroDamage = Value;
    else if (Name == "TeamfightDamageTaken") P.TeamfightStats.DamageTaken = Value;
    else if (Name == "TeamfightHealingDone") P.TeamfightStats.HealingDone = Value;
    else if (Name == "SiegeDamage") P.SiegeDamage = Value;
    else if (Name == "ExperienceContribution") P.ExperienceContribution = Value;
    else if (Name == "TimeSpentDead") P.TimeSpentDead = Value;
}

int DeathSlot(const std::string& UnitType) {
    if (UnitType == "HeroBaleog" || UnitType == "RexxarMisha" || UnitType == "HeroDVaMech") return 1;
    if (UnitType == "HeroErik") return 2;
    return 0;
}

// The first m_value of the j-th non-empty per-slot list.
const TNode* FirstValue(const TNode* List) { return Item(Element(List, 0), tag::ScoreValue); }

} // namespace

size_t TStormReplayStatistic::FilledPlayers() const {
    if (!WithBots || !StopAtComputerPlayer) return Players.size();
    const auto computer = std::find_if(Players.begin(), Players.end(), [](const TPlayer& p) { return !p.IsPlayer(); });
    return static_cast<size_t>(computer - Players.begin());
}

int TStormReplayStatistic::FindSlotIndex(int64_t WorkingSetSlotId, const TStormReplay& AReplay) {
    const TNode* slots = SlotList(AReplay);
    for (int i = 0, n = Count(slots); i < n; ++i) {
        const TNode* id = SlotField(Element(slots, i), "m_workingSetSlotId");
        if (HasValue(id) && Int(id) == WorkingSetSlotId) return i;
    }
    return -1;
}

void TStormReplayStatistic::CalculateStatistic(const TStormReplay& AReplay) {
    Replay = &AReplay;
    WithBots = false;
    GameMode = gmUnknown;
    FLobbyWarned = false;
    // Until a score result says when the match ended: the length of the recording.
    constexpr int tagElapsedGameLoops = 3;
    MatchEndLoop = static_cast<int32_t>(std::clamp<int64_t>(Int(Item(AReplay.Header.get(), tagElapsedGameLoops)), 0, INT32_MAX));

    ReadModeFromAttributes(AReplay);
    ReadMatchSetup(AReplay);
    // Realm of the map's author (GetMap only reads the mod list).
    if (const TModInfo* map = const_cast<TModLoaderInfo&>(AReplay.ModInfo).GetMap()) Realm = map->Author.Region;
    if (!ReadPlayers(AReplay)) return;
    ReadTrackerEvents(AReplay);
}

void TStormReplayStatistic::WarnNoLobby() {
    if (!FLobbyWarned) Warnings.push_back("No lobby data: battle tags and account levels are empty");
    FLobbyWarned = true;
}

// Older builds tell the mode only by the match's attributes; newer ones also name the queue,
// which overrides this (ReadMatchSetup).
void TStormReplayStatistic::ReadModeFromAttributes(const TStormReplay& R) {
    if (!R.Attributes) return;
    const int32_t build = R.Version.DataBuildVersion;
    std::string v;
    if (AttributeText(R, GlobalScope, AttrGameType, v)) {
        if (v == "Priv") GameMode = gmCustom;
        else if (build < FirstBuildWithAmmForEveryQueue && v == "Amm") GameMode = gmQuickMatch;
    }
    if (build >= FirstBuildWithQueueId || GameMode == gmCustom) return;
    if (AttributeText(R, GlobalScope, AttrDraftMode, v)) {
        if (v == "stan") GameMode = gmQuickMatch;
        else if (v == "drft") GameMode = gmHeroLeague;
    }
    if (GameMode == gmHeroLeague && AttributeText(R, GlobalScope, AttrLeagueMode, v) && v == "fcfs")
        GameMode = gmTeamLeague;
}

// The mode from the matchmaking queue, the observers and the map's checksums (init data).
void TStormReplayStatistic::ReadMatchSetup(const TStormReplay& R) {
    if (!R.InitData) return;
    const TNode* gd = GameDescription(R);
    const TNode* queue = Field(Field(gd, "m_gameOptions"), "m_ammId");
    if (R.Version.DataBuildVersion >= FirstBuildWithQueueId && HasValue(queue))
        for (const auto& q : QueueModes)
            if (q.Queue == Int(queue)) GameMode = q.Mode;
    ReadObservers(R);
    MapFileCheckSum = static_cast<uint32_t>(Int(Field(gd, "m_mapFileSyncChecksum")));
    ModMapFileCheckSum = static_cast<uint32_t>(Int(Field(gd, "m_modFileSyncChecksum")));
}

void TStormReplayStatistic::ReadObservers(const TStormReplay& R) {
    const TNode* lobbyPlayers = LobbyPlayers(R);
    const int lobbyCount = Count(lobbyPlayers);
    const TNode* slots = SlotList(R);
    std::vector<int64_t> observerIds;
    for (int i = 0, n = Count(slots); i < n; ++i) {
        const TNode* s = Element(slots, i);
        const TNode* user = SlotField(s, "m_userId");
        if (HasValue(user) && Int(SlotField(s, "m_observe")) > 0) observerIds.push_back(Int(user));
    }
    Observers.assign(observerIds.size(), TBattleTagInfo{});
    if (!observerIds.empty() && !R.Battlelobby) WarnNoLobby();
    size_t filled = 0;
    for (int64_t id : observerIds)
        if (id >= 0 && id < lobbyCount) Observers[filled++] = ExtractBattleTag(*Element(lobbyPlayers, int(id)));
}

// Map name, time and the players of the details, each completed from its lobby slot. False
// when the record stops at a computer player (StopAtComputerPlayer), or without details.
bool TStormReplayStatistic::ReadPlayers(const TStormReplay& R) {
    if (!R.Detail) return false;
    const TNode* detail = R.Detail.get();
    LocalizedMapName = Str(Item(detail, tag::Title));
    Timestamp = FileTimeToSystemTime(Int(Item(detail, tag::TimeUTC)));
    const TNode* playerList = Item(detail, tag::PlayerList);
    const int playerCount = Count(playerList);
    Players.assign(static_cast<size_t>(playerCount), TPlayer{});
    IsCompleted = false;
    WinnerTeam = -1;
    for (int i = 0; i < playerCount; ++i) {
        TPlayer& p = Players[static_cast<size_t>(i)];
        const TNode* dp = Element(playerList, i);
        p.Name = Str(Item(dp, tag::Name));
        p.WinState = static_cast<int32_t>(Int(Item(dp, tag::Result)));
        p.HeroName = Str(Item(dp, tag::Hero));
        const TNode* toon = Item(dp, tag::Toon);
        p.Toon.Region = static_cast<int32_t>(Int(Item(toon, tag::ToonRegion)));
        p.Toon.Realm = static_cast<int32_t>(Int(Item(toon, tag::ToonRealm)));
        p.Toon.Id = Int(Item(toon, tag::ToonId));
        const TNode* w = Item(dp, tag::WorkingSetSlotId);
        const int c = FindSlotIndex(HasValue(w) ? Int(w) : i, R);
        if (c != -1 && !ReadPlayerSlot(p, c, R)) {
            if (StopAtComputerPlayer) return false;
            continue;
        }
        if (p.WinState != 0) {
            IsCompleted = true;
            WinnerTeam = p.WinState == 1 ? p.Team : (p.Team + 1) % 2;
        }
    }
    return true;
}

// Hero, mount, team and account of a player from its lobby slot. False for a computer player:
// the rest of its record is left as it stands, unless the caller reads on (its team is then
// known).
bool TStormReplayStatistic::ReadPlayerSlot(TPlayer& P, int Slot, const TStormReplay& R) {
    const TNode* s = Element(SlotList(R), Slot);
    P.HeroType = Str(SlotField(s, "m_hero"));
    P.Mount = Str(SlotField(s, "m_mount"));
    const TNode* user = SlotField(s, "m_userId");
    if (!HasValue(user)) {
        P.BNPlayerId = -1;
        WithBots = true;
        if (!StopAtComputerPlayer) P.Team = static_cast<int32_t>(Int(SlotField(s, "m_teamId")));
        return false;
    }
    P.BNPlayerId = static_cast<int32_t>(Int(user));
    P.Team = static_cast<int32_t>(Int(SlotField(s, "m_teamId")));
    std::string level;
    if (AttributeText(R, static_cast<uint8_t>(Slot + 1), AttrHeroLevel, level)) P.HeroLevel = ToInt(level);
    if (!R.Battlelobby) {
        WarnNoLobby();
        return true;
    }
    const TNode* lobbyPlayers = LobbyPlayers(R);
    if (P.BNPlayerId >= Count(lobbyPlayers)) throw Exception("Can't find player info in battlelobby file");
    const TNode* entry = Element(lobbyPlayers, P.BNPlayerId);
    P.BattleTag = ExtractBattleTag(*entry);
    P.PlayerLevel =
        HasPlayerLevel(R.Version.DataBuildVersion) ? static_cast<int32_t>(Int(Field(entry, "m_PlayerLevel"))) : 0;
    return true;
}

// What one pass over the tracker events needs besides the record: the units followed for
// deaths and who sits in which slot.
struct TStormReplayStatistic::TEventPass {
    struct TUnit {
        int64_t Index = -1;
        int64_t Recycle = -1;
        std::string UnitType;
        int PlayerId = 0;
        int32_t LastEventTime = 0;
    };

    const TNode* Slots = nullptr;
    int PlayerCount = 0;
    std::vector<std::string> FirstHeroUnit;           // per player
    std::vector<std::vector<std::string>> BornUnits;  // per player
    std::vector<std::pair<int64_t, int64_t>> UserSlots;  // user id -> slot position
    // Each score result holds every score so far; some modes write one every few minutes (a
    // brawl can write hundreds), and only the last one counts.
    const TTrackerEvent* LastScores = nullptr;
    std::vector<TUnit> Units;
    std::vector<int> LeoricPlayers;  // counted by the game's death events, not by units

    void Scan(const TTrackerEvents& Events);
    void NoteBorn(const TTrackerEvent& E);
    bool TeamOfUser(int64_t UserId, int32_t& Team) const;
};

// Which units were born for which player, and who sits in which slot: needed before the main
// pass to correct pre-selected heroes and to find the drafting teams.
void TStormReplayStatistic::TEventPass::Scan(const TTrackerEvents& Events) {
    FirstHeroUnit.assign(static_cast<size_t>(PlayerCount), std::string());
    BornUnits.assign(static_cast<size_t>(PlayerCount), {});
    for (const TTrackerEvent& e : Events) {
        const TNode* ev = &e;
        if (e.EventType == evScoreResult) LastScores = &e;
        if (e.EventType == evUnitBorn) {
            const int64_t owner = Int(Item(ev, tag::BornControlPlayerId));
            if (owner < 1 || owner > PlayerCount) continue;
            std::string unit = Str(Item(ev, tag::BornUnitTypeName));
            auto& first = FirstHeroUnit[static_cast<size_t>(owner - 1)];
            if (first.empty() && unit.compare(0, 4, "Hero") == 0 && !HeroOfUnit(unit).empty()) first = unit;
            BornUnits[static_cast<size_t>(owner - 1)].push_back(std::move(unit));
        } else if (e.EventType == evPlayerSetup) {
            const TNode* user = Item(ev, tag::SetupUserId);
            const TNode* slot = Item(ev, tag::SetupSlotId);
            if (HasValue(user) && HasValue(slot)) UserSlots.emplace_back(Int(user), Int(slot));
        }
    }
}

// A followed unit's tag, from its birth.
void TStormReplayStatistic::TEventPass::NoteBorn(const TTrackerEvent& E) {
    const int64_t owner = Int(Item(&E, tag::BornControlPlayerId));
    if (owner < 1 || owner > MaxPlayers) return;
    const std::string unit = Str(Item(&E, tag::BornUnitTypeName));
    for (auto& u : Units)
        if (u.PlayerId + 1 == owner && u.UnitType == unit) {
            u.Index = Int(Item(&E, tag::BornTagIndex));
            u.Recycle = Int(Item(&E, tag::BornTagRecycle));
            return;
        }
}

bool TStormReplayStatistic::TEventPass::TeamOfUser(int64_t UserId, int32_t& Team) const {
    for (const auto& [user, slot] : UserSlots)
        if (user == UserId) {
            if (const TNode* s = Element(Slots, static_cast<int>(slot))) {
                Team = static_cast<int32_t>(Int(SlotField(s, "m_teamId")));
                return true;
            }
        }
    for (int i = 0, n = Count(Slots); i < n; ++i) {
        const TNode* s = Element(Slots, i);
        const TNode* user = SlotField(s, "m_userId");
        if (HasValue(user) && Int(user) == UserId) {
            Team = static_cast<int32_t>(Int(SlotField(s, "m_teamId")));
            return true;
        }
    }
    return false;
}

// Units, deaths, talents, scores and draft.
void TStormReplayStatistic::ReadTrackerEvents(const TStormReplay& R) {
    if (!R.TrackerEvents) return;
    TEventPass pass;
    pass.Slots = SlotList(R);
    pass.PlayerCount = static_cast<int>(Players.size());
    pass.Scan(*R.TrackerEvents);
    CorrectPreselectedHeroes(pass);
    FollowHeroUnits(pass);
    for (const TTrackerEvent& e : *R.TrackerEvents) {
        switch (e.EventType) {
        case evUnitBorn: pass.NoteBorn(e); break;
        case evUnitDied: CountUnitDeath(e, pass); break;
        case evStatGame: ReadStatEvent(e, pass); break;
        case evScoreResult:
            if (&e == pass.LastScores) ReadScores(e);
            break;
        case evHeroBanned:
        case evHeroPicked: ReadDraftEvent(e, pass); break;
        default: break;
        }
    }
}

// In brawls the lobby slot names a pre-selection, not the hero played: when no unit of the
// slot's hero is born for the player, the hero unit that is born names the hero.
void TStormReplayStatistic::CorrectPreselectedHeroes(const TEventPass& Pass) {
    for (int i = 0; i < Pass.PlayerCount; ++i) {
        TPlayer& p = Players[static_cast<size_t>(i)];
        const auto& born = Pass.BornUnits[static_cast<size_t>(i)];
        const auto& first = Pass.FirstHeroUnit[static_cast<size_t>(i)];
        if (first.empty()) continue;
        bool seen = false;
        if (p.HeroType == "Leoric") {
            seen = std::find(born.begin(), born.end(), "HeroLeoric") != born.end();
        } else {
            for (const auto& u : HeroUnits(p.HeroType))
                if (std::find(born.begin(), born.end(), u) != born.end()) seen = true;
        }
        if (!seen) p.HeroType = HeroOfUnit(first);
    }
}

// The units whose deaths count for each player's hero.
void TStormReplayStatistic::FollowHeroUnits(TEventPass& Pass) const {
    for (int i = 0; i < Pass.PlayerCount; ++i) {
        const TPlayer& p = Players[static_cast<size_t>(i)];
        if (p.HeroType == "Leoric") {
            Pass.LeoricPlayers.push_back(i);
            continue;
        }
        for (auto& name : HeroUnits(p.HeroType)) {
            TEventPass::TUnit u;
            u.UnitType = std::move(name);
            u.PlayerId = i;
            Pass.Units.push_back(std::move(u));
        }
    }
}

void TStormReplayStatistic::CountUnitDeath(const TTrackerEvent& E, TEventPass& Pass) {
    const int64_t index = Int(Item(&E, tag::DiedTagIndex));
    const int64_t recycle = Int(Item(&E, tag::DiedTagRecycle));
    for (auto& u : Pass.Units)
        if (u.Index == index && u.Recycle == recycle) {
            Players[static_cast<size_t>(u.PlayerId)].DeathCount[static_cast<size_t>(DeathSlot(u.UnitType))]++;
            if (u.UnitType == "HeroDVaMech") u.LastEventTime = E.TimeSpan;
        }
}

// A game statistic event: the deaths of Leoric (who has no unit that dies) and the talents.
void TStormReplayStatistic::ReadStatEvent(const TTrackerEvent& E, const TEventPass& Pass) {
    const std::string name = Str(Item(&E, tag::StatEventName));
    const TNode* ints = Item(&E, tag::StatIntData);
    if (name == "PlayerDeath" && HasValue(ints)) {
        for (int p : Pass.LeoricPlayers)
            for (int k = 0, n = Count(ints); k < n; ++k) {
                const TNode* kv = Element(ints, k);
                if (Str(Item(Item(kv, tag::KeyValueParent), tag::KeyValueKey)) == "PlayerID" &&
                    Int(Item(kv, tag::KeyValueValue)) == p + 1) {
                    Players[static_cast<size_t>(p)].DeathCount[0]++;
                    break;
                }
            }
    } else if (name == "TalentChosen") {
        ReadTalent(E, ints);
    }
}

void TStormReplayStatistic::ReadTalent(const TTrackerEvent& E, const TNode* Ints) {
    const TNode* strings = Item(&E, tag::StatStringData);
    for (int k = 0, n = Count(strings); k < n; ++k) {
        const TNode* kv = Element(strings, k);
        if (Str(Item(Item(kv, tag::KeyValueParent), tag::KeyValueKey)) != "PurchaseName") continue;
        const TNode* owner = Element(Ints, k);
        if (!owner) return;
        const int64_t player = Int(Item(owner, tag::KeyValueValue)) - 1;
        if (player < 0 || player >= static_cast<int64_t>(Players.size())) return;
        auto& talents = Players[static_cast<size_t>(player)].SelectedTalents;
        for (auto& t : talents)
            if (t.empty()) {
                t = Str(Item(kv, tag::KeyValueValue));
                return;
            }
        return;
    }
}

// The last score result: when the match ended, the score names and every player's scores.
void TStormReplayStatistic::ReadScores(const TTrackerEvent& E) {
    GameEndTime = E.TimeSpan;
    MatchEndLoop = E.TimeSpan;
    const TNode* list = Item(&E, tag::ScoreInstanceList);
    const int n = Count(list);
    ScoreNames.assign(static_cast<size_t>(n), std::string());
    for (auto& p : Players) p.RawScores.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const TNode* inst = Element(list, i);
        ScoreNames[static_cast<size_t>(i)] = Str(Item(inst, tag::ScoreName));
        ReadScore(i, Item(inst, tag::ScoreValues));
    }
}

// Score i of every player, one value per non-empty slot list.
void TStormReplayStatistic::ReadScore(int I, const TNode* PerSlot) {
    const std::string& name = ScoreNames[static_cast<size_t>(I)];
    // Team values stand in the rows of that team's players (which slots those are depends on
    // the lobby: observers may sit first). "Level" is the team's level; "TeamTakedowns" counts
    // the takedowns against the team, which are the other team's kills.
    const bool teamLevel = name == "Level", teamKills = name == "TeamTakedowns";
    std::array<bool, 2> teamSet{};
    const int slotCount = Count(PerSlot);
    size_t j = 0;
    for (int s = 0; s < slotCount && j < Players.size(); ++s) {
        const TNode* v = FirstValue(Element(PerSlot, s));
        if (!v) continue;
        const auto value = static_cast<int32_t>(Int(v));
        TPlayer& p = Players[j++];
        if ((teamLevel || teamKills) && (p.Team == 0 || p.Team == 1)) {
            const auto t = static_cast<size_t>(teamLevel ? p.Team : 1 - p.Team);
            if (!teamSet[t]) (teamLevel ? TeamLevel : TeamTakedowns)[t] = value;
            teamSet[t] = true;
        }
        p.RawScores[static_cast<size_t>(I)] = value;
        StoreNamedScore(p, name, value);
    }
}

void TStormReplayStatistic::ReadDraftEvent(const TTrackerEvent& E, const TEventPass& Pass) {
    TDraftInfo d;
    if (E.EventType == evHeroBanned) {
        d.HeroType = Str(Item(&E, tag::BanHero));
        d.IsBanned = true;
        d.IsBlueTeam = Int(Item(&E, tag::BanControllingTeam)) == 1;
    } else {
        d.HeroType = Str(Item(&E, tag::PickHero));
        d.IsBanned = false;
        // The picking player is a user id; numbering starts after the observers in tournament
        // lobbies, so its team comes from the slot that user sits in.
        const int64_t picker = Int(Item(&E, tag::PickControllingPlayer));
        int32_t team = 0;
        d.IsBlueTeam = Pass.TeamOfUser(picker, team) ? team == 0 : picker < 5;
    }
    DraftInfo.push_back(std::move(d));
}

} // namespace selvaro
