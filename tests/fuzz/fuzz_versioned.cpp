// Versioned decoding of hostile bytes: one described value (the first byte picks the entry),
// then the same bytes as a tracker event stream.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace selvaro;
    if (Size < 1) return 0;
    const int32_t dict = static_cast<int32_t>(Data[0] % (ProtocolTypes().size() + 1)) - 1;
    try {
        TMemoryStream s(Data + 1, Size - 1);
        TTrackerEventData v(&s, "Fuzz", dict);
        std::string json;
        WriteValueJson(json, v, dict, true);
        v.RenameByDict("Again", dict);
    } catch (const std::exception&) {
    }
    try {
        TMemoryStream s(Data + 1, Size - 1);
        TTrackerEvents ev;
        ev.Load(&s, 29406 + Data[0] * 250, etTracker);
        std::string json;
        for (const auto& e : ev) WriteEventJson(json, e, 29406 + Data[0] * 250, etTracker);
    } catch (const std::exception&) {
    }
    return 0;
}
