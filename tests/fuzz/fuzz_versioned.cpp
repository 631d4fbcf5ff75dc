// Versioned decoding of hostile bytes: one described value (the first two bytes pick the entry,
// the second also the build), then the same bytes as a tracker event stream.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace selvaro;
    if (Size < 2) return 0;
    const int32_t dict = static_cast<int32_t>((Data[0] | Data[1] << 8) % (ProtocolTypes().size() + 1)) - 1;
    const int32_t build = 29406 + Data[1] * 250;
    try {
        TMemoryStream s(Data + 2, Size - 2);
        TTrackerEventData v(&s, "Fuzz", dict);
        std::string json;
        WriteValueJson(json, v, dict, true);
        v.RenameByDict("Again", dict);
    } catch (const std::exception&) {
    }
    try {
        TMemoryStream s(Data + 2, Size - 2);
        TTrackerEvents ev;
        ev.Load(&s, build, etTracker);
        std::string json;
        for (const auto& e : ev) WriteEventJson(json, e, build, etTracker);
    } catch (const std::exception&) {
    }
    return 0;
}
