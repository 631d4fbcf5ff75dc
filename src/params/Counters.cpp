/*
 * Keeps win, loss and weighted-death counters current as replays are counted, and turns them into
 * text. A replay enters through TLiveCounters::ApplyReplay, which holds one lock while it either
 * replaces an earlier count or runs StartGame and then CountGame. That order matters: StartGame
 * takes or restores the snapshots and sets the session flag that CountGame reads. Both counting
 * routes find the player first, build one row from that player's figures, add it to the mode and
 * the session, and rebuild the total last. Further functions convert hashes and counted games to
 * and from text and read an account out of a path.
 */
#include "params/Counters.h"

#include "params/NumberText.h"
#include "params/ParamsErrors.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

namespace selvaro {

namespace {
// The whole word must be the number: "12" reads, "12x" and a missing word fail. Value may already
// hold 12 after "12x", so a caller must drop it on failure.
template <typename T>
bool ReadNumber(std::istringstream& In, T& Value) {
    std::string word;
    if (!(In >> word)) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), Value);
    return ec == std::errc() && end == word.data() + word.size();
}
} // namespace

// A decided win with 2.5 deaths in mode 3, ending at loop 13000, gives "{...} 3 1 0 2.5 1 13000".
// ParseCountedListLine reads the fields in this same order. InSession is not written.
std::string CountedListLine(const TGuidBytes& Hash, const TCountedGame& Game) {
    // Deaths in the shortest form that reads back the same, whatever the locale.
    char deaths[32];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check.
    const auto r = std::to_chars(deaths, deaths + sizeof deaths, Game.Added.Death);
    std::ostringstream line;
    line << GuidToString(Hash) << ' ' << static_cast<int>(Game.Mode) << ' ' << Game.Added.Wins << ' '
         << Game.Added.Losses << ' ' << std::string(deaths, r.ptr) << ' ' << (Game.Extent.Decided ? 1 : 0) << ' '
         << Game.Extent.EndLoop;
    return line.str();
}

// The result tells only whether a hash was read; Game tells whether the figures were too.
// InSession stays false in a game read back, since the line does not carry it.
bool ParseCountedListLine(const std::string& Line, TGuidBytes& Hash, std::optional<TCountedGame>& Game) {
    std::istringstream in(Line);
    std::string guid;
    if (!(in >> guid) || !StringToGuid(guid, Hash)) return false;
    TCountedGame g;
    int mode = 0, decided = 0;
    // The chain stops at the first word that does not read, and the mode's range is checked before
    // the cast, so Stats can be indexed with it. A half-filled g never reaches the caller.
    if (ReadNumber(in, mode) && mode >= 0 && mode < GameModeCount && ReadNumber(in, g.Added.Wins) &&
        ReadNumber(in, g.Added.Losses) && ReadNumber(in, g.Added.Death) && ReadNumber(in, decided) &&
        ReadNumber(in, g.Extent.EndLoop)) {
        g.Mode = static_cast<TGameMode>(mode);
        g.Extent.Decided = decided != 0;
        Game = g;
    } else {
        Game.reset();  // the hash alone (an older version), or figures that do not read
    }
    return true;
}

// Bytes 01 02 03 04 at the start print as "04030201"; from byte 8 on they print in storage order.
// StringToGuid reverses this mapping through kByte.
std::string GuidToString(const TGuidBytes& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

bool StringToGuid(const std::string& Text, TGuidBytes& Guid) {
    // 38 is 32 hex digits, four dashes and two braces. Checking it first keeps the fixed positions
    // below within the text.
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return false;
    // Positions of the 16 bytes' hex pairs in the text, in the text's order.
    static const int kPos[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
    // Which byte each pair becomes: the first three groups are little-endian numbers.
    static const int kByte[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int dash : {9, 14, 19, 24})
        if (Text[dash] != '-') return false;
    TGuidBytes out{};
    for (int i = 0; i < 16; ++i) {
        auto v = HexToUInt(Text.substr(kPos[i], 2));
        // Blanks are refused separately, so a pair such as " 5" fails whatever HexToUInt makes of
        // it.
        if (!v || Text[kPos[i]] == ' ' || Text[kPos[i] + 1] == ' ') return false;
        out[kByte[i]] = static_cast<uint8_t>(*v);
    }
    // Assigned only after all 16 pairs have been read, so a failed parse leaves the caller's Guid
    // as it was.
    Guid = out;
    return true;
}

// 3 wins and 1 loss give 75. The counts are widened before the addition, so large ones cannot
// overflow 32 bits.
double WinRate(const TGameStat& Stat) {
    const double games = static_cast<double>(Stat.Wins) + static_cast<double>(Stat.Losses);
    if (games <= 0) return 0;
    return static_cast<double>(Stat.Wins) / games * 100.0;
}

// The order is shared with CounterVariableKindTexts and with the Descriptions of each group.
// FormatString spells the four endings out itself, so a new kind has to be added there too.
const std::array<const char*, CounterVariableKindCount> CounterVariableKinds = {"WIN", "LOSE", "DEATH", "WRT"};
const std::array<uint16_t, CounterVariableKindCount> CounterVariableKindTexts = {77, 78, 79, 102};

const std::vector<TCounterVariableGroup> CounterVariableGroups = {
    {"ALL", gmUnknown, csMode, {53, 54, 55, 101}},
    {"NL", gmNexusLeague, csMode, {119, 120, 121, 122}},
    {"QM", gmQuickMatch, csMode, {59, 60, 61, 98}},
    {"UD", gmUnrankedDraft, csMode, {62, 63, 64, 99}},
    {"B", gmBrawl, csMode, {71, 72, 73, 100}},
    {"CUS", gmCustom, csMode, {74, 75, 76, 96}},
    {"CUR", gmUnknown, csCurrent, {68, 69, 70, 97}},
    {"TL", gmTeamLeague, csMode, {65, 66, 67, 95}},
    {"HL", gmHeroLeague, csMode, {56, 57, 58, 94}},
    {"ARAM", gmARAM, csMode, {164, 165, 166, 167}},
    {"SES", gmUnknown, csSession, {169, 170, 171, 172}},
};

// Each group's four variables are replaced in turn over the whole text. The inserted values are
// numbers without braces, so a later pass cannot match inside them.
std::string TSelvaro::FormatString(const std::string& S, TGameMode Current) const {
    std::string text = S;
    for (const auto& g : CounterVariableGroups) {
        const TGameMode mode = g.Source == csCurrent ? Current : g.Mode;
        // A mode outside the array shows zeros instead of reading past its end. For "ALL" the mode
        // is gmUnknown, which picks the grand total.
        const TGameStat c = g.Source == csSession                    ? Session
                            : static_cast<size_t>(mode) < Stats.size() ? Stats[mode]
                                                                       : TGameStat{};
        const std::string pre = std::string("{") + g.Prefix;
        text = ReplaceAllIgnoreCase(text, pre + "WIN}", std::to_string(c.Wins));
        text = ReplaceAllIgnoreCase(text, pre + "LOSE}", std::to_string(c.Losses));
        text = ReplaceAllIgnoreCase(text, pre + "DEATH}", FloatToStr(c.Death));
        text = ReplaceAllIgnoreCase(text, pre + "WRT}", FloatToFixed(WinRate(c), 1));
    }
    return text;
}

std::string TSelvaro::FormatString(const std::string& S) const {
    return FormatString(S, Settings.CurrentStat);
}

// Must run before CountGame. With 4 wins in the mode, a new game snapshots 4 and counting makes it
// 5; the same hash again puts back 4, and counting returns to 5 instead of 6. The total is not
// touched here; CountGame rebuilds it.
bool TSelvaro::StartGame(const TGuidBytes& Hash, TGameMode Mode) {
    if (Mode >= GameModeCount) Mode = gmUnknown;
    if (Hash == LastMap) {
        Stats[Mode] = StatsBeforeCurrentMap;
        // Counted before in this run: undone like the mode's counters; counted in an
        // earlier run: not part of this session.
        if (SessionHasCurrentMap) Session = SessionBeforeCurrentMap;
        // Set when the last game came from an earlier run: its mode is counted again from the
        // snapshot, but the session never held it, so CountGame leaves the session alone.
        SessionSkipCount = !SessionHasCurrentMap;
        return false;
    }
    LastMap = Hash;
    LastMapTime = 0;
    // The snapshot has to be taken before the row is added, and LastMapType records which mode it
    // belongs to.
    StatsBeforeCurrentMap = Stats[Mode];
    LastMapType = Mode;
    SessionBeforeCurrentMap = Session;
    SessionHasCurrentMap = true;
    SessionSkipCount = false;
    return true;
}

// One human player with a tag is enough; the others may still have none.
bool HasBattleTags(const TStormReplayStatistic& rs) {
    for (const TPlayer& p : rs.Players)
        if (p.IsPlayer() && !p.BattleTag.BattleTag.empty()) return true;
    return false;
}

namespace {

// The first of the first ten players who played with the account of the folder.
int FindToonPlayer(const TStormReplayStatistic& rs, const std::optional<TToonHandle>& FolderToon) {
    if (!FolderToon) return -1;
    const size_t n = std::min<size_t>(rs.Players.size(), 10);
    for (size_t i = 0; i < n; ++i)
        if (rs.Players[i].IsPlayer() && rs.Players[i].Toon == *FolderToon) return static_cast<int>(i);
    return -1;
}

// Whether the players are searched by battle tag (otherwise by the folder's account).
bool SearchByTag(const TStormReplayStatistic& rs, const std::string& Battletag) {
    // Once tags are present the choice is final: a configured tag that matches nobody gives -1,
    // with no second try by the folder's account.
    return !Battletag.empty() && HasBattleTags(rs);
}

} // namespace

// Takes the same player as CountedPlayer but never raises over other players' tags. The tag
// comparison is exact, including letter case.
int FindUserPlayer(const TStormReplayStatistic& rs, const std::string& Battletag,
                   const std::optional<TToonHandle>& FolderToon) {
    if (!SearchByTag(rs, Battletag)) return FindToonPlayer(rs, FolderToon);
    const size_t n = std::min<size_t>(rs.Players.size(), 10);
    for (size_t i = 0; i < n; ++i)
        if (rs.Players[i].BattleTag.BattleTag == Battletag) return static_cast<int>(i);
    return -1;
}

namespace {

// Folds out-of-range modes as StartGame does, so that a count lands in the slot whose snapshot was
// taken.
TGameMode ModeSlot(TGameMode Mode) { return Mode < GameModeCount ? Mode : gmUnknown; }

// The player counted, as FindUserPlayer finds it, checking the players walked over on the way.
int CountedPlayer(const TStormReplayStatistic& rs, const std::string& Battletag,
                  const std::optional<TToonHandle>& FolderToon) {
    if (!SearchByTag(rs, Battletag)) return FindToonPlayer(rs, FolderToon);
    const size_t n = std::min<size_t>(rs.Players.size(), 10);
    for (size_t i = 0; i < n; ++i) {
        const TPlayer& p = rs.Players[i];
        // The match is tested before the name check, so the user's own tag is not held against the
        // name, and players after the user are not checked.
        if (p.BattleTag.BattleTag == Battletag) return static_cast<int>(i);
        // Name "Ann" with tag "Ann#12" passes; "Bob#12" or an empty tag raises.
        if (p.IsPlayer() && p.BattleTag.BattleTag.rfind(p.Name, 0) != 0) throw ESettingsError("Wrong battletag");
    }
    return -1;
}

// What the player's row adds: weighted deaths, and a win or a loss when the match is decided.
TGameStat CountedRow(const TStormReplayStatistic& rs, int User) {
    TGameStat row;
    if (User < 0) return row;
    const TPlayer& p = rs.Players[static_cast<size_t>(User)];
    row.Death = p.SimpleDeath();
    // Any WinState other than 1 or 2 adds neither a win nor a loss, while the deaths still count.
    row.Wins = p.WinState == 1 ? 1 : 0;
    row.Losses = p.WinState == 2 ? 1 : 0;
    return row;
}

void Add(TGameStat& To, const TGameStat& Row) {
    To.Death += Row.Death;
    To.Wins += Row.Wins;
    To.Losses += Row.Losses;
}

// Each field stops at zero by itself: after a reset, taking 1 win and 3 deaths back from 0 wins
// and 1 death leaves 0 and 0.
void TakeBack(TGameStat& From, const TGameStat& Row) {
    From.Death = std::max(0.0, From.Death - Row.Death);
    From.Wins = std::max(0, From.Wins - Row.Wins);
    From.Losses = std::max(0, From.Losses - Row.Losses);
}

} // namespace

int TSelvaro::CountGame(const TStormReplayStatistic& rs, const std::string& Battletag,
                        std::optional<int32_t> LastEventTime, const std::optional<TToonHandle>& FolderToon) {
    // The one step here that raises the battle tag error, so it comes before any counter changes.
    const int user = CountedPlayer(rs, Battletag, FolderToon);
    const TGameStat row = CountedRow(rs, user);
    Add(Stats[ModeSlot(rs.GameMode)], row);
    if (!SessionSkipCount) Add(Session, row);
    if (LastEventTime) LastMapTime = *LastEventTime;
    RecomputeTotal();
    return user;
}

int TSelvaro::ReplaceGame(const TGuidBytes& Hash, const TCountedGame& Earlier, const TStormReplayStatistic& rs,
                          const std::string& Battletag, std::optional<int32_t> LastEventTime,
                          const std::optional<TToonHandle>& FolderToon) {
    const int user = CountedPlayer(rs, Battletag, FolderToon);
    const TGameStat row = CountedRow(rs, user);
    const TGameMode before = ModeSlot(Earlier.Mode), mode = ModeSlot(rs.GameMode);
    // If the earlier count was 2 deaths and no result, and the new row is 3 deaths and a win, 20
    // deaths and 4 wins become 21 and 5. The two modes may differ, so each side uses its own slot.
    TakeBack(Stats[before], Earlier.Added);
    Add(Stats[mode], row);
    // A match counted before the last new game is inside the snapshots taken for that game.
    const bool older = Hash != LastMap;
    // For the last game itself the snapshots predate the match and must stay. The two tests are
    // separate because a corrected mode may move the match into or out of the snapshot's mode.
    if (older && before == LastMapType) TakeBack(StatsBeforeCurrentMap, Earlier.Added);
    if (older && mode == LastMapType) Add(StatsBeforeCurrentMap, row);
    if (Earlier.InSession) {
        TakeBack(Session, Earlier.Added);
        Add(Session, row);
        // Without a game counted in this run there is no session snapshot to keep in step.
        if (older && SessionHasCurrentMap) {
            TakeBack(SessionBeforeCurrentMap, Earlier.Added);
            Add(SessionBeforeCurrentMap, row);
        }
    }
    if (LastEventTime) LastMapTime = *LastEventTime;
    RecomputeTotal();
    return user;
}

// Text after the last separator is never pushed, which leaves the file name out. Both slash kinds
// separate, on any platform.
std::optional<TToonHandle> ToonOfReplayPath(const std::string& FileName) {
    // Folder names between separators; the file name itself is not one.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : FileName) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    for (const std::string& part : parts) {
        // <region>-Hero-<realm>-<id>, each number plain decimal digits
        const size_t a = part.find("-Hero-");
        if (a == std::string::npos || a == 0) continue;
        // 6 is the length of "-Hero-". In "2-Hero-1-345" a is 1 and b is 8, giving region "2",
        // realm "1" and id "345".
        const size_t b = part.find('-', a + 6);
        if (b == std::string::npos) continue;
        const std::string region = part.substr(0, a), realm = part.substr(a + 6, b - a - 6),
                          id = part.substr(b + 1);
        // The digit limits stand in for overflow checks: 9 digits fit 32 bits and 18 fit 64.
        // Signs, blanks and further dashes are refused.
        auto number = [](const std::string& t, size_t maxDigits) -> std::optional<int64_t> {
            if (t.empty() || t.size() > maxDigits) return std::nullopt;
            int64_t v = 0;
            for (char c : t) {
                if (c < '0' || c > '9') return std::nullopt;
                v = v * 10 + (c - '0');
            }
            return v;
        };
        const auto r = number(region, 9), m = number(realm, 9), i = number(id, 18);
        // A folder that only resembles the pattern is passed over and the search goes on to the
        // next one.
        if (!r || !m || !i || *i == 0) continue;
        return TToonHandle{static_cast<int32_t>(*r), static_cast<int32_t>(*m), *i};
    }
    return std::nullopt;
}

// The old total is left out of the sum and then overwritten, so repeated calls give the same
// result.
void TSelvaro::RecomputeTotal() {
    TGameStat total;
    for (int m = gmEvent; m < GameModeCount; ++m) {
        total.Death += Stats[m].Death;
        total.Wins += Stats[m].Wins;
        total.Losses += Stats[m].Losses;
    }
    Stats[gmUnknown] = total;
}

void TSelvaro::ResetMode(TGameMode Mode) {
    if (Mode >= GameModeCount) return;
    Stats[Mode] = TGameStat{};
    // Otherwise a repeat of the last game would restore the counters from before the reset.
    if (Mode == LastMapType) StatsBeforeCurrentMap = TGameStat{};
}

void TSelvaro::ResetAll() {
    // Moved aside because the assignment below replaces every field, LastMap and the session
    // included. After it, the last game's hash is no longer recognised as a repeat.
    auto unsettled = std::move(Unsettled);
    *this = TSelvaro{};
    Unsettled = std::move(unsettled);
}

TSelvaro TLiveCounters::Get() const {
    std::lock_guard<std::mutex> g(FLock);
    return FStat;
}

void TLiveCounters::Set(const TSelvaro& Stat) {
    std::lock_guard<std::mutex> g(FLock);
    FStat = Stat;
}

TLiveCounters::TUpdate TLiveCounters::ApplyReplay(const TStormReplayStatistic& rs,
                                                  const TReplayIdentity& Id,
                                                  const std::string& Battletag) {
    std::lock_guard<std::mutex> g(FLock);
    TUpdate u;
    if (Id.Replaces) {
        // Read before ReplaceGame, which may overwrite LastMapTime. NewReplay stays false on this
        // path.
        u.LastTime = FStat.LastMapTime;
        u.UserIndex = FStat.ReplaceGame(Id.Hash, *Id.Replaces, rs, Battletag, Id.LastEventTime, Id.FolderToon);
        u.Game.InSession = Id.Replaces->InSession;
    } else {
        // StartGame zeroes LastMapTime for a new game and keeps it for a repeat, so LastTime is 0
        // or the time stored by the previous count.
        u.NewReplay = FStat.StartGame(Id.Hash, rs.GameMode);
        u.LastTime = FStat.LastMapTime;
        u.UserIndex = FStat.CountGame(rs, Battletag, Id.LastEventTime, Id.FolderToon);
        u.Game.InSession = !FStat.SessionSkipCount;
    }
    u.Game.Mode = ModeSlot(rs.GameMode);
    // Built from the index just counted, so it equals the row that was added and can later be
    // taken back exactly.
    u.Game.Added = CountedRow(rs, u.UserIndex);
    u.Game.Extent = MatchExtentOf(rs);
    // A zero hash identifies no match and is not recorded. A later count of the same hash
    // overwrites its entry.
    if (Id.Hash != TGuidBytes{}) FStat.Unsettled[Id.Hash] = TUnsettledCount{u.Game, Id.Save};
    // Copied last, so that After includes the new Unsettled entry.
    u.After = FStat;
    return u;
}

// This identity has no folder account and no Replaces, so the player can be found by battle tag
// only and the count is a new game or a repeat.
TLiveCounters::TUpdate TLiveCounters::ApplyReplay(const TStormReplayStatistic& rs,
                                                  const std::string& Battletag) {
    return ApplyReplay(rs, rs.Replay ? ReplayIdentityOf(*rs.Replay) : TReplayIdentity{}, Battletag);
}

TReplayIdentity ReplayIdentityOf(const TStormReplay& Replay) {
    TReplayIdentity id;
    id.Hash = Replay.ReplayHash.bytes;
    // With no tracker events the time stays empty, and CountGame then leaves LastMapTime as it is.
    if (Replay.TrackerEvents && !Replay.TrackerEvents->empty())
        id.LastEventTime = (*Replay.TrackerEvents)[Replay.TrackerEvents->size() - 1].TimeSpan;
    return id;
}

// The copy is made under the same lock as the reset, so no other thread's count can slip in
// between.
TSelvaro TLiveCounters::ResetMode(TGameMode Mode) {
    std::lock_guard<std::mutex> g(FLock);
    FStat.ResetMode(Mode);
    return FStat;
}

TSelvaro TLiveCounters::ResetAll() {
    std::lock_guard<std::mutex> g(FLock);
    FStat.ResetAll();
    return FStat;
}

// Get releases the lock once the copy is made, so expanding a long text does not hold up counting.
std::string TLiveCounters::FormatString(const std::string& S, TGameMode Current) const {
    return Get().FormatString(S, Current);
}

} // namespace selvaro
