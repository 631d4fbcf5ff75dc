// A replay or save file as the program reads it: TStormReplay loads every part (details,
// init data, lobby, event streams, attributes) into value trees and event lists.
#pragma once

#include "replay/BattleTagInfo.h"
#include "replay/ReplayEvents.h"
#include "replay/StormReplayProtocols.h"
#include "replay/ValueTree.h"
#include "streams/Exception.h"
#include "streams/MPQLib.h"
#include "streams/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

enum TReplayFile : uint8_t {
    rfDetail,
    rfInitData,
    rfTrackerEvents,
    rfGameEvents,
    rfMessageEvents,
    rfAttributes,
    rfBattlelobby,
    // With rfBattlelobby: every part of the lobby is built (the dump). Without it only the parts
    // the program reads are (accounts and players, the game's files and modules); the rest,
    // most of the lobby's decoding work, is passed over by its size.
    rfWholeLobby,
};
using TReplayFiles = uint8_t;  // bit set of TReplayFile
constexpr TReplayFiles ReplayFilesAll = 127;  // every part; the lobby as the program reads it
constexpr TReplayFiles ReplayFilesNoLobby = 63;
constexpr TReplayFiles ReplayFileBit(TReplayFile f) { return static_cast<TReplayFiles>(1u << f); }
// What the statistics, the counters and the conditions read: every part but the game and the
// message events, which are most of a replay's decoding work and memory. The viewer (chat) and
// the dump load everything.
constexpr TReplayFiles ReplayFilesForStatistics =
    ReplayFilesAll & static_cast<TReplayFiles>(~(ReplayFileBit(rfGameEvents) | ReplayFileBit(rfMessageEvents)));

struct TStormVersionInfo {
    int32_t DataBuildVersion = 0;  // the build used for every table selection
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Revision = 0;
    int32_t ProgBuild = 0;
    std::string Region;  // realm code from the lobby file; empty without one
};

struct TMD5Hash {
    std::array<uint8_t, 16> bytes{};
    uint32_t A() const { return Word(0); }
    uint32_t B() const { return Word(1); }
    uint32_t C() const { return Word(2); }
    uint32_t D() const { return Word(3); }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" reading the bytes as a GUID (first three
    // groups little-endian).
    std::string AsGUID() const;
    std::string Hex() const;  // 32 lower-case hex digits
    bool operator==(const TMD5Hash&) const = default;

private:
    uint32_t Word(int i) const {
        return uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    }
};

struct TModInfo {
    uint32_t Id = 0;
    TBattleTagInfo Author;
    std::string HashS2MA;  // 64 lower-case hex digits
    std::string HashS2MH;
    uint8_t Priority = 0;
    std::vector<TModInfo*> Dependencies;  // into the same list; nullptr when not found
};

struct TModLoaderInfo {
    // Never resized after Init, so the Dependencies pointers stay valid.
    std::vector<TModInfo> Mods;

    TModLoaderInfo() = default;
    TModLoaderInfo(const TModLoaderInfo&) = delete;
    TModLoaderInfo& operator=(const TModLoaderInfo&) = delete;

    void Init(const TTrackerEventData& Battlelobby);
    void Clear() { Mods.clear(); }
    TModInfo* GetMap();      // the single mod with Priority 0
    TModInfo* GetMainMod();  // the first dependency of the map
    TModInfo* GetModExt();   // the single mod with Priority 1
};

using TAttributeType = uint32_t;

struct TAttributeData {
    uint32_t Namespace = 0;
    std::array<uint8_t, 4> Value{};  // stored bytes last to first, zero bytes skipped
    // The value bytes up to the first zero byte, as text.
    std::string AsText() const;
};

class TAttributeEvents {
public:
    // Raises on a short read and (with an empty message) on a repeated scope and id.
    explicit TAttributeEvents(TStream& ASource);

    uint8_t Source = 0;
    uint32_t mapNamespace = 0;
    // scope (16 for the whole match, else init-data slot + 1) -> attribute id -> data
    std::map<uint8_t, std::map<TAttributeType, TAttributeData>> attributes;
};

// Battle tag of one lobby playersInfo entry.
TBattleTagInfo ExtractBattleTag(const TTrackerEventData& PlayerInfo);
// All playersInfo entries of a decoded lobby, in order.
std::vector<TBattleTagInfo> ExtractBattleTags(const TTrackerEventData& Battlelobby);

// The largest lobby the program reads, inside a replay or as the file the game writes while a
// match loads. Real ones stay far below (280 KB in the longest matches seen).
constexpr uint32_t MaxLobbySize = 4u << 20;
// The most memory the decoded values of a lobby may take. A real lobby of 280 KB decodes whole
// into about 3 MB (the parts counting reads into 60 KB), so any lobby of the largest size fits;
// the values of a crafted one, made of the smallest fields, could take hundreds of times its size.
constexpr size_t MaxLobbyValueMemory = 64u << 20;

// The largest size each inner file may claim in the archive's tables. Real replays stay far
// below (in the longest matches seen: tracker events 8.4 MB, game events 4.4 MB, lobby 280 KB,
// init data 140 KB, details 1.5 KB); a file that claims more is damaged or made to exhaust
// memory, and is refused before any of it is decompressed.
struct TReplayPartLimits {
    uint32_t Details = 1u << 20;
    uint32_t InitData = 16u << 20;
    uint32_t TrackerEvents = 128u << 20;
    uint32_t Attributes = 1u << 20;
    uint32_t GameEvents = 256u << 20;
    uint32_t MessageEvents = 16u << 20;
    uint32_t Battlelobby = MaxLobbySize;
    // Not a size in the tables: the memory the lobby's decoded values may take.
    size_t LobbyValues = MaxLobbyValueMemory;
};

class TStormReplay {
public:
    TStormReplay() = default;
    TStormReplay(const TStormReplay&) = delete;
    TStormReplay& operator=(const TStormReplay&) = delete;

    void LoadFromFile(const std::string& FileName, TReplayFiles NeedLoad);
    // Takes ownership of ASource when ANeedCloseStream is set (also on failure).
    void LoadFromStream(TStream* ASource, bool ANeedCloseStream, TReplayFiles NeedLoad);

    // One part from the given stream (an inner file), replacing the previous tree. Every part
    // must be decoded to its last byte; bytes left over raise EMPQParser. Details that are not
    // a match record (no player list, title or time) are refused too.
    void LoadDetail(TStream* ASource, bool CloseStream);
    void LoadInitData(TStream* ASource, bool CloseStream);
    void LoadTrackerEvents(TStream* ASource, bool CloseStream);
    void LoadGameEvents(TStream* ASource, bool CloseStream);
    void LoadMessageEvents(TStream* ASource, bool CloseStream);
    void LoadAttributes(TStream* ASource, bool CloseStream);
    // Reads nothing for builds up to 38792. Raises "Can't read all" when bytes remain, and
    // EMPQParser when the values would take more memory than PartLimits.LobbyValues. Builds
    // only the parts the program reads unless Whole (see rfWholeLobby).
    void LoadBattlelobby(TStream* ASource, bool CloseStream, bool Whole = true);

    TMPQUserDataHeader FHeader;
    std::unique_ptr<TTrackerEventData> Header;
    std::unique_ptr<TTrackerEventData> Detail;
    std::unique_ptr<TTrackerEventData> InitData;
    std::unique_ptr<TTrackerEventData> Battlelobby;
    std::unique_ptr<TTrackerEvents> TrackerEvents;
    std::unique_ptr<TTrackerEvents> GameEvents;
    std::unique_ptr<TTrackerEvents> MessageEvents;
    std::unique_ptr<TAttributeEvents> Attributes;
    TStormVersionInfo Version;
    TMD5Hash ReplayHash;
    TModLoaderInfo ModInfo;
    // Size limits applied by LoadFromStream (tests lower them).
    TReplayPartLimits PartLimits;

    // The part being loaded when the last load failed ("header", "details", "initdata",
    // "tracker", "attributes", "game", "message", "lobby"); empty when none failed.
    const std::string& FailedPart() const { return FFailedPart; }

private:
    std::string FFailedPart;
};

} // namespace selvaro
