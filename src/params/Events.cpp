/*
 * Loads, stores and evaluates the user's events, and runs their actions once a replay has been
 * counted. A TEventObject joins one action to a TCondition, whose tree of TCustomCondition nodes
 * is walked recursively, both to evaluate it and to map it to INI keys.
 * UpdateCountersAndRunActions copies the battle tag under the settings lock, counts the replay and
 * saves the counters without that lock, then takes it again and passes the new counters to
 * RunActions. Counting comes first because conditions and actions use its results.
 */
#include "params/Events.h"

#include "params/uLocalize.h"
#include "params/IniFile.h"
#include "params/WebTemplate.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"

#include <exception>

namespace selvaro {
namespace {

// The meaning follows the editor's signs, not the enumerator names: with Reference 5, a Value of 5
// passes eeGT (">=") but not eeGTE (">"). A negated node also lands in the default branch, so
// eeReverse with 5 first asks ">= 5" and the caller's negation turns that into "< 5".
bool Compare(double Value, TEventExtension How, double Reference) {
    switch (How) {
    case eeGTE: return Value > Reference;
    case eeEq: return Value == Reference;
    case eeLTE: return Value <= Reference;
    case eeLT: return Value < Reference;
    case eeGT:
    default: return Value >= Reference;  // eeGT, and eeReverse / eeChanged
    }
}

} // namespace

// The texts of the eight operations lie in enumeration order from id 129, so otOr gives 129 and
// otNewReplay 136. Reordering TOperationType would shift the texts as well as the numbers stored
// in the settings.
std::string OperationText(TOperationType Operation) {
    if (Operation >= OperationTypeCount) return {};
    return GetText(static_cast<uint16_t>(129 + Operation));
}

// --- TCustomCondition ----------------------------------------------------------------

int32_t TCustomCondition::MatchSeconds(const TStormReplayStatistic& rs, const TConditionContext& Ctx) {
    // The last tracker event stands in for the length when there is no positive game end. The
    // division drops the remainder: 9615 loops give 600 seconds, not 601. With neither time known
    // the length is 0.
    int32_t loops = rs.GameEndTime;
    if (loops <= 0 && Ctx.LastEventTime) loops = *Ctx.LastEventTime;
    return loops > 0 ? loops / 16 : 0;
}

// Recursion evaluates the children with their own negation already applied. Both groups stop at
// the first child that settles the answer.
bool TCustomCondition::IsTrueCondition(const TStormReplayStatistic& rs, const TConditionContext& Ctx) const {
    bool result = false;
    switch (Operation) {
    case otOr:
        result = false;
        for (const auto& c : SubConditions)
            if (c.IsTrueCondition(rs, Ctx)) {
                result = true;
                break;
            }
        break;
    case otAnd:
        result = true;
        for (const auto& c : SubConditions)
            if (!c.IsTrueCondition(rs, Ctx)) {
                result = false;
                break;
            }
        break;
    case otReplayUpdate: result = true; break;
    case otNewReplay: result = Ctx.NewReplay; break;
    case otGameLoadingStart: result = !rs.IsCompleted; break;
    case otGameEnd: result = rs.IsCompleted; break;
    case otGameTime:
        result = Compare(MatchSeconds(rs, Ctx), EventExtension, EventValue);
        break;
    case otPlayerDie: {
        // The deaths are compared only when FindUserPlayer gives an index; a negative one leaves
        // the result false without touching Players.
        const int user = FindUserPlayer(rs, Ctx.Battletag, Ctx.FolderToon);
        result = user >= 0 &&
                 Compare(rs.Players[static_cast<size_t>(user)].SimpleDeath(), EventExtension, EventValue);
        break;
    }
    default: result = false; break;
    }
    // Negation comes last and covers the fallback results too: a reversed otPlayerDie is true when
    // the player is not found, and a reversed empty otOr is true.
    return EventExtension == eeReverse ? !result : result;
}

// LastEventTime and FolderToon stay unset here, so otGameTime compares 0 seconds when the replay
// has no positive game end, and the player is looked up by battle tag alone.
bool TCustomCondition::IsTrueCondition(const TStormReplayStatistic& rs, bool NewReplay,
                                       int32_t LastTime) const {
    TConditionContext ctx;
    ctx.NewReplay = NewReplay;
    ctx.LastTime = LastTime;
    ctx.Battletag = Settings.Battletag;
    return IsTrueCondition(rs, ctx);
}

// The tree is flattened into one section by growing the prefix: the second child of the root's
// first child stores its operation under "event.condition.0.1.Operation". LoadNode rebuilds the
// same prefixes, so both must change together.
void TCustomCondition::SaveTo(TIniFile& Ini, const std::string& Section, const std::string& Prefix) const {
    Ini.WriteInteger(Section, Prefix + "Operation", Operation);
    Ini.WriteInteger(Section, Prefix + "EventExtension", EventExtension);
    if (IsLeaf()) {
        Ini.WriteInteger(Section, Prefix + "EventValue", EventValue);
        return;
    }
    Ini.WriteInteger(Section, Prefix + "Count", static_cast<int64_t>(SubConditions.size()));
    for (size_t k = 0; k < SubConditions.size(); ++k)
        SubConditions[k].SaveTo(Ini, Section, Prefix + std::to_string(k) + ".");
}

// One budget is shared by the whole tree, with the root at depth 1. On false the node may be
// partly filled, and the caller has to reset it, as TCondition::LoadFrom does.
bool TCustomCondition::LoadFrom(const TIniFile& Ini, const std::string& Section, const std::string& Prefix) {
    int budget = kMaxConditionNodes;
    return LoadNode(Ini, Section, Prefix, 1, budget);
}

bool TCustomCondition::LoadNode(const TIniFile& Ini, const std::string& Section,
                                const std::string& Prefix, int Depth, int& Budget) {
    if (Depth > kMaxConditionDepth || --Budget < 0) return false;
    // A missing key reads as -1, which becomes 255 in a uint8_t and fails the range test below.
    const auto op = static_cast<uint8_t>(Ini.ReadInteger(Section, Prefix + "Operation", -1));
    if (op >= OperationTypeCount) return false;
    Operation = static_cast<TOperationType>(op);
    const auto ext = static_cast<uint8_t>(Ini.ReadInteger(Section, Prefix + "EventExtension", -1));
    if (ext >= EventExtensionCount) return false;
    EventExtension = static_cast<TEventExtension>(ext);
    // Old children go before the leaf test, so a node loaded again as a leaf keeps none of them.
    SubConditions.clear();
    if (IsLeaf()) {
        EventValue = Ini.ReadInteger(Section, Prefix + "EventValue", 0);
        return true;
    }
    const int32_t n = Ini.ReadInteger(Section, Prefix + "Count", -1);
    // Budget now holds the nodes left after this one, and a child costs at least one. A root
    // leaves 1023 of 1024, so a larger Count is refused before resize allocates anything.
    if (n <= 0 || n > Budget) return false;
    SubConditions.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        if (!SubConditions[static_cast<size_t>(k)].LoadNode(Ini, Section, Prefix + std::to_string(k) + ".",
                                                            Depth + 1, Budget))
            return false;
    return true;
}

// Returns 0 when the tree amounts to a plain otReplayUpdate, else -1. A group with one child that
// is not reversed has the value of that child, so such wrappers are looked through: otOr around
// otAnd around otReplayUpdate still gives 0. A reversed node on the way gives -1.
int8_t TCustomCondition::CalculateSimpleView() const {
    if (EventExtension == eeReverse) return -1;
    if (IsLeaf()) return Operation == otReplayUpdate ? 0 : -1;
    return SubConditions.size() == 1 ? SubConditions[0].CalculateSimpleView() : -1;
}

// An index out of range is ignored. Later children move down by one, so indexes and pointers to
// them taken before the call no longer fit.
void TCustomCondition::DeleteSubCondition(int Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= SubConditions.size()) return;
    SubConditions.erase(SubConditions.begin() + Index);
}

// The cleared node is an empty otOr with eeReverse, which evaluates to true, not false.
void TCustomCondition::Clear() {
    SubConditions.clear();
    Operation = otOr;
    EventExtension = eeReverse;
    EventValue = 0;
}

// --- TCondition ----------------------------------------------------------------------

void TCondition::SetSimpleView(int8_t Value) {
    // Choosing the current view again must not wipe a custom tree.
    if (Value == SimpleView) return;
    CustomCondition.Clear();
    if (Value == 0) {
        CustomCondition.Operation = otReplayUpdate;
        CustomCondition.EventExtension = eeEq;
    } else if (Value == -1) {
        // An empty otOr that is not reversed is false, so a new custom tree holds for no replay
        // until children are added.
        CustomCondition.Operation = otOr;
        CustomCondition.EventExtension = eeChanged;
    }
    SimpleView = Value;
}

int8_t TCondition::CalculateSimpleView() {
    SimpleView = CustomCondition.CalculateSimpleView();
    return SimpleView;
}

void TCondition::SaveTo(TIniFile& Ini, const std::string& Section) const {
    CustomCondition.SaveTo(Ini, Section, "event.condition.");
}

void TCondition::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    // Set before loading so that SetSimpleView(0) in the failure branch does not return early; it
    // then clears whatever a failed load left in the tree.
    SimpleView = -1;
    if (CustomCondition.LoadFrom(Ini, Section, "event.condition."))
        CalculateSimpleView();
    else
        SetSimpleView(0);
}

// --- TEventObject --------------------------------------------------------------------

TEventObject::TEventObject(const std::string& AName) : Name(AName) {}

// The refusals come before the first member is assigned, so a section that is turned down leaves
// the event as it was.
bool TEventObject::LoadFrom(const TIniFile& Ini, const std::string& Section, TSettings* ASettings) {
    const int32_t type = Ini.ReadInteger(Section, "event.type", -1);
    if (type != etSite && type != etAction) return false;
    const auto eventType = static_cast<uparams::TEventType>(type);
    std::unique_ptr<TActionObject> action;
    if (eventType == etAction) {
        if (Ini.ReadInteger(Section, "event.action", -1) != atWriteFile) return false;
        action = std::make_unique<TTextFileTemplate>();
    } else {
        action = std::make_unique<TWebTemplate>(ASettings);
    }
    EventType = eventType;
    ActionType = atWriteFile;
    Name = Ini.ReadString(Section, "event.name", "");
    IsActive = Ini.ReadBool(Section, "event.enabled", true);
    Action = std::move(action);
    Action->LoadFrom(Ini, Section);
    // Site events have no stored condition, and SaveTo leaves it out in the same way.
    if (EventType == etAction) Condition.LoadFrom(Ini, Section);
    return true;
}

void TEventObject::SaveTo(TIniFile& Ini, const std::string& Section) const {
    // Without an action nothing is written, not even the type.
    if (!Action) return;
    Ini.WriteInteger(Section, "event.type", EventType);
    Ini.WriteInteger(Section, "event.action", ActionType);
    Ini.WriteBool(Section, "event.enabled", IsActive);
    Ini.WriteString(Section, "event.name", Name);
    if (EventType == etAction) Condition.SaveTo(Ini, Section);
    Action->SaveTo(Ini, Section);
}

std::string TEventObject::ViewName() const {
    return Name + " (" + GetText(EventType == etSite ? 27 : 28) + ")";
}

// --- Running the actions -------------------------------------------------------------

int RunActions(const TObservableObjectList<TEventObject>& Events, const TStormReplayStatistic& rs,
               const TConditionContext& Ctx, const TSelvaro& Stat, TGameMode Current,
               const std::function<void(const std::string&)>& OnError) {
    int ran = 0;
    for (const auto& e : Events) {
        // The action pointer is tested here because an event that was only constructed has none
        // yet.
        if (!e || e->EventType != etAction || !e->IsActive || !e->Action) continue;
        // The condition is evaluated inside the try as well, so an exception from it costs only
        // this event its run.
        try {
            if (!e->Condition.IsTrueCondition(rs, Ctx)) continue;
            // The text file action takes the current game mode as a second argument, which the
            // call through the base pointer does not pass.
            if (auto* file = dynamic_cast<const TTextFileTemplate*>(e->Action.get()))
                file->DoAction(Stat, Current);
            else
                e->Action->DoAction(Stat);
            ++ran;
        } catch (const std::exception& ex) {
            if (OnError) OnError(ex.what());
        }
    }
    return ran;
}

TReplayUpdate UpdateCountersAndRunActions(TSettings& ASettings, TLiveCounters& Live,
                                          const TStormReplayStatistic& rs,
                                          const std::function<void(const std::string&)>& OnError,
                                          const std::optional<TToonHandle>& FolderToon,
                                          const std::optional<TCountedGame>& Replaces, bool Save) {
    TReplayUpdate result;
    // Without a decoded replay the identity starts empty; the caller's folder account, replaced
    // count and save flag are added either way.
    TReplayIdentity id = rs.Replay ? ReplayIdentityOf(*rs.Replay) : TReplayIdentity{};
    id.FolderToon = FolderToon;
    id.Replaces = Replaces;
    id.Save = Save;
    TConditionContext ctx;
    {
        // Held just long enough to copy the tag, so that counting and conditions work with one
        // value even if the setting changes meanwhile.
        std::lock_guard<std::recursive_mutex> guard(ASettings.Lock);
        ctx.Battletag = ASettings.Battletag;
    }
    ctx.LastEventTime = id.LastEventTime;
    ctx.FolderToon = FolderToon;
    // The counters have their own lock; the settings lock is not held while Stats.ini is
    // written, so pages keep being served meanwhile.
    try {
        const auto u = Live.ApplyReplay(rs, id, ctx.Battletag);
        result.NewReplay = ctx.NewReplay = u.NewReplay;
        result.LastTime = ctx.LastTime = u.LastTime;
        result.Counters = u.After;
        result.UserIndex = u.UserIndex;
        result.Game = u.Game;
        ASettings.SaveStats(u.After);
        // Reached only after SaveStats returns. If that throws, Counted stays false although
        // NewReplay, LastTime, UserIndex and Game are already filled in.
        result.Counted = true;
    } catch (const std::exception& e) {
        result.Counters = Live.Get();
        if (OnError) OnError(e.what());
        return result;
    }
    // Held to the end, so the event list and CurrentStat are read under the lock while the actions
    // run.
    std::lock_guard<std::recursive_mutex> guard(ASettings.Lock);
    // No battle tag yet: the player of the folder's account names it, as if it was typed.
    if (ctx.Battletag.empty() && ASettings.Battletag.empty() && result.UserIndex >= 0) {
        const std::string& tag = rs.Players[static_cast<size_t>(result.UserIndex)].BattleTag.BattleTag;
        if (!tag.empty()) {
            // The setting is tested again above because it may have been filled while the lock was
            // free. ctx.Battletag stays empty, so the conditions of this run still find the player
            // through FolderToon.
            ASettings.Battletag = tag;
            result.BattletagFound = tag;
        }
    }
    result.ActionsRun =
        RunActions(ASettings.Events, rs, ctx, result.Counters, ASettings.CurrentStat, OnError);
    return result;
}

} // namespace selvaro
