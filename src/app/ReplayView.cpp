/*
 * Turns a replay file into a TReplayView, the window-free data that the viewer draws.
 * LoadReplayView drives the whole path: it loads the replay, computes the statistics, asks the
 * data module for the replay's build, and then calls PrepareReplayView. That function copies the
 * figures from the statistics and takes names, tooltips and pictures from a TGameNames, falling
 * back to the replay's own names or bare ids. The build's data has to be current before the view
 * is prepared, because the view compares the two build numbers once. The sorting helpers work
 * later, on the finished player lines.
 */
#include "app/ReplayView.h"

#include "services/HistoryLooks.h"

#include "gamedata/HotSResources.h"
#include "params/TextUtils.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "gamedata/TooltipValues.h"
#include "replay/StormReplay.h"
#include "services/BuildNames.h"
#include "services/uDM.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace selvaro {

namespace {

// The hero of a draft slot without a hero (a ban not used).
const char* const cNoHero = "NONE";

// A talent known by its id only.
TTalentView TalentIdView(int Tier, const std::string& Id) {
    TTalentView v;
    v.Tier = Tier;
    v.Talent = Id;
    v.Name = Id;
    return v;
}

// An empty Id means no talent was taken at that tier and gives nullopt. When the hero or the
// talent is not in the catalog, the result keeps the id as its name and Column 0.
std::optional<TTalentView> TalentView(TGameNames& Names, const std::optional<THeroNames>& Hero, int Tier,
                                     const std::string& Id) {
    if (Id.empty()) return std::nullopt;
    TTalentView v = TalentIdView(Tier, Id);
    const std::optional<TTalentNames> talent = Hero ? Names.Talent(Hero->Id, Tier, Id) : std::nullopt;
    if (!talent) return v;
    v.Column = talent->Column;
    v.Name = talent->Name;
    v.Tooltip = talent->Tooltip;
    v.Icon = talent->Icon;
    Names.Picture(v.Icon, v.Image);
    return v;
}

// The name of a game language code ("frfr" -> "Français").
std::string LanguageName(const std::string& Code) {
    const std::string lower = LowerCase(Code);
    // The two tables are read in parallel, so a name has to stand at the same index as its code.
    // An unknown code comes back unchanged.
    for (size_t i = 0; i < Localizations.size(); ++i)
        if (LowerCase(Localizations[i]) == lower) return LocalizationNames[i];
    return Code;
}

std::string ChatText(const TTrackerEvent& Event) {
    if (const TTrackerEventData* s = Event.GetByName("m_string")) {
        auto b = s->Blob();
        return std::string(b.begin(), b.end());
    }
    return {};
}

// Looks the id up by name and falls back to the first item of the event. Returns -1 when neither
// is there, which the chat code treats as an unknown sender.
int64_t UserId(const TTrackerEvent& Event) {
    if (!Event.EventData) return -1;
    const TTrackerEventData* id = Event.EventData->GetByName("m_userId");
    if (!id) id = Event.EventData->GetItem(0);
    return id ? id->vInt : -1;
}

const char* const cAwardPrefix = "EndOfMatchAward";
const char* const cMVPScore = "EndOfMatchAwardMVPBoolean";

// Scores named like awards that mark no award: whether the award went to the losing team, and
// the name of a value type.
bool IsAwardScore(const std::string& Name) {
    return Name.rfind(cAwardPrefix, 0) == 0 && Name != "EndOfMatchAwardGivenToNonwinner" &&
           Name != "EndOfMatchAwardBooleanValue";
}

// Score has to start with the award prefix, as IsAwardScore checks. "EndOfMatchAwardMVPBoolean"
// loses the 15 characters of the prefix to give "MVPBoolean", then the suffix, leaving "MVP". A
// remainder that is just "Boolean" stays whole, so the id is not cut to nothing.
std::string AwardId(const std::string& Score) {
    std::string id = Score.substr(std::string(cAwardPrefix).size());
    const std::string suffix = "Boolean";
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.resize(id.size() - suffix.size());
    return id;
}

// What a player's line adds for the overlay: takedowns, levels, the awards with the game's
// names (in the form for the hero's gender) and the hero's portrait.
void AddMatchDetails(TPlayerView& View, const TStormReplayStatistic& Stat, size_t Player, TGameNames& Names,
                     const std::optional<THeroNames>& Hero) {
    const TPlayer& p = Stat.Players[Player];
    View.Takedowns = p.Takedowns;
    View.HeroLevel = p.HeroLevel;
    View.PlayerLevel = p.PlayerLevel;
    View.Awards = PlayerAwards(Stat, Player);
    for (TAwardView& a : View.Awards) {
        const std::optional<std::string> text = Names.AwardText(a.Score);
        // An unknown hero gets the masculine form, and an award without a text shows its short id.
        a.Name = text ? GenderedText(*text, Hero && Hero->Female) : a.Id;
    }
    // Data of some loaded build is enough for a portrait, while talents need the data of the
    // replay's own build. With an unknown hero the file name is derived from the replay's hero id.
    if (Names.Build() != 0 && !p.HeroType.empty()) {
        View.Portrait = Hero ? Hero->Portrait : HeroPortraitFile(p.HeroType);
        Names.Picture(View.Portrait, View.PortraitImage);
    }
}

} // namespace

std::vector<TAwardView> PlayerAwards(const TStormReplayStatistic& Stat, size_t Player) {
    std::vector<TAwardView> out;
    if (Player >= Stat.Players.size()) return out;
    const std::vector<int32_t>& values = Stat.Players[Player].RawScores;
    // ScoreNames and RawScores run in parallel. The loop ends at the shorter of the two, so a
    // player with fewer values does not cause a read past the end.
    for (size_t r = 0; r < Stat.ScoreNames.size() && r < values.size(); ++r) {
        const std::string& score = Stat.ScoreNames[r];
        if (values[r] <= 0 || !IsAwardScore(score)) continue;
        TAwardView a;
        a.Score = score;
        a.Id = AwardId(score);
        // MVP goes to the front wherever it appears among the scores; the others keep the replay's
        // order.
        if (score == cMVPScore) out.insert(out.begin(), std::move(a));
        else out.push_back(std::move(a));
    }
    return out;
}

std::string GenderedText(const std::string& Text, bool Female) {
    std::string s = Text;
    if (Female) {
        // Only the feminine form is picked here; markup removal keeps the first form of a
        // gender choice, which is the masculine one.
        for (size_t at = 0; (at = s.find("<lang", at)) != std::string::npos;) {
            const size_t open = s.find('>', at);
            const size_t close = open == std::string::npos ? open : s.find("</lang>", open);
            if (close == std::string::npos) break;
            const std::string tag = s.substr(at, open - at);
            if (tag.find("gender") == std::string::npos) {
                // A language tag with another rule is left for the markup removal. Moving on to
                // its closing bracket keeps the search from finding the same tag forever.
                at = open;
                continue;
            }
            const std::string forms = s.substr(open + 1, close - open - 1);
            const size_t comma = forms.find(',');
            // Everything after the first comma is the feminine form, so "Hero,Heroine" gives
            // "Heroine". A text without a comma has one form for both.
            const std::string form = comma == std::string::npos ? forms : forms.substr(comma + 1);
            // The 7 is the length of the closing tag, so the replaced range runs from the opening
            // tag through the end of the closing one.
            s.replace(at, close + 7 - at, form);
            // The search resumes behind the inserted form, which is therefore not scanned again.
            at += form.size();
        }
    }
    return StripTooltipMarkup(s);
}

// The clamp keeps one digit per tier, so the seven positions stay readable by place. Columns 1, 2,
// 3, 0, 1, 2, 3 and the hero "Abc" give "[T1230123,Abc]".
std::string FormatTalentBuild(const std::array<int, 7>& Columns, const std::string& HeroName) {
    std::string s = "[T";
    for (int c : Columns) s += std::to_string(std::clamp(c, 0, 9));
    return s + "," + HeroName + "]";
}

// Infinity and NaN become "0". The conversion ignores the locale and yields a point, which is then
// swapped, so 2.5 gives "2,5".
std::string FormatDecimal(double Value) {
    if (!std::isfinite(Value)) return "0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::string("0");
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::string FormatChatLine(int32_t GameLoop, const std::string& Hero, const std::string& Name, const std::string& Text) {
    return "[" + FormatGameTime(GameLoop, "%.2d:%.2d:%.2d", -GameClockStartLoop) + "][" + Hero + " - " + Name + "] - " + Text;
}

TSortState NextSortState(TSortState State) {
    switch (State) {
    case TSortState::None: return TSortState::Descending;
    case TSortState::Descending: return TSortState::Ascending;
    default: return TSortState::None;
    }
}

// UseGeneral matters just for hero damage, healing and damage taken; the other columns have a
// single figure for the match. The 32-bit counts fit a double exactly, so comparing them loses
// nothing.
double SortValue(const TPlayerView& Player, TStatColumn Column, bool UseGeneral) {
    const TMainStats& s = UseGeneral ? Player.Full : Player.Teamfight;
    switch (Column) {
    case scLastHits: return Player.LastHits;
    case scAssists: return Player.Assists;
    case scDeaths: return Player.Deaths;
    case scSiegeDamage: return Player.SiegeDamage;
    case scHeroDamage: return s.HeroDamage;
    case scHealing: return s.HealingDone;
    case scDamageTaken: return s.DamageTaken;
    }
    return 0;
}

std::vector<int> SortOrder(const std::vector<TPlayerView>& Players, TStatColumn Column, TSortState State,
                           bool UseGeneral) {
    std::vector<int> order(Players.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    if (State == TSortState::None) return order;
    const bool ascending = State == TSortState::Ascending;
    auto value = [&](int i) { return SortValue(Players[static_cast<size_t>(i)], Column, UseGeneral); };
    // Position d ends up holding the best value of those from d on. Equal values are not swapped
    // with each other, but a swap with a third line can reverse them: sorting 5, 5, 9 in
    // descending order gives the indexes 2, 1, 0.
    for (size_t d = 0; d < order.size(); ++d)
        for (size_t p = d + 1; p < order.size(); ++p) {
            const double vp = value(order[p]), vd = value(order[d]);
            if (ascending ? vp < vd : vp > vd) std::swap(order[d], order[p]);
        }
    return order;
}

TReplayView PrepareReplayView(const std::string& File, const TStormReplayStatistic& Stat, const TStormReplay& Replay,
                              TDM& DM) {
    TCatalogNames names(DM);
    return PrepareReplayView(File, Stat, Replay, names, DM.Language);
}

TReplayView PrepareReplayView(const std::string& File, const TStormReplayStatistic& Stat, const TStormReplay& Replay,
                              TGameNames& Names, const std::string& Language) {
    TReplayView v;
    v.File = File;
    v.Build = Replay.Version.DataBuildVersion;
    // Build 0 stands for no data loaded, so it is excluded before the comparison; otherwise a
    // replay whose build reads 0 would count as matched.
    v.GameData = Names.Build() != 0 && Names.Build() == v.Build;
    v.MatchEndLoop = Stat.MatchEndLoop;
    v.Length = FormatMatchLength(Stat.MatchEndLoop);
    v.Winner = Stat.WinnerTeam;
    v.Takedowns = Stat.TeamTakedowns;
    v.Levels = Stat.TeamLevel;
    v.WithBots = Stat.WithBots;
    v.Warnings = Stat.Warnings;
    // Lower case lets TextLanguageNote compare the two language codes directly.
    v.AskedLanguage = LowerCase(Language);
    v.TextLanguage = v.GameData ? Names.TextLanguage() : std::string();

    // A hero's name: the game's text, else the one the replay carries, else the id.
    auto heroName = [&](const std::optional<THeroNames>& Hero, const std::string& Id, const std::string& ReplayName) {
        if (Hero && v.GameData && !Hero->Name.empty()) return Hero->Name;
        if (!ReplayName.empty()) return ReplayName;
        // A draft entry passes no replay name, so the name is borrowed from a player of the same
        // hero. A banned hero that nobody played ends up as its id when the game data does not
        // name it.
        for (const TPlayer& p : Stat.Players)
            if (p.HeroType == Id && !p.HeroName.empty()) return p.HeroName;
        return Id;
    };

    // The players shown, in their order: every one whose line the record filled.
    std::vector<size_t> rows;
    // These indexes serve both the player lines and the score table, which keeps the columns of
    // v.Scores aligned with v.Players.
    for (size_t i = 0, n = Stat.FilledPlayers(); i < n; ++i) rows.push_back(i);
    for (size_t i : rows) {
        const TPlayer& p = Stat.Players[i];
        TPlayerView pv;
        pv.Index = static_cast<int>(v.Players.size());
        pv.Team = p.Team;
        pv.Computer = !p.IsPlayer();
        pv.HeroId = p.HeroType;
        const std::optional<THeroNames> hero = Names.Hero(p.HeroType);
        pv.HeroKnown = hero.has_value();
        pv.Hero = heroName(hero, p.HeroType, p.HeroName);
        pv.BattleTag = p.BattleTag.BattleTag;
        pv.LastHits = p.LastHitKills;
        pv.Assists = p.Assists;
        pv.CountedDeaths = p.SimpleDeath();
        // Halves round away from zero, so a counted 2.5 is shown as 3.
        pv.Deaths = Stat.HasScores() ? p.Deaths : static_cast<int32_t>(std::lround(pv.CountedDeaths));
        pv.SiegeDamage = p.SiegeDamage;
        pv.Full = p.FullStats;
        pv.Teamfight = p.TeamfightStats;
        std::array<int, 7> columns{};
        for (int t = 1; t <= 7; ++t) {
            const std::string& id = p.SelectedTalents[t - 1];
            // The catalog is asked about talents just when it holds the replay's build. Otherwise
            // a talent that was taken shows its id, and a tier without one stays empty.
            pv.Talents[t - 1] = v.GameData ? TalentView(Names, hero, t, id)
                                           : id.empty() ? std::nullopt : std::optional(TalentIdView(t, id));
            // Tiers without a talent, or with one known by id alone, leave a 0 in the build
            // string.
            if (pv.Talents[t - 1]) columns[t - 1] = pv.Talents[t - 1]->Column;
        }
        pv.TalentBuild = FormatTalentBuild(columns, pv.Hero);
        AddMatchDetails(pv, Stat, i, Names, hero);
        v.Players.push_back(std::move(pv));
    }

    if (Replay.MessageEvents)
        for (const TTrackerEvent& e : *Replay.MessageEvents) {
            if (e.EventType != 0) continue;  // chat messages only
            const int64_t sender = UserId(e);
            std::string hero = "?", name = "?";
            // The user id is used directly as an index into Stat.Players. A missing or too large
            // id leaves both names as "?", and the line is still shown.
            if (sender >= 0 && static_cast<size_t>(sender) < Stat.Players.size()) {
                hero = Stat.Players[static_cast<size_t>(sender)].HeroName;
                name = Stat.Players[static_cast<size_t>(sender)].Name;
            }
            v.Chat.push_back(FormatChatLine(e.TimeSpan, hero, name, ChatText(e)));
        }

    v.ScoreNames = Stat.ScoreNames;
    for (size_t r = 0; r < Stat.ScoreNames.size(); ++r) {
        std::vector<int32_t> row;
        for (size_t i : rows) {
            const TPlayer& p = Stat.Players[i];
            // A player without this score gets 0, so the rows all have the same length.
            row.push_back(r < p.RawScores.size() ? p.RawScores[r] : 0);
        }
        v.Scores.push_back(std::move(row));
    }

    for (const TDraftInfo& d : Stat.DraftInfo) {
        TDraftView dv;
        dv.HeroId = d.HeroType;
        dv.Team = d.IsBlueTeam ? 0 : 1;
        dv.Banned = d.IsBanned;
        // A ban the team let pass is written with the hero "NONE": an empty slot.
        if (d.HeroType == cNoHero) {
            // The empty slot is still added, so the draft keeps its sequence. The lookups below
            // are skipped because there is no hero to find.
            v.Draft.push_back(std::move(dv));
            continue;
        }
        const std::optional<THeroNames> hero = Names.Hero(d.HeroType);
        dv.Hero = heroName(hero, d.HeroType, std::string());
        // The catalog's hero id is preferred over the draft's spelling when building the file
        // name.
        dv.Portrait = "assets\\textures\\storm_ui_glues_draft_portrait_" + (hero ? hero->Id : d.HeroType) + ".dds";
        Names.Picture(dv.Portrait, dv.Image);
        v.Draft.push_back(std::move(dv));
    }
    return v;
}

// Three outcomes: no game texts at all, texts in the language asked for (an empty note), or texts
// in another language. In the last case the explanation with the asked language goes in
// parentheses after the shown language, and the whole replaces "%1" in the outer text.
std::string TextLanguageNote(const TReplayView& View) {
    auto with = [](uint16_t Index, const std::string& Value) {
        std::string text = GetText(Index);
        if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, Value);
        return text;
    };
    if (View.TextLanguage.empty()) return with(193, GetText(195));
    if (View.TextLanguage == View.AskedLanguage) return {};
    return with(193, LanguageName(View.TextLanguage) + " (" + with(194, LanguageName(View.AskedLanguage)) + ")");
}

// Cancelling is polled after the statistics and again after the game data is initialised; in both
// cases View is left as the caller passed it. An empty hook is skipped.
TReplayViewResult LoadReplayView(const std::string& File, TDM& DM, TReplayView& View, const TReplayViewHooks& Hooks) {
    auto step = [&](const char* Name) {
        if (Hooks.OnStep) Hooks.OnStep(Name);
    };
    auto cancelled = [&] { return Hooks.IsCancelled && Hooks.IsCancelled(); };
    step("Load replay");
    std::vector<std::string> warnings;
    // The viewer shows the chat too: every part is loaded.
    std::unique_ptr<TStormReplay> replay = LoadReplayForStatistics(File, warnings, ReplayFilesAll);
    step("Analize replay");
    TStormReplayStatistic stat;
    stat.CalculateStatistic(*replay);
    // The loader's warnings come first, and they have to be merged before the view copies the
    // list.
    stat.Warnings.insert(stat.Warnings.begin(), warnings.begin(), warnings.end());
    if (cancelled()) return TReplayViewResult::Cancelled;
    // Also true for an empty player list. View is then reset to the file name and the bot flag, so
    // nothing from an earlier replay stays in it.
    if (std::none_of(stat.Players.begin(), stat.Players.end(), [](const TPlayer& p) { return p.IsPlayer(); })) {
        View = {};
        View.File = File;
        View.WithBots = stat.WithBots;
        return TReplayViewResult::NothingToShow;
    }
    step("Init cache");
    // Has to come before PrepareReplayView, which decides from the loaded build whether talents
    // get names and icons.
    DM.InitCacheByVersion(replay->Version);
    const std::string problem = DM.LastError();
    if (cancelled()) return TReplayViewResult::Cancelled;
    step("Formating info");
    View = PrepareReplayView(File, stat, *replay, DM);
    // The stored problem is reported just when the matching data is missing; an error that still
    // left the right build loaded is not shown.
    if (!View.GameData) View.GameDataProblem = problem.empty() ? "No game data for build " + std::to_string(View.Build) : problem;
    return TReplayViewResult::Ready;
}

} // namespace selvaro
