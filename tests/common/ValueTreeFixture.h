// Builders of small replay parts for tests: versioned bytes written after the protocol
// description of a build (details, tracker event streams), bit-packed style value trees
// (init data, lobby) built straight from JSON, and attribute files.
#pragma once

#include "replay/StormReplay.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selvaro::testing {

using ojson = nlohmann::ordered_json;

// A signed integer of versioned data: zig-zag sign bit, then 7 bits a byte, lowest first.
void PutVarInt(std::vector<uint8_t>& Out, int64_t V);

// One value in the versioned encoding, described by protocol entry DictIndex. Structs are JSON
// objects keyed by field name (missing fields are left out), choices are objects with the one
// alternative's name, optionals are null when absent, blobs are strings.
std::vector<uint8_t> EncodeVersioned(const ojson& Value, int32_t DictIndex);

struct TFixtureEvent {
    int32_t GameLoop;  // absolute game loop
    int64_t Id;
    ojson Payload;
};
// A versioned tracker event stream of the given build.
std::vector<uint8_t> EncodeTrackerEvents(int32_t Build, const std::vector<TFixtureEvent>& Events);

// A value tree addressed by position, as the bit-packed decoder builds it: objects become
// structs whose children follow the key order and carry the keys as names, arrays become
// arrays, strings blobs, integers ints, booleans bools, null an absent optional and
// {"?": value} a present optional carrying the value.
TTrackerEventData BuildTree(const ojson& Value, const std::string& Name = "");

struct TFixtureAttribute {
    uint8_t Scope;
    uint32_t Id;
    std::string Text;  // up to four characters
};
// The attribute file with these records.
std::vector<uint8_t> EncodeAttributes(const std::vector<TFixtureAttribute>& Records);

// Decodes versioned details of Build into AReplay.Detail, tracker events into
// AReplay.TrackerEvents, attribute records into AReplay.Attributes.
void SetDetail(TStormReplay& AReplay, const ojson& Detail);
void SetTrackerEvents(TStormReplay& AReplay, const std::vector<TFixtureEvent>& Events);
void SetAttributes(TStormReplay& AReplay, const std::vector<TFixtureAttribute>& Records);

} // namespace selvaro::testing
