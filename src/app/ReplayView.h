// What the replay viewer shows of one replay, prepared without any window: the header (length,
// takedowns, team levels, winner), one statistics and talents line per player with localized
// hero and talent names, tooltips and icons of the replay's build, the chat, the raw score
// table and the draft. The desktop viewer draws it and `selvaro-cli show` prints it, so both
// show the same things.
#pragma once

#include "gamedata/DDSImage.h"
#include "replay/StormReplayStatistic.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

class TDM;
class TGameNames;
class TStormReplay;

// A talent chosen. Without the build's game data (or without its texts) only the id is known:
// the name is the id, no tooltip, icon or column.
struct TTalentView {
    int Tier = 0;          // 1..7
    std::string Talent;    // the talent's id
    std::string Name;      // localized, else the id
    std::string Tooltip;   // values filled in, markup removed, lines broken by CR LF
    std::string Icon;      // the game file the talent's button names
    int Column = 0;        // column of the talent in the hero's tier, from 1; 0: not known
    TRGBImage Image;       // empty when the picture could not be had
};

// An end-of-match award a player got.
struct TAwardView {
    std::string Score;  // the score that marks it, such as "EndOfMatchAwardMVPBoolean"
    std::string Id;     // the award's short name, such as "MVP" or "MostHealing"
    std::string Name;   // localized, in the form the hero's gender asks for; Id without game data
};

// One player's line. Where the replay has score results, every figure is the game's own score
// of that name, as the game's score screen shows it.
struct TPlayerView {
    int Index = 0;         // the line's place in the view
    int Team = 0;
    bool Computer = false; // a computer player: no battle tag
    std::string HeroId;
    std::string Hero;      // localized name, or the replay's hero name when the data lacks the hero
    bool HeroKnown = false;
    std::string BattleTag;
    int32_t Takedowns = 0;    // "Takedowns"
    int32_t HeroLevel = 0;
    int32_t PlayerLevel = 0;  // the account's level; 0 when the replay does not carry it
    int32_t LastHits = 0;     // "SoloKill": the kills
    int32_t Assists = 0;      // "Assists"
    // "Deaths"; a replay without score results (the oldest builds) has only the deaths counted
    // from its units: CountedDeaths rounded.
    int32_t Deaths = 0;
    double CountedDeaths = 0; // the weighted death count the counters add (TPlayer::SimpleDeath)
    int32_t SiegeDamage = 0;
    TMainStats Full;       // whole match
    TMainStats Teamfight;  // team fights only
    std::array<std::optional<TTalentView>, 7> Talents;
    std::string TalentBuild;  // "[T<seven columns>,<hero>]"
    std::vector<TAwardView> Awards;  // MVP first, then in the replay's score order
    std::string Portrait;  // the game file of the hero's portrait; empty without game data
    TRGBImage PortraitImage;
};

// One ban or pick of the draft. A ban not used (the replay names the hero "NONE") has no
// name and no portrait.
struct TDraftView {
    std::string HeroId;
    std::string Hero;
    int Team = 0;
    bool Banned = false;
    std::string Portrait;  // the game file looked up
    TRGBImage Image;
};

struct TReplayView {
    std::string File;
    int32_t Build = 0;
    bool GameData = false;   // the game data of the replay's build is current: talents are shown
    int32_t MatchEndLoop = 0;  // TStormReplayStatistic::MatchEndLoop
    std::string Length;        // FormatMatchLength of it
    int32_t Winner = -1;     // 0 blue, 1 red, else none
    std::array<int32_t, 2> Takedowns{};
    std::array<int32_t, 2> Levels{};
    std::vector<TPlayerView> Players;
    std::vector<std::string> Chat;  // "[hh:mm:ss][Hero - Name] - text"
    std::vector<std::string> ScoreNames;
    std::vector<std::vector<int32_t>> Scores;  // per score name, one value per player
    std::vector<TDraftView> Draft;
    bool WithBots = false;   // the match had computer players (their lines are marked Computer)
    std::vector<std::string> Warnings;
    std::string GameDataProblem;  // why the build's data could not be had, when it could not
    // The game language (lower case, "enus") of the hero and talent names and tooltips shown;
    // empty: the names the replay carries (no game data, or no texts of the build). When it is
    // not AskedLanguage, the data had no texts in the language asked for.
    std::string TextLanguage;
    std::string AskedLanguage;
};

// What the view says about its names: "" when they are in the language asked for; else which
// language is shown and why, in the UI language ("Game texts: English (US) — no texts in
// Français").
std::string TextLanguageNote(const TReplayView& View);

// "[T" + the seven columns (0 for a tier without a known talent) + "," + hero name + "]".
std::string FormatTalentBuild(const std::array<int, 7>& Columns, const std::string& HeroName);
// A number as the Russian-speaking user reads it: shortest form, decimal comma.
std::string FormatDecimal(double Value);
// One chat line.
std::string FormatChatLine(int32_t GameLoop, const std::string& Hero, const std::string& Name, const std::string& Text);

// --- sorting of the statistics lines ----------------------------------------------------------

// Columns of the statistics page, in the order of their labels.
enum TStatColumn { scLastHits, scAssists, scDeaths, scSiegeDamage, scHeroDamage, scHealing, scDamageTaken };
constexpr int StatColumnCount = 7;
enum class TSortState { None, Descending, Ascending };
// A click on a sorted column's label: none -> descending -> ascending -> none.
TSortState NextSortState(TSortState State);
// The value of a player by which a column sorts (whole-match or team-fight values).
double SortValue(const TPlayerView& Player, TStatColumn Column, bool UseGeneral);
// The order in which the lines are laid out: player order without sorting; else the indexes of
// Players ordered by the column's value.
std::vector<int> SortOrder(const std::vector<TPlayerView>& Players, TStatColumn Column, TSortState State,
                           bool UseGeneral);

// --- preparing ------------------------------------------------------------------------------

// Fills a view from a replay's statistics with what the data module has (after its
// InitCacheByVersion for the replay's build).
TReplayView PrepareReplayView(const std::string& File, const TStormReplayStatistic& Stat, const TStormReplay& Replay,
                              TDM& DM);
// The same with the names and pictures of Names; Language: the game language asked for.
TReplayView PrepareReplayView(const std::string& File, const TStormReplayStatistic& Stat, const TStormReplay& Replay,
                              TGameNames& Names, const std::string& Language);

// The awards of one player from the end-of-match scores: every award score with a value,
// MVP first. Names stay empty (the caller localizes them).
std::vector<TAwardView> PlayerAwards(const TStormReplayStatistic& Stat, size_t Player);
// The form of a game text that offers a word in a masculine and a feminine form
// (<lang rule="gender">m,f</lang>) for a hero of that gender, with the markup removed.
std::string GenderedText(const std::string& Text, bool Female);

struct TReplayViewHooks {
    std::function<bool()> IsCancelled;                  // polled between the steps
    std::function<void(const std::string&)> OnStep;     // "Load replay", "Analize replay", "Init cache", "Formating info"
};

// NothingToShow: the replay has no human player's line.
enum class TReplayViewResult { Ready, NothingToShow, Cancelled };

// The viewer's processing: loads the replay (again without the lobby when that part cannot be
// decoded), computes its statistics, makes the build's game data current and prepares the view.
// Raises the loader's error for a replay that cannot be read.
TReplayViewResult LoadReplayView(const std::string& File, TDM& DM, TReplayView& View,
                                 const TReplayViewHooks& Hooks = {});

} // namespace selvaro
