// Canonical JSON text of decoded replay parts: keys sorted by code point, no spaces, only
// '"', '\' and control characters escaped, blobs as text when valid UTF-8 (else
// {"$hex": ...}), bitarrays as {"$bits": n, "$hex": ...}, fourccs as {"$fourcc": ...};
// a field named __parent holding an object is merged into its parent.
#pragma once

#include "replay/StormReplay.h"

#include <string>

namespace selvaro {

enum class TJsonNames : uint8_t {
    LastWins,        // a repeated field name keeps the last value (replay parts)
    NumberRepeated,  // a repeated field name is written as "name#2", "name#3", ... (lobby)
};

// One value described by entry DictIndex. Versioned says how the value was decoded: its
// struct children are then matched by tag and children with unknown tags are left out.
void WriteValueJson(std::string& Out, const TTrackerEventData& Value, int32_t DictIndex, bool Versioned,
                    TJsonNames Names = TJsonNames::LastWins);

// One event as a line of the event files (without the newline): the payload's fields plus
// _event, _eventid, _gameloop and, when the event has one, _userid.
void WriteEventJson(std::string& Out, const TTrackerEvent& Event, int32_t Build, TEventType Category);

// attributes.json content (without the newline).
void WriteAttributesJson(std::string& Out, const TAttributeEvents& Attributes);

// A JSON string literal of UTF-8 text (escaping '"', '\' and characters below U+0020); bytes that
// are not UTF-8 become U+FFFD, so that the JSON is valid whatever the text held.
void WriteJsonString(std::string& Out, std::string_view Text);


} // namespace selvaro
