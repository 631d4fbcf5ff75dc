// Bit-packed decoding of hostile bytes: one value of a chosen entry (the first two bytes), then
// the same bytes as game and message event streams.
#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"
#include "streams/BitStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace selvaro;
    if (Size < 2) return 0;
    const int32_t dict = static_cast<int32_t>((Data[0] | Data[1] << 8) % ProtocolTypes().size());
    const int32_t build = 29406 + Data[1] * 250;
    try {
        auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(Data + 2, Size - 2), true);
        TTrackerEventData v;
        v.LoadByDict(bits.get(), dict);
        std::string json;
        WriteValueJson(json, v, dict, false, TJsonNames::NumberRepeated);
    } catch (const std::exception&) {
    }
    for (TEventType cat : {etGame, etMessage}) {
        try {
            auto bits = TStormBitStream::CreateFlatBlock(new TMemoryStream(Data + 2, Size - 2), true);
            TTrackerEvents ev;
            ev.LoadByDict(bits.get(), build, cat);
            std::string json;
            for (const auto& e : ev) WriteEventJson(json, e, build, cat);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
