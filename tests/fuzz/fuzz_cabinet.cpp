// Template packs of arbitrary bytes: reading a cabinet raises only its own error, keeps to
// the limits, and every name that passes the check is a plain relative path.
#include "services/Cabinet.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    TCabinetLimits limits;
    limits.MaxTotalSize = 1 << 20;
    limits.MaxFiles = 256;
    try {
        size_t total = 0;
        for (const auto& e : ReadCabinet(bytes, limits)) {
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
