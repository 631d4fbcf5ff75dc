// show REPLAY [--storage DIR] [--cache-server URL] [--settings DIR] [--lang CODE] [--offline] [--json]
//
// What the replay viewer shows of a replay: length, takedowns, levels and winner; per player
// the statistics line and the talents with their localized names and tooltips; the chat, the
// raw scores and the draft. Game data comes from the local installation when it is the
// replay's build, else from the game-data cache (downloading from the cache server once).
#include "CliCommands.h"

#include "app/JsonText.h"
#include "app/MatchJson.h"
#include "app/ReplayView.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "services/GameDataSetup.h"
#include "services/uDM.h"

#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>
#include <sstream>

namespace selvaro::cli {
namespace {

using json = nlohmann::ordered_json;

// Loads one replay into a TReplayView and prints that view as text or as one JSON object. Settings
// come first, command options then replace single values, and the resulting game-data object is
// handed to the loader that fills the view. Both printers work from the finished view alone.
// Results go to stdout and problems to stderr, so the output can be piped even when there are
// warnings.
constexpr uint16_t cComputerText = 196;  // what stands for a computer player's battle tag

struct TShowOptions {
    std::string Replay;
    std::string Storage;
    std::string CacheServer;
    std::string SettingsDir;
    std::string Language;
    bool Offline = false;
    bool Json = false;
};

// Relies on the caller having ruled out an empty player list. Chat and draft headings appear only
// when there is something under them, while the scores heading is always printed.
void PrintText(const TReplayView& v) {
    std::cout << v.File << "\n";
    std::cout << "Build " << v.Build << ", game data " << (v.GameData ? "yes" : "no") << "\n";
    // Only 0 and 1 name a team; a winner of any other value is printed as "none".
    const char* winner = v.Winner == 0 ? "blue" : v.Winner == 1 ? "red" : "none";
    std::cout << "Length " << v.Length << ", winner " << winner << "; blue " << v.Takedowns[0] << " takedowns, level "
              << v.Levels[0] << "; red " << v.Takedowns[1] << " takedowns, level " << v.Levels[1] << "\n";
    std::cout << "\nPlayers (last hits / assists / deaths / siege / hero damage / healing / damage taken):\n";
    for (const auto& p : v.Players) {
        std::cout << std::setw(2) << p.Index << " " << (p.Team == 0 ? "blue" : "red ") << " " << p.Hero << " ("
                  << p.HeroId << ") " << (p.Computer ? GetText(cComputerText) : p.BattleTag) << "  " << p.LastHits
                  << " / " << p.Assists << " / " << p.Deaths << " / " << p.SiegeDamage << " / " << p.Full.HeroDamage << " / "
                  << p.Full.HealingDone << " / " << p.Full.DamageTaken << "\n";
        // The build line is left out without game data, but the talents below are still listed.
        if (v.GameData) std::cout << "     " << p.TalentBuild << "\n";
        for (const auto& t : p.Talents) {
            // An entry may be empty, and it is skipped before anything is read through it.
            if (!t) continue;
            // A copy, because the view is const and the line breaks are replaced for printing.
            std::string tooltip = t->Tooltip;
            // Puts the tooltip on one line: "a\r\nb" becomes "a / b". Each pass searches from the
            // start again, and the loop ends because the replacement text contains no line break
            // itself.
            for (size_t at; (at = tooltip.find("\r\n")) != std::string::npos;) tooltip.replace(at, 2, " / ");
            // Without game data the talent's id stands for it.
            std::cout << "     " << t->Tier << "." << t->Column << " " << t->Name << (tooltip.empty() ? "" : ": ")
                      << tooltip << "\n";
        }
    }
    if (!v.Chat.empty()) {
        std::cout << "\nChat:\n";
        for (const auto& line : v.Chat) std::cout << line << "\n";
    }
    if (!v.Draft.empty()) {
        std::cout << "\nDraft:\n";
        for (const auto& d : v.Draft)
            std::cout << (d.Team == 0 ? "blue " : "red  ") << (d.Banned ? "ban  " : "pick ") << d.Hero << " ("
                      << d.HeroId << ")\n";
    }
    std::cout << "\nScores:\n";
    // ScoreNames and Scores run in parallel, so row r of Scores must exist for name r. Each row is
    // printed as the name followed by its values, separated by tabs.
    for (size_t r = 0; r < v.ScoreNames.size(); ++r) {
        std::cout << v.ScoreNames[r];
        for (int32_t x : v.Scores[r]) std::cout << "\t" << x;
        std::cout << "\n";
    }
}

// Returns 0 when a view was printed, 3 when loading ended without anything to show, and the result
// of Fail when the settings folder can't be made or loading throws.
int Run(const TShowOptions& o) {
    TPathOverrides paths;
    if (!o.SettingsDir.empty()) paths.SettingsDir = o.SettingsDir;
    if (!InitPaths(paths)) return Fail("cannot create the settings folder " + SettingsPath);
    Settings.LoadSettings();
    // Taken after LoadSettings so that it reflects the loaded values. The options below change
    // only this local object, not the global settings.
    TGameDataSettings settings = GameDataSettingsNow();
    if (!o.Storage.empty()) settings.ReleaseDir = o.Storage;
    if (!o.CacheServer.empty()) settings.CacheServer = o.CacheServer;
    if (!o.Language.empty()) settings.Language = o.Language;
    // Assigned without a condition, unlike the three values above, so the flag alone decides
    // whether requests are allowed.
    settings.Offline = o.Offline;
    // Owns the object that dm refers to, so it has to stay in scope while the view is loaded.
    auto gameData = MakeGameData(settings);
    TDM& dm = *gameData;
    TReplayView view;
    TReplayViewResult result;
    try {
        result = LoadReplayView(o.Replay, dm, view);
    } catch (const std::exception& e) {
        return Fail(GetText(105) + " (" + o.Replay + ": " + e.what() + ")");
    }
    // A result of Ready with no players is treated like a failed load, so the printers never get
    // an empty player list.
    if (result != TReplayViewResult::Ready || view.Players.empty()) {
        // Nothing shown is a failure for whoever runs this.
        std::cerr << "selvaro-cli: " << GetText(197) << "\n";
        return 3;
    }
    // Missing game data is not a failure: the reason goes to stderr, the view is still printed and
    // the exit code stays 0.
    if (!view.GameData) std::cerr << "selvaro-cli: " << view.GameDataProblem << "\n";
    if (const std::string note = TextLanguageNote(view); !note.empty()) std::cerr << "selvaro-cli: " << note << "\n";
    for (const auto& w : view.Warnings) std::cerr << "selvaro-cli: " << w << "\n";
    if (o.Json) std::cout << JsonText(ReplayViewJson(view)) << "\n";
    else PrintText(view);
    return 0;
}

RegisterCommand reg("show", "Show a replay as the replay viewer does, with the game's names and tooltips of its build",
                    [](CLI::App& sub) -> std::function<int()> {
                        // The options below are bound to fields of this block, which the returned
                        // handler shares, so the parsed values are still there when the command
                        // runs.
                        auto o = std::make_shared<TShowOptions>();
                        sub.add_option("REPLAY", o->Replay, "Replay file")->required();
                        sub.add_option("--storage", o->Storage, "Game folder with the local storage (default: the release folder setting)");
                        sub.add_option("--cache-server", o->CacheServer, "Base address of the game-data cache server (default: the cache.server setting)");
                        sub.add_option("--settings", o->SettingsDir, "Settings folder holding Cache.sdb and Cache/");
                        sub.add_option("--lang", o->Language, "Language code of the game texts (default: the game-text language setting, else the game client's language, else the interface language's)");
                        sub.add_flag("--offline", o->Offline, "No requests: only the local installation and the cache");
                        sub.add_flag("--json", o->Json, "Print one JSON object");
                        return [o]() { return Run(*o); };
                    });

} // namespace
} // namespace selvaro::cli
