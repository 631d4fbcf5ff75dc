// The user's events: web pages served on request and actions run after a replay or
// autosave has been counted, each action guarded by a condition tree.
#pragma once

#include "params/Counters.h"
#include "params/Templates.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

class TIniFile;
class TSettings;

// The kinds of a user event. The replay decoder has a TEventType of its own (the event
// streams of a replay), so this one lives in a namespace of the settings module.
namespace uparams {
enum TEventType : uint8_t { etSite = 0, etAction = 1 };
}
using uparams::etAction;
using uparams::etSite;
enum TActionType : uint8_t { atWriteFile = 0 };

enum TOperationType : uint8_t {
    otOr = 0,
    otAnd = 1,
    otReplayUpdate = 2,
    otGameLoadingStart = 3,
    otPlayerDie = 4,
    otGameTime = 5,
    otGameEnd = 6,
    otNewReplay = 7,
};
constexpr int OperationTypeCount = 8;

// For operations without a value only eeReverse (negated) versus any other value counts.
// For otPlayerDie and otGameTime it is the comparison, as the condition editor shows it:
// eeGT ">=", eeGTE ">", eeEq "=", eeLTE "<=", eeLT "<".
enum TEventExtension : uint8_t {
    eeReverse = 0,
    eeChanged = 1,
    eeGT = 2,
    eeGTE = 3,
    eeEq = 4,
    eeLTE = 5,
    eeLT = 6,
};
constexpr int EventExtensionCount = 7;

// Limits on a condition tree read from the settings: deeper or larger trees fail to load
// (and the event falls back to the simple view).
constexpr int kMaxConditionDepth = 32;
constexpr int kMaxConditionNodes = 1024;

// The UI text that names an operation.
std::string OperationText(TOperationType Operation);

// What an evaluation knows beyond the replay's statistics.
struct TConditionContext {
    bool NewReplay = false;     // the replay started a new game
    int32_t LastTime = 0;       // LastMapTime before this replay was counted
    std::string Battletag;      // the configured player (otPlayerDie)
    std::optional<int32_t> LastEventTime;  // game loop of the replay's last tracker event
    std::optional<TToonHandle> FolderToon;  // the account of the replay's folder (FindUserPlayer)
};

// One node of a condition tree.
struct TCustomCondition {
    std::vector<TCustomCondition> SubConditions;  // children of otOr / otAnd
    TOperationType Operation = otOr;
    TEventExtension EventExtension = eeReverse;
    int32_t EventValue = 0;                        // compared value of otPlayerDie / otGameTime

    bool IsLeaf() const { return Operation > otAnd; }
    // Evaluates the node. The meaning of each operation:
    //  otOr / otAnd        any / all children (an empty otOr is false, an empty otAnd true);
    //  otReplayUpdate      always (every replay or autosave);
    //  otNewReplay         the replay started a new game;
    //  otGameLoadingStart  the replay is an autosave of a match still running (no player
    //                      has a decided result);
    //  otGameEnd           the replay is a finished match (some player has a result);
    //  otGameTime          the match length in whole seconds (game end, else the last
    //                      tracker event, 16 game loops a second) compared with EventValue;
    //  otPlayerDie         the configured player's weighted deaths compared with
    //                      EventValue; false when the player is not in the replay.
    // The comparison is EventExtension (">=" for eeReverse and eeChanged). eeReverse negates
    // the result of every operation.
    bool IsTrueCondition(const TStormReplayStatistic& rs, const TConditionContext& Ctx) const;
    // The same with the battle tag of Settings.
    bool IsTrueCondition(const TStormReplayStatistic& rs, bool NewReplay, int32_t LastTime) const;
    // The match length in whole seconds that otGameTime compares.
    static int32_t MatchSeconds(const TStormReplayStatistic& rs, const TConditionContext& Ctx);

    void SaveTo(TIniFile& Ini, const std::string& Section, const std::string& Prefix) const;
    // False when a node's keys are missing or out of range, a group has no children, or
    // the tree is deeper or larger than the limits above.
    bool LoadFrom(const TIniFile& Ini, const std::string& Section, const std::string& Prefix);
    int8_t CalculateSimpleView() const;
    void DeleteSubCondition(int Index);
    void Clear();

private:
    bool LoadNode(const TIniFile& Ini, const std::string& Section, const std::string& Prefix,
                  int Depth, int& Budget);
};
using PCustomCondition = TCustomCondition*;

// The condition of one action event.
struct TCondition {
    int8_t SimpleView = 0;  // 0 every replay or autosave, -1 a custom tree
    // The zero root: otOr, eeReverse, no children — true for every replay.
    TCustomCondition CustomCondition;

    void SetSimpleView(int8_t Value);
    int8_t CalculateSimpleView();
    bool IsTrueCondition(const TStormReplayStatistic& rs, const TConditionContext& Ctx) const {
        return CustomCondition.IsTrueCondition(rs, Ctx);
    }
    bool IsTrueCondition(const TStormReplayStatistic& rs, bool NewReplay, int32_t LastTime) const {
        return CustomCondition.IsTrueCondition(rs, NewReplay, LastTime);
    }
    void SaveTo(TIniFile& Ini, const std::string& Section) const;
    void LoadFrom(const TIniFile& Ini, const std::string& Section);
};

class TEventObject {
public:
    explicit TEventObject(const std::string& AName);
    virtual ~TEventObject() = default;

    uparams::TEventType EventType = etSite;
    TActionType ActionType = atWriteFile;
    TCondition Condition;                   // etAction only
    std::string Name;
    bool IsActive = true;
    std::unique_ptr<TActionObject> Action;  // TTextFileTemplate or TWebTemplate

    // False when the section does not describe a usable event.
    bool LoadFrom(const TIniFile& Ini, const std::string& Section, TSettings* ASettings);
    void SaveTo(TIniFile& Ini, const std::string& Section) const;
    // "Name (web-страница)" / "Name (Действие)"
    std::string ViewName() const;
};

// Runs, in list order, the action of every active action event whose condition holds.
// An error in one action goes to OnError (with its message) and the next event runs.
// Returns the number of actions run without error.
int RunActions(const TObservableObjectList<TEventObject>& Events, const TStormReplayStatistic& rs,
               const TConditionContext& Ctx, const TSelvaro& Stat, TGameMode Current,
               const std::function<void(const std::string&)>& OnError);

class TLiveCounters;

// What one replay did to the counters and the actions.
struct TReplayUpdate {
    bool Counted = false;     // the counting succeeded and Stats.ini was written
    bool NewReplay = false;
    int32_t LastTime = 0;
    TSelvaro Counters;        // the live counters afterwards
    int ActionsRun = 0;
    int UserIndex = -1;       // the player counted, -1 when none
    TCountedGame Game;        // what the replay added to the counters
    // The battle tag taken from this replay because none was set (saved with the settings).
    std::string BattletagFound;
};

// The whole road of one replay's statistics on the counting thread: the new-game-or-repeat
// step and the counting on the live counters (identity from rs.Replay), Stats.ini written,
// then every active action event whose condition holds runs with the new counters. An
// error while counting or saving goes to OnError and no action runs; an error in one
// action goes to OnError and the next one runs. FolderToon is the account of the replay's
// folder (ToonOfReplayPath): without a battle tag its player is counted, and the battle tag
// that the replay's lobby gives that player becomes the setting. Replaces: the count of this
// match that the replay takes the place of (TSelvaro::ReplaceGame); the replay is then not a
// new game. Save: the replay is an autosave of a match still being played.
TReplayUpdate UpdateCountersAndRunActions(TSettings& ASettings, TLiveCounters& Live,
                                          const TStormReplayStatistic& rs,
                                          const std::function<void(const std::string&)>& OnError,
                                          const std::optional<TToonHandle>& FolderToon = {},
                                          const std::optional<TCountedGame>& Replaces = {}, bool Save = false);

} // namespace selvaro
