// selvaro-cli locations: where the game's files were looked for, every place found, and
// which ones the program uses and why.
#include "CliCommands.h"

#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <filesystem>
#include <iostream>

namespace selvaro::cli {
namespace {

// Turns the two optional folders into path overrides, sets the paths up, loads the settings and
// then prints the global GameLocations. The calls depend on their order: the overrides have to be
// in place before the settings are read, and the printing relies on both steps being done. Outside
// Windows the output first lists prefixes and found places. On every platform it ends with the
// places in use and the reason for each. The run returns 0 even when nothing of the game was
// found, because that is a valid answer here.
int RunLocations(const std::string& AccountsDir, const std::string& SettingsDir) {
    TPathOverrides o;
    // An option left empty sets no override, so it counts the same as not being given.
    if (!AccountsDir.empty()) o.AccountsDir = AccountsDir;
    if (!SettingsDir.empty()) o.SettingsDir = SettingsDir;
    InitPaths(o);
    Settings.LoadSettings();
    const TLocationChoice& c = GameLocations;

#ifdef _WIN32
    std::cout << "The game runs on Windows: its Windows folders are used.\n";
#else
    if (c.Found.Prefixes.empty()) {
        std::cout << "No Wine prefix found.\n";
    } else {
        std::cout << "Wine prefixes:\n";
        for (const auto& p : c.Found.Prefixes) std::cout << "  " << p.Path << "  (" << p.Source << ")\n";
    }
    std::cout << "Found:\n";
    if (c.Found.Places.empty()) std::cout << "  nothing of the game\n";
    for (const auto& place : c.Found.Places) {
        std::error_code ec;
        // With an error code passed in, exists() reports a failed check as false instead of
        // throwing, so one unreadable place doesn't end the listing.
        const bool present = std::filesystem::exists(PathOf(place.Path), ec);
        std::cout << "  " << GameLocationKindName(place.Kind) << ": " << place.Path
                  << (place.Kind == glLobbyFile && !present ? "  (written while a match loads)" : "") << "  ("
                  << place.Source << ")\n";
    }
#endif

    std::cout << "Used:\n";
    for (size_t i = 0; i < c.Watched.size(); ++i) {
        const auto& w = c.Watched[i];
        std::cout << "  accounts: " << w.AccountsPath << "  (" << w.Reason << ")\n";
        std::cout << "    lobby file: " << w.BattleLobbyPath << "\n";
    }
    const std::string install = GameInstallationFolder();
    if (install.empty()) {
        std::cout << "  installation: none (" << c.InstallationReason << ")\n";
    } else {
        // A ReleaseDir setting is named as the reason before the stored one.
        std::cout << "  installation: " << install << "  ("
                  << (!Settings.ReleaseDir.empty() ? std::string("the ReleaseDir setting") : c.InstallationReason)
                  << ")\n";
    }
    std::cout << "  shared data (client cache for map files): " << CommonDataPath << "  (" << c.CommonDataReason
              << ")\n";
    std::cout << "  settings: " << SettingsPath << "\n";
    return 0;
}

RegisterCommand reg("locations", "Show where the game's replays, lobby file, installation and client cache were found",
                    [](CLI::App& sub) {
                        // CLI11 keeps references to these strings and fills them while parsing,
                        // after this function has returned. Shared ownership by the returned
                        // handler keeps them alive until then.
                        auto accounts = std::make_shared<std::string>();
                        auto settings = std::make_shared<std::string>();
                        sub.add_option("--accounts", *accounts, "Accounts folder given explicitly (wins over what is found)");
                        sub.add_option("--settings", *settings, "Settings folder (its ReleaseDir names the installation)");
                        return [accounts, settings]() { return RunLocations(*accounts, *settings); };
                    });

} // namespace
} // namespace selvaro::cli
