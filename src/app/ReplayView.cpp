#include "app/ReplayView.h"

#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"
#include "replay/StormReplay.h"
#include "services/uDM.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace selvaro {

namespace {

// Game loops before the match clock starts.
constexpr int32_t cClockStart = 610;

// The hero of a draft slot without a hero (a ban not used).
const char* const cNoHero = "NONE";

std::string Plain(const std::string& Text) {
    try {
        return StripTooltipMarkup(Text);
    } catch (const std::exception&) {
        return Text;  // malformed markup: shown as it stands
    }
}

// The chosen talent of a tier in the hero's tree, with its column there.
const THeroTalent* FindTalent(const THotSHero& Hero, int Tier, const std::string& Id, int& Column) {
    const TTalentTier& slots = Hero.Tier(Tier);
    for (size_t j = 0; j < slots.size(); ++j)
        if (slots[j].Name() == Id && slots[j].Obj()) {
            // The column within this hero's tree: a talent several heroes share sits in a
            // column of each tree.
            Column = static_cast<int>(j + 1);
            return slots[j].Obj();
        }
    return nullptr;
}

std::optional<TTalentView> TalentView(TDM& DM, const THotSHero& Hero, int Tier, const std::string& Id) {
    if (Id.empty()) return std::nullopt;
    int column = 0;
    const THeroTalent* talent = FindTalent(Hero, Tier, Id, column);
    if (!talent) return std::nullopt;
    TTalentView v;
    v.Tier = Tier;
    v.Talent = Id;
    v.Column = column;
    if (const TSC2Button* face = talent->Face().Obj()) {
        v.Name = Plain(DM.GetLocalizedText(face->Name()));
        const std::string tooltip = DM.GetLocalizedText(face->Tooltip());
        try {
            v.Tooltip = DM.ReplaceValuesInString(tooltip, 0);
        } catch (const std::exception&) {
            v.Tooltip = Plain(tooltip);
        }
        v.Icon = face->Icon();
        if (!v.Icon.empty()) DM.GetAssetFile(v.Icon, v.Image);
    }
    return v;
}

std::string ChatText(const TTrackerEvent& Event) {
    if (const TTrackerEventData* s = Event.GetByName("m_string")) {
        auto b = s->Blob();
        return std::string(b.begin(), b.end());
    }
    return {};
}

int64_t UserId(const TTrackerEvent& Event) {
    if (!Event.EventData) return -1;
    const TTrackerEventData* id = Event.EventData->GetByName("m_userId");
    if (!id) id = Event.EventData->GetItem(0);
    return id ? id->vInt : -1;
}

} // namespace

std::string FormatMatchLength(int32_t GameEndTime) {
    const int64_t t = std::max<int64_t>(0, (static_cast<int64_t>(GameEndTime) - cClockStart) / 16);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%.2d", static_cast<long long>(t / 60), static_cast<int>(t % 60));
    return buf;
}

std::string FormatTalentBuild(const std::array<int, 7>& Columns, const std::string& HeroName) {
    std::string s = "[T";
    for (int c : Columns) s += std::to_string(std::clamp(c, 0, 9));
    return s + "," + HeroName + "]";
}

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
    return "[" + FormatGameTime(GameLoop, "%.2d:%.2d:%.2d", -cClockStart) + "][" + Hero + " - " + Name + "] - " + Text;
}

TSortState NextSortState(TSortState State) {
    switch (State) {
    case TSortState::None: return TSortState::Descending;
    case TSortState::Descending: return TSortState::Ascending;
    default: return TSortState::None;
    }
}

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
    for (size_t d = 0; d < order.size(); ++d)
        for (size_t p = d + 1; p < order.size(); ++p) {
            const double vp = value(order[p]), vd = value(order[d]);
            if (ascending ? vp < vd : vp > vd) std::swap(order[d], order[p]);
        }
    return order;
}

TReplayView PrepareReplayView(const std::string& File, const TStormReplayStatistic& Stat, const TStormReplay& Replay,
                              TDM& DM) {
    TReplayView v;
    v.File = File;
    v.Build = Replay.Version.DataBuildVersion;
    v.GameData = DM.CurrentVersion() != 0 && DM.CurrentVersion() == v.Build;
    v.GameEndTime = Stat.GameEndTime;
    v.Length = FormatMatchLength(Stat.GameEndTime);
    v.Winner = Stat.WinnerTeam;
    v.Takedowns = Stat.TeamTakedowns;
    v.Levels = Stat.TeamLevel;
    v.WithBots = Stat.WithBots;
    v.Warnings = Stat.Warnings;

    for (size_t i = 0; i < Stat.Players.size(); ++i) {
        const TPlayer& p = Stat.Players[i];
        TPlayerView pv;
        pv.Index = static_cast<int>(i);
        pv.Team = p.Team;
        pv.HeroId = p.HeroType;
        const THotSHero* hero = DM.GetHeroInfo(p.HeroType);
        pv.HeroKnown = hero != nullptr;
        pv.Hero = hero ? Plain(DM.GetLocalizedText(hero->HeroName())) : p.HeroName;
        pv.BattleTag = p.BatleTag.BattleTag;
        pv.LastHits = p.LastHitKills;
        pv.Assists = p.Takedowns - p.LastHitKills;
        pv.Deaths = p.SimpleDeath();
        pv.SiegeDamage = p.SiegeDamage;
        pv.Full = p.FullStats;
        pv.Teamfight = p.TeamfightStats;
        std::array<int, 7> columns{};
        if (v.GameData && hero)
            for (int t = 1; t <= 7; ++t) {
                pv.Talents[t - 1] = TalentView(DM, *hero, t, p.SelectedTalents[t - 1]);
                if (pv.Talents[t - 1]) columns[t - 1] = pv.Talents[t - 1]->Column;
            }
        pv.TalentBuild = FormatTalentBuild(columns, pv.Hero);
        v.Players.push_back(std::move(pv));
    }

    if (Replay.MessageEvents)
        for (const TTrackerEvent& e : *Replay.MessageEvents) {
            if (e.EventType != 0) continue;  // chat messages only
            const int64_t sender = UserId(e);
            std::string hero = "?", name = "?";
            if (sender >= 0 && static_cast<size_t>(sender) < Stat.Players.size()) {
                hero = Stat.Players[static_cast<size_t>(sender)].HeroName;
                name = Stat.Players[static_cast<size_t>(sender)].Name;
            }
            v.Chat.push_back(FormatChatLine(e.TimeSpan, hero, name, ChatText(e)));
        }

    v.ScoreNames = Stat.ScoreNames;
    for (size_t r = 0; r < Stat.ScoreNames.size(); ++r) {
        std::vector<int32_t> row;
        for (const TPlayer& p : Stat.Players) row.push_back(r < p.RawScores.size() ? p.RawScores[r] : 0);
        v.Scores.push_back(std::move(row));
    }

    for (const TDraftInfo& d : Stat.DraftInfo) {
        TDraftView dv;
        dv.HeroId = d.HeroType;
        dv.Team = d.IsBlueTeam ? 0 : 1;
        dv.Banned = d.IsBanned;
        // A ban the team let pass is written with the hero "NONE": an empty slot.
        if (d.HeroType == cNoHero) {
            v.Draft.push_back(std::move(dv));
            continue;
        }
        const THotSHero* hero = DM.GetHeroInfo(d.HeroType);
        dv.Hero = Plain(DM.GetLocalizedText(hero ? hero->HeroName() : d.HeroType));
        dv.Portrait = "assets\\textures\\storm_ui_glues_draft_portrait_" + (hero ? hero->Id() : d.HeroType) + ".dds";
        DM.GetAssetFile(dv.Portrait, dv.Image);
        v.Draft.push_back(std::move(dv));
    }
    return v;
}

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
    stat.Warnings.insert(stat.Warnings.begin(), warnings.begin(), warnings.end());
    if (cancelled()) return TReplayViewResult::Cancelled;
    if (stat.WithBots) {
        View = {};
        View.File = File;
        View.WithBots = true;
        return TReplayViewResult::WithBots;
    }
    step("Init cache");
    DM.InitCacheByVersion(replay->Version);
    const std::string problem = DM.LastError();
    if (cancelled()) return TReplayViewResult::Cancelled;
    step("Formating info");
    View = PrepareReplayView(File, stat, *replay, DM);
    if (!View.GameData) View.GameDataProblem = problem.empty() ? "No game data for build " + std::to_string(View.Build) : problem;
    return TReplayViewResult::Ready;
}

} // namespace selvaro
