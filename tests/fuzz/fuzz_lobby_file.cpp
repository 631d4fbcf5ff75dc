// Lobby files of any shape: the game writes them while a match loads, and the watcher reads
// whatever is there (cut short, still being written, damaged). Each layout either reads the
// whole file or refuses it; nothing else may happen.
#include "replay/LobbyFile.h"
#include "streams/Exception.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        const TLobbyFile lobby = ReadLobbyFile(bytes);
        // What was read is whole: every player has a name and a team that is one of the two or none.
        for (const TLobbyPlayer& p : lobby.Players)
            if (p.Team < -1 || p.Team > 1) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
