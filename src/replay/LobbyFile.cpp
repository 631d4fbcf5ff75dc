/*
 * Decodes a lobby file by trying protocol layouts in turn, then pulls players, teams, map hashes
 * and the game kind out of the decoded tree. ReadLobbyFile takes its candidates from LayoutBuilds
 * and loads each into a new replay object; the first tree that yields players wins. Tree lookups
 * go through Named, which passes null along, so a missing field ends in a default value.
 * Attributes store only an index, so SupportedValues has to collect the value names before
 * AttributeValue can turn an index into text.
 */
#include "replay/LobbyFile.h"

#include "replay/StormReplayProtocols.h"
#include "streams/Stream.h"

#include <algorithm>
#include <limits>
#include <map>

namespace selvaro {

namespace {

// Builds up to this one write no lobby file the program can read.
constexpr int32_t cLastBuildWithoutLobby = 38792;

// Lobby attributes: the team layout of the match, the team of each slot per layout, and the
// kind of game.
constexpr int64_t cAttrTeamLayout = 2001, cAttrGameKind = 3009;
// Keyed by the value name of cAttrTeamLayout. A layout name not listed here leaves every player's
// Team at -1.
const std::map<std::string, int64_t> cTeamAttributes = {{"1v1", 2002}, {"2v2", 2003}, {"3v3", 2004}, {"4v4", 2005},
                                                        {"FFA", 2006}, {"5v5", 2007}, {"6v6", 2008}};

// Null in gives null out, so calls can be nested without checking each step.
const TTrackerEventData* Named(const TTrackerEventData* V, std::string_view Name) {
    return V ? V->GetByName(Name) : nullptr;
}

int64_t IntOf(const TTrackerEventData* V) { return V ? V->vInt : 0; }

// A fixed bit field as a number (its bytes hold the bits most significant first).
int64_t BitsValue(const TTrackerEventData* V) {
    // -1 stands for a missing field, since 0 is a valid index; AttributeValue turns it into "".
    if (!V) return -1;
    int64_t n = 0;
    // Bytes 1 and 2 give 1 * 256 + 2 = 258; an empty field gives 0.
    for (uint8_t b : V->Blob()) n = n << 8 | b;
    return n;
}

// A four-character code as text, without its NUL padding.
std::string CodeText(const TTrackerEventData* V) {
    std::string s;
    if (V)
        for (uint8_t b : V->Blob())
            if (b != 0) s += static_cast<char>(b);
    return s;
}

// The value names an attribute offers, by attribute id.
std::map<int64_t, std::vector<std::string>> SupportedValues(const TTrackerEventData& Lobby) {
    std::map<int64_t, std::vector<std::string>> out;
    const TTrackerEventData* enabled = Named(Named(&Lobby, "static1"), "EnabledAttributes");
    if (!enabled) return out;
    for (const TTrackerEventData& a : enabled->Structure().DataArray()) {
        // The names must stay in file order because ValueIndex counts into this list. A value
        // without a name still adds an empty string, which keeps the later indexes right.
        std::vector<std::string>& names = out[IntOf(Named(&a, "AttrId"))];
        if (const TTrackerEventData* values = Named(&a, "SupportedValues"))
            for (const TTrackerEventData& v : values->Structure().DataArray()) names.push_back(CodeText(Named(&v, "ValueName")));
    }
    return out;
}

// The value set for an attribute: the whole match's (Slot -1) or a slot's; "" when not set.
std::string AttributeValue(const TTrackerEventData& Lobby, const std::map<int64_t, std::vector<std::string>>& Names,
                           int64_t AttrId, int Slot) {
    const TTrackerEventData* list = Named(Named(&Lobby, "Attributes"), "Attributes");
    const auto names = Names.find(AttrId);
    // Without the attribute's list of names an index cannot be turned into text.
    if (!list || names == Names.end()) return {};
    for (const TTrackerEventData& a : list->Structure().DataArray()) {
        // The first entry with this id decides: if it holds no usable value the answer is "", and
        // later entries are not searched.
        if (IntOf(Named(&a, "AttrId")) != AttrId) continue;
        const TTrackerEventData* values = Named(&a, "Values");
        const TTrackerEventData* chosen = values ? values->Optional() : nullptr;
        if (!chosen) return {};
        const TTrackerEventData* value = nullptr;
        if (values->vInt == 0) value = chosen;  // alternative 0: one value for the whole match
        else if (Slot >= 0 && Slot < chosen->Count()) value = chosen->GetItem(Slot);
        // The value is still null when a per-slot attribute is asked for with Slot -1 or with a
        // slot past the end; the index is then -1 and the result "".
        const int64_t index = BitsValue(Named(value, "ValueIndex"));
        if (index < 0 || static_cast<size_t>(index) >= names->second.size()) return {};
        return names->second[static_cast<size_t>(index)];
    }
    return {};
}

// Every build whose lobby layout differs from the next newer one's, newest first; HintBuild's
// layout leads.
std::vector<int32_t> LayoutBuilds(int32_t HintBuild) {
    std::vector<int32_t> builds;
    std::vector<int32_t> entries;
    auto add = [&](int32_t Build) {
        // Also drops a HintBuild of 0, so having no hint needs no case of its own.
        if (Build <= cLastBuildWithoutLobby) return;
        int32_t entry;
        try {
            entry = GetProtocolTypeIndex(Build, -1, etBattlelobby);
        } catch (const std::exception&) {
            // A build for which the tables give no lobby type is passed over, not treated as a
            // failure.
            return;
        }
        // Builds with the same type index share a layout, so only the first one added is kept. If
        // the hint and the newest build share an index, the layout is listed once, under the
        // hint's number.
        if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
        entries.push_back(entry);
        builds.push_back(Build);
    };
    // The order of these calls is the order of the attempts, and it decides which build number
    // stands for a shared layout.
    add(HintBuild);
    // A build above every listed one selects the newest layout.
    add(std::numeric_limits<int32_t>::max());
    const auto listed = ProtocolListedBuilds();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) add(*it);
    return builds;
}

} // namespace

std::vector<TLobbyPlayer> LobbyPlayers(const TTrackerEventData& Lobby) {
    std::vector<TLobbyPlayer> out;
    const TTrackerEventData* list = Named(&Lobby, "playersInfo");
    if (!list) return out;
    const auto names = SupportedValues(Lobby);
    // Empty when the file sets no team layout; the lookup below then finds nothing and no player
    // gets a team.
    const std::string layout = AttributeValue(Lobby, names, cAttrTeamLayout, -1);
    const auto teamAttribute = cTeamAttributes.find(layout);
    for (const TTrackerEventData& p : list->Structure().DataArray()) {
        const TBattleTagInfo tag = ExtractBattleTag(p);
        TLobbyPlayer lp;
        lp.BattleTag = tag.BattleTag;
        // "Name#1234" is cut at position 4 to "Name"; without a '#', find returns npos and the
        // whole text is kept.
        lp.Name = tag.BattleTag.substr(0, tag.BattleTag.find('#'));
        lp.Toon = {tag.Region, tag.Realm, tag.Id};
        const TTrackerEventData* unk1 = Named(&p, "m_Unk1");
        const std::string program = CodeText(Named(Named(unk1, "m_toon"), "m_programId"));
        lp.ToonText = std::to_string(tag.Region) + "-" + program + "-" + std::to_string(tag.Realm) + "-" +
                      std::to_string(tag.Id);
        // Without a slot field Slot stays -1, and the team lookup below is skipped.
        if (const TTrackerEventData* slot = Named(unk1, "m_SlotId")) lp.Slot = static_cast<int>(slot->vInt);
        if (teamAttribute != cTeamAttributes.end() && lp.Slot >= 0) {
            const std::string team = AttributeValue(Lobby, names, teamAttribute->second, lp.Slot);
            // Team names other than T1 and T2 leave Team at -1.
            if (team == "T1") lp.Team = 0;
            else if (team == "T2") lp.Team = 1;
        }
        out.push_back(std::move(lp));
    }
    return out;
}

TLobbyFile ReadLobbyFile(const std::vector<uint8_t>& Bytes, int32_t HintBuild, const std::atomic<bool>* Cancel) {
    // Checked before any layout is tried, so an oversized file costs no decoding.
    if (Bytes.size() > MaxLobbySize)
        throw EMPQParser("The lobby file has " + std::to_string(Bytes.size()) + " bytes, more than a lobby can have");
    // Only the first failure is kept, so the final message comes from the earliest layout that
    // reported one, not from the last one tried.
    std::string firstError;
    for (const int32_t build : LayoutBuilds(HintBuild)) {
        // Looked at between attempts only; a layout already being read runs to its end.
        if (Cancel && Cancel->load()) throw EMPQParser("Reading the lobby file stopped");
        // A new object for each attempt, so nothing a failed layout left behind reaches the next
        // one.
        TStormReplay r;
        r.Version.DataBuildVersion = build;
        try {
            r.LoadBattlelobby(new TMemoryStream(Bytes.data(), Bytes.size()), true);
        } catch (const std::exception& e) {
            if (firstError.empty()) firstError = e.what();
            continue;
        }
        if (!r.Battlelobby) continue;
        TLobbyFile f;
        f.Players = LobbyPlayers(*r.Battlelobby);
        // A layout can read the bytes without raising and still find no players; that counts as a
        // failed attempt and the search goes on.
        if (f.Players.empty()) {
            if (firstError.empty()) firstError = "No players in the lobby file";
            continue;
        }
        f.LayoutBuild = build;
        f.Version = r.Version;
        // An attribute that is not set gives "", so Custom is then false.
        f.Custom = AttributeValue(*r.Battlelobby, SupportedValues(*r.Battlelobby), cAttrGameKind, -1) == "Priv";
        if (TModInfo* map = r.ModInfo.GetMap()) {
            f.MapHashS2MA = map->HashS2MA;
            f.MapHashS2MH = map->HashS2MH;
        }
        return f;
    }
    // Reached when no layout gave players. The general text is used when no attempt left a
    // message, for example when there was no layout to try.
    throw EMPQParser(firstError.empty() ? std::string("No lobby layout reads the file") : firstError);
}

} // namespace selvaro
