#include "CliCommands.h"
#include "app/uMain.h"
#include "gamedata/CASCStorage.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "services/Updater.h"
#include "streams/MemoryTrim.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>

namespace selvaro::cli {

std::vector<CommandInfo>& Registry() {
    static std::vector<CommandInfo> commands;
    return commands;
}

int Fail(const std::string& message) {
    std::cerr << "selvaro-cli: " << message << "\n";
    return 1;
}

void LoadStorageKeys(const std::string& SettingsDir) {
    // Only read: nothing is created for it.
    const std::string folder = SettingsDir.empty() ? selvaro::DefaultSettingsFolder() : SettingsDir;
    selvaro::LoadCASCKeysFile(selvaro::JoinPath(folder, "CASCKeys.txt"));
}

// The UI text naming the total of all modes.
constexpr uint16_t kAllModesText = 204;

std::string CounterLine(const TSelvaro& Counters, TGameMode Mode) {
    std::string text = FormatCounterText(Counters.Stats[Mode]);
    for (size_t p; (p = text.find('\x02')) != std::string::npos;) text.replace(p, 1, ", ");
    return (Mode == gmUnknown ? GetText(kAllModesText) : GameModeDisplayName(Mode)) + ": " + text;
}

} // namespace selvaro::cli

int main(int argc, char** argv) {
    using namespace selvaro::cli;
    selvaro::KeepFreedMemoryReturnable();  // `watch` runs for hours beside the game
    // Messages from the UI text table follow the interface language: the system's, or the
    // setting of the settings folder a command loads.
    selvaro::FollowUiLanguageSetting(selvaro::Settings);
    CLI::App app{"Selvaro command line: inspect and dump replays, watch and serve, maintenance"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "selvaro-cli " + selvaro::ProgramFileVersion());

    auto& commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const CommandInfo& a, const CommandInfo& b) { return a.Name < b.Name; });
    std::function<int()> action;
    std::vector<std::pair<CLI::App*, std::function<int()>>> actions;
    for (auto& c : commands) {
        CLI::App* sub = app.add_subcommand(c.Name, c.Description);
        actions.emplace_back(sub, c.Setup(*sub));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    // A settings file that did not load whole is told of whatever command loads it.
    selvaro::Settings.OnLoadProblem = [](const selvaro::TSettings::TLoadProblem& p) {
        std::cerr << "selvaro-cli: " << p.File << " did not load whole (" << p.Reason
                  << "): the lines that could be read are used; "
                  << (p.KeptAs.empty() ? "it could not be copied aside and will not be written over"
                                       : "the file as it was is kept as " + p.KeptAs)
                  << "\n";
    };
    for (auto& [sub, act] : actions) {
        if (sub->parsed()) {
            try {
                return act();
            } catch (const std::exception& e) {
                return Fail(e.what());
            }
        }
    }
    return 0;
}
