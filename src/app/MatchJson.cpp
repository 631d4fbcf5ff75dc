/*
 * Builds JSON objects from a prepared replay view, copying its values and turning most missing
 * ones into null while their keys stay. ReplayViewJson and LastMatchJson both take their player
 * objects from PlayerViewJson; LastMatchJson then extends them by key and talent position, so a
 * change there reaches both. SessionMatchJson picks out one player instead. What the view lacks
 * comes in through TMatchFacts, and pictures through the callback. Nothing is kept between calls.
 */
#include "app/MatchJson.h"

#include "params/Counters.h"

#include <filesystem>

namespace selvaro {

using json = nlohmann::ordered_json;

namespace {

// An empty slot becomes null instead of being left out, so that positions in the talents array
// match those in the view.
json TalentJson(const std::optional<TTalentView>& t) {
    if (!t) return nullptr;
    return {{"tier", t->Tier},       {"talent", t->Talent}, {"name", t->Name},
            {"tooltip", t->Tooltip}, {"icon", t->Icon},     {"column", t->Column}};
}

// Null when there is no file name, no image or no callback, and also when the callback returns "".
// Picture is called only after these checks, since calling an empty std::function throws.
json Address(const TPictureAddress& Picture, const std::string& File, const TRGBImage& Image) {
    if (File.empty() || Image.Empty() || !Picture) return nullptr;
    const std::string a = Picture(File, Image);
    return a.empty() ? json(nullptr) : json(a);
}

// Accepts both separators on every platform: "C:\games/a.rep" gives "a.rep", and a name without a
// separator is returned whole.
std::string FileNameOnly(const std::string& Path) {
    const size_t slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// UserIndex is a position in View.Players. Anything outside gives -1: with 10 players, both -1 and
// 10 do.
int PlayerTeam(const TReplayView& View, int UserIndex) {
    if (UserIndex < 0 || static_cast<size_t>(UserIndex) >= View.Players.size()) return -1;
    return View.Players[static_cast<size_t>(UserIndex)].Team;
}

} // namespace

// The top-level damage and healing figures come from p.Full; those under "teamfight" repeat the
// same keys with the teamfight values.
json PlayerViewJson(const TPlayerView& p) {
    json talents = json::array();
    for (const auto& t : p.Talents) talents.push_back(TalentJson(t));
    return {{"index", p.Index},
            {"team", p.Team},
            {"computer", p.Computer},
            {"hero_id", p.HeroId},
            {"hero", p.Hero},
            {"battle_tag", p.BattleTag},
            {"takedowns", p.Takedowns},
            {"last_hits", p.LastHits},
            {"assists", p.Assists},
            {"deaths", p.Deaths},
            {"counted_deaths", p.CountedDeaths},
            {"siege_damage", p.SiegeDamage},
            {"hero_damage", p.Full.HeroDamage},
            {"healing", p.Full.HealingDone},
            {"damage_taken", p.Full.DamageTaken},
            {"teamfight",
             {{"hero_damage", p.Teamfight.HeroDamage},
              {"healing", p.Teamfight.HealingDone},
              {"damage_taken", p.Teamfight.DamageTaken}}},
            {"talents", std::move(talents)},
            {"talent_build", p.TalentBuild}};
}

json ReplayViewJson(const TReplayView& v) {
    json players = json::array();
    for (const auto& p : v.Players) players.push_back(PlayerViewJson(p));
    json draft = json::array();
    for (const auto& d : v.Draft)
        draft.push_back({{"hero_id", d.HeroId}, {"hero", d.Hero}, {"team", d.Team}, {"banned", d.Banned},
                         {"portrait", d.Portrait}});
    // A winner other than 0 or 1 is written as -1, not null, so the field is always a number. The
    // file is given as the view holds it, folder included.
    return {{"file", v.File},
            {"build", v.Build},
            {"game_data", v.GameData},
            {"text_language", v.TextLanguage},
            {"asked_language", v.AskedLanguage},
            {"with_bots", v.WithBots},
            {"length", v.Length},
            {"winner", v.Winner == 0 || v.Winner == 1 ? v.Winner : -1},
            {"teams", json::array({{{"takedowns", v.Takedowns[0]}, {"level", v.Levels[0]}},
                                   {{"takedowns", v.Takedowns[1]}, {"level", v.Levels[1]}}})},
            {"players", std::move(players)},
            {"chat", v.Chat},
            {"scores", {{"names", v.ScoreNames}, {"values", v.Scores}}},
            {"draft", std::move(draft)}};
}

std::string ModeKey(TGameMode Mode) {
    // The first csMode group with this mode supplies the key. An unknown mode skips the table and
    // gets its name from GameModeName like the modes not found there.
    if (Mode != gmUnknown)
        for (const auto& g : CounterVariableGroups)
            if (g.Source == csMode && g.Mode == Mode) return g.Prefix;
    std::string name = GameModeName(Mode);
    // Matches only at the start: "gmCooperativeAI" becomes "CooperativeAI", while a name without
    // the prefix stays whole.
    if (name.rfind("gm", 0) == 0) name.erase(0, 2);
    return name;
}

json MatchResult(int32_t Winner, int Team) {
    // Winner 1 with team 0 gives "loss"; winner 2 or team -1 gives null, so an undecided match is
    // not taken for a loss.
    if (Team < 0 || (Winner != 0 && Winner != 1)) return nullptr;
    return Winner == Team ? "win" : "loss";
}

json LastMatchJson(const TReplayView& v, const TMatchFacts& f, const TPictureAddress& Picture) {
    const int team = PlayerTeam(v, f.UserIndex);
    json players = json::array();
    for (const auto& p : v.Players) {
        json o = PlayerViewJson(p);
        // Relies on PlayerViewJson keeping the talent order. Empty slots are skipped because
        // assigning a key to a null value would turn it into an object.
        for (size_t t = 0; t < p.Talents.size(); ++t)
            if (p.Talents[t]) o["talents"][t]["picture"] = Address(Picture, p.Talents[t]->Icon, p.Talents[t]->Image);
        o["level"] = p.PlayerLevel > 0 ? json(p.PlayerLevel) : json(nullptr);
        o["hero_level"] = p.HeroLevel;
        // Compares Index, while PlayerTeam uses UserIndex as a position; both name the same player
        // only while Index equals the position in Players.
        o["is_player"] = p.Index == f.UserIndex;
        json awards = json::array();
        for (const auto& a : p.Awards) awards.push_back({{"id", a.Id}, {"name", a.Name}});
        o["awards"] = std::move(awards);
        o["portrait"] = Address(Picture, p.Portrait, p.PortraitImage);
        players.push_back(std::move(o));
    }
    json j;
    j["file"] = FileNameOnly(v.File);
    j["build"] = v.Build;
    j["game_data"] = v.GameData;
    j["map"] = f.Map;
    j["mode"] = ModeKey(f.Mode);
    j["mode_name"] = f.ModeName;
    j["length"] = v.Length;
    j["ended"] = f.Ended;
    j["winner"] = v.Winner == 0 || v.Winner == 1 ? v.Winner : -1;
    // Null when the configured player is not in the match; MatchResult turns the same -1 into a
    // null result.
    j["player_team"] = team < 0 ? json(nullptr) : json(team);
    j["result"] = MatchResult(v.Winner, team);
    j["teams"] = json::array({{{"takedowns", v.Takedowns[0]}, {"level", v.Levels[0]}},
                              {{"takedowns", v.Takedowns[1]}, {"level", v.Levels[1]}}});
    j["players"] = std::move(players);
    return j;
}

json SessionMatchJson(const TReplayView& v, const TMatchFacts& f, const TPictureAddress& Picture) {
    // Points into v.Players, so no player is copied. When UserIndex is out of range it is null,
    // and the player's fields below become null while map, mode and length are still filled.
    const TPlayerView* me = f.UserIndex >= 0 && static_cast<size_t>(f.UserIndex) < v.Players.size()
                                ? &v.Players[static_cast<size_t>(f.UserIndex)]
                                : nullptr;
    json j;
    j["file"] = FileNameOnly(v.File);
    j["hero_id"] = me ? json(me->HeroId) : json(nullptr);
    j["hero"] = me ? json(me->Hero) : json(nullptr);
    j["portrait"] = me ? Address(Picture, me->Portrait, me->PortraitImage) : json(nullptr);
    j["map"] = f.Map;
    j["mode"] = ModeKey(f.Mode);
    j["mode_name"] = f.ModeName;
    j["result"] = MatchResult(v.Winner, me ? me->Team : -1);
    j["takedowns"] = me ? json(me->Takedowns) : json(nullptr);
    j["deaths"] = me ? json(me->Deaths) : json(nullptr);
    j["assists"] = me ? json(me->Assists) : json(nullptr);
    j["length"] = v.Length;
    j["ended"] = f.Ended;
    return j;
}

} // namespace selvaro
