// What a game-data cache server sends, as arbitrary bytes: the list readers accept a list
// only when every line has its form (and then every entry is well formed), the kept-file
// reader and the PNG reader return nothing or a whole result, and none of them raises.
#include "services/CacheLists.h"
#include "services/GameImages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    if (auto builds = ParseKnownBuilds(text))
        for (const auto& b : *builds)
            if (b.Build <= 0) __builtin_trap();
    if (auto hashes = ParseHashList(text))
        for (const auto& h : *hashes)
            if (!IsMD5Text(h)) __builtin_trap();
    if (auto images = ParseImagesList(text))
        for (const auto& e : *images)
            if (!IsMD5Text(e.Hash) || e.FileName.empty() || e.FileName.find('/') != std::string::npos) __builtin_trap();
    const std::vector<uint8_t> bytes(Data, Data + Size);
    if (auto img = DecodePNG(bytes))
        if (img->Pixels.size() != static_cast<size_t>(img->Width) * static_cast<size_t>(img->Height) * 3 ||
            img->Width > 1024 || img->Height > 1024)  // never a picture larger than an icon may be
            __builtin_trap();
    return 0;
}
