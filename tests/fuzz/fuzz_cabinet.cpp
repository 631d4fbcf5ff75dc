// Template packs of arbitrary bytes: reading a cabinet raises only its own error, keeps to
// the limits, every name that passes the check is a plain relative path, and names that pass
// together never name one place twice.
#include "services/Cabinet.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    TCabinetLimits limits;
    limits.MaxTotalSize = 1 << 20;
    limits.MaxFiles = 256;
    try {
        size_t total = 0;
        const std::vector<TCabinetEntry> entries = ReadCabinet(bytes, limits);
        // Names that pass together are distinct places: none twice, none both a file and a
        // folder (compared without regard to ASCII case).
        try {
            std::vector<std::string> names = CheckedPackNames(entries);
            for (auto& n : names)
                for (auto& c : n)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            const std::set<std::string> all(names.begin(), names.end());
            if (all.size() != names.size()) __builtin_trap();
            for (const auto& n : names)
                for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
                    if (all.count(n.substr(0, slash))) __builtin_trap();
        } catch (const ECabinetError&) {
        }
        for (const auto& e : entries) {
            total += e.Data.size();
            try {
                const std::string n = SafeRelativeName(e.Name);
                if (n.empty() || n[0] == '/' || n.find('\\') != std::string::npos) __builtin_trap();
                // No segment is empty or made of dots and spaces only ("..", ". ." and the like).
                size_t start = 0;
                while (start <= n.size()) {
                    size_t sep = n.find('/', start);
                    if (sep == std::string::npos) sep = n.size();
                    if (n.substr(start, sep - start).find_first_not_of(". ") == std::string::npos) __builtin_trap();
                    start = sep + 1;
                }
            } catch (const ECabinetError&) {
            }
        }
        if (total > limits.MaxTotalSize) __builtin_trap();
    } catch (const ECabinetError&) {
    }
    return 0;
}
