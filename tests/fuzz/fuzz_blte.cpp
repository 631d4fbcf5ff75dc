// An archive entry (30-byte header and BLTE data) read through a storage stream, with
// seeks. The input is written to a scratch archive file, as the stream reads from disk.
#include "gamedata/CASCStorage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("selvaro-fuzz-blte-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string() + "/";
    }();
    static bool keyAdded = [] {
        AddCASCKey(0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        return true;
    }();
    (void)keyAdded;
    FILE* f = std::fopen((dir + "data.000").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);
    try {
        TCASCStorage storage;
        storage.IndexPath = dir;
        TCASCIndex index;
        TCASCStream s(storage, index);
        int64_t size = s.Size();
        uint8_t buf[4096];
        int64_t total = 0;
        for (int i = 0; i < 64; ++i) {
            int32_t n = s.Read(buf, sizeof(buf));
            if (n <= 0) break;
            total += n;
        }
        if (size > 0) {
            s.Seek(size / 2, TSeekOrigin::soBeginning);
            s.Read(buf, sizeof(buf));
            s.Seek(0, TSeekOrigin::soBeginning);
            s.Read(buf, 16);
        }
        (void)total;
    } catch (const Exception&) {
    }
    return 0;
}
