// Match record computed from one decoded replay: mode, map, time, players with heroes,
// battle tags, levels, teams and results, deaths, talents, scores, observers and draft.
// The counters, templates, match history and replay viewer all read this record.
#pragma once

#include "replay/BattleTagInfo.h"
#include "replay/StormReplay.h"
#include "streams/Exception.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

class TStormReplay;

// EConvertError (streams/Exception.h): a text that should hold a decimal number does not.

enum TGameMode : uint8_t {
    gmUnknown,
    gmEvent,
    gmCustom,
    gmTryMe,
    gmPractice,
    gmCooperativeAI,
    gmQuickMatch,
    gmHeroLeague,
    gmTeamLeague,
    gmUnrankedDraft,
    gmBrawl,
    gmNexusLeague,
    // Appended after the original twelve, so stored mode numbers keep their meaning.
    gmARAM,
};
constexpr int GameModeCount = 13;

// The enumeration name of a mode ("gmQuickMatch"); "" for a value out of range.
const char* GameModeName(TGameMode Mode);
// The mode of an enumeration name; false when the name is unknown.
bool GameModeFromName(const std::string& Name, TGameMode& Mode);

struct TMainStats {
    int32_t HeroDamage = 0;
    int32_t DamageTaken = 0;
    int32_t HealingDone = 0;

    bool operator==(const TMainStats&) const = default;
};

struct TDraftInfo {
    std::string HeroType;
    bool IsBanned = false;
    bool IsBlueTeam = false;

    bool operator==(const TDraftInfo&) const = default;
};

// A calendar date and time in UTC, broken down.
struct TSystemTime {
    uint16_t Year = 0;
    uint16_t Month = 0;      // 1..12
    uint16_t DayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    uint16_t Day = 0;        // 1..31
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;

    bool operator==(const TSystemTime&) const = default;
};

// The match clock starts this many game loops (16 per second) into the recording; chat times
// and match lengths are told on that clock.
constexpr int32_t GameClockStartLoop = 610;
// A match's length in seconds on the match clock, from the loop at which it ended
// (TStormReplayStatistic::MatchEndLoop); never below 0.
int32_t MatchLengthSeconds(int64_t EndLoop);
// The same as "m:ss" (minutes go on past the hour: "75:03").
std::string FormatMatchLength(int64_t EndLoop);

// How much of its match one replay holds. A player who left and rejoined a match leaves two
// replays of it (one init data, one hash): a short one without a winner, then the whole one; the
// autosaves of a running match hold ever more of it.
struct TMatchExtent {
    bool Decided = false;  // it names the winning team
    int32_t EndLoop = 0;   // the loop it ends at (TStormReplayStatistic::MatchEndLoop)

    bool operator==(const TMatchExtent&) const = default;
};
class TStormReplayStatistic;
TMatchExtent MatchExtentOf(const TStormReplayStatistic& rs);
// Whether a replay holding Newer tells more of the match than one holding Earlier: a winner
// where Earlier names none, else (neither names one) a longer recording. A decided match is
// never completed further.
bool CompletesMatch(const TMatchExtent& Newer, const TMatchExtent& Earlier);

// Breaks down a count of 100-ns intervals since 1601-01-01 UTC.
TSystemTime FileTimeToSystemTime(int64_t FileTime);
// "2019-08-01T12:34:56.789Z"
std::string FormatISO8601(const TSystemTime& Time);

struct TPlayer {
    std::string Mount;
    std::string Name;
    TBattleTagInfo BattleTag;
    TToonHandle Toon;       // details m_toon: the account the player played with
    std::string HeroType;   // hero's internal id, such as "LostVikings"
    std::string HeroName;   // hero's display name in the game's language
    int32_t HeroLevel = 0;
    int32_t PlayerLevel = 0;
    int32_t BNPlayerId = 0; // -1 for a computer player
    int32_t Team = 0;
    int32_t WinState = 0;   // 0 undecided, 1 won, other values lost
    std::array<int32_t, 3> DeathCount{};  // 0 the hero's main unit, 1 and 2 further units
    int32_t LastHitKills = 0;
    int32_t Takedowns = 0;
    // The game's own death and assist scores, as its score screen shows them. Deaths is not
    // SimpleDeath: the game counts a hero's deaths by its own rules, not by the units that died
    // (D.Va's mech, Murky, Uther's spirit form differ), and credits assists by its own rules
    // too (not takedowns minus kills).
    int32_t Deaths = 0;
    int32_t Assists = 0;
    TMainStats FullStats;
    TMainStats TeamfightStats;
    std::array<std::string, 7> SelectedTalents;  // in the order chosen, empty where none
    int32_t SiegeDamage = 0;
    int32_t ExperienceContribution = 0;
    int32_t TimeSpentDead = 0;
    std::vector<int32_t> RawScores;  // in the order of ScoreNames

    bool IsPlayer() const { return BNPlayerId >= 0; }
    // Deaths weighted for heroes made of several units: what the counters add up. Shown only
    // as such; the death count a view shows is Deaths.
    double SimpleDeath() const;

    bool operator==(const TPlayer&) const = default;
};

class TStormReplayStatistic {
public:
    std::vector<TPlayer> Players;
    std::vector<TBattleTagInfo> Observers;
    std::vector<TDraftInfo> DraftInfo;
    std::vector<std::string> ScoreNames;
    int32_t Realm = 0;
    // Each team's kills (takedowns of enemy heroes), by team.
    std::array<int32_t, 2> TeamTakedowns{};
    bool IsCompleted = false;
    TGameMode GameMode = gmUnknown;
    int32_t GameEndTime = 0;  // game loop of the score result; 0 without one
    // The game loop at which the match ended: the score result's, else (oldest builds write
    // none, and saves of a running match) the header's elapsed game loops. The one source of
    // a match's length (MatchLengthSeconds).
    int32_t MatchEndLoop = 0;
    std::array<int32_t, 2> TeamLevel{};
    int32_t WinnerTeam = -1;
    std::string LocalizedMapName;
    uint32_t MapFileCheckSum = 0;
    uint32_t ModMapFileCheckSum = 0;
    TSystemTime Timestamp;
    const TStormReplay* Replay = nullptr;  // referenced, not owned
    bool WithBots = false;
    // Reading on past a computer player fills every human player's line, the computer players
    // with their team and hero, and the units, talents and scores of all: a human listed after
    // a computer is counted and recorded like any other. True keeps the short form that ends
    // the record at the first computer player (its later players and steps stay empty).
    bool StopAtComputerPlayer = false;
    // Notes about parts that could not be used (e.g. the lobby was not decoded, so the
    // battle tags stay empty). Empty for a complete record.
    std::vector<std::string> Warnings;

    // Whether the replay wrote its score results (the oldest builds write none): the scores of
    // the players, Deaths and Assists among them, are then the game's.
    bool HasScores() const { return !ScoreNames.empty(); }
    // The players whose lines are filled in: all of them, or those before the first computer
    // player when the record stopped there.
    size_t FilledPlayers() const;

    // Fills the record from the replay's decoded parts; a part that is not loaded skips
    // the steps that need it. Create a fresh object per replay.
    void CalculateStatistic(const TStormReplay& AReplay);

    // Position in the init data's slot list of the slot with this working-set slot id,
    // or -1 (also when the init data is not loaded).
    static int FindSlotIndex(int64_t WorkingSetSlotId, const TStormReplay& AReplay);
    // Whether the lobby of this build carries the player's account level.
    static bool HasPlayerLevel(int32_t Build);

private:
    struct TEventPass;

    void WarnNoLobby();
    void ReadModeFromAttributes(const TStormReplay& R);
    void ReadMatchSetup(const TStormReplay& R);
    void ReadObservers(const TStormReplay& R);
    bool ReadPlayers(const TStormReplay& R);
    bool ReadPlayerSlot(TPlayer& P, int Slot, const TStormReplay& R);
    void ReadTrackerEvents(const TStormReplay& R);
    void CorrectPreselectedHeroes(const TEventPass& Pass);
    void FollowHeroUnits(TEventPass& Pass) const;
    void CountUnitDeath(const TTrackerEvent& E, TEventPass& Pass);
    void ReadStatEvent(const TTrackerEvent& E, const TEventPass& Pass);
    void ReadTalent(const TTrackerEvent& E, const TTrackerEventData* Ints);
    void ReadScores(const TTrackerEvent& E);
    void ReadScore(int I, const TTrackerEventData* PerSlot);
    void ReadDraftEvent(const TTrackerEvent& E, const TEventPass& Pass);

    bool FLobbyWarned = false;  // the missing lobby is told once per record
};

// Loads the parts NeedLoad names (by default those the statistics read) of a replay file for
// counting. When only the lobby cannot be decoded (a game build whose lobby layout is not
// known), loads the file again without the lobby and adds the reason to Warnings: names,
// heroes and results still count, battle tags stay empty. Any other failure is raised.
std::unique_ptr<TStormReplay> LoadReplayForStatistics(const std::string& FileName, std::vector<std::string>& Warnings,
                                                      TReplayFiles NeedLoad = ReplayFilesForStatistics);

} // namespace selvaro
