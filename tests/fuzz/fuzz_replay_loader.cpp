// The replay loader over hostile files: every part, then the stand-alone lobby path.
#include "replay/StormReplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace selvaro;
    try {
        TStormReplay r;
        r.LoadFromStream(new TMemoryStream(Data, Size), true, ReplayFilesAll);
    } catch (const std::exception&) {
    }
    try {
        TStormReplay r;
        r.Version.DataBuildVersion = Size > 0 ? 38793 + Data[0] * 200 : 90000;
        r.LoadBattlelobby(new TMemoryStream(Data, Size), true);
    } catch (const std::exception&) {
    }
    try {
        TMemoryStream s(Data, Size);
        TAttributeEvents a(s);
    } catch (const std::exception&) {
    }
    return 0;
}
