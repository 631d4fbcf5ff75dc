// Loading of every part of a replay or save file, the attribute records, the mod list and
// the battle tags of the lobby file.
#include "replay/StormReplay.h"

#include "streams/BitStream.h"
#include "streams/MD5.h"
#include "streams/MPQLib.h"

#include <cstdio>
#include <cstring>

namespace selvaro {

namespace {

// Builds up to and including this one are skipped by LoadBattlelobby.
constexpr int32_t LastBuildWithoutLobby = 38792;

std::string Hex(std::span<const uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// These three helpers let a path through the tree be written as nested calls. A missing step gives
// nullptr, which passes through the remaining steps, and IntOf finally turns it into 0, so callers
// can't tell a missing number from a real zero.
const TTrackerEventData* Child(const TTrackerEventData* v, int64_t i) { return v ? v->GetItem(i) : nullptr; }
const TTrackerEventData* Named(const TTrackerEventData* v, std::string_view n) { return v ? v->GetByName(n) : nullptr; }
int64_t IntOf(const TTrackerEventData* v) { return v ? v->vInt : 0; }

// A part decoded from a stream must end where the stream ends: bytes left over mean the
// data is damaged or padded on purpose (a stream of zeros decodes as a few empty values).
void RefuseLeftOver(TStream& Source, const char* Part) {
    const int64_t size = Source.Size();
    const int64_t pos = Source.Position();
    // A part of 120 bytes whose value ended at 100 is refused with "20 of 120 bytes left over".
    if (pos < size)
        throw EMPQParser(std::string(Part) + ": " + std::to_string(size - pos) + " of " + std::to_string(size) +
                         " bytes left over after the decoded value");
}

// Frees an owned stream when the scope ends.
struct TStreamGuard {
    TStream* S;
    bool Own;
    // The destructor also runs when decoding throws, so a loader that was handed a stream frees it
    // on failure too.
    ~TStreamGuard() {
        if (Own) delete S;
    }
};

} // namespace

// ---- small records -----------------------------------------------------------------------

std::string TMD5Hash::Hex() const { return selvaro::Hex(bytes); }

std::string TMD5Hash::AsGUID() const {
    // The text is 38 characters, braces and dashes included, and the terminating zero still fits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", A(),
                  unsigned(bytes[4] | bytes[5] << 8), unsigned(bytes[6] | bytes[7] << 8), bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
}

std::string TAttributeData::AsText() const {
    std::string s;
    // The text ends at the first zero byte, or at the end of the array when there is none.
    for (uint8_t b : Value) {
        if (!b) break;
        s += static_cast<char>(b);
    }
    return s;
}

// Reads one source byte, a four-byte namespace and a four-byte count, then that many records of 13
// bytes: namespace in 0 to 3, id in 4 to 7, scope in 8, value in 9 to 12. The numbers are stored
// low byte first.
TAttributeEvents::TAttributeEvents(TStream& ASource) {
    ASource.ReadBuffer(&Source, 1);
    uint8_t b[4];
    ASource.ReadBuffer(b, 4);
    // Built byte by byte so that the result doesn't depend on the machine's byte order: 01 02 00
    // 00 gives 513.
    mapNamespace = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    ASource.ReadBuffer(b, 4);
    const uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t r[13];
        ASource.ReadBuffer(r, 13);  // a count beyond the data ends here with a read error
        TAttributeData d;
        d.Namespace = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
        const TAttributeType id = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
        const uint8_t scope = r[8];
        // The value is stored backwards and padded with zeros. Bytes 31 30 00 00 at 9 to 12 are
        // walked from the end, the zeros are skipped, and the text becomes "01".
        int k = 0;
        for (int j = 12; j >= 9; --j)
            if (r[j]) d.Value[static_cast<size_t>(k++)] = r[j];
        auto& inner = attributes[scope];
        // An id may occur once per scope; a repeat is refused instead of silently keeping one of
        // the two. The same id under another scope is fine.
        if (!inner.emplace(id, d).second) throw EMPQParser("");
    }
}

// ---- lobby identities and mods -----------------------------------------------------------

TBattleTagInfo ExtractBattleTag(const TTrackerEventData& PlayerInfo) {
    TBattleTagInfo info;
    const TTrackerEventData* unk1 = Named(&PlayerInfo, "m_Unk1");
    const TTrackerEventData* toon = Named(unk1, "m_toon");
    info.Region = static_cast<int32_t>(IntOf(Named(toon, "m_region")));
    info.Realm = static_cast<int32_t>(IntOf(Named(toon, "m_realm")));
    info.Id = IntOf(Named(toon, "m_id"));
    // Each step may be missing, in which case HiddenTag keeps its initial value.
    const TTrackerEventData* name = Named(Named(Named(unk1, "m_Name"), "m_stringToon"), "m_globalName");
    if (name) info.HiddenTag = name->AsString();
    const TTrackerEventData* tag = Named(&PlayerInfo, "m_TagInfo");
    // HiddenTag must be filled before this line, as it stands in when the optional tag is absent.
    info.BattleTag = (tag && tag->Optional()) ? tag->Optional()->AsString() : info.HiddenTag;
    return info;
}

std::vector<TBattleTagInfo> ExtractBattleTags(const TTrackerEventData& Battlelobby) {
    std::vector<TBattleTagInfo> out;
    const TTrackerEventData* players = Battlelobby.GetItem(8);
    if (!players) return out;
    // Every list element gives one entry, even if its fields are missing, so positions in the
    // result match positions in the lobby's player list.
    for (const TTrackerEventData& p : players->Structure().DataArray()) out.push_back(ExtractBattleTag(p));
    return out;
}

// Joins several lobby lists into Mods. The handles, the used modules and the second handle list
// are matched by position, while the parameters are matched by module id. The ids must therefore
// be filled in before the parameters are read.
void TModLoaderInfo::Init(const TTrackerEventData& Battlelobby) {
    Mods.clear();
    const TTrackerEventData* handles = Child(Child(&Battlelobby, 0), 1);
    const int32_t n = handles ? handles->Count() : 0;
    // The vector gets its final size here. Dependencies will hold pointers to its elements, so
    // adding or removing elements later would leave them dangling.
    Mods.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const TTrackerEventData* hash = Child(Child(handles, i), 2);
        if (hash) Mods[static_cast<size_t>(i)].HashS2MA = Hex(hash->Blob());
    }
    const TTrackerEventData* used = Child(Child(&Battlelobby, 2), 3);
    // The handle list decides how many modules there are; surplus entries in the other lists are
    // ignored, and modules beyond a shorter list keep their initial values.
    for (int32_t i = 0; i < n && used && i < used->Count(); ++i) {
        const TTrackerEventData* m = Child(used, i);
        Mods[static_cast<size_t>(i)].Id = static_cast<uint32_t>(IntOf(Child(Child(m, 0), 0)));
        const TTrackerEventData* prio = Child(m, 1);
        // Only the first byte of the blob counts as the priority, so an empty blob has to be ruled
        // out first.
        if (prio && !prio->Blob().empty()) Mods[static_cast<size_t>(i)].Priority = prio->Blob()[0];
    }
    const TTrackerEventData* s2mh = Child(&Battlelobby, 4);
    for (int32_t i = 0; i < n && s2mh && i < s2mh->Count(); ++i) {
        const TTrackerEventData* hash = Child(Child(s2mh, i), 2);
        if (hash) Mods[static_cast<size_t>(i)].HashS2MH = Hex(hash->Blob());
    }
    // Compares as 64-bit numbers, so an id too large for 32 bits matches nothing instead of being
    // cut down to some other module's id. If two modules share an id, the first one is found.
    auto find = [this](int64_t id) -> TModInfo* {
        for (TModInfo& m : Mods)
            if (static_cast<int64_t>(m.Id) == id) return &m;
        return nullptr;
    };
    const TTrackerEventData* params = Child(&Battlelobby, 3);
    const int32_t pn = params ? params->Count() : 0;
    for (int32_t i = 0; i < pn; ++i) {
        const TTrackerEventData* p = Child(params, i);
        TModInfo* mod = find(IntOf(Child(Child(p, 0), 0)));
        if (!mod) continue;
        const TTrackerEventData* name = Named(Named(p, "m_stringToon"), "m_globalName");
        if (name) mod->Author.HiddenTag = name->AsString();
        const TTrackerEventData* toon = Named(p, "m_toon");
        mod->Author.Realm = static_cast<int32_t>(IntOf(Named(toon, "m_realm")));
        mod->Author.Id = IntOf(Named(toon, "m_id"));
        mod->Author.Region = static_cast<int32_t>(IntOf(Named(toon, "m_region")));
        // A second parameter record for the same module replaces the earlier list instead of
        // extending it.
        mod->Dependencies.clear();
        const TTrackerEventData* deps = Named(p, "ModDependencies");
        const int32_t dn = deps ? deps->Count() : 0;
        // An id that names no known module is stored as nullptr, which keeps the positions of the
        // others. Readers of Dependencies must check each pointer.
        for (int32_t k = 0; k < dn; ++k) mod->Dependencies.push_back(find(IntOf(Child(Child(deps, k), 0))));
    }
}

namespace {
// The answer counts only when it is unique. With priorities 0, 1, 1 a search for 0 finds the first
// module, and a search for 1 gives nullptr, just as if there were none.
TModInfo* SingleWithPriority(std::vector<TModInfo>& Mods, uint8_t Priority) {
    TModInfo* found = nullptr;
    for (TModInfo& m : Mods) {
        if (m.Priority != Priority) continue;
        if (found) return nullptr;
        found = &m;
    }
    return found;
}
} // namespace

TModInfo* TModLoaderInfo::GetMap() { return SingleWithPriority(Mods, 0); }
TModInfo* TModLoaderInfo::GetModExt() { return SingleWithPriority(Mods, 1); }
TModInfo* TModLoaderInfo::GetMainMod() {
    TModInfo* map = GetMap();
    // The main mod is the map's first dependency. The result is nullptr without a unique map,
    // without dependencies, or when that first dependency is unknown.
    return (map && !map->Dependencies.empty()) ? map->Dependencies[0] : nullptr;
}

// ---- parts -------------------------------------------------------------------------------

void TStormReplay::LoadDetail(TStream* ASource, bool CloseStream) {
    // Comes first so that the stream is freed on every way out, including the exceptions below.
    TStreamGuard g{ASource, CloseStream};
    Detail = std::make_unique<TTrackerEventData>();
    Detail->SetConstName(protocol_names::Detail());
    // The type entry depends on the build, so Version must already be filled, as LoadFromStream
    // does from the header.
    Detail->Load(ASource, GetProtocolTypeIndex(Version.DataBuildVersion, -3, etSingle));
    RefuseLeftOver(*ASource, "Details");
    // The match record every reader relies on: the players, the map's title and the start
    // time. Without them a replay would count as a match on no map played in 1601.
    constexpr int64_t tagPlayerList = 0, tagTitle = 1, tagTimeUTC = 5;
    // A field of that kind (the player list is an optional array), or nullptr.
    auto field = [this](int64_t Tag, TElementType Kind) -> const TTrackerEventData* {
        // The kind is tested before GetItem because a damaged part may decode as something other
        // than a struct.
        const TTrackerEventData* v = Detail->Kind() == TElementType::Struct ? Detail->GetItem(Tag) : nullptr;
        // One optional layer is unwrapped, so a field counts as present whether or not it is
        // wrapped. An empty optional gives nullptr here and fails the test below.
        if (v && v->Kind() == TElementType::Optional && Kind != TElementType::Optional) v = v->Optional();
        return v && v->Kind() == Kind ? v : nullptr;
    };
    const TTrackerEventData* players = field(tagPlayerList, TElementType::Array);
    const TTrackerEventData* title = field(tagTitle, TElementType::Blob);
    const TTrackerEventData* time = field(tagTimeUTC, TElementType::Int);
    const char* missing = nullptr;
    // The kind is checked first: a record that isn't a struct has none of the fields, and the
    // message would otherwise blame the player list.
    if (Detail->Kind() != TElementType::Struct) missing = "the match record";
    else if (!players || players->Count() == 0) missing = "the player list";
    else if (!title || title->Blob().empty()) missing = "the map title";
    else if (!time || time->vInt <= 0) missing = "the start time";
    if (missing) throw EMPQParser(std::string("Details are damaged: ") + missing + " is missing");
}

void TStormReplay::LoadInitData(TStream* ASource, bool CloseStream) {
    // CloseStream goes to the bit stream together with the source, which is why there is no guard
    // here.
    auto bits = TStormBitStream::CreateFlatBlock(ASource, CloseStream, TBitStream::DefaultBufferSize);
    InitData = std::make_unique<TTrackerEventData>();
    InitData->SetConstName(protocol_names::InitData());
    InitData->LoadByDict(bits.get(), GetProtocolTypeIndex(Version.DataBuildVersion, -2, etSingle));
    RefuseLeftOver(*bits, "Init data");
}

void TStormReplay::LoadTrackerEvents(TStream* ASource, bool CloseStream) {
    TStreamGuard g{ASource, CloseStream};
    TrackerEvents = std::make_unique<TTrackerEvents>();
    // Tracker events go through Load, while game and message events are read from a bit stream
    // with LoadByDict. WriteEventJson relies on the same split when it treats only etTracker as
    // versioned.
    TrackerEvents->Load(ASource, Version.DataBuildVersion, etTracker);
}

void TStormReplay::LoadGameEvents(TStream* ASource, bool CloseStream) {
    auto bits = TStormBitStream::CreateFlatBlock(ASource, CloseStream, TBitStream::DefaultBufferSize);
    GameEvents = std::make_unique<TTrackerEvents>();
    GameEvents->LoadByDict(bits.get(), Version.DataBuildVersion, etGame);
}

void TStormReplay::LoadMessageEvents(TStream* ASource, bool CloseStream) {
    auto bits = TStormBitStream::CreateFlatBlock(ASource, CloseStream, TBitStream::DefaultBufferSize);
    MessageEvents = std::make_unique<TTrackerEvents>();
    MessageEvents->LoadByDict(bits.get(), Version.DataBuildVersion, etMessage);
}

void TStormReplay::LoadAttributes(TStream* ASource, bool CloseStream) {
    TStreamGuard g{ASource, CloseStream};
    // Dropped before parsing, so that a failure in the constructor leaves no attributes rather
    // than those of an earlier load.
    Attributes.reset();
    Attributes = std::make_unique<TAttributeEvents>(*ASource);
    RefuseLeftOver(*ASource, "Attributes");
}

// The lobby's parts that are read (positions in its top structure): the game's cache
// handles (region and modules), the used modules, the module parameters, the map's handles
// and the players.
constexpr TTrackerEventData::TFieldPath LobbyPartsRead[] = {{2, {0, 1}}, {1, {2}}, {1, {3}}, {1, {4}}, {1, {8}}};

void TStormReplay::LoadBattlelobby(TStream* ASource, bool CloseStream, bool Whole) {
    if (Version.DataBuildVersion <= LastBuildWithoutLobby) {
        // No bit stream exists yet to take over the source, so an owned one is freed by hand
        // before this early return.
        if (CloseStream) delete ASource;
        return;
    }
    auto bits = TStormBitStream::CreateFlatBlock(ASource, CloseStream, TBitStream::DefaultBufferSize);
    Battlelobby = std::make_unique<TTrackerEventData>();
    Battlelobby->SetConstName(protocol_names::Battlelobby());
    const int32_t dict = GetProtocolTypeIndex(Version.DataBuildVersion, -1, etBattlelobby);
    // Whole decides between keeping the full lobby and only the parts named in LobbyPartsRead.
    // Those parts must cover each position that ModInfo.Init, ExtractBattleTags and the region
    // lookup below use.
    if (Whole) Battlelobby->LoadByDict(bits.get(), dict, PartLimits.LobbyValues);
    else Battlelobby->LoadByDict(bits.get(), dict, LobbyPartsRead, PartLimits.LobbyValues);
    // Cleared first so that a lobby without the field doesn't keep the region of an earlier load.
    Version.Region.clear();
    const TTrackerEventData* realm = Child(Child(Child(Child(Battlelobby.get(), 0), 1), 0), 1);
    if (realm) {
        std::string r = realm->AsString();
        // Leading control characters and spaces are cut off: two zero bytes followed by EU give
        // EU. The cast matters where char is signed, since bytes from 0x80 up would compare as
        // negative and be cut as well.
        size_t k = 0;
        while (k < r.size() && static_cast<uint8_t>(r[k]) < 0x21) ++k;
        Version.Region = r.substr(k);
    }
    ModInfo.Init(*Battlelobby);
    if (bits->Position() != bits->Size()) throw EMPQParser("Can't read all");
}

// ---- whole file --------------------------------------------------------------------------

void TStormReplay::LoadFromFile(const std::string& FileName, TReplayFiles NeedLoad) {
    // The new stream is handed over with the close flag set, so LoadFromStream frees it.
    LoadFromStream(new TFileStream(FileName), true, NeedLoad);
}

void TStormReplay::LoadFromStream(TStream* ASource, bool ANeedCloseStream, TReplayFiles NeedLoad) {
    TStreamGuard owner{ASource, ANeedCloseStream};
    // Names the step in progress and changes before each one. An exception leaves it at the part
    // that failed, and success clears it.
    FFailedPart = "header";
    // The archive offset counts from the signature, not from the start of the stream, so a replay
    // may begin at a later position.
    const int64_t start = ASource->Position();
    uint8_t sig[4];
    ASource->ReadBuffer(sig, 4);
    if (std::memcmp(sig, "MPQ\x1B", 4) != 0) throw EMPQParser("Unsupported format");
    uint8_t h[12];
    ASource->ReadBuffer(h, 12);
    FHeader.UserDataSize = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    FHeader.HeaderOffset = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
    FHeader.UserDataHeaderSize = uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24;

    Header = std::make_unique<TTrackerEventData>();
    // The header is read without a type entry, because the build that selects the entries is
    // itself stored in it. Fields are therefore fetched by number, and names are added by
    // RenameByDict once the build is known.
    Header->Load(ASource, -1);
    Version.DataBuildVersion = static_cast<int32_t>(IntOf(Header->GetItem(6)));
    const TTrackerEventData* ver = Header->GetItem(1);
    Version.Major = static_cast<int32_t>(IntOf(Child(ver, 1)));
    Version.Minor = static_cast<int32_t>(IntOf(Child(ver, 2)));
    Version.Revision = static_cast<int32_t>(IntOf(Child(ver, 3)));
    Version.ProgBuild = static_cast<int32_t>(IntOf(Child(ver, 4)));
    Header->RenameByDict(protocol_names::Header(), GetProtocolTypeIndex(Version.DataBuildVersion, -4, etSingle));
    // With no parts requested only the header and the version are filled, and the archive is not
    // opened.
    if (NeedLoad == 0) {
        FFailedPart.clear();
        return;
    }

    // If the replay starts at 100 and HeaderOffset is 1024, the archive is opened at 1124.
    ASource->Seek(start + FHeader.HeaderOffset, TSeekOrigin::soBeginning);
    TMPQArchive archive;
    // The archive does not take the stream over; owner frees it. As owner is declared earlier, it
    // is destroyed after the archive that reads from the stream.
    archive.LoadFromStream(ASource, false);
    // Tries the replay name and then, if given, the name used in saves. A part under neither name
    // gives nullptr and is skipped without an error.
    auto open = [&archive](uint32_t Limit, const char* first, const char* second) -> std::unique_ptr<TStream> {
        std::unique_ptr<TStream> s = archive.GetFile(first, Limit);
        if (!s && second) s = archive.GetFile(second, Limit);
        return s;
    };
    const TReplayPartLimits& limit = PartLimits;
    if (NeedLoad & ReplayFileBit(rfDetail)) {
        FFailedPart = "details";
        // release passes the stream to the loader, which frees it because of the true flag; the
        // same holds for the parts below.
        if (auto s = open(limit.Details, "replay.details", "save.details")) LoadDetail(s.release(), true);
    }
    if (NeedLoad & ReplayFileBit(rfInitData)) {
        FFailedPart = "initdata";
        const char* name = archive.FileExists("replay.initData") ? "replay.initData" : "save.initData";
        if (auto s = open(limit.InitData, name, nullptr)) {
            // Decompressed once: the same bytes are decoded and hashed.
            std::vector<uint8_t> bytes = s->ReadAll();
            s.reset();
            TMD5 md5;
            md5.Update(bytes.data(), bytes.size());
            // The hash has to be taken before the bytes are moved into the memory stream.
            const auto hash = md5.Final();
            LoadInitData(new TMemoryStream(std::move(bytes)), true);
            // Set only after decoding has succeeded, so init data that is refused doesn't change
            // the hash.
            ReplayHash.bytes = hash;
        }
    }
    if (NeedLoad & ReplayFileBit(rfTrackerEvents)) {
        FFailedPart = "tracker";
        if (auto s = open(limit.TrackerEvents, "replay.tracker.events", nullptr)) LoadTrackerEvents(s.release(), true);
    }
    if (NeedLoad & ReplayFileBit(rfAttributes)) {
        FFailedPart = "attributes";
        if (auto s = open(limit.Attributes, "replay.attributes.events", nullptr)) LoadAttributes(s.release(), true);
    }
    if (NeedLoad & ReplayFileBit(rfGameEvents)) {
        FFailedPart = "game";
        if (auto s = open(limit.GameEvents, "replay.game.events", nullptr)) LoadGameEvents(s.release(), true);
    }
    if (NeedLoad & ReplayFileBit(rfMessageEvents)) {
        FFailedPart = "message";
        if (auto s = open(limit.MessageEvents, "replay.message.events", nullptr)) LoadMessageEvents(s.release(), true);
    }
    if (NeedLoad & ReplayFileBit(rfBattlelobby)) {
        FFailedPart = "lobby";
        // The rfWholeLobby bit only changes how much of the lobby is kept; without rfBattlelobby
        // it loads nothing.
        if (auto s = open(limit.Battlelobby, "replay.server.battlelobby", nullptr))
            LoadBattlelobby(s.release(), true, (NeedLoad & ReplayFileBit(rfWholeLobby)) != 0);
    }
    FFailedPart.clear();
}

} // namespace selvaro
