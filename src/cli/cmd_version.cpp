/*
 * Registers the version subcommand, whose action prints the program's file version and ends with
 * exit code 0.
 */
#include "CliCommands.h"
#include "services/Updater.h"

#include <iostream>

namespace selvaro::cli {
namespace {
RegisterCommand reg("version", "Print the program version", [](CLI::App&) {
    return []() {
        std::cout << "selvaro-cli " << ProgramFileVersion() << "\n";
        return 0;
    };
});
} // namespace
} // namespace selvaro::cli
