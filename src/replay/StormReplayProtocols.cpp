/*
 * Answers lookups over the constant protocol tables: which type entry describes a structure or
 * event in a given build, and what it is called. A lookup turns the id and category into a slot,
 * picks the build's selection row, and reads a type index from it; ProtocolType turns that index
 * into the entry, whose children are then read through its own methods. Names take a separate path
 * that ignores the build. Nothing is copied except by GetProtocolEventName, and unknown ids or
 * indexes raise EEventStructureNotFound.
 */
#include "replay/StormReplayProtocols.h"

#include "replay/generated/ProtocolTables.h"

#include <algorithm>

namespace selvaro {

namespace pt = protocol_tables;

std::span<const int32_t> TProtocolTypeInfo::Types() const {
    return {pt::ChildTypes + First, static_cast<size_t>(Count)};
}

std::span<const int32_t> TProtocolTypeInfo::Tags() const {
    return {pt::ChildTags + First, static_cast<size_t>(Count)};
}

const char* TProtocolTypeInfo::Name(int32_t i) const {
    if (i < 0 || i >= Count) return pt::NameChars;  // the empty string
    return pt::NameChars + pt::ChildNames[First + i];
}

// The position returned also indexes Types() and Name(), since the child arrays run in parallel.
// With a repeated tag the first child wins.
int32_t TProtocolTypeInfo::FindTag(int64_t Tag) const {
    for (int32_t i = 0; i < Count; ++i)
        if (pt::ChildTags[First + i] == Tag) return i;
    return -1;
}

std::span<const TProtocolTypeInfo> ProtocolTypes() {
    return {pt::Types, static_cast<size_t>(pt::TypeCount)};
}

const TProtocolTypeInfo& ProtocolType(int32_t Index) {
    if (Index < 0 || Index >= pt::TypeCount)
        throw EEventStructureNotFound("Structure: " + std::to_string(Index));
    return pt::Types[Index];
}

std::span<const int32_t> ProtocolListedBuilds() {
    return {pt::RowBuilds, static_cast<size_t>(pt::RowBuildCount)};
}

namespace {

// The binary search needs RowBuilds in ascending order. Only an exact match counts: a build lying
// between two listed ones gets row 0, not its neighbour's row.
const int16_t* RowOfBuild(int32_t Build) {
    const int32_t* end = pt::RowBuilds + pt::RowBuildCount;
    const int32_t* it = std::lower_bound(pt::RowBuilds, end, Build);
    if (it != end && *it == Build) return pt::Rows[pt::BuildRows[it - pt::RowBuilds]];
    return pt::Rows[0];
}

// Slot of (Id, Category) in a selection row, or -1 when the category has no such id.
int SlotOf(int32_t Id, TEventType Category) {
    switch (Category) {
    case etSingle:
        // Ids -4 to -1 fill four consecutive slots: -4 gives SingleSlot + 0, -1 gives SingleSlot +
        // 3.
        return (Id >= -4 && Id <= -1) ? pt::SingleSlot + (Id + 4) : -1;
    case etMessage:
        // Id -1 takes the first slot of the group, so event id 0 sits at MessageSlot + 1; the
        // tracker and game groups are laid out alike.
        return (Id >= -1 && Id < pt::MessageIdCount) ? pt::MessageSlot + (Id + 1) : -1;
    case etTracker:
        return (Id >= -1 && Id < pt::TrackerIdCount) ? pt::TrackerSlot + (Id + 1) : -1;
    case etGame:
        return (Id >= -1 && Id < pt::GameIdCount) ? pt::GameSlot + (Id + 1) : -1;
    case etBattlelobby:
        return Id == -1 ? pt::LobbySlot : -1;
    }
    return -1;
}

// The id ranges and shifts mirror SlotOf, so a change to one must be made in both.
const uint32_t* NameOffset(int32_t Id, TEventType Category) {
    switch (Category) {
    case etSingle:
        return (Id >= -4 && Id <= -1) ? &pt::SingleNames[Id + 4] : nullptr;
    case etMessage:
        return (Id >= -1 && Id < pt::MessageIdCount) ? &pt::MessageNames[Id + 1] : nullptr;
    case etTracker:
        return (Id >= -1 && Id < pt::TrackerIdCount) ? &pt::TrackerNames[Id + 1] : nullptr;
    case etGame:
        return (Id >= -1 && Id < pt::GameIdCount) ? &pt::GameNames[Id + 1] : nullptr;
    case etBattlelobby:
        return nullptr;
    }
    return nullptr;
}

} // namespace

int32_t GetProtocolTypeIndex(int32_t Build, int32_t Id, TEventType Category) {
    int slot = SlotOf(Id, Category);
    // A negative slot must not index the row. A negative entry in the row itself means this build
    // lacks the id, and raises the same error.
    int entry = slot < 0 ? -1 : RowOfBuild(Build)[slot];
    if (entry < 0)
        throw EEventStructureNotFound("Version: " + std::to_string(Build) + ", Structure: " + std::to_string(Id));
    return entry;
}

const char* GetProtocolEventNameRef(int32_t Id, TEventType Category) {
    const uint32_t* off = NameOffset(Id, Category);
    // An id inside the range may still have an empty name; it counts as unknown.
    if (!off || pt::NameChars[*off] == '\0') throw EEventStructureNotFound("Structure: " + std::to_string(Id));
    return pt::NameChars + *off;
}

std::string GetProtocolEventName(int32_t Id, TEventType Category) {
    return GetProtocolEventNameRef(Id, Category);
}

namespace protocol_names {
const char* Header() { return pt::NameChars + pt::PartNameOffsets[0]; }
const char* Detail() { return pt::NameChars + pt::PartNameOffsets[1]; }
const char* InitData() { return pt::NameChars + pt::PartNameOffsets[2]; }
const char* Battlelobby() { return pt::NameChars + pt::PartNameOffsets[3]; }
} // namespace protocol_names

} // namespace selvaro
