// Type descriptions of every replay part for every supported game build, as one constant
// table of entries, with the per-build selection of root and event entries.
#pragma once

#include "streams/Exception.h"

#include <cstdint>
#include <span>
#include <string>

namespace selvaro {

// Raised when a category has no structure or event of the asked id.
SELVARO_DECLARE_EXCEPTION(EEventStructureNotFound, Exception);

// Categories of the protocol tables.
enum TEventType : uint8_t { etGame, etMessage, etSingle, etTracker, etBattlelobby };

// Kinds of a table entry; the codes are also the markers of the versioned encoding.
enum class TElementType : uint8_t {
    Array = 0,
    BitArray = 1,  // with Min 0 and Bits 0 the null type
    Blob = 2,
    Choice = 3,
    Optional = 4,
    Struct = 5,
    Bool = 6,
    FourCC = 7,
    Int64 = 8,  // eight raw bytes
    Int = 9,
};

// One entry of the table. Types/Names/Tags are parallel lists stored in shared constant
// arrays: the element type (array), the carried type (optional), one per field (struct),
// one per alternative (choice).
struct TProtocolTypeInfo {
    int64_t Min;
    int32_t Bits;
    int32_t First;  // position of the first child in the shared child arrays
    int32_t Count;  // number of children
    TElementType Kind;

    std::span<const int32_t> Types() const;
    std::span<const int32_t> Tags() const;
    // Name of child i (field or alternative name), a NUL-terminated constant string.
    const char* Name(int32_t i) const;
    // Position of the child with the given tag, or -1.
    int32_t FindTag(int64_t Tag) const;
};

// The whole table.
std::span<const TProtocolTypeInfo> ProtocolTypes();
// Entry by index; raises EEventStructureNotFound for an index outside the table.
const TProtocolTypeInfo& ProtocolType(int32_t Index);

// The entry describing structure or event Id of the category in the given build.
// Raises EEventStructureNotFound "Version: %d, Structure: %d" for an unknown id.
int32_t GetProtocolTypeIndex(int32_t Build, int32_t Id, TEventType Category);

// The name of the event or structure (not build dependent). Raises
// EEventStructureNotFound "Structure: %d" for an unknown id (and for etBattlelobby).
std::string GetProtocolEventName(int32_t Id, TEventType Category);
// The same name as a constant NUL-terminated string of the table.
const char* GetProtocolEventNameRef(int32_t Id, TEventType Category);

// The builds named anywhere in the selection, ascending; any other build selects the
// newest descriptions.
std::span<const int32_t> ProtocolListedBuilds();

// Constant names of the string table, so that value names never need a copy.
namespace protocol_names {
const char* Header();
const char* Detail();
const char* InitData();
const char* Battlelobby();
} // namespace protocol_names

} // namespace selvaro
