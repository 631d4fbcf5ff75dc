// Sub-commands of selvaro-cli register themselves here, one source file per command,
// so that adding a command touches no shared file.
#pragma once

#include "params/Counters.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace selvaro::cli {

// Setup adds options to the sub-command and returns the action to run when it is chosen.
// The action returns the process exit code.
using CommandSetup = std::function<std::function<int()>(CLI::App& sub)>;

struct CommandInfo {
    std::string Name;
    std::string Description;
    CommandSetup Setup;
};

std::vector<CommandInfo>& Registry();

struct RegisterCommand {
    RegisterCommand(std::string name, std::string description, CommandSetup setup) {
        Registry().push_back({std::move(name), std::move(description), std::move(setup)});
    }
};

// Prints "selvaro-cli: <message>" to stderr; returns exit code 1.
int Fail(const std::string& message);

// Adds the user's decryption keys of the game storage: CASCKeys.txt in the settings folder
// (SettingsDir when given, else the usual one). Called before a storage is opened.
void LoadStorageKeys(const std::string& SettingsDir);

// "ARAM: Wins: 3, Losses: 1, Deaths: 5.00, Win rate: 75.0%", in the interface language; the
// mode gmUnknown is the total of all modes.
std::string CounterLine(const TSelvaro& Counters, TGameMode Mode);

} // namespace selvaro::cli
