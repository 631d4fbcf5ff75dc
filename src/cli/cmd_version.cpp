#include "CliCommands.h"

#include <iostream>

namespace selvaro::cli {
namespace {
RegisterCommand reg("version", "Print the program version", [](CLI::App&) {
    return []() {
        std::cout << "selvaro-cli 0.1.0\n";
        return 0;
    };
});
} // namespace
} // namespace selvaro::cli
