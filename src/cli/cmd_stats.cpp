// stats: the match record of each replay file, as a readable summary or as JSON.
#include "CliCommands.h"

#include "app/JsonText.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace selvaro::cli {
namespace {

using nlohmann::json;

// Loads each replay, calculates its statistics and prints them as a text summary or as one JSON
// object. A TReplayRecord carries the decoded replay, the statistics and the merged warnings
// between these steps. The replay stays with the record because both printers still read the
// version from it, and the JSON also its hash. Each file has its own error handling, so a bad one
// changes the exit code without stopping the others.
struct TReplayRecord {
    std::unique_ptr<TStormReplay> Replay;
    TStormReplayStatistic Stats;
    std::vector<std::string> Warnings;
};

// Gathers warnings from both stages in order: those of loading, then those of the calculation. An
// exception from either leaves this function and is handled per file by the command.
TReplayRecord LoadRecord(const std::string& FileName) {
    TReplayRecord rec;
    rec.Replay = LoadReplayForStatistics(FileName, rec.Warnings);
    rec.Stats.CalculateStatistic(*rec.Replay);
    for (const auto& w : rec.Stats.Warnings) rec.Warnings.push_back(w);
    return rec;
}

// Shared by players and observers, so a key changed here changes in both places of the output.
json TagJson(const TBattleTagInfo& t) {
    return {{"BattleTag", t.BattleTag}, {"HiddenTag", t.HiddenTag}, {"Id", t.Id}, {"Realm", t.Realm},
            {"Region", t.Region}};
}

json MainStatsJson(const TMainStats& s) {
    return {{"HeroDamage", s.HeroDamage}, {"DamageTaken", s.DamageTaken}, {"HealingDone", s.HealingDone}};
}

// The keys are part of the output format: renaming one breaks whoever reads it, even though the
// code here still compiles.
json PlayerJson(const TPlayer& p) {
    return {
        {"Name", p.Name},
        {"BatleTag", TagJson(p.BattleTag)},
        {"Toon", {{"Region", p.Toon.Region}, {"Realm", p.Toon.Realm}, {"Id", p.Toon.Id}}},
        {"HeroType", p.HeroType},
        {"HeroName", p.HeroName},
        {"HeroLevel", p.HeroLevel},
        {"PlayerLevel", p.PlayerLevel},
        {"BNPlayerId", p.BNPlayerId},
        {"Team", p.Team},
        {"WinState", p.WinState},
        {"DeathCount", p.DeathCount},
        {"SimpleDeath", p.SimpleDeath()},
        {"LastHitKills", p.LastHitKills},
        {"Takedowns", p.Takedowns},
        {"Deaths", p.Deaths},
        {"Assists", p.Assists},
        {"FullStats", MainStatsJson(p.FullStats)},
        {"TeamfightStats", MainStatsJson(p.TeamfightStats)},
        {"SelectedTalents", p.SelectedTalents},
        {"SiegeDamage", p.SiegeDamage},
        {"ExperienceContribution", p.ExperienceContribution},
        {"TimeSpentDead", p.TimeSpentDead},
        {"RawScores", p.RawScores},
        {"Mount", p.Mount},
    };
}

// This json type keeps its keys sorted by name, so the order written below is not the order in the
// output. Rec.Replay must still be set, as the version and the hash are read through it.
json RecordJson(const std::string& FileName, const TReplayRecord& Rec) {
    const TStormReplayStatistic& s = Rec.Stats;
    const TStormVersionInfo& v = Rec.Replay->Version;
    // Starting from an explicit array makes an empty draft come out as [] and not as null. The
    // same holds for the observers and players below.
    json draft = json::array();
    for (const auto& d : s.DraftInfo)
        draft.push_back({{"HeroType", d.HeroType}, {"IsBanned", d.IsBanned}, {"IsBlueTeam", d.IsBlueTeam}});
    json observers = json::array();
    for (const auto& o : s.Observers) observers.push_back(TagJson(o));
    json players = json::array();
    for (const auto& p : s.Players) players.push_back(PlayerJson(p));
    json j = {
        {"file", FileName},
        {"GameMode", GameModeName(s.GameMode)},
        {"WinnerTeam", s.WinnerTeam},
        {"GameEndTime", s.GameEndTime},
        {"MatchEndLoop", s.MatchEndLoop},
        {"MatchLength", MatchLengthSeconds(s.MatchEndLoop)},
        {"IsCompilted", s.IsCompleted},
        {"WithBots", s.WithBots},
        {"LocalizedMapName", s.LocalizedMapName},
        {"Timestamp", FormatISO8601(s.Timestamp)},
        {"Realm", s.Realm},
        {"MapFileCheckSum", s.MapFileCheckSum},
        {"ModMapFileCheckSum", s.ModMapFileCheckSum},
        {"TeamTakedowns", s.TeamTakedowns},
        {"TeamLevel", s.TeamLevel},
        {"ScoreNames", s.ScoreNames},
        {"DraftInfo", draft},
        {"Observers", observers},
        {"Version",
         {{"DataBuildVersion", v.DataBuildVersion},
          {"Major", v.Major},
          {"Minor", v.Minor},
          {"Revision", v.Revision},
          {"ProgBuild", v.ProgBuild},
          {"Region", v.Region}}},
        {"ReplayHash", Rec.Replay->ReplayHash.AsGUID()},
        {"Players", players},
    };
    // The key is absent when there were no warnings, so a reader has to allow for its being
    // missing.
    if (!Rec.Warnings.empty()) j["warnings"] = Rec.Warnings;
    return j;
}

void PrintSummary(std::ostream& out, const std::string& FileName, const TReplayRecord& Rec) {
    const TStormReplayStatistic& s = Rec.Stats;
    out << FileName << "\n";
    // A negative WinnerTeam means that no winner is known and is printed as "undecided"; 0 or more
    // is printed as the team's number.
    out << "  Mode: " << GameModeName(s.GameMode) << "   Map: " << s.LocalizedMapName
        << "   Length: " << FormatMatchLength(s.MatchEndLoop) << "   Winner: "
        << (s.WinnerTeam < 0 ? std::string("undecided") : "team " + std::to_string(s.WinnerTeam)) << "\n";
    out << "  Played: " << FormatISO8601(s.Timestamp) << "   Build: " << Rec.Replay->Version.DataBuildVersion
        << (s.WithBots ? "   With computer players" : "") << "\n";
    for (const auto& w : Rec.Warnings) out << "  Warning: " << w << "\n";
    for (const auto& p : s.Players) {
        char line[512];
        // Writes at most 511 characters and the closing zero, so overlong names shorten the line
        // and can't run past the buffer. The widths in the format only pad short values; they
        // don't cut long ones.
        std::snprintf(line, sizeof line,
                      "  team %d  %-16s %-22s %-14s lvl %2d  acct %4d  td %2d  k/d/a %2d/%2d/%2d  counted deaths %-5g"
                      " dmg %6d  heal %6d  ",
                      p.Team, p.Name.c_str(), p.BattleTag.BattleTag.c_str(), p.HeroType.c_str(), p.HeroLevel,
                      p.PlayerLevel, p.Takedowns, p.LastHitKills, p.Deaths, p.Assists, p.SimpleDeath(),
                      p.FullStats.HeroDamage, p.FullStats.HealingDone);
        out << line;
        bool first = true;
        // Talents are written straight to the stream, outside the fixed buffer. Empty entries are
        // skipped, and the flag, not the position, decides about the comma: "", "A", "", "B" gives
        // "A, B".
        for (const auto& t : p.SelectedTalents) {
            if (t.empty()) continue;
            out << (first ? "" : ", ") << t;
            first = false;
        }
        out << "\n";
    }
}

// The last replay's decoded trees are left to the end of the process, which takes their
// memory back at once; freeing them value by value would cost a tenth of the command.
void KeepUntilExit(std::unique_ptr<TStormReplay> Replay) {
    // Only the pointer is static. The vector behind it has no destructor run at exit, which is
    // what spares the freeing of its replays.
    static auto* kept = new std::vector<std::unique_ptr<TStormReplay>>;  // never destroyed, still reachable
    kept->push_back(std::move(Replay));
}

struct TStatsOptions {
    std::vector<std::string> Files;
    bool Json = false;
};

RegisterCommand reg("stats", "Print the match statistics of replay files", [](CLI::App& sub) {
    auto opts = std::make_shared<TStatsOptions>();
    sub.add_option("files", opts->Files, "Replay files")->required();
    sub.add_flag("--json", opts->Json, "One JSON object per file, one per line");
    return [opts]() {
        int rc = 0;
        for (const auto& f : opts->Files) {
            try {
                // Lives for one pass of the loop, so each earlier replay is freed before the next
                // is loaded and memory doesn't grow with the number of files.
                TReplayRecord rec = LoadRecord(f);
                if (opts->Json)
                    std::cout << JsonText(RecordJson(f, rec)) << "\n";
                else
                    PrintSummary(std::cout, f, rec);
                // Compares addresses, not names, so a file listed twice is still recognised as
                // last only at its final place. This must come after the printing, because the
                // move leaves rec.Replay null and both printers read through it.
                if (&f == &opts->Files.back()) KeepUntilExit(std::move(rec.Replay));
            } catch (const std::exception& e) {
                // Remembers the failure while the loop goes on, so one bad file among many gives
                // exit code 1.
                rc = 1;
                // In JSON mode the error is printed to stdout as an object with the file and the
                // message, so a failed file has its line there too.
                if (opts->Json)
                    std::cout << JsonText(json{{"file", f}, {"error", e.what()}}) << "\n";
                else
                    Fail(f + ": " + e.what());
            }
        }
        return rc;
    };
});

} // namespace
} // namespace selvaro::cli
