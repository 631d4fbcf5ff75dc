// Arbitrary bytes as an archive: opening, looking up the replay's inner files and reading them
// (whole, and again after a seek) must end normally or in one of the program's exceptions.
#include "streams/MPQLib.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const names[] = {"(listfile)", "(attributes)", "replay.details", "replay.initData",
                                        "replay.game.events", "replay.message.events", "replay.tracker.events",
                                        "replay.attributes.events", "replay.server.battlelobby"};
    try {
        TMemoryStream s(data, size);
        TMPQArchive a;
        a.LoadFromStream(&s, false);
        std::vector<uint8_t> chunk(65536);
        for (const char* name : names) {
            try {
                auto f = a.GetFile(name);
                if (!f) continue;
                int64_t total = 0;
                while (total < (4 << 20)) {
                    const int32_t got = f->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
                    if (got <= 0) break;
                    total += got;
                }
                if (f->Seek(f->Size() / 3, TSeekOrigin::soBeginning) >= 0) f->Read(chunk.data(), 1000);
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
