// The counters kept across program runs: wins, losses and weighted deaths of the configured
// player per game mode, the identity of the last new game, and the rules by which one
// replay's statistics change them.
#pragma once

#include "replay/StormReplayStatistic.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

// The 16 bytes of a replay hash, held as a GUID.
using TGuidBytes = std::array<uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the first three groups little-endian.
std::string GuidToString(const TGuidBytes& Guid);
// Parses the braced form (letter case ignored); false when the text is not one.
bool StringToGuid(const std::string& Text, TGuidBytes& Guid);

// The counters of one game mode.
struct TGameStat {
    double Death = 0;  // weighted deaths, fractions occur
    int32_t Wins = 0;
    int32_t Losses = 0;

    bool operator==(const TGameStat&) const = default;
};

// What counting one replay of a match added to the counters: enough to take it back when a
// replay holding more of the match takes its place.
struct TCountedGame {
    TGameMode Mode = gmUnknown;
    TGameStat Added;         // the configured player's deaths and result; zero when not in the match
    TMatchExtent Extent;     // how much of the match the counted replay held
    bool InSession = false;  // added to this run's session as well

    bool operator==(const TCountedGame&) const = default;
};

// What the counting needs to know about the replay besides its statistics.
struct TReplayIdentity {
    TGuidBytes Hash{};                       // the replay's 16-byte hash
    std::optional<int32_t> LastEventTime;    // game loop of the last tracker event, if any
    std::optional<TToonHandle> FolderToon;   // the account whose replay folder the file lies in
    // The count of this match that the replay takes the place of (it holds more of the match);
    // none for a new game or a repeat of the last one.
    std::optional<TCountedGame> Replaces;
    bool Save = false;  // an autosave of a match still being played
};

// A count the counters hold that the places knowing what was counted (the match history, the
// list of counted replays) may not know yet: they learn of it only after the counting.
struct TUnsettledCount {
    TCountedGame Game;
    bool Save = false;  // an autosave's count, which the match's replay takes the place of

    bool operator==(const TUnsettledCount&) const = default;
};

// One line of the list of counted replays: the hash in the braced form, then what the count
// added (mode, wins, losses, deaths, whether the replay named a winner, the loop it ended at).
std::string CountedListLine(const TGuidBytes& Hash, const TCountedGame& Game);
// Reads such a line, or one of an older version that holds the hash alone (Game none); false
// when it holds no hash. Words after the figures are left to the caller.
bool ParseCountedListLine(const std::string& Line, TGuidBytes& Hash, std::optional<TCountedGame>& Game);

// The account of the replay folder a file lies in: the first folder of its path named
// "<region>-Hero-<realm>-<id>" (as the game names them below Accounts/<account>/).
std::optional<TToonHandle> ToonOfReplayPath(const std::string& FileName);

class TStormReplay;

// The hash and the last tracker event's time of a loaded replay.
TReplayIdentity ReplayIdentityOf(const TStormReplay& Replay);

// The counter record, a plain value copied as a whole.
struct TSelvaro {
    TGuidBytes LastMap{};                          // hash of the last new game
    std::array<TGameStat, GameModeCount> Stats{};  // Stats[gmUnknown] is the grand total
    TGameStat StatsBeforeCurrentMap;               // Stats[LastMapType] before the last new game
    TGameMode LastMapType = gmUnknown;
    int32_t LastMapTime = 0;                       // not stored
    // Games counted since the program started, all modes together ("{SESWIN}" ...); not
    // stored. A repeat of the last game undoes its earlier count here as well.
    TGameStat Session;
    TGameStat SessionBeforeCurrentMap;
    bool SessionHasCurrentMap = false;  // the last new game was counted in this run
    bool SessionSkipCount = false;      // the game being counted was counted in an earlier run
    // The matches counted into these counters that the history or the list of counted replays
    // may not know of yet. Stored with the counters, in the same write, so that whatever
    // stops the program, a match the counters hold is never taken for one not counted yet.
    // Kept by the resets: they zero counters, not what was counted.
    std::map<TGuidBytes, TUnsettledCount> Unsettled;

    bool operator==(const TSelvaro&) const = default;

    // Expands the counter variables ("{ALLWIN}", "{QMWRT}", ..., and the session's "{SESWIN}",
    // "{SESLOSE}", "{SESDEATH}", "{SESWRT}") in S, ignoring letter case.
    // "{CUR...}" uses the given mode; the overload without it uses Settings.CurrentStat.
    std::string FormatString(const std::string& S, TGameMode Current) const;
    std::string FormatString(const std::string& S) const;

    // New-game-or-repeat: the same hash as the last new game restores the snapshot of its
    // mode (undoing the earlier count) and returns false; another hash starts a new game
    // (snapshot taken, LastMapTime zeroed) and returns true.
    bool StartGame(const TGuidBytes& Hash, TGameMode Mode);
    // A replay holding more of a match counted before takes the place of that count, whichever
    // game it was: what Earlier added is taken back (from its mode, and from the session when
    // it was part of it) and the replay's row is counted instead, found and checked as
    // CountGame does (raising before anything changes). Not a new game: LastMap stays, and the
    // snapshots of the last new game follow when the match was counted before it. Counters
    // reset since hold less than Earlier added: they do not go below zero.
    // Returns the player counted (-1 when none).
    int ReplaceGame(const TGuidBytes& Hash, const TCountedGame& Earlier, const TStormReplayStatistic& rs,
                    const std::string& Battletag, std::optional<int32_t> LastEventTime,
                    const std::optional<TToonHandle>& FolderToon = {});
    // Counts the configured player's row of the replay into Stats[rs.GameMode], recomputes
    // the total and takes LastMapTime from LastEventTime. The player is found as
    // FindUserPlayer finds it; the index counted is returned (-1 when none). Raises
    // ESettingsError "Wrong battletag" (and changes nothing) when, while the players are
    // searched by battle tag, a human player walked over before the user has a battle tag
    // that does not begin with the player's name.
    int CountGame(const TStormReplayStatistic& rs, const std::string& Battletag,
                  std::optional<int32_t> LastEventTime, const std::optional<TToonHandle>& FolderToon = {});
    // Stats[gmUnknown] := the field-wise sum of every other mode.
    void RecomputeTotal();
    // Zeroes one mode (and the snapshot when it is the mode of the last game); the total
    // catches up at the next counted game.
    void ResetMode(TGameMode Mode);
    void ResetAll();
};

// The counter variables: "{" + Prefix + Kind + "}" for every group and kind, for example
// "{QMWIN}" or "{CURWRT}". One table serves the expansion and the insert-variable menu of
// the text editors, so a group added here is expanded and offered at once.
constexpr int CounterVariableKindCount = 4;
// "WIN", "LOSE", "DEATH", "WRT"
extern const std::array<const char*, CounterVariableKindCount> CounterVariableKinds;
// The UI texts naming the kinds (the sub-menus): wins, losses, deaths, win rate.
extern const std::array<uint16_t, CounterVariableKindCount> CounterVariableKindTexts;

// Where a group of variables takes its counters from.
enum TCounterSource : uint8_t {
    csMode,     // the counters of one mode (gmUnknown: the grand total)
    csCurrent,  // the mode chosen in the main window
    csSession,  // every game counted since the program started
};
struct TCounterVariableGroup {
    const char* Prefix;     // "ALL", "NL", ... ("CUR" is the current mode, "SES" the session)
    TGameMode Mode;         // for csMode; gmUnknown is the grand total
    TCounterSource Source;
    std::array<uint16_t, CounterVariableKindCount> Descriptions;  // UI texts, one per kind
};
// In the order of the insert-variable menu.
extern const std::vector<TCounterVariableGroup> CounterVariableGroups;

// Win rate in percent: Wins / (Wins + Losses) * 100, 0 when no game was decided.
double WinRate(const TGameStat& Stat);

// The index of the configured player in rs.Players (first ten only), or -1: the first
// player with the battle tag. When no battle tag is set, or the replay's battle tags are
// unknown (its lobby could not be decoded), the player who played with the account of the
// replay's folder (FolderToon) is the user instead.
int FindUserPlayer(const TStormReplayStatistic& rs, const std::string& Battletag,
                   const std::optional<TToonHandle>& FolderToon = {});
// Whether the replay's players carry battle tags (its lobby was decoded).
bool HasBattleTags(const TStormReplayStatistic& rs);

// The live counters shared between the thread that counts replays and the threads that
// read them (the web server expanding a page). Every operation is atomic.
class TLiveCounters {
public:
    struct TUpdate {
        bool NewReplay = false;   // the replay started a new game
        int UserIndex = -1;       // the player counted, -1 when none
        int32_t LastTime = 0;     // LastMapTime after the new-game step, before counting
        TSelvaro After;           // the counters after the update
        TCountedGame Game;        // what the replay added
    };

    TSelvaro Get() const;
    void Set(const TSelvaro& Stat);
    // New-game-or-repeat, then counting; or, when Id.Replaces is set, the replacement of
    // that count. When counting raises ("Wrong battletag"), the new-game step stays applied
    // and the error propagates.
    TUpdate ApplyReplay(const TStormReplayStatistic& rs, const TReplayIdentity& Id,
                        const std::string& Battletag);
    // The same with the identity of rs.Replay (a zero hash without a replay).
    TUpdate ApplyReplay(const TStormReplayStatistic& rs, const std::string& Battletag);
    TSelvaro ResetMode(TGameMode Mode);
    TSelvaro ResetAll();
    // Expands a text with a consistent snapshot of the counters.
    std::string FormatString(const std::string& S, TGameMode Current) const;

private:
    mutable std::mutex FLock;
    TSelvaro FStat;
};

} // namespace selvaro
