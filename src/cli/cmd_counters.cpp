// "counters": shows the settings paths and the stored counters, counts replays into them
// (running the action events as the program does), expands a text with the counter
// variables, and resets counters.
#include "CliCommands.h"

#include "params/Events.h"
#include "params/uParams.h"
#include "replay/StormReplay.h"

#include <iostream>

namespace selvaro::cli {
namespace {

// Runs its steps in a fixed order, whatever order the options were typed in: folders, stored
// settings, battle tag, reset, counting, printing. The options can therefore be combined in one
// call. The live counters start from the stored ones, every replay given is counted into them in
// turn, and the final output is taken from them. A replay that fails is reported and the next one
// still gets its turn.
RegisterCommand reg("counters", "Show, count into, format or reset the stored counters", [](CLI::App& sub) {
    struct Options {
        std::string SettingsDir, AccountsDir, Format, Battletag;
        std::vector<std::string> Replays;
        bool ResetAll = false, Paths = false;
    };
    auto o = std::make_shared<Options>();
    sub.add_option("--settings,--settings-dir", o->SettingsDir, "Settings folder (else $SELVARO_SETTINGS_DIR, else Documents/Selvaro)");
    sub.add_option("--accounts,--accounts-dir", o->AccountsDir, "Replay accounts folder (else $SELVARO_ACCOUNTS_DIR)");
    sub.add_option("--count", o->Replays, "Replays to count, in order, then run the action events");
    sub.add_option("--battletag", o->Battletag, "Battle tag to count for (default: the one in Settings.ini)");
    sub.add_option("--format", o->Format, "Print this text with the counter variables expanded");
    sub.add_flag("--reset-all", o->ResetAll, "Zero every counter");
    sub.add_flag("--paths", o->Paths, "Print the folders in use");
    return [o]() {
        TPathOverrides paths;
        if (!o->SettingsDir.empty()) paths.SettingsDir = o->SettingsDir;
        if (!o->AccountsDir.empty()) paths.AccountsDir = o->AccountsDir;
        if (!InitPaths(paths)) return Fail("cannot create the settings folder " + CachePath);
        if (o->Paths) {
            std::cout << "settings " << SettingsPath << "\naccounts " << AccountsPath << "\ncache " << CachePath
                      << "\nlobby " << BattleLobbyPath << "\n";
        }
        Settings.LoadSettings();
        // Has to come after loading, so that the given tag takes the place of the stored one
        // before any replay is counted.
        if (!o->Battletag.empty()) Settings.Battletag = o->Battletag;
        TLiveCounters live;
        live.Set(Settings.Stats);
        // Done before counting, so --reset-all together with --count counts from zero.
        if (o->ResetAll) {
            Settings.SaveStats(live.ResetAll());
        }
        int failures = 0;
        for (const auto& file : o->Replays) {
            // New objects for each file, so that nothing of one replay reaches the statistics of
            // the next.
            TStormReplay replay;
            TStormReplayStatistic rs;
            try {
                replay.LoadFromFile(file, ReplayFilesForStatistics);
                rs.CalculateStatistic(replay);
            } catch (const std::exception& e) {
                // A file that cannot be loaded or evaluated changes no counter and runs no action;
                // it only marks the run as failed.
                std::cerr << file << ": " << e.what() << "\n";
                ++failures;
                continue;
            }
            const auto u = UpdateCountersAndRunActions(
                Settings, live, rs, [&](const std::string& m) { std::cerr << file << ": " << m << "\n"; });
            std::cout << file << ": " << GameModeDisplayName(rs.GameMode) << (u.NewReplay ? " new game" : " repeat")
                      << ", actions run " << u.ActionsRun << "\n";
            // A replay can load well and still not be counted, which fails the run too. A repeat
            // does not by itself.
            if (!u.Counted) ++failures;
        }
        // Taken after the loop, so the output includes the replays just counted.
        const TSelvaro stat = live.Get();
        // A given text replaces the usual list of counters instead of adding to it.
        if (!o->Format.empty()) {
            std::cout << stat.FormatString(o->Format, Settings.CurrentStat) << "\n";
        } else {
            // Named as the interface names them, the total first.
            for (int m = gmUnknown; m < GameModeCount; ++m)
                if (m != gmEvent) std::cout << CounterLine(stat, static_cast<TGameMode>(m)) << "\n";
            std::cout << "last game " << GuidToString(stat.LastMap) << "\n";
        }
        // The number of failures is not passed on: one or twenty both give exit code 1.
        return failures ? 1 : 0;
    };
});

} // namespace
} // namespace selvaro::cli
