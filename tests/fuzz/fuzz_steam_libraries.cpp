// Steam library lists of any shape: library folders come back absolute and whole, or not at all.
#include "params/WineLocations.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& p : SteamLibraryFolders(text, "/home/player"))
        if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) __builtin_trap();
    return 0;
}
