// The replay loader over hostile files: every part, then the stand-alone lobby path (whole and
// as counting reads it).
#include "replay/StormReplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace selvaro;
    try {
        TStormReplay r;
        // Lower ceilings keep a run fast; the checks behind them are the same.
        constexpr uint32_t limit = 4u << 20;
        r.PartLimits = {limit, limit, limit, limit, limit, limit, limit};
        r.LoadFromStream(new TMemoryStream(Data, Size), true,
                         ReplayFilesAll | ReplayFileBit(rfWholeLobby));
    } catch (const std::exception&) {
    }
    try {
        TStormReplay r;
        r.Version.DataBuildVersion = Size > 0 ? 38793 + Data[0] * 200 : 90000;
        r.LoadBattlelobby(new TMemoryStream(Data, Size), true);
    } catch (const std::exception&) {
    }
    try {  // the lobby as counting reads it: most of it passed over by size
        TStormReplay r;
        r.Version.DataBuildVersion = Size > 0 ? 38793 + Data[0] * 200 : 90000;
        r.LoadBattlelobby(new TMemoryStream(Data, Size), true, false);
    } catch (const std::exception&) {
    }
    try {
        TMemoryStream s(Data, Size);
        TAttributeEvents a(s);
    } catch (const std::exception&) {
    }
    return 0;
}
