// Lutris game configurations of any shape: prefixes come back absolute and whole, or not at all.
#include "params/WineLocations.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& p : LutrisConfigPrefixes(text, "/home/player"))
        if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) __builtin_trap();
    return 0;
}
