// The lobby file the game writes while a match loads ("replay.server.battlelobby" in its
// temporary folder), read on its own: who is in the match, in which team when the file says so,
// the match's map files and whether it is a custom game. The file names no game build, so the
// layouts are tried until one reads the whole file.
#pragma once

#include "replay/BattleTagInfo.h"
#include "replay/StormReplay.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvaro {

struct TLobbyPlayer {
    std::string Name;       // the battle tag without its number, else the account's global name
    std::string BattleTag;  // as shown ("Name#1234"), else the global name
    TToonHandle Toon;
    std::string ToonText;   // "<region>-<program>-<realm>-<id>", such as "2-Hero-1-4929240"
    int Slot = -1;          // the lobby slot
    int Team = -1;          // 0 or 1; -1 when the file does not tell
};

struct TLobbyFile {
    int32_t LayoutBuild = 0;  // a build whose layout read the file
    std::vector<TLobbyPlayer> Players;
    bool Custom = false;      // a custom game (not from matchmaking)
    std::string MapHashS2MA, MapHashS2MH;  // the map's files; empty when not named
    TStormVersionInfo Version;  // LayoutBuild and the realm code, for looking up the map
};

// Reads a whole lobby file: first with the layout of HintBuild (0: none), then with every other
// layout, newest first. Raises EMPQParser when no layout reads all of it (a file cut short, a
// file still being written, a damaged one), when it names no player, when it is larger than a
// lobby can be (MaxLobbySize) or when Cancel is set before a layout is tried. The values of
// each layout's attempt are held within the lobby's memory limit (MaxLobbyValueMemory).
TLobbyFile ReadLobbyFile(const std::vector<uint8_t>& Bytes, int32_t HintBuild = 0,
                         const std::atomic<bool>* Cancel = nullptr);

// The lobby's players from a decoded lobby tree (as a replay carries it).
std::vector<TLobbyPlayer> LobbyPlayers(const TTrackerEventData& Battlelobby);

} // namespace selvaro
